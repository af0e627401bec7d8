// aviary-eval as a user runs it: points on standard input, one fitness per line on standard
// output, the suite's errors as the programs give them, and its own refusals.

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "benchmark/messages.hpp"
#include "benchmark/suite.hpp"
#include "support.hpp"
#include "tools/eval_messages.hpp"

namespace {

namespace messages = aviary::suite::messages;
namespace eval = aviary::eval::messages;
using aviary::suite::Suite;
using aviary::test::binPath;
using aviary::test::readFile;
using aviary::test::runProcess;
using aviary::test::ScratchDir;
using aviary::test::writeFile;
using aviary::test::writeSimpleData;

// What one run leaves behind: status and out come from the shell process, err from the file that
// its standard error was redirected to.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// aviary-eval with args, fed input, in the working directory.
Outcome evaluate(const std::string& args, const std::string& input) {
    // The input and the error text pass through files in the current directory, so callers create
    // their ScratchDir first.
    writeFile("points.txt", input);
    std::string command = binPath("aviary-eval");
    // The quotes keep a program path with spaces as one word. args stays outside them, so the
    // shell splits it: "4 2" becomes two arguments and an empty string none.
    command.insert(0, 1, '\'');
    command += "' ";
    command += args;
    command += " <points.txt 2>err.txt";
    const aviary::test::ProcessResult result = runProcess("/bin/sh", {"-c", command});
    // The shell creates err.txt before the program starts, so the file is there, though empty,
    // after a run that reports nothing.
    return Outcome{result.status, result.out, readFile("err.txt")};
}

// The values go through C variadic arguments unconverted, so their types have to match the format
// exactly. That is why the case table spells out 2L and std::size_t{1}.
std::string formatted(const char* format, auto... values) {
    // Longer text would be cut to 511 characters; the longest token the cases format has 200.
    char text[512];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// Every test at D = 10 and a few at other dimensions: the printed values read back to the
// very doubles that testFunc gives in process.
TEST(AviaryEval, PrintsTheFitnessOfEveryPointToTheLastBit) {
    ScratchDir dir;
    // The fixed seed gives the same points in every run, so a failure can be repeated.
    std::mt19937_64 engine(3);
    for (int test = 1; test <= aviary::suite::kTestCount; ++test) {
        // Multiples of three run at D = 10 and 30, the others at 10 and 2: test 3 takes 30, test 4
        // takes 2.
        for (const int dimension : {10, test % 3 == 0 ? 30 : 2}) {
            if (dimension == 2 && aviary::suite::usesShuffle(test)) {
                continue;
            }
            // The data must be on disk before the first testFunc call, which loads it; the program
            // then reads the same files in its own process.
            writeSimpleData(test, dimension, 12.5);
            Suite suite;
            suite.selectedTest = test;
            suite.dimensionSize = dimension;
            std::string input;
            std::vector<double> expected;
            for (int p = 0; p < 8; ++p) {
                std::vector<double> x(static_cast<std::size_t>(dimension));
                for (double& v : x) {
                    // The shift keeps the top 53 bits, as many as a double holds exactly, and the
                    // factor scales them into [0, 1). A draw of 2^63 becomes 2^52, then 0.5, and
                    // so v = 0.
                    v = -100.0 + 200.0 * static_cast<double>(engine() >> 11) * 0x1.0p-53;
                    // Seventeen significant digits are enough for a double to survive the trip
                    // through text. Odd points separate with a space and a tab, and every line
                    // ends in a separator, so trailing blanks are covered too.
                    input += formatted("%.17g", v) + (p % 2 == 0 ? " " : "\t ");
                }
                // Points 0, 3 and 6 end in a carriage return and newline, which must not count as
                // part of a number.
                input += p % 3 == 0 ? "\r\n" : "\n";
                double f = 0.0;
                suite.testFunc(x.data(), f);
                expected.push_back(f);
            }
            const Outcome run =
                evaluate(std::to_string(test) + " " + std::to_string(dimension), input);
            ASSERT_EQ(run.status, 0) << run.out << run.err;
            std::istringstream lines(run.out);
            std::string line;
            std::size_t count = 0;
            while (std::getline(lines, line)) {
                // An extra output line stops the test here, before expected is read past its end.
                ASSERT_LT(count, expected.size());
                // getline drops the newline that the format includes, so it is put back before
                // comparing.
                EXPECT_EQ(line + "\n", formatted(eval::kFitness, expected[count]));
                // Comparing bits also tells -0 from 0, which == on doubles would not.
                EXPECT_EQ(std::bit_cast<std::uint64_t>(std::strtod(line.c_str(), nullptr)),
                          std::bit_cast<std::uint64_t>(expected[count]))
                    << "test " << test << ", D " << dimension << ", point " << count;
                ++count;
            }
            // The loop alone would pass if lines were missing; this catches output that stops
            // early.
            EXPECT_EQ(count, expected.size());
        }
    }
}

// One command line with everything it must produce. name becomes part of the test's name, so it
// has to be unique and made of letters and digits.
struct EvalCase {
    const char* name;
    std::string args;
    std::string input;
    std::string out;
    std::string err;
    int status;
};

// GoogleTest finds this by argument lookup and shows the case's name in place of a dump of its
// bytes.
void PrintTo(const EvalCase& c, std::ostream* os) { *os << c.name; }

class AviaryEvalCase : public ::testing::TestWithParam<EvalCase> {};

// Data for test 4 at D = 2 (identity, shift 0): the fitness of (0, 0) is exactly 400.
TEST_P(AviaryEvalCase, PrintsAndExits) {
    const EvalCase& c = GetParam();
    ScratchDir dir;
    // Only test 4 at D = 2 gets data, which is what makes the case for "5 2" fail on opening its
    // matrix file.
    writeSimpleData(4, 2);
    const Outcome run = evaluate(c.args, c.input);
    EXPECT_EQ(run.out, c.out);
    // "@" stands for the working directory.
    std::string err = c.err;
    // The case table is built before any scratch directory exists, so the path is filled in here.
    // Only the first "@" is replaced; texts without one are compared as they stand.
    if (const std::size_t at = err.find('@'); at != std::string::npos) {
        err.replace(at, 1, std::filesystem::current_path().string());
    }
    EXPECT_EQ(run.err, err);
    EXPECT_EQ(run.status, c.status);
}

// clang-format off
const EvalCase kEvalCases[] = {
    {"Bias", "4 2", "0 0\n-0 0.0e5\n", "400\n400\n", "", 0},
    {"NoInput", "4 2", "", "", "", 0},
    {"LastLineWithoutNewline", "4 2", "0 0\n0 0", "400\n400\n", "", 0},
    {"TooFewNumbers", "4 2", "0 0\n1\n0 0\n", "400\n",
     formatted(eval::kWrongCount, 2L, std::size_t{1}, 2), 3},
    {"TooManyNumbers", "4 2", "0 0 0\n", "",
     formatted(eval::kWrongCount, 1L, std::size_t{3}, 2), 3},
    {"BlankLinesAreNoPoints", "4 2", "0 0\n\n \t\n0 0\n\n", "400\n400\n", "", 0},
    {"CountedLinesIncludeBlankOnes", "4 2", "\n0 0\n1\n", "400\n",
     formatted(eval::kWrongCount, 3L, std::size_t{1}, 2), 3},
    {"NotANumber", "4 2", "0 0\n0 1,5\n", "400\n",
     formatted(eval::kNotANumber, 2L, "1,5"), 3},
    // A token that is no number is named up to its first 200 characters.
    {"NotANumberOf200CharactersNamedWhole", "4 2", "0 " + std::string(199, 'x') + "y\n", "",
     formatted(eval::kNotANumber, 1L, (std::string(199, 'x') + "y").c_str()), 3},
    {"NotANumberOf201CharactersNamedInPart", "4 2", "0 " + std::string(200, 'x') + "y\n", "",
     formatted(eval::kNotANumber, 1L, std::string(200, 'x').c_str()), 3},
    {"NoArguments", "", "", "", eval::kUsage, 2},
    {"OneArgument", "4", "", "", eval::kUsage, 2},
    {"NotAnInteger", "4 2.5", "", "", eval::kUsage, 2},
    {"Help", "--help", "0 0\n", eval::kUsage, "", 0},
    {"HelpAmongOtherArguments", "4 2 -h", "0 0\n", eval::kUsage, "", 0},
    // A test or dimension the suite does not define is refused before any input is read.
    {"TestOutOfRange", "16 2", "0 0\n1 1\n", messages::kTestOutOfRange, "", 1},
    {"TestOutOfRangeWithoutInput", "0 10", "", messages::kTestOutOfRange, "", 1},
    {"HybridAtD2WithoutInput", "6 2", "", messages::kHybridNotForD2, "", 1},
    {"NegativeDimension", "4 -1", "0\n", messages::kBadDimension, "", 1},
    {"LargestDimension", "4 2147483647", "", messages::kBadDimension, "", 1},
    // The suite's message on standard output; the file and the fix on standard error.
    {"NoData", "5 2", "0 0\n", messages::kCannotOpen,
     std::string("aviary-eval: cannot open @/input_data/M_5_D2.txt (No such file or directory); ") +
         messages::kDataFix + "\n",
     1},
    {"HybridAtD2", "6 2", "0 0\n", messages::kHybridNotForD2, "", 1},
    {"UndefinedDimension", "4 3", "0 0 0\n", messages::kBadDimension, "", 1},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Suite, AviaryEvalCase, ::testing::ValuesIn(kEvalCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(AviaryEval, VersionIsPrintedWithStatusZero) {
    ScratchDir dir;
    const Outcome run = evaluate("--version", "");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(aviary::test::isVersionLine(run.out, "aviary-eval")) << run.out;
    EXPECT_EQ(run.err, "");
}

} // namespace
