// aviary-data as a real process: the files it writes, read back by the suite loader and as text,
// their determinism, and its command-line and I/O errors.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "benchmark/problem.hpp"
#include "support.hpp"

namespace aviary::test {
namespace {

namespace fs = std::filesystem;
using suite::componentCount;
using suite::usesShuffle;

// The dimensions a run without --dims covers, which the full-set tests below loop over. Another
// entry here makes them expect files and loadable data for that dimension too.
const std::vector<int> kAllDimensions = {2, 10, 30, 50, 100};

// A pair is undefined just when D is 2 and the test shuffles its coordinates. Loops over (test, D)
// ask this first, since no file exists for such a pair.
bool defined(int test, int dimension) { return dimension != 2 || !usesShuffle(test); }

// A dimension of 0, the default, leaves out the "_D" part, as for the files shared by all
// dimensions: ("M_", 1, 2) gives "M_1_D2.txt" and ("shift_data_", 15) gives "shift_data_15.txt".
std::string dataName(const std::string& stem, int test, int dimension = 0) {
    return stem + std::to_string(test) + (dimension > 0 ? "_D" + std::to_string(dimension) : "") +
           ".txt";
}

// Every file of input_data/ under dir, by name.
std::map<std::string, std::string> readDataSet(const std::string& dir) {
    // Keyed by bare file name, so that sets written to different directories compare with ==. The
    // directory iterator throws when input_data is missing, so callers check the tool's exit
    // status first.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir + "/input_data")) {
        files[entry.path().filename().string()] = readFile(entry.path().string());
    }
    return files;
}

ProcessResult generate(const std::vector<std::string>& args) {
    return runProcess(binPath("aviary-data"), args);
}

// Runs the tool with its standard error captured instead of its standard output.
ProcessResult generateCapturingErrors(const std::vector<std::string>& args) {
    // The order of the redirections matters: 2>&1 first points standard error at the captured
    // output, and only then does standard output go to /dev/null; reversed, both would be lost.
    // The tool's path becomes $0 and the arguments "$@", quoted so that an empty one such as the
    // seed '' arrives intact. With exec the shell is replaced, so the status is the tool's own.
    std::vector<std::string> shellArgs = {"-c", "exec \"$0\" \"$@\" 2>&1 >/dev/null",
                                          binPath("aviary-data")};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    return runProcess("/bin/sh", shellArgs);
}

// A separator at the very end adds no empty part, so text ending in a newline splits into exactly
// its lines: "a\nb\n" gives two. Two separators in a row do give an empty part between them, and
// an empty text gives no parts.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) {
        parts.push_back(part);
    }
    return parts;
}

// A file of lines, each of `perLine` tokens separated by single blanks, ending in a newline.
void expectGrid(const std::string& name, const std::string& text, std::size_t lineCount,
                std::size_t perLine, bool integers) {
    // Must come before text.back(), which is undefined on an empty string. It also reports a file
    // that was not written, because DefaultData::file returns an empty text for it. A failed
    // ASSERT leaves only this function, so the caller goes on to the next file.
    ASSERT_FALSE(text.empty()) << name;
    EXPECT_EQ(text.back(), '\n') << name;
    const std::vector<std::string> lines = split(text, '\n');
    ASSERT_EQ(lines.size(), lineCount) << name;
    for (const std::string& line : lines) {
        const std::vector<std::string> tokens = split(line, ' ');
        ASSERT_EQ(tokens.size(), perLine) << name << ": " << line.substr(0, 80);
        for (const std::string& token : tokens) {
            char* end = nullptr;
            if (integers) {
                std::strtol(token.c_str(), &end, 10);
                // The parse must end at the terminator, so "12x" fails on the 'x'. An empty token
                // would also end there, hence the separate test for it.
                ASSERT_TRUE(!token.empty() && *end == '\0') << name << ": '" << token << "'";
            } else {
                // "%.17g" of the value read back is the token itself: the file holds 17
                // significant digits, and reading gives the very double that was written.
                const double value = std::strtod(token.c_str(), &end);
                ASSERT_TRUE(!token.empty() && *end == '\0') << name << ": '" << token << "'";
                // The longest "%.17g" output of a finite double has 24 characters (sign, 17
                // digits, point and an exponent such as e-308), so 32 leaves room for the
                // terminating zero.
                char canonical[32];
                std::snprintf(canonical, sizeof canonical, "%.17g", value);
                ASSERT_EQ(token, canonical) << name;
            }
        }
    }
}

// The default data set, written once into the working directory so that the suite loader reads
// it in place.
class DefaultData : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite; the tests then share the directory and the
    // texts in files_, so none of them may change either. A test that writes files of its own
    // makes a second ScratchDir.
    static void SetUpTestSuite() {
        dir_ = new ScratchDir;
        const ProcessResult result = generate({"."});
        ASSERT_EQ(result.status, 0) << result.out;
        summary_ = result.out;
        files_ = readDataSet(".");
    }
    static void TearDownTestSuite() {
        delete dir_;
        files_.clear();
    }

    // A file of the default set; empty when it was not written.
    static const std::string& file(const std::string& name) {
        // Static because the function returns a reference, which must outlive the call.
        static const std::string none;
        const auto found = files_.find(name);
        return found == files_.end() ? none : found->second;
    }

    // Held by pointer so that its lifetime spans the suite: made in SetUpTestSuite and deleted in
    // TearDownTestSuite, not at program exit.
    static ScratchDir* dir_;
    static std::string summary_;
    static std::map<std::string, std::string> files_;
};

ScratchDir* DefaultData::dir_ = nullptr;
std::string DefaultData::summary_;
std::map<std::string, std::string> DefaultData::files_;

// Comparing whole sets of names finds a missing file as well as one too many. The count in the
// tool's summary is checked against the same expected set.
TEST_F(DefaultData, HoldsExactlyTheFilesOfEveryDefinedPair) {
    std::set<std::string> expected;
    for (int test = 1; test <= suite::kTestCount; ++test) {
        for (const int dimension : kAllDimensions) {
            if (defined(test, dimension)) {
                expected.insert(dataName("M_", test, dimension));
                if (usesShuffle(test)) {
                    expected.insert(dataName("shuffle_data_", test, dimension));
                }
            }
        }
        // Outside the loop over dimensions: a test has one shift file, and one bias file if it has
        // several components, whatever the number of dimensions.
        expected.insert(dataName("shift_data_", test));
        if (componentCount(test) > 1) {
            expected.insert(dataName("bias_", test));
        }
    }
    std::set<std::string> written;
    for (const auto& [name, text] : files_) {
        written.insert(name);
    }
    EXPECT_EQ(written, expected);
    // rfind with position 0 can match only at the start, so this is a "starts with" test.
    EXPECT_EQ(summary_.rfind("aviary-data: wrote " + std::to_string(expected.size()) + " files", 0),
              0u)
        << summary_;
    EXPECT_NE(summary_.find("seed 2026"), std::string::npos) << summary_;
    EXPECT_EQ(std::count(summary_.begin(), summary_.end(), '\n'), 1) << summary_;
}

TEST_F(DefaultData, FilesHaveTheirLineLayoutAndSeventeenDigits) {
    for (int test = 1; test <= suite::kTestCount; ++test) {
        const auto k = static_cast<std::size_t>(componentCount(test));
        for (const int dimension : kAllDimensions) {
            if (!defined(test, dimension)) {
                continue;
            }
            const auto d = static_cast<std::size_t>(dimension);
            const std::string rotation = dataName("M_", test, dimension);
            // The k matrices stand one below the other, each of D rows: with k = 3 and D = 10 the
            // file has 30 lines of 10 numbers.
            expectGrid(rotation, file(rotation), k * d, d, false);
            if (usesShuffle(test)) {
                const std::string shuffle = dataName("shuffle_data_", test, dimension);
                expectGrid(shuffle, file(shuffle), k, d, true);
            }
        }
        const std::string shift = dataName("shift_data_", test);
        // A shift line has 100 numbers whatever the dimension, enough for the largest D, since one
        // file serves them all.
        expectGrid(shift, file(shift), k, 100, false);
        if (k > 1) {
            const std::string bias = dataName("bias_", test);
            expectGrid(bias, file(bias), k, 1, false);
        }
    }
}

// Every (test, D) pair through the suite's own loader: orthogonal matrices, shift vectors in
// range, permutations and biases.
TEST_F(DefaultData, LoadsForEveryPairWithValidData) {
    // Both counters run over every shuffle block of every pair; the two bounds after the loops
    // compare their totals, because a single permutation may well have no fixed point.
    int blocks = 0;
    int fixedPoints = 0;
    for (int test = 1; test <= suite::kTestCount; ++test) {
        const int k = componentCount(test);
        for (const int dimension : kAllDimensions) {
            if (!defined(test, dimension)) {
                continue;
            }
            SCOPED_TRACE("test " + std::to_string(test) + ", D " + std::to_string(dimension));
            // The empty first argument lets the loader find the files under the working directory,
            // where SetUpTestSuite had them written.
            const suite::Problem data("", test, dimension);
            const auto d = static_cast<std::size_t>(dimension);
            for (std::size_t c = 0; c < static_cast<std::size_t>(k); ++c) {
                // The matrices follow one another, each D * D values row by row, so matrix c
                // starts at c * D * D.
                const double* m = &data.rotationData()[c * d * d];
                // The greatest distance of any entry of (transpose of m) times m from the identity
                // matrix. For a square matrix, orthonormal columns imply orthonormal rows, so
                // checking the columns is enough.
                double worst = 0.0;
                double largest = 0.0;
                for (std::size_t i = 0; i < d; ++i) {
                    for (std::size_t j = 0; j < d; ++j) {
                        double product = 0.0; // column i dot column j
                        for (std::size_t r = 0; r < d; ++r) {
                            product += m[r * d + i] * m[r * d + j];
                        }
                        worst = std::max(worst, std::fabs(product - (i == j ? 1.0 : 0.0)));
                        largest = std::max(largest, std::fabs(m[i * d + j]));
                    }
                }
                EXPECT_LT(worst, 1e-14) << "matrix " << c;
                // A proper random rotation, not a permutation or sign matrix.
                if (dimension >= 10) {
                    // Left out for D = 2, where a proper rotation by a small angle has entries
                    // near 1: cos 10° is already about 0.985.
                    EXPECT_LT(largest, 0.95) << "matrix " << c;
                }
                if (c > 0) {
                    // One element is enough to tell neighbouring matrices apart: independent draws
                    // practically never agree in a full double, while a matrix written twice does.
                    EXPECT_NE(data.rotationData()[c * d * d], data.rotationData()[(c - 1) * d * d]);
                }
            }
            for (const double value : data.shiftData()) {
                EXPECT_GE(value, -80.0);
                EXPECT_LE(value, 80.0);
            }
            for (int c = 0; c < k && k > 1; ++c) {
                // Exact equality holds because 0, 100, 200 and so on are whole numbers that a
                // double represents exactly. The condition k > 1 in the loop skips tests with one
                // component, which have no bias file.
                EXPECT_EQ(data.biasData()[static_cast<std::size_t>(c)], 100.0 * c);
            }
            if (usesShuffle(test)) {
                std::vector<int> identity(d);
                for (std::size_t i = 0; i < d; ++i) {
                    // The shuffle files count coordinates from 1, so the identity is 1..D.
                    identity[i] = static_cast<int>(i) + 1;
                }
                for (std::size_t c = 0; c < static_cast<std::size_t>(k); ++c) {
                    const auto first = data.shuffleData().begin() + static_cast<long>(c * d);
                    std::vector<int> block(first, first + static_cast<long>(d));
                    EXPECT_NE(block, identity) << "block " << c;
                    ++blocks;
                    for (std::size_t i = 0; i < d; ++i) {
                        // Counted before the sort below: once sorted, a valid block equals the
                        // identity and every position would count as fixed.
                        fixedPoints += block[i] == identity[i] ? 1 : 0;
                    }
                    // Sorted, a permutation of 1..D is the identity itself; a repeated, missing or
                    // out-of-range value breaks the equality.
                    std::sort(block.begin(), block.end());
                    EXPECT_EQ(block, identity) << "block " << c << " is not a permutation";
                }
            }
        }
    }
    // A uniform permutation has one fixed point on average; a shuffle that only makes single
    // cycles (an off-by-one in Fisher-Yates) has none.
    EXPECT_GT(fixedPoints, blocks / 3) << blocks << " blocks";
    // The upper bound catches the opposite fault, a shuffle that leaves too many coordinates in
    // place; the expected total is about one per block.
    EXPECT_LT(fixedPoints, blocks * 2) << blocks << " blocks";
}

// The rows come from Gaussian vectors: the first row of each matrix is a Gaussian vector scaled
// to unit length, whose coordinates times sqrt(D) have kurtosis 3D/(D + 2). Uniform or badly
// shaped deviates would show (uniform ones give 1.8). Shift coordinates are uniform on
// [-80, 80]: mean 0, variance 6400/3.
// What the tool writes, its check accepts: every defined pair, and one asked for alone.
TEST_F(DefaultData, PassesTheCheck) {
    // The second call also covers a list out of order and pairs that do not exist: tests 13 and 6
    // both shuffle, so neither is defined at D = 2, and the check must pass without files for
    // them.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--check", "."},
          std::vector<std::string>{"--check", ".", "--tests", "13,6", "--dims", "2,10"}}) {
        const ProcessResult result = generate(args);
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        EXPECT_EQ(result.out, "{\"valid\": true}\n");
    }
}

// Pools the first rows of all D = 100 matrices for the fourth moment and all shift values for mean
// and variance. A single file has too few values for bounds this narrow.
TEST_F(DefaultData, DrawsFollowTheirDistributions) {
    const int dimension = 100;
    const auto d = static_cast<std::size_t>(dimension);
    double sum2 = 0.0;
    double sum4 = 0.0;
    double count = 0.0;
    double shiftSum = 0.0;
    double shiftSum2 = 0.0;
    double shiftCount = 0.0;
    for (int test = 1; test <= suite::kTestCount; ++test) {
        const suite::Problem data("", test, dimension);
        for (std::size_t c = 0; c < static_cast<std::size_t>(componentCount(test)); ++c) {
            for (std::size_t j = 0; j < d; ++j) {
                // A unit row of 100 coordinates has a mean square of 1/100, so the factor 10
                // brings it to 1.
                const double x = data.rotationData()[c * d * d + j] * std::sqrt(100.0);
                sum2 += x * x;
                sum4 += x * x * x * x;
                count += 1.0;
            }
        }
        for (const double value : data.shiftData()) {
            shiftSum += value;
            shiftSum2 += value * value;
            shiftCount += 1.0;
        }
    }
    // The fourth moment over the squared second does not depend on scale. The expected value is
    // 300/102, about 2.94, so the uniform value of 1.8 lies far outside the tolerance.
    const double kurtosis = (sum4 / count) / ((sum2 / count) * (sum2 / count));
    EXPECT_NEAR(kurtosis, 3.0 * dimension / (dimension + 2), 0.25);
    const double mean = shiftSum / shiftCount;
    EXPECT_NEAR(mean, 0.0, 3.0);
    // The variance of a uniform value on [-a, a] is a²/3, here about 2133; the mean square less
    // the squared mean estimates it.
    EXPECT_NEAR(shiftSum2 / shiftCount - mean * mean, 6400.0 / 3.0, 150.0);
}

// 64-bit FNV-1a.
std::uint64_t fingerprint(const std::string& text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : text) {
        // The cast keeps a byte above 127 from being sign-extended into the upper bits where char
        // is signed. The product is meant to wrap modulo 2^64.
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    return hash;
}

// The default instance is the project's reference data: it must not change between versions,
// compilers, C libraries or machines, or every experiment on it changes. The fingerprints were
// taken when the generator was written and agree between g++ and clang++ at -O0 and -O3.
TEST_F(DefaultData, DefaultInstanceIsStable) {
    // The first token and its blank, 21 characters, compared as text: a failure here shows the
    // changed digits, where a fingerprint shows only that something changed.
    EXPECT_EQ(file("M_1_D2.txt").substr(0, 21), "0.056108682651877712 ");
    EXPECT_EQ(fingerprint(file("M_1_D2.txt")), 0x6352326e6beef0d2ull);
    EXPECT_EQ(fingerprint(file("M_15_D100.txt")), 0x232e4ff995ab0ae9ull);
    EXPECT_EQ(fingerprint(file("shift_data_15.txt")), 0xa6fa33ac28e19304ull);
    EXPECT_EQ(fingerprint(file("shuffle_data_13_D50.txt")), 0x827dab61ff271471ull);
}

TEST_F(DefaultData, SameSeedRepeatsAndRestrictedDimensionsMatch) {
    ScratchDir dir;
    ASSERT_EQ(generate({"again", "--seed", "2026"}).status, 0);
    // files_ holds the texts in memory, so the comparison works from this test's own directory.
    // EXPECT_TRUE around == keeps a failure from printing both whole data sets.
    EXPECT_TRUE(readDataSet("again") == files_);

    // Only the D = 10 files and the shared shift and bias files, each as in the full set.
    ASSERT_EQ(generate({"--dims", "10", "ten"}).status, 0);
    const auto ten = readDataSet("ten");
    std::size_t expected = 0;
    for (int test = 1; test <= suite::kTestCount; ++test) {
        // Each test has a matrix file and a shift file, a shuffle file if it shuffles and a bias
        // file if it has several components; every test is defined at D = 10.
        expected += 2u + (usesShuffle(test) ? 1u : 0u) + (componentCount(test) > 1 ? 1u : 0u);
    }
    EXPECT_EQ(ten.size(), expected);
    for (const auto& [name, text] : ten) {
        // The dot after "_D10" matters: without it the names of the D = 100 files would match too.
        EXPECT_TRUE(name.find("_D") == std::string::npos || name.find("_D10.") != std::string::npos)
            << name;
        // Equality with the full set means that a file's content does not depend on which other
        // dimensions are generated with it.
        EXPECT_TRUE(text == file(name)) << name;
    }

    // Order and repeats in the list do not matter.
    ASSERT_EQ(generate({"mixed", "--dims", "100,10,100"}).status, 0);
    ASSERT_EQ(generate({"sorted", "--dims", "10,100"}).status, 0);
    EXPECT_TRUE(readDataSet("mixed") == readDataSet("sorted"));
}

TEST_F(DefaultData, AnotherSeedChangesEveryRandomFile) {
    ScratchDir dir;
    ASSERT_EQ(generate({"other", "--seed", "2027"}).status, 0);
    const auto other = readDataSet("other");
    ASSERT_EQ(other.size(), files_.size());
    for (const auto& [name, text] : other) {
        // Bias files hold the fixed values 100 * c, so they are the same for every seed.
        if (name.rfind("bias_", 0) == 0) {
            EXPECT_TRUE(text == file(name)) << name;
        } else {
            EXPECT_TRUE(text != file(name)) << name;
        }
    }
}

TEST(AviaryData, DimensionTwoOnlyForTheTestsDefinedThere) {
    ScratchDir dir;
    const ProcessResult result = generate({"two", "--dims", "2"});
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_NE(result.out.find("D = 2\n"), std::string::npos) << result.out;
    std::set<std::string> written;
    for (const auto& [name, text] : readDataSet("two")) {
        written.insert(name);
    }
    std::set<std::string> expected;
    // Written out instead of asking defined(), so that a change in usesShuffle shows up here and
    // does not silently move the expectation along.
    for (const int test : {1, 2, 3, 4, 5, 9, 11, 12, 14, 15}) {
        expected.insert(dataName("M_", test, 2));
        expected.insert(dataName("shift_data_", test));
        if (componentCount(test) > 1) {
            expected.insert(dataName("bias_", test));
        }
    }
    EXPECT_EQ(written, expected);
}

TEST(AviaryData, LargeSeedsAreTakenWhole) {
    ScratchDir dir;
    ASSERT_EQ(generate({"low", "--seed", "7", "--dims", "2"}).status, 0);
    // Cut to 32 bits this seed would be 7, and the matrix would equal that of "low".
    ASSERT_EQ(generate({"high", "--seed", "4294967303", "--dims", "2"}).status, 0); // 2^32 + 7
    // The largest 64-bit seed, 2^64 - 1, must be accepted and echoed unchanged; one more is the
    // SeedBeyond64Bits error below.
    const ProcessResult top = generate({"top", "--seed", "18446744073709551615", "--dims", "2"});
    ASSERT_EQ(top.status, 0);
    EXPECT_NE(top.out.find("seed 18446744073709551615"), std::string::npos) << top.out;
    EXPECT_TRUE(readFile("low/input_data/M_1_D2.txt") != readFile("high/input_data/M_1_D2.txt"));
}

TEST(AviaryData, HelpNamesTheDefaultSeed) {
    ScratchDir dir;
    const ProcessResult result = generate({"--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.rfind("usage: aviary-data DIR [--seed S] [--dims LIST]\n", 0), 0u);
    EXPECT_NE(result.out.find("default 2026"), std::string::npos) << result.out;
    EXPECT_FALSE(fileExists("input_data"));
}

TEST(AviaryData, VersionIsPrintedWithStatusZero) {
    ScratchDir dir;
    // The option takes precedence over the directory given before it: "out" must not be created.
    const ProcessResult result = generate({"out", "--version"});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(isVersionLine(result.out, "aviary-data")) << result.out;
    EXPECT_FALSE(fileExists("out"));
}

// name becomes part of the test's name, so it must be unique in the table and use only letters,
// digits and underscores. message is what follows "aviary-data: " at the start of the error
// output.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    std::string message;
};

// clang-format off
const UsageCase kUsageErrors[] = {
    {"NoDirectory", {}, "no directory given"},
    {"OnlyOptions", {"--seed", "3"}, "no directory given"},
    {"TwoDirectories", {"out", "more"}, "more than one directory given ('out', 'more')"},
    {"UnknownOption", {"out", "--size", "3"}, "unknown option '--size'"},
    {"SeedWithoutValue", {"out", "--seed"}, "--seed needs a value"},
    {"DimsWithoutValue", {"out", "--dims"}, "--dims needs a value"},
    {"NegativeSeed", {"out", "--seed", "-1"}, "bad seed '-1'"},
    {"FractionalSeed", {"out", "--seed", "1.5"}, "bad seed '1.5'"},
    {"SeedBeyond64Bits", {"out", "--seed", "18446744073709551616"},
     "bad seed '18446744073709551616'"},
    {"EmptySeed", {"out", "--seed", ""}, "bad seed ''"},
    {"UndefinedDimension", {"out", "--dims", "10,20"}, "bad dimension '20' in --dims"},
    {"TrailingComma", {"out", "--dims", "10,"}, "bad dimension '' in --dims"},
    {"EmptyList", {"out", "--dims", ""}, "bad dimension '' in --dims"},
    {"NotANumber", {"out", "--dims", "ten"}, "bad dimension 'ten' in --dims"},
    {"NumberWithSuffix", {"out", "--dims", "10x"}, "bad dimension '10x' in --dims"},
    {"CheckWithoutDirectory", {"--check", "--dims", "10"}, "no directory given"},
    {"CheckOfTwoDirectories", {"--check", "a", "b"}, "more than one directory given ('a', 'b')"},
    {"CheckWithASeed", {"--check", "out", "--seed", "3"}, "unknown option '--seed' with --check"},
    {"CheckTestsWithoutValue", {"--check", "out", "--tests"}, "--tests needs a value"},
    {"CheckTestBeyond15", {"--check", "out", "--tests", "1,16"}, "bad test '16' in --tests"},
    {"CheckTestZero", {"--check", "out", "--tests", "0"}, "bad test '0' in --tests"},
    {"CheckDimensionUndefined", {"--check", "out", "--dims", "20"}, "bad dimension '20' in --dims"},
};
// clang-format on

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class UsageError : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageError, PrintsMessageAndUsageAndWritesNothing) {
    const UsageCase& c = GetParam();
    ScratchDir dir;
    const ProcessResult result = generateCapturingErrors(c.args);
    // Status 2 marks a wrong command line; failures to create or write files give 1, as IoError
    // checks.
    EXPECT_EQ(result.status, 2);
    // The tool's standard error is in result.out, since generateCapturingErrors redirects it
    // there.
    EXPECT_EQ(result.out.rfind("aviary-data: " + c.message, 0), 0u) << result.out;
    EXPECT_NE(result.out.find("\nusage: aviary-data DIR [--seed S] [--dims LIST]\n"),
              std::string::npos)
        << result.out;
    // The whole command line is judged before anything is created, even where a valid directory
    // comes first.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(AviaryData, UsageError, ::testing::ValuesIn(kUsageErrors),
                         [](const auto& tested) { return std::string(tested.param.name); });

struct IoCase {
    const char* name;
    // Sets up the obstacle inside the fresh scratch directory before the tool runs. A plain
    // function pointer, so the lambdas in the table cannot capture.
    void (*prepare)();
    std::string message;
};

const IoCase kIoErrors[] = {
    // The directory cannot be made: its parent is a regular file.
    {"DirectoryUnderAFile", [] { writeFile("out", "not a directory"); },
     "aviary-data: cannot create directory out/input_data: "},
    // A file name is taken by a directory.
    {"FileNameIsADirectory", [] { fs::create_directories("out/input_data/M_1_D2.txt"); },
     "aviary-data: cannot write out/input_data/M_1_D2.txt: "},
    // The disk fills: the failure only shows when the buffered data is flushed.
    {"DiskFull",
     [] {
         fs::create_directories("out/input_data");
         // /dev/full is a Linux device on which every write fails with "No space left on device".
         // The link carries the name of a file the run writes, so opening it succeeds and the
         // error comes later.
         fs::create_symlink("/dev/full", "out/input_data/M_1_D2.txt");
     },
     "aviary-data: cannot write out/input_data/M_1_D2.txt: No space left on device\n"},
};

// GoogleTest calls this to show the parameter; without it, it would print the bytes of the struct.
void PrintTo(const IoCase& c, std::ostream* os) { *os << c.name; }

class IoError : public ::testing::TestWithParam<IoCase> {};

TEST_P(IoError, NamesThePathAndFails) {
    const IoCase& c = GetParam();
    ScratchDir dir;
    c.prepare();
    // D = 2 keeps the run short and still includes M_1_D2.txt, the file that two of the cases
    // obstruct.
    const ProcessResult result = generateCapturingErrors({"out", "--dims", "2"});
    EXPECT_EQ(result.status, 1);
    // Only the beginning is compared, because a message in the table that ends in ": " leaves the
    // system's own reason open.
    EXPECT_EQ(result.out.substr(0, c.message.size()), c.message) << result.out;
    // A single line means that the tool reports one failure and, unlike for a wrong command line,
    // prints no usage text.
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
}

INSTANTIATE_TEST_SUITE_P(AviaryData, IoError, ::testing::ValuesIn(kIoErrors),
                         [](const auto& tested) { return std::string(tested.param.name); });

} // namespace
} // namespace aviary::test
