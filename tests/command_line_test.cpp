// Command line of the programs: positional settings, option values, log keywords, messages and
// exit statuses, run in process: the shared rules for all three programs, osprey's own options
// for osprey.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

#include "attrep/osprey.hpp"
#include "program_support.hpp"
#include "support.hpp"

namespace aviary::test {
namespace {

// Crosses one table of command lines with the programs in kPrograms, giving a separate test for
// each pair. rows() builds the pairs and leaves out, for every program but the first, the cases
// marked ospreyOnly. The test body then runs the program in process inside a scratch directory,
// after writing the data an accepted command line needs. It compares the console text, with the
// elapsed seconds masked, then the exit status and the state of the log file. The expected text is
// shared by the programs, so the one place where their wording differs is filled in just before
// the comparison.
struct Case {
    // Becomes part of the test's name, so it must be unique in the table and use only letters,
    // digits and underscores, as GoogleTest requires.
    const char* name;
    std::vector<std::string> args; // after the program name
    std::string out;               // console text, elapsed seconds as "S", kDone as below
    int status;
    // Set where the expected text or status holds for the first program only, for instance because
    // it echoes c1 or ws. The default lets shared cases leave it out.
    bool ospreyOnly = false;
};

// Stands for the end of a one-run program: its ">" and its time message.
const std::string kDone = "@";

// clang-format off
const Case kCases[] = {
    {"NoArguments", {}, "BAD ARGUMENTS (number of arguments < 6)", 160},
    {"FourArguments", {"4", "10", "2", "1"}, "BAD ARGUMENTS (number of arguments < 6)", 160},
    {"TestZero", {"0", "10", "2", "1", "1"}, "BAD ARGUMENTS (selected test = 0)", 160},
    {"TestSixteen", {"16", "10", "2", "1", "1"}, "BAD ARGUMENTS (selected test = 16)", 160},
    {"TestWord", {"four", "10", "2", "1", "1"}, "BAD ARGUMENTS (selected test = four)", 160},
    {"TestHugeSaturates", {"99999999999", "10", "2", "1", "1"},
     "BAD ARGUMENTS (selected test = 99999999999)", 160},
    {"TestCheckedFirst", {"0", "20", "0", "-1", "0"}, "BAD ARGUMENTS (selected test = 0)", 160},
    {"DimensionTwo", {"4", "2", "2", "1", "1"}, "BAD ARGUMENTS (dimension size = 2)", 160},
    {"DimensionTwenty", {"4", "20", "2", "1", "1"}, "BAD ARGUMENTS (dimension size = 20)", 160},
    {"PopulationZero", {"4", "10", "0", "1", "1"}, "BAD ARGUMENTS (population size = 0)", 160},
    {"IterationsNegative", {"4", "10", "2", "-1", "1"},
     "BAD ARGUMENTS (number of iterations = -1)", 160},
    {"RunsZero", {"4", "10", "2", "1", "0x5"}, "BAD ARGUMENTS (number of runs of program = 0x5)",
     160},
    {"SignBlanksAndTrailingText", {" +4", "10abc", "2", "0", "1"}, kDone, 0},
    {"FiveArgumentsOnly", {"4", "10", "1", "0", "2"}, ">" + kDone, 0},
    {"OptionTwiceEchoesTwice", {"4", "10", "1", "0", "1", "ws", "0.8", "ws", "0.7"},
     "Optional parameter ws: 0.800000\nOptional parameter ws: 0.700000\n" + kDone, 0, true},
    {"ValueKeywordLastIsIgnored", {"4", "10", "1", "0", "1", "ws"}, kDone, 0},
    {"ValueTokenIsScannedAsKeyword", {"4", "10", "1", "0", "1", "c1", "pop"},
     "Optional parameter c1: 0.000000\nOptional log add 'pop'\n" + kDone, 0, true},
    {"CaseAndDashIgnored", {"4", "10", "1", "0", "1", "WS", "1", "-ws", "2", "Pop"}, kDone, 0},
    {"EveryOption",
     {"4", "10", "1", "0", "1", "c1", "1.5", "c2", "2.5", "ws", "1", "we", "0", "vm", "1e400",
      "dl", "-3", "dh", "0.5"},
     "Optional parameter c1: 1.500000\nOptional parameter c2: 2.500000\n"
     "Optional parameter ws: 1.000000\nOptional parameter we: 0.000000\n"
     "Optional parameter vMax: inf\nOptional parameter dLow: -3.000000\n"
     "Optional parameter dHigh: 0.500000\n" +
         kDone,
     0, true},
    {"NanRejectedBeforeLaterTokens", {"4", "10", "1", "0", "1", "c1", "nan", "c2", "3"},
     "BAD ARGUMENTS (c1 = nan)", 160, true},
    {"NanNamedAsEchoSpellsIt", {"4", "10", "1", "0", "1", "vm", "-NAN(1)"},
     "BAD ARGUMENTS (vMax = -NAN(1))", 160, true},
    {"SeedTakenAndEchoed", {"4", "10", "1", "0", "1", "seed", "4294967295.9"},
     "Optional parameter seed: 4294967295\n" + kDone, 0},
    {"SeedWithoutDigitsIsZero", {"4", "10", "1", "0", "1", "seed", "x"},
     "Optional parameter seed: 0\n" + kDone, 0},
    {"SeedNegative", {"4", "10", "1", "0", "1", "seed", "-1"}, "BAD ARGUMENTS (seed = -1)", 160},
    {"SeedTooLarge", {"4", "10", "1", "0", "1", "seed", "4294967296"},
     "BAD ARGUMENTS (seed = 4294967296)", 160},
    {"SeedSmallNegativeTruncatesToZero", {"4", "10", "1", "0", "1", "seed", "-0.5"},
     "Optional parameter seed: 0\n" + kDone, 0},
    {"LogKeywordTwice", {"4", "10", "1", "0", "1", "gbest", "gbest"},
     "Optional log add 'gBest'\nOptional log add 'gBest'\n" + kDone, 0},
    {"EveryLogKeyword",
     {"4", "10", "1", "0", "1", "pop", "popcf", "pbest", "pbestcf", "gbest", "gbestcf", "dir",
      "diversity"},
     "Optional log add 'pop'\nOptional log add 'popCF'\nOptional log add 'pBest'\n"
     "Optional log add 'pBestCF'\nOptional log add 'gBest'\nOptional log add 'gBestCF'\n"
     "Optional log add 'dir'\nOptional log add 'diversity'\n" +
         kDone,
     0, true},
    {"OtherProgramsKeywordsIgnored",
     {"4", "10", "1", "0", "1", "matrixl", "velocity", "k", "3", "g", "2"}, kDone, 0, true},
};
// clang-format on

struct Row {
    // Points into kPrograms itself, while the case beside it is a copy.
    const Program* program;
    Case c;
};

std::vector<Row> rows() {
    std::vector<Row> all;
    // Iterating by reference matters: a copy would have its own address, so the comparison below
    // would never match and the stored pointer would dangle.
    for (const Program& program : kPrograms) {
        for (const Case& c : kCases) {
            // The first program is recognised by its address, so osprey has to stay at index 0 of
            // kPrograms. LogKeywordTwice runs for each program, OptionTwiceEchoesTwice for the
            // first alone.
            if (!c.ospreyOnly || &program == &kPrograms[0]) {
                all.push_back({&program, c});
            }
        }
    }
    return all;
}

// GoogleTest finds this by argument-dependent lookup; without it a failure would show the
// parameter as raw bytes.
void PrintTo(const Row& r, std::ostream* os) { *os << r.program->name << " " << r.c.name; }

class CommandLine : public ::testing::TestWithParam<Row> {};

TEST_P(CommandLine, PrintsAndExits) {
    const Program& program = *GetParam().program;
    const Case& c = GetParam().c;
    ScratchDir dir;
    // Every accepted case selects test 4 with 10 dimensions, if only after lenient parsing of "
    // +4" and "10abc", so one data set serves them all. An accepted case with other values would
    // need its own data here.
    writeSimpleData(4, 10);
    // The program name takes the first place, as in argv, so the case's own arguments start at
    // index 1.
    std::vector<std::string> args{program.name};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult result = runInProcess(program.table(), args);
    std::string out = c.out;
    // Rejected cases carry no marker and are compared as written. Only the first marker is
    // replaced. With two runs, ">" + kDone grows to ">>" and the time message, one ">" for each
    // run.
    if (const std::size_t at = out.find(kDone); at != std::string::npos) {
        // kestrel spells its time message with a capital T; the other programs use a small one.
        const bool kestrel = std::string(program.name) == "kestrel";
        out.replace(at, kDone.size(),
                    kestrel ? ">\nTime spend: \nSs\n\n" : ">\ntime spend: \nSs\n\n");
    }
    EXPECT_EQ(withoutSeconds(result.out), out);
    EXPECT_EQ(result.status, c.status);
    // The log is created before the command line is read, so it exists even when rejected.
    EXPECT_TRUE(fileExists(program.logFile));
    // A rejected command line must leave the log empty; what an accepted run writes there is not
    // compared in this test.
    if (c.status != 0) {
        EXPECT_EQ(readFile(program.logFile), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, CommandLine, ::testing::ValuesIn(rows()),
                         [](const auto& tested) {
                             // Joins both names, giving for example kestrel_TestZero, because a
                             // case name alone would repeat across programs.
                             return std::string(tested.param.program->name) + "_" +
                                    tested.param.c.name;
                         });

// The time message gives the runs' time in seconds from a millisecond clock: a whole number
// of milliseconds, within the time the whole call took (and the clock's millisecond). A run long
// enough to last several milliseconds makes a figure in other units (milliseconds as seconds,
// microseconds) show.
TEST(TimeMessage, GivesTheRunsSecondsInWholeMilliseconds) {
    ScratchDir dir;
    writeSimpleData(4, 10);
    const auto begin = std::chrono::steady_clock::now();
    const RunResult result = runInProcess(
        kOsprey.table(), {"osprey", "4", "10", "40", "400", "6", "seed", "2", "gbestcf"});
    const auto took = std::chrono::steady_clock::now() - begin;
    ASSERT_EQ(result.status, 0);
    const std::string prefix =
        "Optional parameter seed: 2\nOptional log add 'gBestCF'\n>>>>>>\ntime spend: \n";
    ASSERT_EQ(result.out.compare(0, prefix.size(), prefix), 0) << result.out;
    ASSERT_EQ(withoutSeconds(result.out), prefix + "Ss\n\n");
    const double seconds = std::stod(result.out.substr(prefix.size()));
    const double milliseconds = seconds * 1000.0;
    EXPECT_EQ(milliseconds, std::round(milliseconds)) << result.out;
    ASSERT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 3)
        << "the runs were too short to tell the units apart";
    EXPECT_GT(seconds, 0.0);
    // Both readings of the clock are whole milliseconds, so the figure may pass the call's
    // time by up to one.
    EXPECT_LE(seconds, std::chrono::duration<double>(took).count() + 0.001) << result.out;
}

} // namespace
} // namespace aviary::test
