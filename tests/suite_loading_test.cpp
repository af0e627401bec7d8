// Loading the problem data: the errors of every data file, the dimension checks before any file
// is opened, the cache of one (test, dimension) pair, and how shift files are read.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "benchmark/data_file.hpp"
#include "benchmark/messages.hpp"
#include "benchmark/suite.hpp"
#include "core/fatal.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
namespace messages = aviary::suite::messages;
using aviary::Fatal;
using aviary::FatalKind;
using aviary::suite::Suite;
using aviary::test::ScratchDir;
using aviary::test::writeFile;
using aviary::test::writeSimpleData;

std::string invalidData(const std::string& path) {
    char text[128];
    std::snprintf(text, sizeof text, messages::kInvalidData, path.c_str());
    return text;
}

// The fatal error of one evaluation of test T at D, or nothing when it evaluates.
std::optional<Fatal> evaluateOnce(Suite& suite, int test, int dimension) {
    suite.selectedTest = test;
    suite.dimensionSize = dimension;
    const std::vector<double> x(static_cast<std::size_t>(dimension > 0 ? dimension : 1), 1.0);
    double fitness = 0.0;
    try {
        suite.testFunc(x.data(), fitness);
    } catch (const Fatal& fatal) {
        return fatal;
    }
    return std::nullopt;
}

std::optional<Fatal> evaluateOnce(int test, int dimension) {
    Suite suite;
    return evaluateOnce(suite, test, dimension);
}

std::string rows(int rowCount, int columns, const std::string& value) {
    std::string text;
    for (int r = 0; r < rowCount; ++r) {
        for (int c = 0; c < columns; ++c) {
            text += value + (c + 1 < columns ? " " : "\n");
        }
    }
    return text;
}

// A complete data set of test 10 at D = 10 (all four files) with one file replaced.
struct FileCase {
    const char* name;
    int test;
    int dimension;
    // path, content ("" removes); the first is the file that fails
    std::vector<std::pair<std::string, std::string>> replaced;
    std::string message;
    const char* reason; // what the hint says of the file; nullptr where it is missing
};

// The hint on standard error: the file by its absolute path, what is wrong, and the fix.
std::string hintFor(const std::string& path, const char* reason) {
    const std::string where = fs::absolute(path).string();
    char text[1024];
    if (reason == nullptr) {
        std::snprintf(text, sizeof text, messages::kCannotOpenHint, where.c_str(),
                      "No such file or directory", messages::kDataFix);
    } else {
        std::snprintf(text, sizeof text, messages::kInvalidDataHint, where.c_str(), reason,
                      messages::kDataFix);
    }
    return text;
}

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class DataFiles : public ::testing::TestWithParam<FileCase> {};

TEST_P(DataFiles, EndTheProcessWithTheirMessage) {
    const FileCase& c = GetParam();
    ScratchDir dir;
    writeSimpleData(c.test, c.dimension);
    for (const auto& [path, content] : c.replaced) {
        if (content.empty()) {
            fs::remove(path);
        } else {
            writeFile(path, content);
        }
    }
    const std::optional<Fatal> fatal = evaluateOnce(c.test, c.dimension);
    ASSERT_TRUE(fatal.has_value());
    EXPECT_EQ(fatal->message, c.message);
    EXPECT_EQ(fatal->status, 1);
    EXPECT_EQ(fatal->hint, hintFor(c.replaced.at(0).first, c.reason));
    EXPECT_EQ(fatal->kind, c.reason == nullptr ? FatalKind::CannotOpen : FatalKind::InvalidData);
}

const std::string kM10 = "input_data/M_10_D10.txt";
const std::string kBias10 = "input_data/bias_10.txt";
const std::string kShift10 = "input_data/shift_data_10.txt";
const std::string kShuffle10 = "input_data/shuffle_data_10_D10.txt";
const std::string kIndices = "1 2 3 4 5 6 7 8 9 10\n";

// clang-format off
const FileCase kFileCases[] = {
    {"RotationMissing", 10, 10, {{kM10, ""}}, messages::kCannotOpen, nullptr},
    {"BiasMissing", 10, 10, {{kBias10, ""}}, messages::kCannotOpen, nullptr},
    {"ShiftMissing", 10, 10, {{kShift10, ""}}, messages::kCannotOpen, nullptr},
    {"ShuffleMissing", 10, 10, {{kShuffle10, ""}}, messages::kCannotOpen, nullptr},
    {"RotationNotANumber", 1, 2, {{"input_data/M_1_D2.txt", "1 0\n0 x\n"}},
     invalidData("input_data/M_1_D2.txt"), messages::kNotNumeric},
    {"RotationTruncated", 1, 2, {{"input_data/M_1_D2.txt", "1 0\n0\n"}},
     invalidData("input_data/M_1_D2.txt"), messages::kEndsEarly},
    {"RotationOneMatrixShort", 10, 10, {{kM10, rows(29, 10, "0")}},
     invalidData(kM10), messages::kEndsEarly},
    {"BiasTruncated", 9, 2, {{"input_data/bias_9.txt", "0\n100\n"}},
     invalidData("input_data/bias_9.txt"), messages::kEndsEarly},
    {"ShiftTruncated", 1, 10, {{"input_data/shift_data_1.txt", "1 2 3 4 5\n"}},
     invalidData("input_data/shift_data_1.txt"), messages::kEndsEarly},
    {"ShiftLinesMissing", 10, 10, {{kShift10, rows(2, 100, "0")}},
     invalidData(kShift10), messages::kEndsEarly},
    {"ShuffleIndexZero", 10, 10, {{kShuffle10, kIndices + kIndices + "0 2 3 4 5 6 7 8 9 10\n"}},
     invalidData(kShuffle10), messages::kIndexOutOfRange},
    {"ShuffleIndexAboveD", 10, 10, {{kShuffle10, "1 2 3 4 5 6 7 8 9 11\n"}},
     invalidData(kShuffle10), messages::kIndexOutOfRange},
    {"ShuffleNotAnInteger", 6, 10, {{"input_data/shuffle_data_6_D10.txt", "1 2 x\n"}},
     invalidData("input_data/shuffle_data_6_D10.txt"), messages::kNotNumeric},
    {"ShuffleTruncated", 10, 10, {{kShuffle10, kIndices + kIndices}},
     invalidData(kShuffle10), messages::kEndsEarly},
    {"EmptyRotation", 1, 10, {{"input_data/M_1_D10.txt", " \n"}},
     invalidData("input_data/M_1_D10.txt"), messages::kEndsEarly},
    // The files are read in the order rotation, bias, shift, shuffle: the first bad one speaks.
    {"BadBiasBeforeMissingShift", 10, 10, {{kBias10, "0 x"}, {kShift10, ""}},
     invalidData(kBias10), messages::kNotNumeric},
    {"BadShiftBeforeMissingShuffle", 10, 10, {{kShift10, "1 2"}, {kShuffle10, ""}},
     invalidData(kShift10), messages::kEndsEarly},
    {"MissingBiasBeforeBadShift", 10, 10, {{kBias10, ""}, {kShift10, "x"}},
     messages::kCannotOpen, nullptr},
    // Values that the C library reads but that are no instance: NaN and infinities in any
    // spelling, a value beyond the double range, an exponent without digits (read as 1 by
    // fscanf, also as the very last number), a repeated or a wrapped-around shuffle index.
    {"RotationNaN", 1, 2, {{"input_data/M_1_D2.txt", "1 0\n0 nan\n"}},
     invalidData("input_data/M_1_D2.txt"), messages::kNotFinite},
    {"RotationSignedNaNWithPayload", 1, 2, {{"input_data/M_1_D2.txt", "1 -NaN(1) 0 1\n"}},
     invalidData("input_data/M_1_D2.txt"), messages::kNotFinite},
    {"BiasInfinity", 9, 2, {{"input_data/bias_9.txt", "0\n-Infinity\n200\n"}},
     invalidData("input_data/bias_9.txt"), messages::kNotFinite},
    {"BiasBeyondDoubleRange", 9, 2, {{"input_data/bias_9.txt", "0 1e309 200\n"}},
     invalidData("input_data/bias_9.txt"), messages::kNotFinite},
    {"ShiftHexBeyondDoubleRange", 1, 2, {{"input_data/shift_data_1.txt", "0 0x1p1024\n"}},
     invalidData("input_data/shift_data_1.txt"), messages::kNotFinite},
    {"ShiftEmptyExponentLast", 1, 2, {{"input_data/shift_data_1.txt", "0 1e"}},
     invalidData("input_data/shift_data_1.txt"), messages::kEmptyExponent},
    {"ShiftEmptySignedExponent", 1, 2, {{"input_data/shift_data_1.txt", "1e+ 2\n"}},
     invalidData("input_data/shift_data_1.txt"), messages::kEmptyExponent},
    {"ShiftEmptyHexExponent", 1, 2, {{"input_data/shift_data_1.txt", "0x1p 2\n"}},
     invalidData("input_data/shift_data_1.txt"), messages::kEmptyExponent},
    {"ShiftHexWithoutDigits", 1, 2, {{"input_data/shift_data_1.txt", "0x 2\n"}},
     invalidData("input_data/shift_data_1.txt"), messages::kNotNumeric},
    {"ShuffleRepeatedIndex", 10, 10, {{kShuffle10, kIndices + "1 2 3 4 5 6 7 8 9 9\n" + kIndices}},
     invalidData(kShuffle10), messages::kNotPermutation},
    {"ShuffleIndexBeyond32Bits", 6, 10,
     {{"input_data/shuffle_data_6_D10.txt", "4294967297 2 3 4 5 6 7 8 9 10\n"}},
     invalidData("input_data/shuffle_data_6_D10.txt"), messages::kIndexOutOfRange},
    {"ShuffleNegativeBeyond32Bits", 6, 10,
     {{"input_data/shuffle_data_6_D10.txt", "-4294967295 2 3 4 5 6 7 8 9 10\n"}},
     invalidData("input_data/shuffle_data_6_D10.txt"), messages::kIndexOutOfRange},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Suite, DataFiles, ::testing::ValuesIn(kFileCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Only a regular file is read. A directory opens on Linux but is no file to read; a FIFO
// would wait for a writer for ever and /dev/zero never ends: each is refused as a file that
// cannot be opened, the reason in the hint. An alarm ends the test binary should one block.
TEST(DataFiles, OnlyARegularFileIsRead) {
    struct Place {
        const char* what;
        void (*make)(const std::string& path);
        const char* reason;
    };
    const Place places[] = {
        {"directory", [](const std::string& path) { fs::create_directory(path); },
         "Is a directory"},
        {"fifo", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         messages::kNotRegular},
        {"link to /dev/zero",
         [](const std::string& path) { fs::create_symlink("/dev/zero", path); },
         messages::kNotRegular},
    };
    for (const Place& place : places) {
        for (const char* path : {"input_data/M_9_D10.txt", "input_data/bias_9.txt"}) {
            SCOPED_TRACE(std::string(place.what) + " at " + path);
            ScratchDir dir;
            writeSimpleData(9, 10);
            fs::remove(path);
            place.make(path);
            ::alarm(20);
            const std::optional<Fatal> fatal = evaluateOnce(9, 10);
            ::alarm(0);
            ASSERT_TRUE(fatal.has_value());
            EXPECT_EQ(fatal->message, messages::kCannotOpen);
            EXPECT_EQ(fatal->kind, FatalKind::CannotOpen);
            EXPECT_EQ(fatal->status, messages::kExitStatus);
            const std::string where = fs::absolute(path).string();
            char hint[1024];
            std::snprintf(hint, sizeof hint, messages::kCannotOpenHint, where.c_str(), place.reason,
                          messages::kDataFix);
            EXPECT_EQ(fatal->hint, hint);
        }
    }
}

// Valid numbers are read to the same double as fscanf's "%lf", in every form the C library
// reads: 17 significant digits as aviary-data writes them, other precisions, exponents,
// hexadecimal, subnormals and values that round to zero or to the largest double, and numbers
// that follow one another without white space.
TEST(DataFiles, ValidNumbersReadAsFscanfReadsThem) {
    std::string text =
        "+1e2 .5 -3. 2E-1 -0 0.25e+1 0x1.8p3 -0X1P-2 0x.8p1 4.9e-324 2.4703282292062327e-324 "
        "2.4703282292062328e-324 1e-400 -1e-400 1.7976931348623157e308 "
        "1.797693134862315807e308 000012.5000 0.1000000000000000055511151231257827021181583404541 "
        "123456789012345678901234567890 9007199254740993 1.5-2 3e1+4 .5.5\n";
    std::mt19937_64 bits(15);
    int count = 0;
    while (count < 6000) {
        double value = 0.0;
        const std::uint64_t pattern = bits();
        std::memcpy(&value, &pattern, sizeof value);
        if (!std::isfinite(value)) {
            continue;
        }
        char number[64];
        static const char* const kFormats[] = {"%.17g", "%.6e", "%a", "%.3f", "%.25g"};
        std::snprintf(number, sizeof number, kFormats[count % 5], value);
        text += number;
        text += count % 7 == 0 ? "\n" : "\t ";
        ++count;
    }
    ScratchDir dir;
    writeFile("numbers.txt", text);
    std::FILE* reference = std::fopen("numbers.txt", "r");
    ASSERT_NE(reference, nullptr);
    aviary::suite::DataFile file("numbers.txt");
    int read = 0;
    double expected = 0.0;
    while (std::fscanf(reference, "%lf", &expected) == 1) {
        const double value = file.readReal();
        EXPECT_EQ(std::memcmp(&value, &expected, sizeof value), 0)
            << "number " << read << ": " << value << " instead of " << expected;
        ++read;
    }
    std::fclose(reference);
    EXPECT_EQ(read, 26 + count);
}

// The reader takes a file 64 KiB at a time. A number is read whole wherever a refill splits
// it (after each of its characters, and with the file ending right after it); a line skipped
// across the split ends at its newline; a permutation's index split there is read whole.
TEST(DataFiles, ValuesSplitByTheReadBufferAreReadWhole) {
    const std::size_t kRead = 1 << 16;
    const std::string number = "-1.2345678901234567e-100";
    ScratchDir dir;
    for (std::size_t split = 0; split <= number.size(); ++split) {
        for (const bool last : {false, true}) {
            std::string text(kRead - split, ' ');
            text += number;
            text += last ? "" : "\n7";
            writeFile("split.txt", text);
            aviary::suite::DataFile file("split.txt");
            EXPECT_EQ(file.readReal(), -1.2345678901234567e-100) << "split after " << split;
            if (!last) {
                EXPECT_EQ(file.readReal(), 7.0) << "split after " << split;
            }
        }
    }
    // A line skipped across a refill ends at its newline, and an index split by the next one
    // ("12" of a block of 1..12) is read whole.
    std::string text = "0\n" + std::string(kRead - 3, 'x') + "\n4.5 ";
    text.resize(2 * kRead - 1, ' ');
    text += "12 1 2 3 4 5 6 7 8 9 10 11\n";
    writeFile("lines.txt", text);
    aviary::suite::DataFile file("lines.txt");
    EXPECT_EQ(file.readReal(), 0.0);
    file.skipLine();
    file.skipLine();
    EXPECT_EQ(file.readReal(), 4.5);
    std::vector<int> block(12);
    file.readPermutation(block.data(), 12);
    EXPECT_EQ(block, (std::vector<int>{12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

// The dimension checks come before any file is opened: no input_data/ exists here, so a file
// opened first would report that it cannot be opened.
struct DimensionCase {
    const char* name;
    int test;
    int dimension;
    const char* message;
    FatalKind kind;
};

void PrintTo(const DimensionCase& c, std::ostream* os) { *os << c.name; }

class Dimension : public ::testing::TestWithParam<DimensionCase> {};

TEST_P(Dimension, IsRefusedBeforeAnyFileIsOpened) {
    const DimensionCase& c = GetParam();
    ScratchDir dir;
    const std::optional<Fatal> fatal = evaluateOnce(c.test, c.dimension);
    ASSERT_TRUE(fatal.has_value());
    EXPECT_EQ(fatal->message, c.message);
    EXPECT_EQ(fatal->status, 1);
    EXPECT_EQ(fatal->kind, c.kind);
}

const DimensionCase kDimensionCases[] = {
    {"Hf01AtD2", 6, 2, messages::kHybridNotForD2, FatalKind::NotDefinedForD2},
    {"Hf02AtD2", 7, 2, messages::kHybridNotForD2, FatalKind::NotDefinedForD2},
    {"Hf03AtD2", 8, 2, messages::kHybridNotForD2, FatalKind::NotDefinedForD2},
    {"Cf02AtD2", 10, 2, messages::kHybridNotForD2, FatalKind::NotDefinedForD2},
    {"Cf05AtD2", 13, 2, messages::kHybridNotForD2, FatalKind::NotDefinedForD2},
    {"D20", 1, 20, messages::kBadDimension, FatalKind::BadDimension},
    {"HybridAtD20", 6, 20, messages::kBadDimension, FatalKind::BadDimension},
    {"D0", 15, 0, messages::kBadDimension, FatalKind::BadDimension},
    {"D1", 3, 1, messages::kBadDimension, FatalKind::BadDimension},
    {"D3", 9, 3, messages::kBadDimension, FatalKind::BadDimension},
    // The work vectors are allocated first, and −1 doubles cannot be.
    {"NegativeD", 1, -1, messages::kNoMemory, FatalKind::NoMemory},
};

INSTANTIATE_TEST_SUITE_P(Suite, Dimension, ::testing::ValuesIn(kDimensionCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(DimensionTwo, IsAcceptedForTheTestsDefinedThere) {
    ScratchDir dir;
    for (const int test : {1, 2, 3, 4, 5, 9, 11, 12, 14, 15}) {
        writeSimpleData(test, 2);
        const std::optional<Fatal> fatal = evaluateOnce(test, 2);
        EXPECT_FALSE(fatal.has_value()) << "test " << test << ": " << fatal->message;
    }
}

TEST(TestNumber, OutsideOneToFifteenPrintsOnEveryCallAndGivesZero) {
    ScratchDir dir; // no data at all: nothing may be loaded
    for (const int test : {0, 16, -3}) {
        Suite suite;
        std::ostringstream console;
        suite.console = &console;
        suite.selectedTest = test;
        suite.dimensionSize = 10;
        const std::vector<double> x(10, 5.0);
        double fitness = -1.0;
        suite.testFunc(x.data(), fitness);
        EXPECT_EQ(fitness, 0.0);
        fitness = -1.0;
        suite.testFunc(x.data(), fitness);
        EXPECT_EQ(fitness, 0.0);
        EXPECT_EQ(console.str(),
                  std::string(messages::kTestOutOfRange) + messages::kTestOutOfRange);
        EXPECT_FALSE(suite.dataLoaded());
    }
}

double fitnessAt(Suite& suite, int test, int dimension, double value) {
    suite.selectedTest = test;
    suite.dimensionSize = dimension;
    const std::vector<double> x(static_cast<std::size_t>(dimension), value);
    double fitness = 0.0;
    suite.testFunc(x.data(), fitness);
    return fitness;
}

TEST(Cache, SamePairReadsNoFileAndAnotherPairLoadsAnew) {
    ScratchDir dir;
    writeSimpleData(1, 10);
    writeSimpleData(4, 10);
    writeSimpleData(4, 30);
    Suite suite;
    const double first = fitnessAt(suite, 1, 10, 3.0);
    fs::remove("input_data/M_1_D10.txt");
    fs::remove("input_data/shift_data_1.txt");
    EXPECT_EQ(fitnessAt(suite, 1, 10, 3.0), first); // cached: the files are gone
    EXPECT_EQ(fitnessAt(suite, 4, 10, 0.0), 400.0); // another test loads its own files
    EXPECT_EQ(suite.problem().test(), 4);
    EXPECT_EQ(fitnessAt(suite, 4, 30, 0.0), 400.0); // another dimension too
    EXPECT_EQ(suite.problem().dimension(), 30);
    EXPECT_EQ(suite.problem().shiftData().size(), 30u);
    // Back to test 1: loads again, and its files are gone now.
    const std::optional<Fatal> gone = evaluateOnce(suite, 1, 10);
    ASSERT_TRUE(gone.has_value());
    EXPECT_EQ(gone->message, messages::kCannotOpen);
    EXPECT_FALSE(suite.dataLoaded());
    // A reload to a dimension that is not defined ends with the dimension message.
    EXPECT_EQ(fitnessAt(suite, 4, 10, 0.0), 400.0);
    const std::optional<Fatal> bad = evaluateOnce(suite, 4, 20);
    ASSERT_TRUE(bad.has_value());
    EXPECT_EQ(bad->message, messages::kBadDimension);
}

TEST(Cache, ReleaseReturnsToUnloaded) {
    ScratchDir dir;
    writeSimpleData(12, 10);
    Suite suite;
    fitnessAt(suite, 12, 10, 1.0);
    ASSERT_TRUE(suite.dataLoaded());
    suite.releaseProblemData();
    EXPECT_FALSE(suite.dataLoaded());
    EXPECT_EQ(suite.evaluator().problem(), nullptr);
    fs::remove_all("input_data");
    const std::optional<Fatal> fatal = evaluateOnce(suite, 12, 10);
    ASSERT_TRUE(fatal.has_value());
    EXPECT_EQ(fatal->message, messages::kCannotOpen);
}

// Shift files: a composition takes each vector from the start of its own line, a test with one
// component takes the first D numbers of the file wherever the lines break.
std::string numberedLine(int line, int count, const char* end) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += std::to_string(1000 * line + i) + (i + 1 < count ? " " : end);
    }
    return text;
}

struct ShiftCase {
    const char* name;
    int test;
    std::string text;
    std::vector<double> expected;
};

std::vector<double> firstTenOfLines(int lineCount) {
    std::vector<double> values;
    for (int line = 0; line < lineCount; ++line) {
        for (int i = 0; i < 10; ++i) {
            values.push_back(1000.0 * line + i);
        }
    }
    return values;
}

void PrintTo(const ShiftCase& c, std::ostream* os) { *os << c.name; }

class ShiftFile : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(ShiftFile, IsReadAsItsLinesSay) {
    const ShiftCase& c = GetParam();
    ScratchDir dir;
    writeSimpleData(c.test, 10);
    writeFile("input_data/shift_data_" + std::to_string(c.test) + ".txt", c.text);
    Suite suite;
    const std::optional<Fatal> fatal = evaluateOnce(suite, c.test, 10);
    ASSERT_FALSE(fatal.has_value()) << fatal->message;
    EXPECT_EQ(suite.problem().shiftData(), c.expected);
}

// clang-format off
const ShiftCase kShiftCases[] = {
    {"CompositionLinesOfHundred", 9,
     numberedLine(0, 100, "\n") + numberedLine(1, 100, "\n") + numberedLine(2, 100, "\n"),
     firstTenOfLines(3)},
    {"CompositionCrLf", 9,
     numberedLine(0, 100, "\r\n") + numberedLine(1, 100, "\r\n") + numberedLine(2, 100, "\r\n"),
     firstTenOfLines(3)},
    {"CompositionNoFinalNewline", 9,
     numberedLine(0, 100, "\n") + numberedLine(1, 100, "\n") + numberedLine(2, 100, ""),
     firstTenOfLines(3)},
    {"CompositionLinesOfExactlyD", 11,
     numberedLine(0, 10, "\n") + numberedLine(1, 10, "\n") + numberedLine(2, 10, "\n") +
         numberedLine(3, 10, "\n") + numberedLine(4, 10, "\n"),
     firstTenOfLines(5)},
    // A short line: the vector continues on the next line, whose rest is then skipped.
    {"CompositionShortLine", 9,
     "0 1 2 3\n4 5 6 7 8 9 99 99\n" + numberedLine(1, 100, "\n") + numberedLine(2, 12, "\n"),
     firstTenOfLines(3)},
    {"OneComponentAcrossLines", 1, "0 1 2\n3 4 5 6\n\n7 8\t9 10 11\n",
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {"OneComponentNumberForms", 1, "+1e2 .5 -3. 2E-1 -0 0.25e+1 7 8 9 10",
     {100, 0.5, -3, 0.2, -0.0, 2.5, 7, 8, 9, 10}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Suite, ShiftFile, ::testing::ValuesIn(kShiftCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(RotationFile, LineBreaksCarryNoMeaning) {
    ScratchDir dir;
    writeSimpleData(1, 2);
    writeFile("input_data/M_1_D2.txt", "1\n2 3\n\n4");
    Suite suite;
    const std::optional<Fatal> fatal = evaluateOnce(suite, 1, 2);
    ASSERT_FALSE(fatal.has_value()) << fatal->message;
    EXPECT_EQ(suite.problem().rotationData(), (std::vector<double>{1, 2, 3, 4}));
}

} // namespace
