// The programs as real processes in a hostile environment: closed standard descriptors, a log
// that another process holds, memory they cannot have, a file-size limit, a console whose
// reader has gone. Each ends either in a normal run with a whole log or in its defined message
// and status, never in a corrupted log, a kill or an abort.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "benchmark/suite.hpp"
#include "harness/format.hpp"
#include "harness/log.hpp"
#include "harness/memory.hpp"
#include "harness/messages.hpp"
#include "harness/options.hpp"
#include "support.hpp"

namespace aviary::test {
namespace {

namespace fs = std::filesystem;
namespace hints = harness::messages::hints;

const std::string kMemory = "\nError with memory\n";

struct Program {
    const char* name;
    const char* log;
    const char* logError; // the console after a log that cannot be used
};

const Program kPrograms[] = {
    {"kestrel", "output_HPSO.txt", "\n Error with log file output_HPSO.txt\n"},
    {"heron", "output_OLPSO.txt", "\n Error with log file output_OLPSO.txt\n"},
    {"osprey", "output_ARPSO.txt", "\nError with log file output_ARPSO.txt\n"},
};

const std::vector<std::string> kRun = {"4", "10", "3", "4", "2", "seed", "7"};

void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

// The log of a run in a directory of its own, with nothing in the way.
std::string normalLog(const Program& program, const std::vector<std::string>& args) {
    ScratchDir dir;
    writeSimpleData(4, 10);
    const ProcessResult result = runProcess(binPath(program.name), args);
    EXPECT_EQ(result.status, 0) << result.out;
    return readFile(program.log);
}

void setLimit(int resource, rlim_t bytes) {
    const rlimit limit{bytes, bytes};
    if (setrlimit(resource, &limit) != 0) {
        _exit(125);
    }
}

class EveryProgram : public ::testing::TestWithParam<Program> {};

// With standard output closed the log would get descriptor 1 and the console inside it.
TEST_P(EveryProgram, ClosedStandardDescriptorsLeaveTheLogAsANormalRunWritesIt) {
    const Program& p = GetParam();
    const std::string expected = normalLog(p, kRun);
    ASSERT_FALSE(expected.empty());
    const std::vector<std::vector<int>> closings = {{1}, {0, 1, 2}, {0, 2}};
    for (const std::vector<int>& closed : closings) {
        ScratchDir dir;
        writeSimpleData(4, 10);
        const ProcessResult result = runPrepared(binPath(p.name), kRun, [&closed] {
            for (const int fd : closed) {
                close(fd);
            }
        });
        EXPECT_EQ(result.status, 0) << closed.size() << " closed";
        EXPECT_EQ(readFile(p.log), expected) << closed.size() << " closed";
    }
}

// A reader that has gone costs only the console: the run goes on and its log is whole.
TEST_P(EveryProgram, AConsoleWithoutReaderCostsOnlyConsoleText) {
    const Program& p = GetParam();
    const std::string expected = normalLog(p, kRun);
    ScratchDir dir;
    writeSimpleData(4, 10);
    const ProcessResult result = runPrepared(binPath(p.name), kRun, [] {
        int ends[2];
        if (pipe(ends) != 0 || dup2(ends[1], 1) < 0) {
            _exit(125);
        }
        close(ends[0]);
        close(ends[1]);
    });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(readFile(p.log), expected);
}

// Another process holds the log: it is neither truncated nor written, and the refusal is the
// log file's, before the command line is read.
TEST_P(EveryProgram, ALogLockedByAnotherProcessIsLeftAlone) {
    const Program& p = GetParam();
    ScratchDir dir;
    writeSimpleData(4, 10);
    writeFile(p.log, "the other run's log\n");
    const int held = open(p.log, O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    for (const std::vector<std::string>& args : {kRun, std::vector<std::string>{"0"}}) {
        const ProcessResult result = runProcess(binPath(p.name), args);
        EXPECT_EQ(result.status, 29);
        EXPECT_EQ(result.out, p.logError);
        EXPECT_EQ(result.err,
                  std::string(p.name) + ": " + harness::format(hints::kLogLocked, p.log));
        EXPECT_EQ(readFile(p.log), "the other run's log\n");
    }
    close(held);
    // Once the lock is free, a rejected command line leaves the empty log as ever.
    const ProcessResult rejected = runProcess(binPath(p.name), {"0", "10", "3", "4", "2"});
    EXPECT_EQ(rejected.status, 160);
    EXPECT_TRUE(fileExists(p.log));
    EXPECT_EQ(readFile(p.log), "");
}

// The same as limits in bytes: up to the limit the log is the normal one, cut there; the runs
// written whole before it say ">", and the run whose writing failed ends in the log file's
// message instead of a SIGXFSZ kill.
TEST_P(EveryProgram, AFileSizeLimitEndsInTheLogFileMessage) {
    const Program& p = GetParam();
    const std::vector<std::string> args = {"4", "10", "3", "4", "3", "seed", "7"};
    const std::string expected = normalLog(p, args);
    // The same seed with one run writes the first run alone.
    const std::string first = normalLog(p, {"4", "10", "3", "4", "1", "seed", "7"});
    ASSERT_EQ(expected.substr(0, first.size()), first);
    const std::size_t firstRun = first.size();
    ASSERT_LT(firstRun, expected.size());
    const std::string echo = "Optional parameter seed: 7\n";
    struct Limit {
        std::size_t bytes;
        std::string console; // for status 29
    };
    const Limit limits[] = {
        {0, echo + p.logError},
        {firstRun - 1, echo + p.logError},
        {firstRun, echo + ">" + p.logError},
        {firstRun + 1, echo + ">" + p.logError},
        {expected.size(), ""},
    };
    for (const Limit& limit : limits) {
        ScratchDir dir;
        writeSimpleData(4, 10);
        const ProcessResult result =
            runPrepared(binPath(p.name), args, [&limit] { setLimit(RLIMIT_FSIZE, limit.bytes); });
        EXPECT_EQ(readFile(p.log), expected.substr(0, limit.bytes)) << limit.bytes;
        if (limit.console.empty()) {
            EXPECT_EQ(result.status, 0) << limit.bytes;
            EXPECT_EQ(result.out.substr(0, echo.size() + 3), echo + ">>>");
        } else {
            EXPECT_EQ(result.status, 29) << limit.bytes;
            EXPECT_EQ(result.out, limit.console) << limit.bytes;
            EXPECT_NE(result.err.find("File too large"), std::string::npos) << result.err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, EveryProgram, ::testing::ValuesIn(kPrograms),
                         [](const auto& tested) { return std::string(tested.param.name); });

// Two programs of one kind in one directory: the second is refused while the first runs, and
// leaves the first one's log as it was.
TEST(LogLock, ASecondProgramInTheSameDirectoryIsRefused) {
    ScratchDir dir;
    writeSimpleData(4, 10);
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(quiet, 0);
    // Bounded in time and log size, should the test stop before it ends the first process.
    struct Reaper {
        int pid;
        ~Reaper() {
            kill(pid, SIGKILL);
            waitProcess(pid);
        }
    };
    const Reaper first{startProcess(binPath("osprey"), {"4", "10", "2", "2000000000", "1", "dir"},
                                    quiet, quiet, [] {
                                        setLimit(RLIMIT_CPU, 60);
                                        setLimit(RLIMIT_FSIZE, rlim_t{64} << 20);
                                    })};
    close(quiet);
    // The first holds the lock once its log is open; it is stopped there, so the second meets
    // it however fast either runs.
    bool locked = false;
    for (int i = 0; i < 2000 && !locked; ++i) {
        const int probe = open("output_ARPSO.txt", O_RDONLY);
        locked = probe >= 0 && flock(probe, LOCK_EX | LOCK_NB) != 0;
        if (probe >= 0) {
            close(probe);
        }
        if (!locked) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ASSERT_TRUE(locked);
    kill(first.pid, SIGSTOP);
    const std::size_t before = fs::file_size("output_ARPSO.txt");
    const ProcessResult second = runProcess(binPath("osprey"), {"4", "10", "2", "3", "1"});
    EXPECT_EQ(second.status, 29);
    EXPECT_EQ(second.out, "\nError with log file output_ARPSO.txt\n");
    EXPECT_EQ(fs::file_size("output_ARPSO.txt"), before);
}

// A device is shared by unrelated processes: it is not locked, and a lock on it stops nobody.
TEST(LogLock, ADeviceIsNeitherLockedNorRefused) {
    ScratchDir dir;
    writeSimpleData(4, 10);
    fs::create_symlink("/dev/null", "output_ARPSO.txt");
    const int held = open("/dev/null", O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const ProcessResult result = runProcess(binPath("osprey"), kRun);
    close(held);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.substr(0, 29), "Optional parameter seed: 7\n>>");
}

// The most memory any process of this machine may have: physical memory and swap.
double machineMemory() {
    struct sysinfo system {};
    if (sysinfo(&system) != 0) {
        return 0;
    }
    return (static_cast<double>(system.totalram) + static_cast<double>(system.totalswap)) *
           system.mem_unit;
}

// A number that makes one of the program's arrays larger than this machine's memory by half,
// so that the kernel would refuse even that one array (the test never depends on the OOM
// killer); empty where that number passes the 32-bit range.
std::string beyondMemory(double bytesPerUnit) {
    const double units = std::ceil(1.5 * machineMemory() / bytesPerUnit);
    return units > 2147483647.0 ? "" : std::to_string(static_cast<long long>(units));
}

// The bytes of a program's own arrays at N particles of D = 100 coordinates, array by array.
constexpr double kNeedD = 100;

// pop, velocity and pBest of N·D doubles, popCF and pBestCF of N, gBest of D.
double swarmArrays(double N) { return 8.0 * (3.0 * N * kNeedD + 2.0 * N + kNeedD); }
// The mean position of D.
double ospreyArrays(double N) { return swarmArrays(N) + 8.0 * kNeedD; }

// Refused before anything is allocated, with the limit named on standard error. This needs no
// allocation to fail, so it holds under the sanitizers too.
TEST(Memory, ASwarmBeyondTheMachinesMemoryIsRefusedAtOnce) {
    ASSERT_GT(machineMemory(), 0);
    const std::string window = beyondMemory(24); // 6 counters of 4 bytes per row
    std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"osprey", {"1", "100", beyondMemory(800), "1", "1", "seed", "1"}},
        {"heron", {"1", "100", beyondMemory(800), "1", "1", "seed", "1"}},
        // A success window beyond memory, unless the machine holds more rows than k can say.
        {"kestrel",
         window.empty()
             ? std::vector<std::string>{"1", "100", beyondMemory(800), "1", "1", "seed", "1"}
             : std::vector<std::string>{"1", "10", "2", "1", "1", "seed", "1", "k", window}},
    };
    for (const auto& [program, args] : cases) {
        ScratchDir dir;
        const ProcessResult result = runProcess(binPath(program), args);
        EXPECT_EQ(result.status, 8) << program;
        const std::string echoes = result.out.substr(0, result.out.size() - kMemory.size());
        EXPECT_EQ(result.out, echoes + kMemory) << program;
        EXPECT_EQ(echoes.find("Error"), std::string::npos) << program;
        // Physical memory and swap, or a control group's limit below them.
        EXPECT_NE(result.err.find("MiB of "), std::string::npos) << result.err;
        EXPECT_EQ(readFile(program == "kestrel" ? "output_HPSO.txt"
                           : program == "heron" ? "output_OLPSO.txt"
                                                : "output_ARPSO.txt"),
                  "");
    }
}

// The hint gives the need and the limit in MiB: for osprey's swarm beyond the machine, all of
// its arrays, the problem data, the log's buffer and the row texts of pop and pBest (in the
// default record), against the least limit, which is physical memory and swap unless a
// control group or a resource limit of this process is lower.
TEST(Memory, TheHintGivesTheNeedAndTheLimitInMiB) {
    const std::string units = beyondMemory(800);
    ASSERT_FALSE(units.empty());
    const double N = std::stod(units);
    const double need = ospreyArrays(N) + suite::problemDataBytes(1, 100) +
                        static_cast<double>(harness::LogStream::kBufferSize) +
                        2 * harness::rowTextsBytes(static_cast<int>(N), 100);
    const harness::MemoryLimit limit = harness::memoryLimit();
    if (std::string(limit.which) == "physical memory and swap") {
        EXPECT_EQ(limit.bytes, machineMemory());
    }
    ScratchDir dir;
    const ProcessResult result = runProcess(binPath("osprey"), {"1", "100", units, "1", "1"});
    EXPECT_EQ(result.status, 8);
    const double mebibyte = 1024.0 * 1024.0;
    EXPECT_NE(result.err.find("osprey: " + harness::format(hints::kMemoryNeeded, need / mebibyte,
                                                           limit.bytes / mebibyte, limit.which)),
              std::string::npos)
        << result.err;
}

#ifndef __SANITIZE_ADDRESS__

struct LimitCase {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    int resource;
    rlim_t bytes;
    const char* named; // the limit the hint names; nullptr where the allocation itself fails
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

// clang-format off
const LimitCase kLimits[] = {
    // A success window of 6·k counters, 8 GiB.
    {"WindowBeyondAddressSpace", "kestrel",
     {"1", "10", "2", "1", "1", "seed", "1", "k", "357913942"}, RLIMIT_AS, rlim_t{1} << 30,
     "RLIMIT_AS"},
    {"SwarmBeyondDataLimit", "heron", {"1", "100", "2000000", "1", "1", "seed", "1"}, RLIMIT_DATA,
     rlim_t{1} << 30, "RLIMIT_DATA"},
    // 62 MiB of swarm and buffers fit below 64 MiB, but not with the program itself: the
    // allocation fails and ends the same way.
    {"SwarmJustBelowTheLimit", "osprey", {"1", "100", "26500", "1", "1", "seed", "1", "gbestcf"},
     RLIMIT_AS, rlim_t{64} << 20, nullptr},
    // The same swarm logging pop and pBest (the default set) needs their rows' texts as well.
    {"SwarmAndRowTextsBeyondTheLimit", "osprey", {"1", "100", "26500", "1", "1", "seed", "1"},
     RLIMIT_AS, rlim_t{64} << 20, "RLIMIT_AS"},
};
// clang-format on

class Limits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(Limits, EndInTheMemoryMessage) {
    const LimitCase& c = GetParam();
    ScratchDir dir;
    writeSimpleData(1, 10);
    writeSimpleData(1, 100);
    const ProcessResult result =
        runPrepared(binPath(c.program), c.args, [&c] { setLimit(c.resource, c.bytes); });
    EXPECT_EQ(result.status, 8);
    const std::string echoes = result.out.substr(0, result.out.size() - kMemory.size());
    EXPECT_EQ(result.out, echoes + kMemory);
    EXPECT_EQ(echoes.find("Error"), std::string::npos);
    if (c.named != nullptr) {
        EXPECT_NE(result.err.find(std::string("MiB of ") + c.named), std::string::npos)
            << result.err;
    } else {
        EXPECT_EQ(result.err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Memory, Limits, ::testing::ValuesIn(kLimits),
                         [](const auto& tested) { return std::string(tested.param.name); });

using OwnBytes = double (*)(double N);

// popBehaviors and popTresholds of N ints, the success window of k = 10 rows of 6.
double kestrelArrays(double N) { return swarmArrays(N) + 4.0 * (2.0 * N + 10 * 6); }
// stagnation of N ints; the orthogonal array of M = 128 rows (all M − 1 columns, matrixL of D,
// its level masks of 8 bytes and the level-1 counts of D); gVector of N·D, the M trials of D
// and their M values, two level means and the predicted vector of D.
double heronArrays(double N) {
    const double M = 128;
    return swarmArrays(N) + 4.0 * N + 4.0 * (M * (M - 1) + M * kNeedD + kNeedD) + 8.0 * M * kNeedD +
           8.0 * (N * kNeedD + M * kNeedD + M + 3.0 * kNeedD);
}

struct NeedCase {
    const char* name;
    const char* program;
    int N;
    OwnBytes own;
    std::vector<std::string> items; // log keywords after the run's arguments
    int rowTexts;                   // pop and pBest in the record keep their rows' texts
};

// clang-format off
const NeedCase kNeeds[] = {
    {"OspreyGBestCFOnly", "osprey", 40000, ospreyArrays, {"gbestcf"}, 0},
    {"OspreyPopAlone", "osprey", 40000, ospreyArrays, {"pop", "gbestcf"}, 1},
    {"OspreyPBestAlone", "osprey", 40000, ospreyArrays, {"pbest"}, 1},
    {"OspreyDefaultSet", "osprey", 40000, ospreyArrays, {}, 2},
    {"KestrelGBestCFOnly", "kestrel", 40000, kestrelArrays, {"gbestcf"}, 0},
    {"HeronGBestCFOnly", "heron", 20000, heronArrays, {"gbestcf"}, 0},
    {"HeronDefaultSet", "heron", 20000, heronArrays, {}, 2},
};
// clang-format on

void PrintTo(const NeedCase& c, std::ostream* os) { *os << c.name; }

class Need : public ::testing::TestWithParam<NeedCase> {};

// A swarm is refused exactly when what it needs passes the limit: the program's arrays, the
// problem data, the log's buffer and the texts of pop's and pBest's rows where the record
// holds them. One byte below the need the hint gives both figures in MiB; at the need itself
// the check passes (the allocation may still fail, for the program's own memory, without it).
TEST_P(Need, RefusedOneByteBelowTheNeedWhichTheHintGives) {
    const NeedCase& c = GetParam();
    const auto D = static_cast<int>(kNeedD);
    const double need = c.own(c.N) + suite::problemDataBytes(1, D) +
                        static_cast<double>(harness::LogStream::kBufferSize) +
                        c.rowTexts * harness::rowTextsBytes(c.N, D);
    ASSERT_EQ(need, std::floor(need));
    std::vector<std::string> args = {"1", "100", std::to_string(c.N), "0", "1", "seed", "1"};
    args.insert(args.end(), c.items.begin(), c.items.end());
    const double mebibyte = 1024.0 * 1024.0;
    for (const double limit : {need - 1.0, need}) {
        if (limit == need && c.rowTexts > 0) {
            continue; // the run may go ahead, and write a large log for nothing
        }
        ScratchDir dir;
        writeSimpleData(1, 100);
        const auto bytes = static_cast<rlim_t>(limit);
        const ProcessResult result =
            runPrepared(binPath(c.program), args, [bytes] { setLimit(RLIMIT_AS, bytes); });
        if (limit < need) {
            EXPECT_EQ(result.status, 8);
            EXPECT_EQ(result.err, std::string(c.program) + ": " +
                                      harness::format(hints::kMemoryNeeded, need / mebibyte,
                                                      limit / mebibyte, "RLIMIT_AS"));
        } else {
            // The arrays and the buffer alone fill the limit: the program's own pages leave
            // the allocation no room, and it fails without the hint.
            EXPECT_EQ(result.status, 8);
            EXPECT_EQ(result.err, "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Memory, Need, ::testing::ValuesIn(kNeeds),
                         [](const auto& tested) { return std::string(tested.param.name); });

// From too little address space to start at all up to enough for the run: every limit ends
// in the loader's own refusal (127, the program never ran), the memory message with status 8
// (the log buffer or the swarm could not be had, wherever that happened), or the normal run.
TEST(Memory, EveryAddressSpaceLimitEndsInARunOrTheMemoryMessage) {
    const std::vector<std::string> args = {"4", "10", "3", "4", "1", "seed", "7"};
    const std::string expected = normalLog(kPrograms[2], args);
    int refused = 0;
    int ran = 0;
    for (rlim_t kib = 2048; kib <= 16384; kib += 64) {
        ScratchDir dir;
        writeSimpleData(4, 10);
        const ProcessResult result =
            runPrepared(binPath("osprey"), args, [kib] { setLimit(RLIMIT_AS, kib << 10); });
        if (result.status == 8) {
            ++refused;
            EXPECT_EQ(result.out, kMemory) << kib << " KiB";
        } else if (result.status == 0) {
            ++ran;
            EXPECT_EQ(readFile("output_ARPSO.txt"), expected) << kib << " KiB";
        } else {
            EXPECT_EQ(result.status, 127) << kib << " KiB: " << result.out << result.err;
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(ran, 0);
}

#endif

// Data that is no valid instance ends the programs and aviary-eval alike, before anything of
// a run is logged.
TEST(InvalidData, EndsEveryProgramWithTheInvalidDataMessage) {
    ScratchDir dir;
    writeSimpleData(4, 10);
    writeFile("input_data/shift_data_4.txt", "1 2 3 NaN 5 6 7 8 9 10\n");
    const std::string message = "\nError: Invalid data in input file input_data/shift_data_4.txt\n";
    for (const Program& p : kPrograms) {
        const ProcessResult result = runProcess(binPath(p.name), kRun);
        EXPECT_EQ(result.status, 1) << p.name;
        EXPECT_EQ(result.out, "Optional parameter seed: 7\n" + message) << p.name;
        EXPECT_EQ(readFile(p.log), "") << p.name;
    }
    writeFile("point.txt", "1 2 3 4 5 6 7 8 9 10\n");
    const ProcessResult eval = runPrepared(binPath("aviary-eval"), {"4", "10"}, [] {
        const int point = open("point.txt", O_RDONLY);
        if (point < 0 || dup2(point, 0) < 0) {
            _exit(125);
        }
    });
    EXPECT_EQ(eval.status, 1);
    EXPECT_EQ(eval.out, message);
}

} // namespace
} // namespace aviary::test
