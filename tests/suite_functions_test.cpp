// The hybrid and composition functions and the fifteen tests as a whole: group sizes, the
// permutation, the composition weights, the bias at the shift vectors, and the column-copy
// product against the in-order one for every test and dimension.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "benchmark/composition.hpp"
#include "benchmark/dataset.hpp"
#include "benchmark/hybrid.hpp"
#include "benchmark/messages.hpp"
#include "benchmark/suite.hpp"
#include "core/fatal.hpp"
#include "core/instruction_set.hpp"
#include "support.hpp"

// Counts the allocations of this test program, to show that an evaluation makes none; the one
// numbered gFailing (when set) fails, to show what a failed allocation leads to, and leaves its
// size in gFailedSize.
namespace {
long gAllocations = 0;
long gFailing = -1;
std::size_t gFailedSize = 0;
} // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete" // these are the matching pair
void* operator new(std::size_t size) {
    if (++gAllocations == gFailing) {
        gFailedSize = size;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace aviary::suite;
using aviary::InstructionSet;
using aviary::instructionSet;
using aviary::instructionSetName;
using aviary::kInstructionSets;
using aviary::selectInstructionSet;
using aviary::test::ScratchDir;
using aviary::test::writeFile;
using aviary::test::writeSimpleData;

constexpr int kDimensions[] = {2, 10, 30, 50, 100};

bool defined(int test, int dimension) { return dimension != 2 || !usesShuffle(test); }

// Comparing bits is stricter than ==: it tells 0.0 from -0.0, and it lets a NaN equal the same
// NaN.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

struct Random {
    std::mt19937_64 engine;
    explicit Random(std::uint64_t seed) : engine(seed) {}
    // Takes the top 53 bits of a draw as a fraction in [0, 1) and stretches it over the range. The
    // standard fixes the output of mt19937_64 but not that of its distributions, so this
    // arithmetic gives the same points with every standard library.
    double uniform(double low, double high) {
        return low + (high - low) * (static_cast<double>(engine() >> 11) * 0x1.0p-53);
    }
};

// Values as "%.17g", perLine to a line.
std::string numbers(const std::vector<double>& values, std::size_t perLine) {
    std::string text;
    char buffer[32];
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The longest "%.17g" text of a double has 24 characters, as in -1.7976931348623157e+308,
        // so 32 bytes hold it with its terminator.
        std::snprintf(buffer, sizeof buffer, "%.17g", values[i]);
        text += buffer;
        // With perLine 10, values 10, 20 and so on are followed by a newline and the others by a
        // space, which lays a 10 by 10 matrix out in rows.
        text += (i + 1) % perLine == 0 ? '\n' : ' ';
    }
    return text;
}

// The random data set of seed for (test, D) in input_data/.
void writeRandomData(int test, int dimension, std::uint64_t seed) {
    writeDataSet(".", seed, {test}, {dimension});
}

double fitness(Suite& suite, const std::vector<double>& x) {
    double f = 0.0;
    suite.testFunc(x.data(), f);
    return f;
}

Suite suiteFor(int test, int dimension, bool inOrder = false) {
    Suite suite;
    suite.selectedTest = test;
    suite.dimensionSize = dimension;
    suite.evaluator().inOrderProduct = inOrder;
    return suite;
}

// ---- Hybrid functions ----

TEST(HybridGroups, HaveTheTabledSizes) {
    struct Row {
        int dimension;
        std::vector<int> hf01, hf02, hf03;
    };
    // The groups of a row add up to D, for instance 1 + 2 + 2 + 2 + 3 = 10 for hf03. D = 2 has no
    // row, since hybrids are not defined there.
    const Row table[] = {
        {10, {3, 3, 4}, {2, 2, 3, 3}, {1, 2, 2, 2, 3}},
        {30, {9, 9, 12}, {6, 6, 9, 9}, {3, 6, 6, 6, 9}},
        {50, {15, 15, 20}, {10, 10, 15, 15}, {5, 10, 10, 10, 15}},
        {100, {30, 30, 40}, {20, 20, 30, 30}, {10, 20, 20, 20, 30}},
    };
    for (const Row& row : table) {
        const std::vector<int>* expected[] = {&row.hf01, &row.hf02, &row.hf03};
        for (int function = 1; function <= 3; ++function) {
            int sizes[kMaxHybridGroups] = {};
            // The call fills sizes and returns how many entries it used; only those are compared,
            // so a wrong number of groups fails as well as a wrong size.
            const int groups = hybridGroupSizes(function, row.dimension, sizes);
            EXPECT_EQ(std::vector<int>(sizes, sizes + groups), *expected[function - 1])
                << "hf0" << function << " at D " << row.dimension;
        }
    }
}

// With identity matrices and zero shifts z = x, so a hybrid with shuffle block s at x equals
// the hybrid with the identity block at the permuted point y_i = x[s_i − 1]. The block is a
// cycle, not its own inverse, so the direction of the permutation shows.
TEST(Hybrid, PermutesByOneBasedIndicesBeforeGrouping) {
    ScratchDir dir;
    const int dimension = 10;
    std::vector<int> cycle(dimension);
    for (int i = 0; i < dimension; ++i) {
        cycle[static_cast<std::size_t>(i)] = (i + 1) % dimension + 1; // 2, 3, ..., 10, 1
    }
    Random random(5);
    std::vector<double> x(dimension);
    for (double& v : x) {
        v = random.uniform(-100.0, 100.0);
    }
    std::vector<double> permuted(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        // The indices are one-based, hence the -1: permuted[0] is x[1], and permuted[9] wraps
        // round to x[0].
        permuted[i] = x[static_cast<std::size_t>(cycle[i] - 1)];
    }
    for (const int test : {6, 7, 8}) {
        writeSimpleData(test, dimension);
        Suite identity = suiteFor(test, dimension);
        // Must be evaluated before the shuffle file is replaced below, since this first evaluation
        // is what loads the identity block.
        const double expected = fitness(identity, permuted);
        std::string text;
        for (const int index : cycle) {
            text += std::to_string(index) + " ";
        }
        // Only the shuffle block changes; matrices and shifts stay those of writeSimpleData. A new
        // Suite then reads it, because the first one has already loaded its data.
        writeFile("input_data/shuffle_data_" + std::to_string(test) + "_D10.txt", text);
        Suite shuffled = suiteFor(test, dimension);
        EXPECT_EQ(bits(fitness(shuffled, x)), bits(expected)) << "test " << test;
        // Guards the check above: were the fitness blind to the order of the coordinates, that
        // check would pass even with the shuffle ignored.
        EXPECT_NE(fitness(shuffled, permuted), expected) << "test " << test;
    }
}

// ---- Composition weights ----

// x = (0, 0); the far shift vectors make their weights underflow to exactly 0.
TEST(ComposeComponents, ZeroDistanceWeighsTheComponentWith1e99) {
    const double x[] = {0.0, 0.0};
    const double o[] = {1e6, 1e6, 0.0, 0.0, -1e6, 3e6};
    const double sigma[] = {10, 20, 30};
    const double bias[] = {0, 100, 200};
    double fit[] = {5.0, 7.25, 9.0};
    double f = 0.0;
    composeComponents(x, f, 2, o, sigma, bias, fit, 3);
    // Component 1 sits at distance 0 and the others weigh 0, so its share is 1e99 / 1e99 = 1 and f
    // = 7.25 + 100. Component 0, for one, has squared distance 2e12 and so the factor exp(-5e9),
    // which is 0 in a double.
    EXPECT_EQ(f, 107.25);
    EXPECT_EQ(fit[0], 5.0); // the biases were added in place
    EXPECT_EQ(fit[2], 209.0);
}

TEST(ComposeComponents, TwoComponentsAtTheirShiftShareTheWeight) {
    const double x[] = {3.0, -4.0};
    const double o[] = {3.0, -4.0, 3.0, -4.0, 1e6, 1e6};
    const double sigma[] = {10, 10, 10};
    const double bias[] = {0, 100, 200};
    double fit[] = {1.0, 3.0, 50.0};
    double f = 0.0;
    composeComponents(x, f, 2, o, sigma, bias, fit, 3);
    // Both weights are 1e99, so each share is exactly 0.5: 0.5 * 1 + 0.5 * (3 + 100) = 52. The
    // third component is too far away to count.
    EXPECT_EQ(f, 0.5 * 1.0 + 0.5 * 103.0);
}

TEST(ComposeComponents, EveryWeightUnderflowingGivesThePlainMean) {
    const double x[] = {0.0, 0.0};
    const double o[] = {1e6, 0, 0, 2e6, -3e6, 0, 1e6, 1e6};
    const double sigma[] = {10, 20, 30, 40};
    const double bias[] = {0, 100, 200, 300};
    double fit[] = {4.0, 8.0, 12.0, 16.0};
    double f = 0.0;
    composeComponents(x, f, 2, o, sigma, bias, fit, 4);
    // With all weights 0 their sum is 0 and the shares would be 0 / 0, so every component gets 1 /
    // 4 instead: (4 + 108 + 212 + 316) / 4 = 160.
    EXPECT_EQ(f, 0.25 * 4.0 + 0.25 * 108.0 + 0.25 * 212.0 + 0.25 * 316.0);
}

// Ordinary distances against the weights written out plainly.
TEST(ComposeComponents, WeighsByDistanceAsWrittenOut) {
    Random random(9);
    for (const int dimension : {2, 10, 100}) {
        const int k = 7;
        const auto d = static_cast<std::size_t>(dimension);
        std::vector<double> x(d);
        std::vector<double> o(d * k);
        const double sigma[] = {10, 20, 30, 40, 50, 50, 50};
        const double bias[] = {0, 100, 200, 300, 400, 500, 600};
        for (int trial = 0; trial < 200; ++trial) {
            for (double& v : x) {
                v = random.uniform(-100.0, 100.0);
            }
            for (double& v : o) {
                v = random.uniform(-80.0, 80.0);
            }
            double fit[k];
            for (double& v : fit) {
                v = random.uniform(0.0, 1e4);
            }
            double w[k];
            double fitted[k];
            double wMax = 0.0;
            double W = 0.0;
            for (int c = 0; c < k; ++c) {
                fitted[c] = bias[c] + fit[c];
                double dist = 0.0;
                for (std::size_t j = 0; j < d; ++j) {
                    dist += std::pow(x[j] - o[static_cast<std::size_t>(c) * d + j], 2.0);
                }
                w[c] = dist == 0.0
                           ? 1e99
                           : std::exp(((dist * -0.5) / dimension) / std::pow(sigma[c], 2.0)) *
                                 std::pow(1.0 / dist, 0.5);
                wMax = w[c] > wMax ? w[c] : wMax;
            }
            for (const double v : w) {
                W += v;
            }
            double expected = 0.0;
            for (int c = 0; c < k; ++c) {
                expected = expected + (wMax == 0.0 ? 1.0 / k : w[c] / W) * fitted[c];
            }
            double f = 0.0;
            composeComponents(x.data(), f, dimension, o.data(), sigma, bias, fit, k);
            ASSERT_EQ(bits(f), bits(expected)) << "D " << dimension << ", trial " << trial;
        }
    }
}

// ---- The fifteen tests ----

class EveryTest : public ::testing::TestWithParam<int> {};

// At shift vector c a composition is component c plus its bias (0 at the origin up to the
// rounding of Ackley, Schwefel and Weierstrass); a single function is just its bias.
TEST_P(EveryTest, FitnessAtAShiftVectorIsTheBias) {
    const int test = GetParam();
    ScratchDir dir;
    for (const int dimension : kDimensions) {
        if (!defined(test, dimension)) {
            continue;
        }
        writeRandomData(test, dimension, 1);
        Suite suite = suiteFor(test, dimension);
        const std::vector<double> probe(static_cast<std::size_t>(dimension), 0.0);
        fitness(suite, probe); // loads shiftData
        const auto d = static_cast<std::size_t>(dimension);
        for (int c = 0; c < componentCount(test); ++c) {
            const double* shift =
                suite.problem().shiftData().data() + static_cast<std::size_t>(c) * d;
            const std::vector<double> x(shift, shift + d);
            const double expected = 100.0 * test + (componentCount(test) > 1 ? 100.0 * c : 0.0);
            const double f = fitness(suite, x);
            if (test == 1 || test == 2 || test == 4) {
                EXPECT_EQ(f, expected) << "D " << dimension;
            } else {
                EXPECT_NEAR(f, expected, 1e-7) << "D " << dimension << ", component " << c;
            }
        }
    }
}

// The column-copy product, in every build the processor runs, and the in-order product give
// the same fitness to the last bit, on random points, on the corners of the domain and near
// every shift vector.
TEST_P(EveryTest, ColumnProductMatchesInOrderProductBitForBit) {
    const int test = GetParam();
    const InstructionSet chosen = instructionSet();
    ScratchDir dir;
    Random random(static_cast<std::uint64_t>(test));
    for (const int dimension : kDimensions) {
        if (!defined(test, dimension)) {
            continue;
        }
        writeRandomData(test, dimension, 2);
        Suite fast = suiteFor(test, dimension);
        Suite reference = suiteFor(test, dimension, true);
        const auto d = static_cast<std::size_t>(dimension);
        std::vector<double> x(d, 0.0);
        fitness(fast, x);
        for (int trial = 0; trial < 120; ++trial) {
            const int kind = trial % 4;
            const auto c = static_cast<std::size_t>(trial % componentCount(test));
            for (std::size_t j = 0; j < d; ++j) {
                switch (kind) {
                case 0: x[j] = random.uniform(-100.0, 100.0); break;
                case 1: x[j] = random.uniform(0.0, 1.0) < 0.5 ? -100.0 : 100.0; break;
                case 2:
                    x[j] = fast.problem().shiftData()[c * d + j] + random.uniform(-1e-3, 1e-3);
                    break;
                default: x[j] = random.uniform(-1.0, 1.0) * std::pow(10.0, random.uniform(-9, 2));
                }
            }
            const double b = fitness(reference, x);
            for (const InstructionSet variant : kInstructionSets) {
                if (!selectInstructionSet(variant)) {
                    continue;
                }
                const double a = fitness(fast, x);
                ASSERT_EQ(bits(a), bits(b)) << instructionSetName(variant) << ", D " << dimension
                                            << ", trial " << trial << ": " << a << " vs " << b;
            }
        }
    }
    selectInstructionSet(chosen);
}

// A batch gives every point the bits of its own call, from the first call of a fresh suite
// (which loads the data and notes the rotations) on, for calls of one below, at and one above
// a batch of 8 points and two batches, in every build of the product and with the in-order
// product. Past the first two points (which note the rotations) some coordinates take the
// values a swarm can hand over beyond the ordinary: the NaN an invalid operation gives (which
// keepInRange lets through), signed zeros, the range's ends and a subnormal.
TEST_P(EveryTest, BatchMatchesTheCallsOneByOne) {
    const int test = GetParam();
    const InstructionSet chosen = instructionSet();
    ScratchDir dir;
    Random random(static_cast<std::uint64_t>(100 + test));
    for (const int dimension : kDimensions) {
        if (!defined(test, dimension)) {
            continue;
        }
        writeRandomData(test, dimension, 5);
        const auto d = static_cast<std::size_t>(dimension);
        const int calls[] = {5, 7, 8, 9, 15, 16, 17};
        int count = 0;
        for (const int size : calls) {
            count += size;
        }
        const long stride = dimension + 3; // rows apart, as in a larger array
        std::vector<double> points(static_cast<std::size_t>(stride * count));
        const double specials[] = {
            -std::numeric_limits<double>::quiet_NaN(), -0.0, 0.0, 100.0, -100.0, 5e-324};
        for (std::size_t i = 0; i < points.size(); ++i) {
            const double pick = random.uniform(0.0, 72.0);
            points[i] = i >= 2 * static_cast<std::size_t>(stride) && pick < 6.0
                            ? specials[static_cast<int>(pick)]
                            : random.uniform(-100.0, 100.0);
        }
        Suite single = suiteFor(test, dimension, true);
        std::vector<double> expected(static_cast<std::size_t>(count));
        for (std::size_t k = 0; k < expected.size(); ++k) {
            std::vector<double> x(points.begin() + static_cast<long>(k) * stride,
                                  points.begin() + static_cast<long>(k) * stride +
                                      static_cast<long>(d));
            expected[k] = fitness(single, x);
        }
        for (const bool inOrder : {false, true}) {
            for (const InstructionSet variant : kInstructionSets) {
                if (!selectInstructionSet(variant)) {
                    continue;
                }
                Suite batched = suiteFor(test, dimension, inOrder);
                std::vector<double> got(expected.size(), -1.0);
                int done = 0;
                for (const int size : calls) {
                    batched.testFuncBatch(points.data() + done * stride, stride, size,
                                          got.data() + done);
                    done += size;
                }
                for (std::size_t k = 0; k < got.size(); ++k) {
                    ASSERT_EQ(bits(got[k]), bits(expected[k]))
                        << instructionSetName(variant) << (inOrder ? ", in order" : "") << ", D "
                        << dimension << ", point " << k;
                }
                // Every test rotates the point by column copy from D = 10 on: the batch made
                // those products ahead rather than falling back to the calls one by one.
                EXPECT_EQ(batched.evaluator().plan().usable, !inOrder && dimension >= 10)
                    << "D " << dimension;
            }
        }
    }
    selectInstructionSet(chosen);
}

// One loaded problem read by two evaluators at once, one making its products ahead in batches
// and one in order point by point, their calls interleaved: each gives testFunc's bits and
// counts its own points.
TEST_P(EveryTest, OneProblemServesSeparateEvaluators) {
    const int test = GetParam();
    ScratchDir dir;
    Random random(static_cast<std::uint64_t>(300 + test));
    for (const int dimension : {10, 30}) {
        writeRandomData(test, dimension, 6);
        const auto d = static_cast<std::size_t>(dimension);
        const std::size_t count = 11;
        std::vector<double> points(d * count);
        for (double& v : points) {
            v = random.uniform(-100.0, 100.0);
        }
        Suite reference = suiteFor(test, dimension);
        std::vector<double> expected;
        for (std::size_t k = 0; k < count; ++k) {
            expected.push_back(
                fitness(reference, std::vector<double>(&points[k * d], &points[k * d] + d)));
        }
        const Problem problem("", test, dimension);
        Evaluator batched;
        Evaluator inOrder;
        inOrder.inOrderProduct = true;
        for (Evaluator* evaluator : {&batched, &inOrder}) {
            evaluator->allocateWork(dimension);
            evaluator->attach(problem);
        }
        std::vector<double> got(count, -1.0);
        for (std::size_t k = 0; k < count; k += 3) {
            const std::size_t n = count - k < 3 ? count - k : 3;
            batched.evaluateBatch(&points[k * d], dimension, static_cast<int>(n), &got[k]);
            for (std::size_t p = k; p < k + n; ++p) {
                SCOPED_TRACE("D " + std::to_string(dimension) + ", point " + std::to_string(p));
                EXPECT_EQ(bits(got[p]), bits(expected[p]));
                EXPECT_EQ(bits(inOrder.evaluate(&points[p * d])), bits(expected[p]));
            }
        }
        EXPECT_TRUE(batched.plan().usable);
        EXPECT_EQ(batched.evaluations, static_cast<long long>(count));
        EXPECT_EQ(inOrder.evaluations, static_cast<long long>(count));
    }
}

// cf01's first component is shifted but not rotated: changing matrix 0 changes nothing, while
// every rotated component's matrix matters.
TEST_P(EveryTest, ValueDependsOnExactlyTheMatricesItRotatesBy) {
    const int test = GetParam();
    ScratchDir dir;
    const int dimension = 10;
    writeRandomData(test, dimension, 3);
    Random random(11);
    std::vector<std::vector<double>> points(20, std::vector<double>(dimension));
    for (auto& point : points) {
        for (double& v : point) {
            v = random.uniform(-100.0, 100.0);
        }
    }
    Suite original = suiteFor(test, dimension);
    std::vector<double> before;
    for (const auto& point : points) {
        before.push_back(fitness(original, point));
    }
    const std::vector<double> matrices = original.problem().rotationData();
    const std::string path = "input_data/M_" + std::to_string(test) + "_D10.txt";
    for (int c = 0; c < componentCount(test); ++c) {
        std::vector<double> changed = matrices;
        for (std::size_t e = 0; e < 100; ++e) {
            changed[static_cast<std::size_t>(c) * 100 + e] *= -0.5;
        }
        writeFile(path, numbers(changed, 10));
        Suite other = suiteFor(test, dimension);
        int differing = 0;
        for (std::size_t p = 0; p < points.size(); ++p) {
            differing += bits(fitness(other, points[p])) != bits(before[p]);
        }
        if (test == 9 && c == 0) {
            EXPECT_EQ(differing, 0) << "matrix 0 of cf01";
        } else {
            EXPECT_GT(differing, 0) << "matrix " << c;
        }
    }
}

TEST_P(EveryTest, EvaluationAllocatesNothing) {
    const int test = GetParam();
    ScratchDir dir;
    for (const int dimension : {10, 100}) {
        writeRandomData(test, dimension, 4);
        for (const bool inOrder : {false, true}) {
            Suite suite = suiteFor(test, dimension, inOrder);
            std::vector<double> x(static_cast<std::size_t>(dimension), 1.0);
            const long unloaded = gAllocations;
            fitness(suite, x); // loads, which allocates: the count sees it
            // Shows that the counter really sees the suite's allocations; without this, a counter
            // that never moved would pass the check below.
            ASSERT_GT(gAllocations, unloaded);
            // Read after loading. The loop that follows reuses x and calls testFunc directly, so
            // it allocates nothing of its own.
            const long before = gAllocations;
            double total = 0.0;
            for (int p = 0; p < 20; ++p) {
                // Changes one coordinate for each point. At D = 10 the index wraps, so p = 10 sets
                // coordinate 0 to -30; the lowest value, -57 at p = 19, is still inside the
                // domain.
                x[static_cast<std::size_t>(p % dimension)] = -3.0 * p;
                double f = 0.0;
                suite.testFunc(x.data(), f);
                total += f;
            }
            EXPECT_EQ(gAllocations, before) << "D " << dimension;
            // Uses the sum of the results, and fails if one of them was infinite or NaN.
            EXPECT_TRUE(std::isfinite(total));
        }
    }
}

// Any one allocation of a load that fails ends the evaluation, never in a value: in the suite's
// memory error (status 1) wherever the problem data or what is prepared from it could not be
// had (every allocation of D doubles or more is one of those), else, for a small text such as a
// file's path, as std::bad_alloc (which the programs end in their own memory message and the C
// library in its code). The suite is then not loaded, and the next evaluation loads it whole
// and gives the value of a suite that never failed.
TEST_P(EveryTest, AnyFailedAllocationOfALoadEndsInAMemoryErrorAndTheNextLoadIsWhole) {
    const int test = GetParam();
    ScratchDir dir;
    const int dimension = 100;
    writeRandomData(test, dimension, 6);
    std::vector<double> x(static_cast<std::size_t>(dimension));
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = 75.5 - 1.5 * static_cast<double>(i);
    }
    Suite intact = suiteFor(test, dimension);
    const long before = gAllocations;
    const double expected = fitness(intact, x);
    const long made = gAllocations - before;
    ASSERT_GT(made, 0);
    for (long failing = 1; failing <= made; ++failing) {
        Suite suite = suiteFor(test, dimension);
        gFailing = gAllocations + failing;
        gFailedSize = 0;
        bool fatal = false;
        bool badAlloc = false;
        try {
            fitness(suite, x);
        } catch (const aviary::Fatal& error) {
            fatal = true;
            EXPECT_EQ(error.message, messages::kNoMemory) << "allocation " << failing;
            EXPECT_EQ(error.status, messages::kExitStatus) << "allocation " << failing;
        } catch (const std::bad_alloc&) {
            badAlloc = true;
        }
        gFailing = -1;
        const std::string where = "allocation " + std::to_string(failing) + " of " +
                                  std::to_string(made) + ", " + std::to_string(gFailedSize) +
                                  " bytes";
        EXPECT_TRUE(fatal || badAlloc) << where;
        if (gFailedSize >= sizeof(double) * dimension) {
            EXPECT_TRUE(fatal) << where;
        }
        EXPECT_FALSE(suite.dataLoaded()) << where;
        EXPECT_EQ(bits(fitness(suite, x)), bits(expected)) << where;
    }
}

// Range leaves out its upper end, hence the + 1 to reach the last test.
INSTANTIATE_TEST_SUITE_P(Suite, EveryTest, ::testing::Range(1, kTestCount + 1),
                         [](const auto& p) { return "Test" + std::to_string(p.param); });

} // namespace
