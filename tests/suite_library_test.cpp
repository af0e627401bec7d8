// The C library of the suite: the same values and counts as testFunc for every test and
// dimension, every error as its code and the suite's message without ending the process, the
// data directory, and separate handles evaluating at once in separate threads.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "benchmark/aviary_suite.h"
#include "benchmark/messages.hpp"
#include "benchmark/suite.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
namespace messages = aviary::suite::messages;
using aviary::suite::Suite;
using aviary::test::binPath;
using aviary::test::runProcess;
using aviary::test::ScratchDir;
using aviary::test::writeFile;
using aviary::test::writeSimpleData;

// The dimensions swept by the value test, which skips D = 2 wherever defined() says that the test
// does not exist there.
constexpr int kDimensions[] = {2, 10, 30, 50, 100};

// Only D = 2 can be undefined, and only for tests that shuffle: test 6 exists at D = 10 but not at
// D = 2, while test 1 exists at both.
bool defined(int test, int dimension) {
    return dimension != 2 || !aviary::suite::usesShuffle(test);
}

// The points lie one after another, so point i starts at index i * dimension. The engine is taken
// by reference, so successive calls continue one sequence and give different points, repeatable
// from the caller's seed. The product is formed in int before the cast and must fit: the largest
// use here is (2^20 + 2) * 2 = 2097156.
std::vector<double> randomPoints(std::mt19937_64& engine, int count, int dimension) {
    std::uniform_real_distribution<double> coordinate(-100.0, 100.0);
    std::vector<double> points(static_cast<std::size_t>(count * dimension));
    for (double& value : points) {
        value = coordinate(engine);
    }
    return points;
}

// What testFunc gives at each point, through a Suite of the programs.
std::vector<double> programValues(int test, int dimension, const std::vector<double>& points) {
    // One Suite serves all the points, so the problem data is loaded at the first evaluation and
    // reused for the rest. It reads input_data, which the caller must have written before.
    Suite suite;
    suite.selectedTest = test;
    suite.dimensionSize = dimension;
    std::vector<double> values(points.size() / static_cast<std::size_t>(dimension));
    for (std::size_t i = 0; i < values.size(); ++i) {
        suite.testFunc(points.data() + i * static_cast<std::size_t>(dimension), values[i]);
    }
    return values;
}

// Owns one library handle for a scope. After a refused open, suite is null and error says why, so
// a test checks suite before it evaluates.
struct Handle {
    // Must stay declared before suite: members are initialised in declaration order, so the error
    // is zeroed first and then filled by the open. The other way round, its initialiser would wipe
    // what the open reported.
    aviary_suite_error error{};
    aviary_suite* suite = nullptr;
    Handle(const char* directory, int test, int dimension)
        : suite(aviary_suite_open(directory, test, dimension, &error)) {}
    // Also runs after a refused open, and then passes null to the close.
    ~Handle() { aviary_suite_close(suite); }
    // A copy would hold the same pointer and close it a second time.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

class SuiteLibrary : public ::testing::Test {
  protected:
    // ASSERT_EQ returns from this helper only: when the program fails, the test is marked as
    // failed but its body still goes on.
    void writeDefaultData() { ASSERT_EQ(runProcess(binPath("aviary-data"), {"."}).status, 0); }
    ScratchDir scratch;
};

TEST_F(SuiteLibrary, GivesTheValuesAndCountOfTestFuncForEveryTestAndDimension) {
    writeDefaultData();
    // The fixed seed makes every run use the same points. A skipped pair draws nothing from the
    // engine.
    std::mt19937_64 engine(16);
    for (int test = 1; test <= aviary::suite::kTestCount; ++test) {
        for (const int dimension : kDimensions) {
            if (!defined(test, dimension)) {
                continue;
            }
            SCOPED_TRACE("test " + std::to_string(test) + " D " + std::to_string(dimension));
            const std::vector<double> points = randomPoints(engine, 20, dimension);
            const std::vector<double> expected = programValues(test, dimension, points);
            Handle handle("input_data", test, dimension);
            ASSERT_NE(handle.suite, nullptr) << handle.error.message;
            EXPECT_EQ(handle.error.code, AVIARY_SUITE_OK);
            // The fill of -1 makes an entry that no call wrote stand out in the comparison below.
            std::vector<double> values(expected.size(), -1.0);
            // One batch of all but the last point, then the last one alone.
            const auto n = static_cast<long long>(values.size());
            ASSERT_EQ(aviary_suite_evaluate(handle.suite, points.data(), n - 1, values.data()),
                      AVIARY_SUITE_OK);
            // With 20 points the first call takes 19 and this one starts at coordinate 19 *
            // dimension, writing values[19]. The count expected below is then 19 + 1 = 20, so it
            // has to add up across calls.
            ASSERT_EQ(aviary_suite_evaluate(handle.suite,
                                            points.data() + (values.size() - 1) *
                                                                static_cast<std::size_t>(dimension),
                                            1, values.data() + n - 1),
                      AVIARY_SUITE_OK);
            for (std::size_t i = 0; i < values.size(); ++i) {
                // Compares the bits, not the numbers: a difference in the last digit fails, and so
                // does 0.0 against -0.0.
                EXPECT_EQ(std::memcmp(&values[i], &expected[i], sizeof(double)), 0)
                    << "point " << i << ": " << values[i] << " vs " << expected[i];
            }
            EXPECT_EQ(aviary_suite_evaluations(handle.suite), n);
            EXPECT_EQ(aviary_suite_bias(handle.suite), 100.0 * test);
            EXPECT_EQ(aviary_suite_test(handle.suite), test);
            EXPECT_EQ(aviary_suite_dimension(handle.suite), dimension);
        }
    }
}

// A call takes its points in chunks of 2^20: the points on either side of the chunk's end are
// those of the calls one by one, and every one counts.
TEST_F(SuiteLibrary, PointsAcrossTheEndOfAChunkAreTheirOwn) {
    writeDefaultData();
    std::mt19937_64 engine(29);
    const int dimension = 2;
    // 1048578 points: the first chunk ends with index 1048575, which leaves indices 1048576 and
    // 1048577 for a second one.
    const long long n = (1LL << 20) + 2;
    const std::vector<double> points = randomPoints(engine, static_cast<int>(n), dimension);
    const std::vector<double> expected = programValues(1, dimension, points);
    Handle handle("input_data", 1, dimension);
    ASSERT_NE(handle.suite, nullptr) << handle.error.message;
    // The extra last element is a guard: it must still be -1 after the call, which shows that
    // nothing was written past the n values.
    std::vector<double> values(expected.size() + 1, -1.0);
    ASSERT_EQ(aviary_suite_evaluate(handle.suite, points.data(), n, values.data()),
              AVIARY_SUITE_OK);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // ASSERT stops at the first wrong point; EXPECT could report a million of them.
        ASSERT_EQ(std::memcmp(&values[i], &expected[i], sizeof(double)), 0)
            << "point " << i << ": " << values[i] << " vs " << expected[i];
    }
    EXPECT_EQ(values.back(), -1.0);
    EXPECT_EQ(aviary_suite_evaluations(handle.suite), n);
}

// The message carries the path as it was put together from the given directory, so the cases below
// pass relative paths here.
std::string invalidData(const std::string& path) {
    char text[256];
    std::snprintf(text, sizeof text, messages::kInvalidData, path.c_str());
    return text;
}

TEST_F(SuiteLibrary, ReturnsEveryErrorAsItsCodeAndMessage) {
    // Tests 1 and 9 have valid data at D = 10, so the refusals of test 1 in input_data come from
    // its dimension and not from a missing file. Test 6 has no files at all, yet must be refused
    // for its dimension.
    writeSimpleData(1, 10);
    writeSimpleData(9, 10);
    writeFile("bad/M_1_D10.txt", "1 0 x\n");
    fs::create_directories("short");
    fs::copy("input_data", "short", fs::copy_options::recursive);
    // The rest of the copy stays valid; only this file is cut to two values, fewer than test 9
    // reads.
    writeFile("short/bias_9.txt", "0\n100\n");
    struct Case {
        const char* directory;
        int test;
        int dimension;
        int code;
        std::string message;
        // Text that the detail must contain. Empty means that the detail itself must be empty, not
        // that it goes unchecked.
        std::string detailHas;
    };
    // The case opens a relative directory, but the detail has to name the file by its absolute
    // path.
    const std::string absolute = fs::absolute("nowhere/M_1_D10.txt").string();
    const Case cases[] = {
        {"input_data", 0, 10, AVIARY_SUITE_TEST_OUT_OF_RANGE, messages::kTestOutOfRange, ""},
        {"input_data", 16, 10, AVIARY_SUITE_TEST_OUT_OF_RANGE, messages::kTestOutOfRange, ""},
        {"input_data", 6, 2, AVIARY_SUITE_NOT_FOR_D2, messages::kHybridNotForD2, ""},
        {"input_data", 1, 20, AVIARY_SUITE_BAD_DIMENSION, messages::kBadDimension, ""},
        // Refused before anything is allocated for them.
        {"input_data", 1, -1, AVIARY_SUITE_BAD_DIMENSION, messages::kBadDimension, ""},
        {"input_data", 1, 0, AVIARY_SUITE_BAD_DIMENSION, messages::kBadDimension, ""},
        {"input_data", 1, 2147483647, AVIARY_SUITE_BAD_DIMENSION, messages::kBadDimension, ""},
        {"input_data", 6, -2, AVIARY_SUITE_BAD_DIMENSION, messages::kBadDimension, ""},
        {"nowhere", 1, 10, AVIARY_SUITE_CANNOT_OPEN, messages::kCannotOpen, absolute},
        {"bad", 1, 10, AVIARY_SUITE_INVALID_DATA, invalidData("bad/M_1_D10.txt"),
         messages::kNotNumeric},
        {"short", 9, 10, AVIARY_SUITE_INVALID_DATA, invalidData("short/bias_9.txt"),
         messages::kEndsEarly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.directory) + " test " + std::to_string(c.test) + " D " +
                     std::to_string(c.dimension));
        Handle handle(c.directory, c.test, c.dimension);
        EXPECT_EQ(handle.suite, nullptr);
        EXPECT_EQ(handle.error.code, c.code);
        EXPECT_EQ(handle.error.message, c.message);
        if (c.detailHas.empty()) {
            EXPECT_STREQ(handle.error.detail, "");
        } else {
            EXPECT_NE(std::string(handle.error.detail).find(c.detailHas), std::string::npos)
                << handle.error.detail;
        }
        // Without a place for the error the handle is refused all the same.
        EXPECT_EQ(aviary_suite_open(c.directory, c.test, c.dimension, nullptr), nullptr);
    }
}

TEST_F(SuiteLibrary, RefusesBadArgumentsOfEvaluate) {
    writeSimpleData(1, 10);
    Handle handle("input_data", 1, 10);
    ASSERT_NE(handle.suite, nullptr);
    const std::vector<double> x(10, 0.0);
    double f = 0.0;
    // Each of these four calls has a single bad argument and is otherwise valid, so the code can
    // only come from that argument.
    EXPECT_EQ(aviary_suite_evaluate(nullptr, x.data(), 1, &f), AVIARY_SUITE_BAD_ARGUMENT);
    EXPECT_EQ(aviary_suite_evaluate(handle.suite, nullptr, 1, &f), AVIARY_SUITE_BAD_ARGUMENT);
    EXPECT_EQ(aviary_suite_evaluate(handle.suite, x.data(), 1, nullptr), AVIARY_SUITE_BAD_ARGUMENT);
    EXPECT_EQ(aviary_suite_evaluate(handle.suite, x.data(), -1, &f), AVIARY_SUITE_BAD_ARGUMENT);
    // With zero points there is nothing to read or write, so null arrays are accepted.
    EXPECT_EQ(aviary_suite_evaluate(handle.suite, nullptr, 0, nullptr), AVIARY_SUITE_OK);
    // Neither the four refused calls nor the empty one may count.
    EXPECT_EQ(aviary_suite_evaluations(handle.suite), 0);
    ASSERT_EQ(aviary_suite_evaluate(handle.suite, x.data(), 1, &f), AVIARY_SUITE_OK);
    EXPECT_EQ(aviary_suite_evaluations(handle.suite), 1);
    aviary_suite_reset_evaluations(handle.suite);
    EXPECT_EQ(aviary_suite_evaluations(handle.suite), 0);
}

TEST_F(SuiteLibrary, ReadsTheGivenDirectoryAndInputDataByDefault) {
    // With this data test 1 has its optimum at the origin, where its value is the bias alone, 100.
    writeSimpleData(1, 10, 0.0);
    fs::create_directories("elsewhere");
    fs::copy("input_data", "elsewhere/input_data", fs::copy_options::recursive);
    // Another shift moves the optimum: the two directories give other values at 0.
    std::string shifted;
    // A hundred numbers, of which test 1 at D = 10 takes the first ten.
    for (int i = 0; i < 100; ++i) {
        shifted += "5 ";
    }
    writeFile("elsewhere/input_data/shift_data_1.txt", shifted + "\n");
    const std::vector<double> x(10, 0.0);
    // Opens a new handle for each call, so no data carries over between directories. A refused
    // open gives -1, which also fails the comparisons with 100.
    auto valueFrom = [&](const char* directory) {
        Handle handle(directory, 1, 10);
        EXPECT_NE(handle.suite, nullptr) << (directory ? directory : "null");
        double f = -1.0;
        if (handle.suite != nullptr) {
            aviary_suite_evaluate(handle.suite, x.data(), 1, &f);
        }
        return f;
    };
    // Null and the empty string both stand for input_data, and a trailing slash changes nothing.
    EXPECT_EQ(valueFrom(nullptr), 100.0);
    EXPECT_EQ(valueFrom(""), 100.0);
    EXPECT_EQ(valueFrom("input_data/"), 100.0);
    // Absolute and with two trailing slashes, to be read as the same place as the plain relative
    // path below.
    const std::string there = fs::absolute("elsewhere/input_data").string() + "//";
    EXPECT_GT(valueFrom(there.c_str()), 100.0);
    EXPECT_EQ(valueFrom("elsewhere/input_data"), valueFrom(there.c_str()));
}

TEST_F(SuiteLibrary, SeparateHandlesEvaluateAtOnceInSeparateThreads) {
    writeDefaultData();
    // Tests with work vectors in every part of the suite: a basic function, a hybrid and a
    // composition of hybrids.
    const int tests[] = {4, 7, 10, 15};
    constexpr int kPoints = 200;
    std::mt19937_64 engine(7);
    const std::vector<double> points = randomPoints(engine, kPoints, 30);
    // Computed in this thread before any other starts, so the reference values come from
    // evaluations that nothing ran beside.
    std::vector<std::vector<double>> expected;
    for (const int test : tests) {
        expected.push_back(programValues(test, 30, points));
    }
    constexpr int kCopies = 2;
    // Four tests times two copies give eight threads. Thread t runs test t % 4 of the list, so
    // threads 1 and 5 both evaluate test 7, each through its own handle.
    std::vector<std::vector<double>> values(std::size(tests) * kCopies,
                                            std::vector<double>(kPoints, -1.0));
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < values.size(); ++t) {
        // t is captured by value because the loop goes on changing it. The rest is shared by
        // reference without a lock: the threads only read points and tests, and each writes to its
        // own values[t], whose size is already fixed.
        threads.emplace_back([&, t] {
            Handle handle("input_data", tests[t % std::size(tests)], 30);
            // The thread reports nothing itself: its values stay -1 and fail the comparison after
            // the join.
            if (handle.suite == nullptr) {
                return;
            }
            // Point by point, so that the threads' evaluations interleave.
            for (int i = 0; i < kPoints; ++i) {
                aviary_suite_evaluate(handle.suite, points.data() + i * 30, 1,
                                      values[t].data() + i);
            }
        });
    }
    // All threads must end before values is read, and destroying a std::thread that is still
    // joinable would terminate the process.
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (std::size_t t = 0; t < values.size(); ++t) {
        const std::vector<double>& want = expected[t % std::size(tests)];
        for (int i = 0; i < kPoints; ++i) {
            ASSERT_EQ(std::memcmp(&values[t][static_cast<std::size_t>(i)],
                                  &want[static_cast<std::size_t>(i)], sizeof(double)),
                      0)
                << "thread " << t << " point " << i;
        }
    }
}

} // namespace
