// The check of a data set: for every damaged file it finds what the programs find (the same
// message, hint and kind) and adds the file, the line and the reason, alike through the suite's
// call, the C library and aviary-data --check; the pairs of a set are checked in turn.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "benchmark/aviary_suite.h"
#include "benchmark/data_check.hpp"
#include "benchmark/messages.hpp"
#include "benchmark/suite.hpp"
#include "core/fatal.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
namespace messages = aviary::suite::messages;
using aviary::Fatal;
using aviary::FatalKind;
using aviary::suite::checkDataSet;
using aviary::suite::DataFinding;
using aviary::test::binPath;
using aviary::test::ProcessResult;
using aviary::test::runProcess;
using aviary::test::ScratchDir;
using aviary::test::writeFile;
using aviary::test::writeSimpleData;

using Damage = std::function<void(const std::string& path)>;

// The lambda holds its own copy of content, so a case in the static table can still write it when
// the test runs, long after the argument is gone.
Damage text(const std::string& content) {
    return [content](const std::string& path) { writeFile(path, content); };
}

// Puts nothing between the copies, so blanks and newlines belong in item; a count of zero or less
// gives an empty string. For example, repeat(repeat("0 ", 9) + "0\n", 29) is 29 rows of ten zeros,
// one row short of the 30 that three 10 x 10 matrices need.
std::string repeat(const std::string& item, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += item;
    }
    return out;
}

struct CheckCase {
    const char* name;
    int test;
    int dimension;
    const char* file; // under input_data/, replaced in a valid set
    Damage damage;
    long long line;     // where the programs' reader stops; 0: not opened
    const char* reason; // nullptr: the set stays valid
};

// GoogleTest finds this overload through the argument's type and prints the case's name in its
// messages, where it would otherwise dump the bytes of the struct.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

// A valid shuffle line for D = 10, with each index from 1 to 10 once. The composition cases put it
// around the damaged line, so the line number they expect can only come from that line.
const std::string kIndices = "1 2 3 4 5 6 7 8 9 10\n";
// 100 numbers on one line, more than D = 10 takes from it, so the cases built on it also need the
// reader to pass over the other 90 and start the next shift on a new line.
const std::string kShiftLine = repeat("1.5 ", 99) + "1.5\n";

// clang-format off
const CheckCase kCases[] = {
    {"NotANumber", 1, 2, "M_1_D2.txt", text("1 0\n0 x\n"), 2, messages::kNotNumeric},
    {"CutShort", 1, 2, "M_1_D2.txt", text("1 0\n0\n"), 2, messages::kEndsEarly},
    {"CutShortWithoutNewline", 1, 2, "M_1_D2.txt", text("1 0\n\n0"), 3, messages::kEndsEarly},
    {"Empty", 1, 10, "M_1_D10.txt", text(""), 1, messages::kEndsEarly},
    {"BlankLinesOnly", 1, 10, "M_1_D10.txt", text(" \n\n"), 2, messages::kEndsEarly},
    {"TooFewRows", 10, 10, "M_10_D10.txt", text(repeat(repeat("0 ", 9) + "0\n", 29)), 29,
     messages::kEndsEarly},
    {"NaN", 1, 2, "M_1_D2.txt", text("1 0\n0 nan\n"), 2, messages::kNotFinite},
    {"SignedNaNWithPayload", 1, 2, "M_1_D2.txt", text("1\n-NaN(1) 0 1\n"), 2,
     messages::kNotFinite},
    {"Infinity", 9, 2, "bias_9.txt", text("0\n\n-Infinity\n200\n"), 3, messages::kNotFinite},
    {"BeyondDoubleRange", 9, 2, "bias_9.txt", text("0 1e309 200\n"), 1, messages::kNotFinite},
    {"HexBeyondDoubleRange", 1, 2, "shift_data_1.txt", text("0\n0x1p1024\n"), 2,
     messages::kNotFinite},
    {"EmptyExponentLast", 1, 2, "shift_data_1.txt", text("0 1e"), 1, messages::kEmptyExponent},
    {"EmptyExponentAfterCarriageReturns", 9, 2, "bias_9.txt", text("0\r\n1e\r\n200\r\n"), 2,
     messages::kEmptyExponent},
    {"EmptyHexExponent", 1, 2, "shift_data_1.txt", text("0x1p 2\n"), 1, messages::kEmptyExponent},
    {"HexWithoutDigits", 1, 2, "shift_data_1.txt", text("0x 2\n"), 1, messages::kNotNumeric},
    {"ValidHexAndJunkAfterTheLastNumber", 1, 2, "shift_data_1.txt", text("0x1.8p3 -2 x nan"), 0,
     nullptr},
    {"NumberTooLong", 1, 2, "M_1_D2.txt", text("1 0\n0." + std::string(1 << 16, '0') + " 1\n"),
     2, messages::kNumberTooLong},
    // A composition reads D numbers from each shift line and passes over the rest of the line,
    // which counts towards the lines.
    {"ShiftLineRestPassedOver", 10, 10, "shift_data_10.txt",
     text(repeat(repeat("0 ", 10) + "nan x 1e\n", 3)), 0, nullptr},
    {"ShiftLineShort", 10, 10, "shift_data_10.txt",
     text(kShiftLine + repeat("0 ", 9) + "inf\n" + kShiftLine), 2, messages::kNotFinite},
    {"ShiftLinesMissing", 10, 10, "shift_data_10.txt", text(kShiftLine + kShiftLine), 2,
     messages::kEndsEarly},
    {"ShuffleRepeatedIndex", 10, 10, "shuffle_data_10_D10.txt",
     text(kIndices + "1 2 3 4 5 6 7 8 9 9\n" + kIndices), 2, messages::kNotPermutation},
    {"ShuffleIndexZero", 10, 10, "shuffle_data_10_D10.txt",
     text(kIndices + kIndices + "0 2 3 4 5 6 7 8 9 10\n"), 3, messages::kIndexOutOfRange},
    {"ShuffleIndexBeyond32Bits", 6, 10, "shuffle_data_6_D10.txt",
     text("4294967297 2 3 4 5 6 7 8 9 10\n"), 1, messages::kIndexOutOfRange},
    {"ShuffleNotAnInteger", 10, 10, "shuffle_data_10_D10.txt",
     text(kIndices + kIndices + "1 2 3 4 5 6 7 8 9 1.0\n"), 3, messages::kNotPermutation},
    {"Missing", 10, 10, "bias_10.txt", [](const std::string& path) { fs::remove(path); }, 0,
     "No such file or directory"},
    {"Directory", 9, 10, "M_9_D10.txt",
     [](const std::string& path) {
         fs::remove(path);
         // The regular file has to be removed first, since a directory cannot be created under a
         // name that a file holds.
         fs::create_directory(path);
     },
     0, "Is a directory"},
    {"Fifo", 9, 10, "bias_9.txt",
     [](const std::string& path) {
         fs::remove(path);
         // mkfifo fails on an existing name, hence the removal. Opening a FIFO to read normally
         // blocks until a writer comes, so a reader that opened it before looking at its type
         // would hang the test. The ASSERT leaves only this lambda; the test body goes on after a
         // failure.
         ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
     },
     0, messages::kNotRegular},
    {"LinkToADevice", 9, 10, "M_9_D10.txt",
     [](const std::string& path) {
         fs::remove(path);
         // /dev/zero gives bytes without end, so the type that counts is that of the link's
         // target: a reader satisfied with the link itself would not meet an end of file.
         fs::create_symlink("/dev/zero", path);
     },
     0, messages::kNotRegular},
    // A link to a regular file is read like the file, by the programs and by the check.
    {"LinkToAFile", 9, 10, "bias_9.txt",
     [](const std::string& path) {
         fs::rename(path, "bias.txt");
         // The target has to be absolute because a relative one is resolved from the link's own
         // directory: "bias.txt" would mean input_data/bias.txt, which is the link itself under
         // another name or nothing at all.
         fs::create_symlink(fs::absolute("bias.txt"), path);
     },
     0, nullptr},
};
// clang-format on

// What a program meets when it evaluates the test: its fatal error, or nothing.
std::optional<Fatal> programError(int test, int dimension) {
    // The suite is local, so each call sets up its own and has to load the data under the damaged
    // state of the files.
    aviary::suite::Suite suite;
    suite.selectedTest = test;
    suite.dimensionSize = dimension;
    const std::vector<double> x(static_cast<std::size_t>(dimension), 1.0);
    double fitness = 0.0;
    try {
        // Only the error matters here: the point is all ones and the fitness is dropped. An
        // exception of another type than Fatal is not caught and fails the test.
        suite.testFunc(x.data(), fitness);
    } catch (const Fatal& fatal) {
        return fatal;
    }
    return std::nullopt;
}

class DataCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(DataCheck, FindsWhatTheProgramsFindWithTheLineAndReason) {
    const CheckCase& c = GetParam();
    ScratchDir dir;
    writeSimpleData(c.test, c.dimension);
    const std::string path = "input_data/" + std::string(c.file);
    // Runs on a complete valid set, so the damaged file is the one thing that can differ, and a
    // case that renames the file finds it in place.
    c.damage(path);
    const std::optional<Fatal> program = programError(c.test, c.dimension);
    const std::optional<DataFinding> found = checkDataSet("", {c.test}, {c.dimension});
    aviary_suite_data_finding library{};
    const int code = aviary_suite_check_data("input_data", &c.test, 1, &c.dimension, 1, &library);
    const ProcessResult tool =
        runProcess(binPath("aviary-data"), {"--check", ".", "--tests", std::to_string(c.test),
                                            "--dims", std::to_string(c.dimension)});
    // The valid cases end here, because everything below reads the contents of the two optionals.
    // The streamed messages are evaluated only when the expectation fails, that is, when the
    // optional does hold a value.
    if (c.reason == nullptr) {
        EXPECT_FALSE(program.has_value()) << program->message;
        EXPECT_FALSE(found.has_value()) << found->reason;
        EXPECT_EQ(code, AVIARY_SUITE_OK);
        EXPECT_EQ(library.code, AVIARY_SUITE_OK);
        EXPECT_EQ(library.file[0], '\0');
        EXPECT_EQ(tool.status, 0);
        EXPECT_EQ(tool.out, "{\"valid\": true}\n");
        return;
    }
    // These two must be ASSERTs: the lines below dereference both optionals.
    ASSERT_TRUE(program.has_value());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->message, program->message);
    EXPECT_EQ(found->hint, program->hint);
    EXPECT_EQ(found->kind, program->kind);
    // The program has no separate field for the reason, so it is looked for inside the hint.
    EXPECT_NE(program->hint.find(c.reason), std::string::npos) << program->hint;
    EXPECT_EQ(found->kind, c.line == 0 ? FatalKind::CannotOpen : FatalKind::InvalidData);
    EXPECT_EQ(found->test, c.test);
    EXPECT_EQ(found->dimension, c.dimension);
    EXPECT_EQ(found->path, path);
    EXPECT_EQ(found->line, c.line);
    EXPECT_EQ(found->reason, c.reason);

    EXPECT_EQ(code, c.line == 0 ? AVIARY_SUITE_CANNOT_OPEN : AVIARY_SUITE_INVALID_DATA);
    EXPECT_EQ(library.code, code);
    EXPECT_EQ(library.test, c.test);
    EXPECT_EQ(library.dimension, c.dimension);
    EXPECT_EQ(library.file, path);
    EXPECT_EQ(library.line, c.line);
    // The std::string makes this a comparison of text; two C strings would be compared by address.
    EXPECT_EQ(library.reason, std::string(c.reason));
    EXPECT_EQ(library.message, program->message);

    EXPECT_EQ(tool.status, 1);
    // The expected text stops where the message's value opens. The file is the bare name here,
    // whereas the other two interfaces give it with input_data/ in front.
    const std::string expected =
        std::string("{\"valid\": false, \"kind\": \"") +
        (c.line == 0 ? "cannot-open" : "invalid-data") + "\", \"test\": " + std::to_string(c.test) +
        ", \"dimension\": " + std::to_string(c.dimension) + ", \"file\": \"" + c.file +
        "\", \"line\": " + std::to_string(c.line) + ", \"reason\": \"" + c.reason +
        "\", \"message\": \"";
    EXPECT_EQ(tool.out.substr(0, expected.size()), expected) << tool.out;
    EXPECT_EQ(tool.out.substr(tool.out.size() - 3), "\"}\n") << tool.out;
    // find gives the first newline; if that is also the last character, the message has put no raw
    // line break into the JSON.
    EXPECT_EQ(tool.out.find('\n'), tool.out.size() - 1) << "one line: " << tool.out;
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Suite, DataCheck, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The pairs are checked test after test, each dimension in turn, and the first finding ends
// the check: a composition's shift file of lines of 10 numbers serves D = 10 but not D = 30.
TEST(DataCheckOfASet, GoesThroughThePairsInOrderAndStopsAtTheFirstFinding) {
    ScratchDir dir;
    writeSimpleData(1, 10);
    writeSimpleData(1, 30);
    writeSimpleData(10, 10);
    writeSimpleData(10, 30);
    // Written after the calls of writeSimpleData, which could otherwise replace it. The name holds
    // no dimension, so both dimensions of test 10 read this one file.
    writeFile("input_data/shift_data_10.txt", repeat(repeat("2 ", 10) + "\n", 3));
    // Shows that D = 10 passes for both tests, so the finding below is due to D = 30. There the
    // order is (1, 10), (1, 30), (10, 10), (10, 30), and the last pair is the one that fails.
    EXPECT_FALSE(checkDataSet("", {1, 10}, {10}).has_value());
    const std::optional<DataFinding> found = checkDataSet("", {1, 10}, {10, 30});
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->test, 10);
    EXPECT_EQ(found->dimension, 30);
    EXPECT_EQ(found->path, "input_data/shift_data_10.txt");
    // Ten numbers a line are too few for D = 30, so the reader runs on over the line ends until
    // the file stops at its third line.
    EXPECT_EQ(found->line, 3);
    EXPECT_EQ(found->reason, messages::kEndsEarly);
    // A hybrid at D = 2 has no data to check; test 1 at D = 2 has none here.
    const std::optional<DataFinding> two = checkDataSet("", {6, 1}, {2});
    ASSERT_TRUE(two.has_value());
    // Test 6 comes first in the list, so a check that looked for its files at D = 2 would have
    // named 6.
    EXPECT_EQ(two->test, 1);
    EXPECT_EQ(two->path, "input_data/M_1_D2.txt");
}

// The library's arguments: NULL lists mean every test and dimension; what the suite does not
// define comes back as the suite's code and message; a negative count is refused.
TEST(DataCheckLibrary, TakesItsListsAndRefusesWhatTheSuiteDoesNotDefine) {
    ScratchDir dir;
    // Only the data of test 4 at D = 10 is there, so a wider list fails at a file that shows where
    // it began.
    writeSimpleData(4, 10);
    const int four = 4;
    const int ten = 10;
    const int sixteen = 16;
    const int twenty = 20;
    aviary_suite_data_finding finding{};
    EXPECT_EQ(aviary_suite_check_data(nullptr, &four, 1, &ten, 1, &finding), AVIARY_SUITE_OK);
    EXPECT_EQ(aviary_suite_check_data("", &four, 1, nullptr, 0, &finding),
              AVIARY_SUITE_CANNOT_OPEN);
    // The first dimension tried is 2, ahead of the 10 for which there is data.
    EXPECT_STREQ(finding.file, "input_data/M_4_D2.txt");
    EXPECT_EQ(aviary_suite_check_data("input_data", nullptr, 0, &ten, 1, &finding),
              AVIARY_SUITE_CANNOT_OPEN);
    EXPECT_STREQ(finding.file, "input_data/M_1_D10.txt");
    EXPECT_EQ(aviary_suite_check_data("", &sixteen, 1, &ten, 1, &finding),
              AVIARY_SUITE_TEST_OUT_OF_RANGE);
    EXPECT_STREQ(finding.message, messages::kTestOutOfRange);
    // The same struct still held M_1_D10.txt from the call before, so this also shows that a
    // refusal clears the file.
    EXPECT_STREQ(finding.file, "");
    EXPECT_EQ(aviary_suite_check_data("", &four, 1, &twenty, 1, &finding),
              AVIARY_SUITE_BAD_DIMENSION);
    EXPECT_STREQ(finding.message, messages::kBadDimension);
    EXPECT_EQ(aviary_suite_check_data("", &four, -1, &ten, 1, &finding), AVIARY_SUITE_BAD_ARGUMENT);
    EXPECT_EQ(finding.code, AVIARY_SUITE_BAD_ARGUMENT);
    // The finding may be left out; the result is then the returned code alone.
    EXPECT_EQ(aviary_suite_check_data("", &four, 1, &ten, 1, nullptr), AVIARY_SUITE_OK);
}

// The finding's texts are cut to the caller's buffers: a data directory longer than they hold.
TEST(DataCheckLibrary, CutsALongPathToItsBuffer) {
    ScratchDir dir;
    std::string deep = ".";
    // Each pass adds 201 characters, and the margin of 100 puts the cut inside the directory part.
    // Single names stay at 200 characters, below the usual limit of 255. The directories are not
    // created, so the open fails.
    while (deep.size() < AVIARY_SUITE_TEXT_SIZE + 100) {
        deep += "/" + std::string(200, 'd');
    }
    const int four = 4;
    const int ten = 10;
    aviary_suite_data_finding finding{};
    EXPECT_EQ(aviary_suite_check_data(deep.c_str(), &four, 1, &ten, 1, &finding),
              AVIARY_SUITE_CANNOT_OPEN);
    // One byte of the buffer goes to the terminating zero, which leaves AVIARY_SUITE_TEXT_SIZE - 1
    // characters of the path.
    EXPECT_EQ(std::string(finding.file),
              (deep + "/M_4_D10.txt").substr(0, AVIARY_SUITE_TEXT_SIZE - 1));
}

} // namespace
