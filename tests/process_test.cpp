// The three programs as real processes: the exit status each failure ends with, as a shell sees
// it, with each program's own texts, and the same log for the same seed.

#include <filesystem>

#include <gtest/gtest.h>

#include "support.hpp"

namespace aviary::test {
namespace {

// What differs between the programs in these cases.
struct ProgramTexts {
    const char* name;
    const char* logFile;
    const char* logError; // the log-file message
};

// The texts are compared character for character, so the space after the newline matters: osprey's
// message has none, while kestrel's and heron's do.
const ProgramTexts kTexts[] = {
    {"osprey", "output_ARPSO.txt", "\nError with log file output_ARPSO.txt\n"},
    {"kestrel", "output_HPSO.txt", "\n Error with log file output_HPSO.txt\n"},
    {"heron", "output_OLPSO.txt", "\n Error with log file output_OLPSO.txt\n"},
};

// What stands at the log's path before the program starts: nothing, a link to /dev/full, which
// opens but fails each write for want of space, or a directory, which cannot be opened for
// writing.
enum class Log { Plain, DevFull, Directory };

struct ExitCase {
    const char* name;
    std::vector<std::string> args;
    const char* out; // nullptr: the program's log-file message; for status 0, the output's start
    int status;
    // The default lets a row leave the log out; just the two log-failure cases name another.
    Log log = Log::Plain;
};

// clang-format off
const ExitCase kExits[] = {
    {"BadArguments", {"4", "10"}, "BAD ARGUMENTS (number of arguments < 6)", 160},
    {"BadTest", {"16", "10", "2", "3", "1"}, "BAD ARGUMENTS (selected test = 16)",
     160},
    {"PopulationTooLargeToAllocate", {"1", "100", "2147483647", "1", "1"},
     "\nError with memory\n", 8},
    {"LogWriteFails", {"4", "10", "2", "3", "1"}, nullptr, 29, Log::DevFull},
    {"LogCannotBeCreatedBeforeArguments", {"0", "10", "2", "3", "1"}, nullptr, 29,
     Log::Directory},
    {"MissingDataFile", {"5", "10", "2", "3", "1"},
     "\n Error: Cannot open input file for reading \n", 1},
    {"TwoRuns", {"4", "10", "2", "3", "2", "seed", "1"}, "Optional parameter seed: 1\n>>", 0},
};
// clang-format on

struct Row {
    ProgramTexts program;
    ExitCase exit;
};

// Pairs each program with each case, 3 × 7 = 21 rows, so a case added to kExits runs for all three
// programs.
std::vector<Row> rows() {
    std::vector<Row> all;
    for (const ProgramTexts& program : kTexts) {
        for (const ExitCase& exit : kExits) {
            all.push_back({program, exit});
        }
    }
    return all;
}

// GoogleTest finds this by argument-dependent lookup; without it a failing row would be shown as
// raw bytes.
void PrintTo(const Row& r, std::ostream* os) { *os << r.program.name << " " << r.exit.name; }

class ProgramExit : public ::testing::TestWithParam<Row> {};

TEST_P(ProgramExit, PrintsAndReturnsStatus) {
    const auto& [program, c] = GetParam();
#ifdef __SANITIZE_ADDRESS__
    // Status 8 belongs to the population case alone, so the other cases still run under the
    // sanitizer.
    if (c.status == 8) {
        GTEST_SKIP() << "AddressSanitizer ends the process on a request beyond its limit";
    }
#endif
    ScratchDir dir;
    // Data exists for test 4 at D = 10 only, which is why MissingDataFile, asking for test 5,
    // finds none.
    writeSimpleData(4, 10);
    if (c.log == Log::DevFull) {
        std::filesystem::create_symlink("/dev/full", program.logFile);
    } else if (c.log == Log::Directory) {
        std::filesystem::create_directory(program.logFile);
    }
    const ProcessResult result = runProcess(binPath(program.name), c.args);
    EXPECT_EQ(result.status, c.status);
    // A null text picks the program's own message, so one LogWriteFails row serves three different
    // spellings.
    const std::string out = c.out != nullptr ? c.out : program.logError;
    if (c.status == 0) {
        // A successful run ends with the time message, whose seconds vary.
        EXPECT_EQ(result.out.substr(0, out.size()), out);
    } else {
        EXPECT_EQ(result.out, out);
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramExit, ::testing::ValuesIn(rows()),
                         [](const auto& tested) {
                             // Test names must be unique within the suite, and a case name recurs
                             // for each program, hence the pair, as in osprey_BadTest.
                             return std::string(tested.param.program.name) + "_" +
                                    tested.param.exit.name;
                         });

class SeededProcess : public ::testing::TestWithParam<ProgramTexts> {};

TEST_P(SeededProcess, SameSeedSameLogOtherSeedOtherLog) {
    const ProgramTexts& program = GetParam();
    // Each call works in a new directory, so no log carries over, and the log is read before the
    // directory object goes out of scope.
    auto logFor = [&](const char* seed) {
        ScratchDir dir;
        writeSimpleData(4, 10);
        const ProcessResult result =
            runProcess(binPath(program.name), {"4", "10", "5", "8", "2", "seed", seed});
        EXPECT_EQ(result.status, 0);
        return readFile(program.logFile);
    };
    const std::string first = logFor("42");
    // Two empty logs would also be equal, so the comparison below needs this.
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, logFor("42"));
    // Without this, a program that ignored its seed would pass.
    EXPECT_NE(first, logFor("43"));
}

INSTANTIATE_TEST_SUITE_P(Programs, SeededProcess, ::testing::ValuesIn(kTexts),
                         [](const auto& tested) { return std::string(tested.param.name); });

} // namespace
} // namespace aviary::test
