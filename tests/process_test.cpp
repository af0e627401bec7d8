// The programs as real processes: the exit status each failure ends with, as a shell sees it.

#include <filesystem>

#include <gtest/gtest.h>

#include "support.hpp"

namespace aviary::test {
namespace {

struct ExitCase {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    int status;
    bool devFullLog;
};

// clang-format off
const ExitCase kExits[] = {
    {"BadArguments", {"4", "10"}, "BAD ARGUMENTS (number of arguments < 6)", 160, false},
    {"PopulationTooLargeToAllocate", {"1", "100", "2147483647", "1", "1"},
     "\nError with memory\n", 8, false},
    {"LogWriteFails", {"4", "10", "2", "3", "1"}, "\nError with log file output_ARPSO.txt\n", 29,
     true},
    {"MissingDataFile", {"5", "10", "2", "3", "1"},
     "\n Error: Cannot open input file for reading \n", 1, false},
    {"TwoRuns", {"4", "10", "2", "3", "2", "seed", "1"}, "Optional parameter seed: 1\n>>", 0,
     false},
};
// clang-format on

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class ProgramExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ProgramExit, PrintsAndReturnsStatus) {
    const ExitCase& c = GetParam();
#ifdef __SANITIZE_ADDRESS__
    if (c.status == 8) {
        GTEST_SKIP() << "AddressSanitizer ends the process on a request beyond its limit";
    }
#endif
    ScratchDir dir;
    writeSimpleData(4, 10);
    if (c.devFullLog) {
        std::filesystem::create_symlink("/dev/full", "output_ARPSO.txt");
    }
    const ProcessResult result = runProcess(binPath("osprey"), c.args);
    EXPECT_EQ(result.status, c.status);
    // A successful run ends with the time message, whose seconds vary.
    EXPECT_EQ(result.out.substr(0, c.out.size()), c.out);
    if (c.status != 0) {
        EXPECT_EQ(result.out, c.out);
    }
}

INSTANTIATE_TEST_SUITE_P(Osprey, ProgramExit, ::testing::ValuesIn(kExits),
                         [](const auto& tested) { return std::string(tested.param.name); });

} // namespace
} // namespace aviary::test
