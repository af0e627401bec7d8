// The transform, the matrix product and the thirteen basic functions, checked bit for bit
// against the formulas written out plainly, in the order of operations they are read in.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "benchmark/basic.hpp"
#include "core/instruction_set.hpp"
#include "harness/random.hpp"

namespace {

using namespace aviary::suite;
using aviary::InstructionSet;
using aviary::instructionSet;
using aviary::instructionSetName;
using aviary::instructionSetSupported;
using aviary::kInstructionSets;
using aviary::selectInstructionSet;

// Comparing bit patterns is stricter than ==: it tells -0.0 from +0.0, and it lets a NaN equal a
// NaN of the same bits, which == never does.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Local to these tests and distinct from aviary::harness::Random, which is written out in full
// where it is needed. The fixed seed gives each new object the same sequence, so a failure
// repeats.
struct Random {
    std::mt19937_64 engine{77};
    double uniform(double low, double high) {
        // The top 53 bits times 2^-53 give a value in [0, 1) without rounding. The standard fixes
        // the engine's output but leaves the algorithm of its distributions to the library, so
        // this form keeps the test points the same across libraries.
        return low + (high - low) * (static_cast<double>(engine() >> 11) * 0x1.0p-53);
    }
};

// Owns a work area and an n×n matrix with its column copy.
struct Bench {
    int n;
    // Members are initialised in the order of declaration, and transformed takes its size from
    // scratch, so scratch must stay ahead of it. rows is the matrix row by row; columns is its
    // copy with columnStride(n) elements per column.
    std::vector<double> scratch, transformed, rows, columns;
    std::vector<EllipticWeights> weights;
    explicit Bench(int size, std::vector<double> matrix)
        : n(size), scratch(static_cast<std::size_t>(size)), transformed(scratch.size()),
          rows(std::move(matrix)), columns(static_cast<std::size_t>(size * columnStride(size))) {
        transposeToColumns(rows.data(), n, columns.data());
    }
    // The result points into this Bench, so it is valid only while the Bench lives and its vectors
    // keep their storage. The elliptic weights are made at the first request and then kept, which
    // leaves spans handed out earlier valid.
    Work work(bool withTables = false) {
        if (withTables && weights.empty()) {
            weights.push_back(makeEllipticWeights(n));
        }
        return Work{scratch.data(), transformed.data(),
                    withTables ? std::span<const EllipticWeights>(weights)
                               : std::span<const EllipticWeights>()};
    }
    // Without the column copy the pointer is null, which sends the functions under test through
    // the in-order product instead.
    Rotation rotation(bool byColumns = true) const {
        return Rotation{rows.data(), byColumns ? columns.data() : nullptr};
    }
};

std::vector<double> identity(int n) {
    std::vector<double> m(static_cast<std::size_t>(n * n), 0.0);
    for (int i = 0; i < n; ++i) {
        m[static_cast<std::size_t>(i * n + i)] = 1.0;
    }
    return m;
}

// z is what the transform must leave in the work area for the given pair of flags.
struct TransformCase {
    const char* name;
    bool doShift;
    bool doRotate;
    std::vector<double> z;
};

void PrintTo(const TransformCase& c, std::ostream* os) { *os << c.name; }

class ShiftRotate : public ::testing::TestWithParam<TransformCase> {};

// x = (3, 5), o = (1, 2), scale 2, M = [[1, 2], [3, 4]]: every flag combination, both products.
TEST_P(ShiftRotate, AppliesScaleShiftAndRotationInOrder) {
    // With both flags the shift comes first, (3 − 1, 5 − 2) = (2, 3), then the scale, y = (4, 6),
    // then M·y = (4 + 12, 12 + 24) = (16, 36). Scaling before the shift would give y = (5, 8), and
    // a transposed M would give (22, 32), so each mistake changes the result.
    const TransformCase& c = GetParam();
    Bench bench(2, {1, 2, 3, 4});
    const double x[] = {3, 5};
    const double o[] = {1, 2};
    for (const bool byColumns : {false, true}) {
        Work work = bench.work();
        shiftRotate(work, x, 2, o, bench.rotation(byColumns), 2.0, c.doShift, c.doRotate);
        // The result is read from transformed also where no rotation is asked for. All numbers are
        // small integers, so == is exact here.
        EXPECT_EQ(bench.transformed, c.z) << (byColumns ? "by columns" : "in order");
    }
}

// clang-format off
const TransformCase kTransformCases[] = {
    {"ShiftAndRotate", true, true, {16, 36}}, // y = (4, 6)
    {"ShiftOnly", true, false, {4, 6}},
    {"RotateOnly", false, true, {26, 58}},       // y = (6, 10)
    {"NeitherStillScales", false, false, {6, 10}}, // a hybrid group (3, 5) at scale 2
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Suite, ShiftRotate, ::testing::ValuesIn(kTransformCases),
                         [](const auto& p) { return std::string(p.param.name); });

// An n×n matrix of signed elements over sixteen orders of magnitude.
std::vector<double> randomMatrix(Random& random, int n) {
    std::vector<double> m(static_cast<std::size_t>(n * n));
    for (double& v : m) {
        // The wide spread makes the sum of a row depend on the order of its additions: a product
        // that adds the terms in another order rounds differently and shows in the last bits.
        v = random.uniform(-1.0, 1.0) * std::pow(10.0, random.uniform(-8.0, 8.0));
    }
    return m;
}

// Every size from 1 to 130 covers each way a size splits into blocks of vectors, in every
// build of the product that the processor runs.
TEST(Product, ByColumnsMatchesInOrderBitForBit) {
    // Selecting an instruction set acts on the whole process, so the set in force is kept here and
    // put back at the end for the tests that follow.
    const InstructionSet chosen = instructionSet();
    Random random;
    for (int n = 1; n <= 130; ++n) {
        Bench bench(n, randomMatrix(random, n));
        std::vector<double> y(static_cast<std::size_t>(n));
        std::vector<double> inOrder(y.size());
        std::vector<double> byColumns(y.size() + 1, 123.0); // one past the end stays untouched
        for (int trial = 0; trial < 4; ++trial) {
            for (double& v : y) {
                v = random.uniform(-100.0, 100.0);
            }
            // The plain product is the reference. It is computed once per point, and each build is
            // then held against the same values.
            rotateInOrder(y.data(), inOrder.data(), n, bench.rows.data());
            for (const InstructionSet variant : kInstructionSets) {
                // A build the processor cannot run is refused with false, and the test passes over
                // it.
                if (!selectInstructionSet(variant)) {
                    continue;
                }
                // Refilled for each build, so that an element one build fails to write cannot pass
                // with the right value left there by the build before.
                std::fill(byColumns.begin(), byColumns.end(), 123.0);
                rotateByColumns(y.data(), byColumns.data(), n, bench.columns.data());
                for (std::size_t i = 0; i < y.size(); ++i) {
                    ASSERT_EQ(bits(byColumns[i]), bits(inOrder[i]))
                        << instructionSetName(variant) << ", n " << n << ", row " << i;
                }
                ASSERT_EQ(byColumns[y.size()], 123.0) << instructionSetName(variant) << ", n " << n;
            }
        }
    }
    selectInstructionSet(chosen);
}

// Several points at once: each point's rows exactly as in order, for every size, for counts
// that fill whole groups of points and leave every remainder, in every build.
TEST(Product, ManyByColumnsMatchesInOrderBitForBit) {
    const InstructionSet chosen = instructionSet();
    Random random;
    for (int n = 1; n <= 130; ++n) {
        Bench bench(n, randomMatrix(random, n));
        // Counts run from 1 to 9 as n grows: n = 8 gives 9 points and n = 9 gives 1. Over 130
        // sizes each count meets at least fourteen different sizes.
        const int count = 1 + n % 9;
        const auto size = static_cast<std::size_t>(n);
        std::vector<double> Y(size * static_cast<std::size_t>(count));
        for (double& v : Y) {
            v = random.uniform(-100.0, 100.0);
        }
        std::vector<double> inOrder(Y.size());
        for (std::size_t k = 0; k < static_cast<std::size_t>(count); ++k) {
            // The points lie one behind the other without gaps, point k starting at element k · n,
            // in both the input and the output.
            rotateInOrder(&Y[k * size], &inOrder[k * size], n, bench.rows.data());
        }
        // The extra last element is a guard: it is filled with 123 like the rest and must still
        // hold that after the product.
        std::vector<double> Z(Y.size() + 1);
        for (const InstructionSet variant : kInstructionSets) {
            if (!selectInstructionSet(variant)) {
                continue;
            }
            std::fill(Z.begin(), Z.end(), 123.0);
            rotateManyByColumns(Y.data(), Z.data(), count, n, bench.columns.data());
            for (std::size_t i = 0; i < Y.size(); ++i) {
                ASSERT_EQ(bits(Z[i]), bits(inOrder[i]))
                    << instructionSetName(variant) << ", n " << n << ", point " << i / size
                    << ", row " << i % size;
            }
            ASSERT_EQ(Z[Y.size()], 123.0) << instructionSetName(variant) << ", n " << n;
        }
    }
    selectInstructionSet(chosen);
}

// Points with values beyond the ordinary: NaN, infinities (whose products with a zero element
// are NaN), signed zeros, subnormals and the largest magnitudes, for sizes at and around each
// vector width and block of the builds, one point and many at once, in every build. Every
// number is the in-order bits. A NaN is too while all NaNs are the one that invalid operations
// give, as in the swarms' points (their options and data hold no NaN): a sum of two then keeps
// that one whichever it keeps. Which of two different NaNs a sum keeps is the order in which
// the compiler hands an add its operands, which no form fixes (builds with other flags differ
// there), so with a NaN of the other sign among them only NaN is asked for.
TEST(Product, SpecialValuesGiveTheInOrderValuesInEveryBuild) {
    const double inf = std::numeric_limits<double>::infinity();
    // volatile keeps the compiler from working out inf − inf itself. A NaN folded at compile time
    // may have another sign bit than the one the processor produces, and the comparison below is
    // by bits.
    volatile double infinity = inf;             // made at run time, as the swarms make it
    const double invalid = infinity - infinity; // the NaN of an invalid operation
    // Negation flips only the sign bit, which gives a second NaN with different bits.
    const double otherNan = -invalid;
    const InstructionSet chosen = instructionSet();
    Random random;
    for (const bool mixedNans : {false, true}) {
        // The list has twelve entries in both rounds; without mixed NaNs the second entry just
        // repeats the first, so the indexes drawn below keep their meaning.
        const std::vector<double> specials{invalid,  mixedNans ? otherNan : invalid,
                                           inf,      -inf,
                                           0.0,      -0.0,
                                           5e-324,   -5e-324,
                                           1e308,    -1e308,
                                           2.2e-308, 1.0};
        // The looser rule applies only where the in-order value is a NaN in the mixed round. An
        // ordinary number, an infinity or a signed zero must match in its bits in both rounds.
        const auto same = [mixedNans](double a, double b) {
            return mixedNans && std::isnan(b) ? std::isnan(a) : bits(a) == bits(b);
        };
        for (const int n : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100}) {
            std::vector<double> matrix = randomMatrix(random, n);
            // Each fifth element becomes a zero, with alternating sign: +0.0 at 0, 10, 20 and -0.0
            // at 5, 15, 25. An infinite coordinate that meets one of them gives a NaN in that row.
            for (std::size_t e = 0; e < matrix.size(); e += 5) {
                matrix[e] = e % 2 == 0 ? 0.0 : -0.0; // zeros against the infinities
            }
            Bench bench(n, matrix);
            const auto size = static_cast<std::size_t>(n);
            const int count = 11;
            std::vector<double> Y(size * count);
            for (double& v : Y) {
                // The pick runs from 0 to 23 and the list has 12 entries, so about half of the
                // coordinates are special and the rest are ordinary numbers.
                const auto pick = static_cast<std::size_t>(random.uniform(0.0, 24.0));
                v = pick < specials.size() ? specials[pick] : random.uniform(-100.0, 100.0);
            }
            std::vector<double> inOrder(Y.size());
            for (std::size_t k = 0; k < static_cast<std::size_t>(count); ++k) {
                rotateInOrder(&Y[k * size], &inOrder[k * size], n, bench.rows.data());
            }
            for (const InstructionSet variant : kInstructionSets) {
                if (!selectInstructionSet(variant)) {
                    continue;
                }
                // Each build gets new result vectors, so nothing carries over from the build
                // before.
                std::vector<double> one(Y.size());
                for (std::size_t k = 0; k < static_cast<std::size_t>(count); ++k) {
                    rotateByColumns(&Y[k * size], &one[k * size], n, bench.columns.data());
                }
                std::vector<double> many(Y.size());
                rotateManyByColumns(Y.data(), many.data(), count, n, bench.columns.data());
                for (std::size_t i = 0; i < Y.size(); ++i) {
                    const std::string where =
                        std::string(instructionSetName(variant)) + ", n " + std::to_string(n) +
                        ", point " + std::to_string(i / size) + ", row " +
                        std::to_string(i % size) + (mixedNans ? ", NaNs of both signs" : "");
                    EXPECT_TRUE(same(one[i], inOrder[i])) << where << ": " << one[i];
                    EXPECT_TRUE(same(many[i], inOrder[i])) << where << ", many: " << many[i];
                }
            }
        }
    }
    selectInstructionSet(chosen);
}

// The widest build the processor runs is the one chosen; a build it cannot run is refused and
// leaves the choice as it was.
TEST(Product, RunsTheWidestSupportedBuild) {
    // The loop keeps the last supported entry, which is the widest only as long as
    // kInstructionSets is listed from narrow to wide.
    InstructionSet widest = InstructionSet::Sse2;
    for (const InstructionSet variant : kInstructionSets) {
        if (instructionSetSupported(variant)) {
            widest = variant;
        }
    }
    // Sse2 is the starting point for each refusal tested below, so the test cannot go on without
    // it.
    ASSERT_TRUE(instructionSetSupported(InstructionSet::Sse2));
    // When the variable is set for the whole test process, it may have chosen a narrower build,
    // and the default choice cannot be observed.
    if (std::getenv("AVIARY_PRODUCT") == nullptr) {
        EXPECT_EQ(instructionSetName(instructionSet()), instructionSetName(widest));
    }
    const InstructionSet chosen = instructionSet();
    for (const InstructionSet variant : kInstructionSets) {
        const bool supported = instructionSetSupported(variant);
        // Going back to Sse2 before each attempt gives a refused selection a known state to leave
        // untouched.
        ASSERT_TRUE(selectInstructionSet(InstructionSet::Sse2));
        EXPECT_EQ(selectInstructionSet(variant), supported) << instructionSetName(variant);
        EXPECT_EQ(instructionSetName(instructionSet()),
                  instructionSetName(supported ? variant : InstructionSet::Sse2));
    }
    selectInstructionSet(chosen);
}

// AVIARY_PRODUCT names the build that a process runs where the processor has it; an unknown
// name, another spelling or an empty one leaves the widest. The choice is made at the first
// use, whichever that is: a random draw (the programs' first), a product of one point or of
// many, and holds for the process: the environment is not read again. Each case runs in a
// process of its own (re-executed, so that nothing has chosen yet), which exits with the index
// of the build it runs.
TEST(ProductChoiceDeathTest, TheEnvironmentNamesTheBuildAtTheFirstUse) {
    // The threadsafe style starts the test program anew for each child; the fast style would only
    // fork and pass on a choice made by an earlier test. The child runs this test again from its
    // top up to its own statement, so nothing before that statement may make the choice, the
    // support queries included.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    InstructionSet widest = InstructionSet::Sse2;
    for (const InstructionSet variant : kInstructionSets) {
        if (instructionSetSupported(variant)) {
            widest = variant;
        }
    }
    // What a correctly spelled name leads to: the named build where the processor has it,
    // otherwise the widest one.
    const auto supportedOr = [&](InstructionSet variant) {
        return instructionSetSupported(variant) ? variant : widest;
    };
    const struct {
        const char* wanted;
        InstructionSet runs;
    } cases[] = {
        {"sse2", InstructionSet::Sse2},
        {"avx2", supportedOr(InstructionSet::Avx2)},
        {"avx512", supportedOr(InstructionSet::Avx512)},
        {"SSE2", widest},
        {"sse2 ", widest},
        {"", widest},
        {"neon", widest},
    };
    enum class FirstUse { Draw, Product, ManyProduct };
    for (const auto& c : cases) {
        // Each child sets the variable, makes its first use, and then sets the variable to
        // something else: "sse2", or an empty value where Sse2 is expected. The product and the
        // whole block of draws after that would show a second reading of the environment, because
        // the exit code is the build in force at the very end.
        for (const FirstUse first : {FirstUse::Draw, FirstUse::Product, FirstUse::ManyProduct}) {
            EXPECT_EXIT(
                {
                    setenv("AVIARY_PRODUCT", c.wanted, 1);
                    Bench bench(9, identity(9));
                    std::vector<double> y(18, 1.0);
                    std::vector<double> z(18);
                    aviary::harness::Random random;
                    switch (first) {
                    case FirstUse::Draw: random.draw(); break;
                    case FirstUse::Product:
                        rotateByColumns(y.data(), z.data(), 9, bench.columns.data());
                        break;
                    case FirstUse::ManyProduct:
                        rotateManyByColumns(y.data(), z.data(), 2, 9, bench.columns.data());
                        break;
                    }
                    setenv("AVIARY_PRODUCT", c.runs == InstructionSet::Sse2 ? "" : "sse2", 1);
                    rotateByColumns(y.data(), z.data(), 9, bench.columns.data());
                    random.discard(aviary::harness::Random::kWords);
                    std::exit(static_cast<int>(instructionSet()));
                },
                ::testing::ExitedWithCode(static_cast<int>(c.runs)), "")
                << "AVIARY_PRODUCT \"" << c.wanted << "\", first use " << static_cast<int>(first);
        }
    }
}

// Each sum starts at +0.0, so a zero point gives +0.0 even where every term is −0.0.
TEST(Product, ZeroPointGivesPositiveZero) {
    for (const int n : {1, 3, 10, 37}) {
        // With all elements -1 and all coordinates 0, each term is -1 · 0 = -0.0. Starting from
        // +0.0 the sum stays +0.0; a sum that started from its first term would end as -0.0.
        Bench bench(n, std::vector<double>(static_cast<std::size_t>(n * n), -1.0));
        const std::vector<double> y(static_cast<std::size_t>(n), 0.0);
        // Starting at 1.0 makes an element that the product does not write fail the check.
        std::vector<double> z(y.size(), 1.0);
        rotateByColumns(y.data(), z.data(), n, bench.columns.data());
        for (const double v : z) {
            EXPECT_EQ(bits(v), bits(0.0)) << "n " << n;
        }
        rotateInOrder(y.data(), z.data(), n, bench.rows.data());
        for (const double v : z) {
            EXPECT_EQ(bits(v), bits(0.0)) << "n " << n;
        }
    }
}

// ---- The formulas, written out plainly from z ----

using Formula = std::function<double(std::vector<double>)>;
constexpr double kPi2 = 6.283185307179586;

double sq(double v) { return v * v; }

// The weights rise from 10^0 for the first coordinate to 10^6 for the last. The weight is
// multiplied by z and the product by z again; squaring z first rounds differently. For n = 1 the
// exponent is 0/0, a NaN, so this formula needs two coordinates or more.
double elliptic(std::vector<double> z) {
    const double n = static_cast<double>(z.size());
    double f = 0.0;
    for (std::size_t i = 0; i < z.size(); ++i) {
        f += (std::pow(10.0, (6.0 * static_cast<double>(i)) / (n - 1)) * z[i]) * z[i];
    }
    return f;
}

// The tail is summed by itself from zero and the square of the first coordinate is added last.
// With one coordinate the tail is empty and the value is that square.
double bentCigar(std::vector<double> z) {
    double s = 0.0;
    for (std::size_t i = 1; i < z.size(); ++i) {
        s += (z[i] * 1e6) * z[i];
    }
    return z[0] * z[0] + s;
}

double ackley(std::vector<double> z) {
    const double n = static_cast<double>(z.size());
    double s1 = 0.0;
    double s2 = 0.0;
    for (const double v : z) {
        s1 += v * v;
    }
    for (const double v : z) {
        s2 += std::cos(kPi2 * v);
    }
    // The order of these four terms decides the last bits: e less the first exponential, then the
    // second one, and 20 only at the end.
    return ((2.718281828459045 - 20.0 * std::exp(-0.2 * std::sqrt(s1 / n))) - std::exp(s2 / n)) +
           20.0;
}

double rastrigin(std::vector<double> z) {
    double f = 0.0;
    for (const double v : z) {
        // The 10 is added within each coordinate's term, so at z = 0 a term is (0 − 10) + 10,
        // exactly 0, and so is the sum.
        f += (v * v - 10.0 * std::cos(kPi2 * v)) + 10.0;
    }
    return f;
}

// Works on the caller's running total through f, so the two parts of a term are rounded into that
// total one after the other. The return value is the same total. Exactly 500 and -500 belong to
// the last branch, and so does a NaN, since it fails both comparisons.
double schwefelTerm(double u, double n, double& f) {
    if (u > 500.0) {
        // For u = 600, m is 100, so f loses 400 · sin(√400) and then gains ((600 − 500) / 100)² /
        // n = 1/n. At u = -600 the factor is 100 − 500 = -400, the sine is the same and the gain
        // is again 1/n.
        const double m = std::fmod(u, 500.0);
        f = f - (500.0 - m) * std::sin(std::pow(500.0 - m, 0.5));
        f = f + sq((u - 500.0) / 100.0) / n;
    } else if (u < -500.0) {
        const double m = std::fmod(std::fabs(u), 500.0);
        f = f - (m - 500.0) * std::sin(std::pow(500.0 - m, 0.5));
        f = f + sq((u + 500.0) / 100.0) / n;
    } else {
        f = f - u * std::sin(std::pow(std::fabs(u), 0.5));
    }
    return f;
}

double schwefel(std::vector<double> z) {
    const double n = static_cast<double>(z.size());
    double f = 0.0;
    for (const double v : z) {
        schwefelTerm(v + 420.9687462275036, n, f);
    }
    // The constant for all n coordinates is added once, after the sum. At z = 0 it cancels the sum
    // only up to rounding, so the value there is close to 0 but need not be 0.
    return 418.9828872724338 * n + f;
}

// Sums 21 cosines with amplitude 0.5^j and frequency 3^j. Both powers are exact although they are
// built by repeated multiplication: 3^20 = 3486784401 is far below 2^53. So rounding comes only
// from the cosine's argument, the cosine and the sum.
double weierstrassTerm(double v) {
    double s = 0.0;
    double a = 1.0;
    double b = 1.0;
    for (int j = 0; j <= 20; ++j) {
        s += a * std::cos((b * kPi2) * v);
        a *= 0.5;
        b *= 3.0;
    }
    return s;
}

double weierstrass(std::vector<double> z) {
    double f = 0.0;
    for (const double v : z) {
        f += weierstrassTerm(v + 0.5);
    }
    // The value at the optimum is taken off once, as n times one term, after all coordinates have
    // been added up.
    return f - static_cast<double>(z.size()) * weierstrassTerm(0.5);
}

double griewank(std::vector<double> z) {
    double s = 0.0;
    double p = 1.0;
    for (std::size_t i = 0; i < z.size(); ++i) {
        s += z[i] * z[i];
        // The divisor is the root of the one-based index, so the first coordinate is divided by 1.
        // The product starts at 1 and multiplies from the first coordinate on.
        p = p * std::cos(z[i] / std::sqrt(static_cast<double>(i + 1)));
    }
    // 1 is added to the scaled sum before the product is taken off; at z = 0 this is (0 + 1) − 1,
    // exactly 0.
    return (s / 4000.0 + 1.0) - p;
}

// The product shared by the formula and its misreading, so that the two differ only in the
// constant c. For z = (0.25) the sum s is 0.5/2 = 0.25 from j = 1 and nothing from later j, so the
// product is 1.25^10, about 9.31, and the function's value is about 83.1.
double katsuuraProduct(const std::vector<double>& z) {
    const double t = std::pow(static_cast<double>(z.size()), 1.2);
    double p = 1.0;
    for (std::size_t i = 0; i < z.size(); ++i) {
        double s = 0.0;
        double two = 1.0;
        for (int j = 1; j <= 32; ++j) {
            two = two * 2.0;
            // The distance of 2^j · z to the nearest integer, scaled back by 2^j. The powers of
            // two are exact, so neither the scaling up nor the division adds an error in this
            // range.
            s += std::fabs(two * z[i] - std::floor(two * z[i] + 0.5)) / two;
        }
        p = std::pow(1.0 + static_cast<double>(i + 1) * s, 10.0 / t) * p;
    }
    return p;
}

double katsuura(std::vector<double> z) {
    const double n = static_cast<double>(z.size());
    // Two divisions, each rounded. Dividing by n · n would round once and can give another c.
    const double c = 10.0 / n / n;
    return katsuuraProduct(z) * c - c;
}

// Lowers each coordinate by 1 in the caller's vector and gives the sum of squares and the sum of
// the lowered values. At z = 0 that makes r2 = n and s = -n.
void lower(std::vector<double>& z, double& r2, double& s) {
    r2 = 0.0;
    s = 0.0;
    for (double& v : z) {
        v = v - 1.0;
    }
    for (const double v : z) {
        r2 += v * v;
    }
    for (const double v : z) {
        s += v;
    }
}

double happyCat(std::vector<double> z) {
    double r2 = 0.0;
    double s = 0.0;
    lower(z, r2, s);
    const double n = static_cast<double>(z.size());
    // At z = 0 the power is of |n − n| = 0 and the quotient is (0.5n − n)/n = -0.5, which the
    // final 0.5 cancels exactly.
    return (std::pow(std::fabs(r2 - n), 0.25) + (0.5 * r2 + s) / n) + 0.5;
}

double hgBat(std::vector<double> z) {
    double r2 = 0.0;
    double s = 0.0;
    lower(z, r2, s);
    const double n = static_cast<double>(z.size());
    // As in happyCat the quotient is -0.5 at z = 0, and the power vanishes there because r2² and
    // s² are both n².
    return (std::pow(std::fabs(r2 * r2 - s * s), 0.5) + (0.5 * r2 + s) / n) + 0.5;
}

double rosenbrockT(double a, double b) { return 100.0 * sq(a * a - b) + sq(a - 1.0); }

// Raises each coordinate by 1 exactly once and just before its first use: the first one ahead of
// the loop, the others as the right-hand partner of a pair. The closing term pairs the last
// coordinate with the first, which is already raised, so it must not be raised again. For n = 1
// only that closing term remains.
double griewankRosenbrock(std::vector<double> z) {
    const std::size_t n = z.size();
    double f = 0.0;
    z[0] = z[0] + 1.0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        z[i + 1] = z[i + 1] + 1.0;
        const double t = rosenbrockT(z[i], z[i + 1]);
        // Each part goes into the running total in turn, first the quotient, then the cosine, then
        // 1. Adding up the term first and then adding it to f rounds differently.
        f = ((f + (t * t) / 4000.0) - std::cos(t)) + 1.0;
    }
    const double t = rosenbrockT(z[n - 1], z[0]);
    return ((f + (t * t) / 4000.0) - std::cos(t)) + 1.0;
}

double scafferG(double a, double b) {
    const double q = a * a + b * b;
    // At a = b = 0 this is (0 − 0.5) / 1 + 0.5, exactly 0.
    return (sq(std::sin(std::sqrt(q))) - 0.5) / sq(1.0 + 0.001 * q) + 0.5;
}

double scaffer(std::vector<double> z) {
    const std::size_t n = z.size();
    double f = 0.0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        f += scafferG(z[i], z[i + 1]);
    }
    return f + scafferG(z[n - 1], z[0]);
}

// Raises the coordinates as griewankRosenbrock does but has no closing pair, so a single
// coordinate gives 0 whatever its value.
double rosenbrock(std::vector<double> z) {
    double f = 0.0;
    z[0] = z[0] + 1.0;
    for (std::size_t i = 0; i + 1 < z.size(); ++i) {
        z[i + 1] = z[i + 1] + 1.0;
        // The two parts of a term are added to the total one at a time, and the square is formed
        // before it is multiplied by 100.
        f = (f + 100.0 * sq(z[i] * z[i] - z[i + 1])) + sq(z[i] - 1.0);
    }
    return f;
}

// ---- Readings that the formulas could be mistaken for; each must differ somewhere ----

double ellipticSquareFirst(std::vector<double> z) {
    const double n = static_cast<double>(z.size());
    double f = 0.0;
    for (std::size_t i = 0; i < z.size(); ++i) {
        f += std::pow(10.0, (6.0 * static_cast<double>(i)) / (n - 1)) * (z[i] * z[i]);
    }
    return f;
}

double bentCigarRunning(std::vector<double> z) {
    // Starting from the first square gives the same bits as the formula for one or two
    // coordinates; from three on the additions are grouped differently.
    double f = z[0] * z[0];
    for (std::size_t i = 1; i < z.size(); ++i) {
        f += (z[i] * 1e6) * z[i];
    }
    return f;
}

double ackleyTextbook(std::vector<double> z) {
    const double n = static_cast<double>(z.size());
    double s1 = 0.0;
    double s2 = 0.0;
    for (const double v : z) {
        s1 += v * v;
        s2 += std::cos(kPi2 * v);
    }
    return 20.0 - 20.0 * std::exp(-0.2 * std::sqrt(s1 / n)) + 2.718281828459045 - std::exp(s2 / n);
}

double rastriginTenNApart(std::vector<double> z) {
    double f = 0.0;
    for (const double v : z) {
        f += v * v - 10.0 * std::cos(kPi2 * v);
    }
    return 10.0 * static_cast<double>(z.size()) + f;
}

double schwefelSummedApart(std::vector<double> z) {
    const double n = static_cast<double>(z.size());
    double f = 0.0;
    for (const double v : z) {
        // Each term starts from zero and joins the total afterwards, so for a single coordinate
        // this cannot differ from the formula.
        double term = 0.0;
        schwefelTerm(v + 420.9687462275036, n, term);
        f += term;
    }
    return 418.9828872724338 * n + f;
}

double weierstrassPerTerm(std::vector<double> z) {
    double f = 0.0;
    for (const double v : z) {
        f += weierstrassTerm(v + 0.5) - weierstrassTerm(0.5);
    }
    return f;
}

double griewankMinusFirst(std::vector<double> z) {
    double s = 0.0;
    double p = 1.0;
    for (std::size_t i = 0; i < z.size(); ++i) {
        s += z[i] * z[i];
        p = p * std::cos(z[i] / std::sqrt(static_cast<double>(i + 1)));
    }
    return (s / 4000.0 - p) + 1.0;
}

double katsuuraSquareFirst(std::vector<double> z) {
    const double n = static_cast<double>(z.size());
    // With the sizes in use only 3 and 30 can tell this from two divisions: for 1, 2 and 10 both
    // ways give the same 10, 2.5 and 0.1.
    const double c = 10.0 / (n * n);
    return katsuuraProduct(z) * c - c;
}

double happyCatHalfFirst(std::vector<double> z) {
    double r2 = 0.0;
    double s = 0.0;
    lower(z, r2, s);
    const double n = static_cast<double>(z.size());
    return std::pow(std::fabs(r2 - n), 0.25) + ((0.5 * r2 + s) / n + 0.5);
}

double hgBatFactored(std::vector<double> z) {
    double r2 = 0.0;
    double s = 0.0;
    lower(z, r2, s);
    const double n = static_cast<double>(z.size());
    // Equal to r2² − s² in exact arithmetic; the factored form rounds the difference and the sum
    // instead of the two squares.
    return (std::pow(std::fabs((r2 - s) * (r2 + s)), 0.5) + (0.5 * r2 + s) / n) + 0.5;
}

double griewankRosenbrockGrouped(std::vector<double> z) {
    const std::size_t n = z.size();
    double f = 0.0;
    z[0] = z[0] + 1.0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        z[i + 1] = z[i + 1] + 1.0;
        const double t = rosenbrockT(z[i], z[i + 1]);
        f = f + ((t * t) / 4000.0 - std::cos(t) + 1.0);
    }
    const double t = rosenbrockT(z[n - 1], z[0]);
    return f + ((t * t) / 4000.0 - std::cos(t) + 1.0);
}

double scafferExpanded(std::vector<double> z) {
    auto g = [](double a, double b) {
        const double q = a * a + b * b;
        // Multiplied out, (1 + 0.001q)² is 1 + 0.002q + 0.000001q², the same value with other
        // roundings.
        return (sq(std::sin(std::sqrt(q))) - 0.5) / (1.0 + 0.002 * q + 1e-6 * q * q) + 0.5;
    };
    const std::size_t n = z.size();
    double f = 0.0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        f += g(z[i], z[i + 1]);
    }
    return f + g(z[n - 1], z[0]);
}

double rosenbrockGrouped(std::vector<double> z) {
    double f = 0.0;
    z[0] = z[0] + 1.0;
    for (std::size_t i = 0; i + 1 < z.size(); ++i) {
        z[i + 1] = z[i + 1] + 1.0;
        f = f + (100.0 * sq(z[i] * z[i] - z[i + 1]) + sq(z[i] - 1.0));
    }
    return f;
}

double rosenbrockScaleFirst(std::vector<double> z) {
    double f = 0.0;
    z[0] = z[0] + 1.0;
    for (std::size_t i = 0; i + 1 < z.size(); ++i) {
        z[i + 1] = z[i + 1] + 1.0;
        const double q = z[i] * z[i] - z[i + 1];
        f = (f + (100.0 * q) * q) + sq(z[i] - 1.0);
    }
    return f;
}

// The function under test on x, shifted by zero and rotated by the identity, so that its z is
// exactly x·scale; it goes through the transform and the column product like a real call.
using Under = std::function<void(Work&, const double*, double&, int, const double*, Rotation)>;

// Brings functions that take shift and rotate flags to the common signature, with both flags on.
// The function is a template argument, so the lambda captures nothing.
template <auto F> Under withFlags() {
    return [](Work& w, const double* x, double& f, int n, const double* o, Rotation m) {
        F(w, x, f, n, o, m, true, true);
    };
}
// The same for functions whose parameters end with the rotation and include no flags.
template <auto F> Under alwaysShifted() {
    return [](Work& w, const double* x, double& f, int n, const double* o, Rotation m) {
        F(w, x, f, n, o, m);
    };
}

// Ties a function under test to its plain formula. sizes are the dimensions tried with random
// points.
struct FormulaCase {
    const char* name;
    Under function;
    // The factor the function itself applies to x. The test multiplies by it too, because the
    // formula starts from z.
    double scale;
    Formula formula;
    // Near variants of the formula with a label for the failure message; each must give other bits
    // at some random point.
    std::vector<std::pair<const char*, Formula>> misreadings;
    std::vector<int> sizes;
    std::vector<std::vector<double>> points = {}; // fixed points besides the random ones
};

void PrintTo(const FormulaCase& c, std::ostream* os) { *os << c.name; }

class BasicFunction : public ::testing::TestWithParam<FormulaCase> {};

// Each random point is evaluated four ways, with and without the weight table and with either
// product, and all must give the formula's bits. The formulas take z by value, so their changes to
// it do not reach the misreadings evaluated after them.
TEST_P(BasicFunction, MatchesItsFormulaBitForBit) {
    const FormulaCase& c = GetParam();
    Random random;
    std::vector<int> misreadingDiffers(c.misreadings.size(), 0);
    for (const int n : c.sizes) {
        // The identity keeps z exactly x · scale: each row adds one coordinate to zeros, which
        // rounds nothing.
        Bench bench(n, identity(n));
        const std::vector<double> o(static_cast<std::size_t>(n), 0.0);
        std::vector<double> x(o.size());
        for (int trial = 0; trial < 300; ++trial) {
            for (double& v : x) {
                v = random.uniform(-100.0, 100.0);
            }
            std::vector<double> z(x.size());
            for (std::size_t i = 0; i < x.size(); ++i) {
                z[i] = x[i] * c.scale;
            }
            const double expected = c.formula(z);
            for (const bool tables : {false, true}) {
                for (const bool byColumns : {false, true}) {
                    Work work = bench.work(tables);
                    double f = 0.0;
                    c.function(work, x.data(), f, n, o.data(), bench.rotation(byColumns));
                    ASSERT_EQ(bits(f), bits(expected))
                        << "n " << n << ", trial " << trial << ": " << f << " vs " << expected;
                }
            }
            for (std::size_t m = 0; m < c.misreadings.size(); ++m) {
                // The comparison counts as 0 or 1, so this is the number of points at which the
                // misreading gives different bits.
                misreadingDiffers[m] += bits(c.misreadings[m].second(z)) != bits(expected);
            }
        }
    }
    for (const std::vector<double>& x : c.points) {
        // Only the Schwefel case has scale 10, and its first fixed point has three coordinates.
        // The check makes sure that the search for that point really reached 500.
        if (c.scale == 10.0 && x.size() == 3) { // u = 500 must be hit exactly
            EXPECT_EQ(x[0] * 10.0 + 420.9687462275036, 500.0);
        }
        const int n = static_cast<int>(x.size());
        Bench bench(n, identity(n));
        const std::vector<double> o(x.size(), 0.0);
        std::vector<double> z(x.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            z[i] = x[i] * c.scale;
        }
        Work work = bench.work(true);
        double f = 0.0;
        c.function(work, x.data(), f, n, o.data(), bench.rotation());
        EXPECT_EQ(bits(f), bits(c.formula(z))) << "fixed point " << x[0] << ", ...";
    }
    for (std::size_t m = 0; m < c.misreadings.size(); ++m) {
        // If a misreading agreed with the formula at all points, matching the formula would not
        // prove that the function uses this order of operations.
        EXPECT_GT(misreadingDiffers[m], 0)
            << "no point tells the formula from " << c.misreadings[m].first;
    }
}

// Size 1 takes the loops over neighbouring pairs through zero passes.
const std::vector<int> kSizes = {1, 2, 3, 10, 30};

// Schwefel's edges: u = z + 420.9687462275036 exactly 500 (the third case) and as near −500 as
// z = 10·x gets, and z so large that the remainder is the library's (beyond 2^52).
std::vector<std::vector<double>> schwefelEdges() {
    auto hitting = [](double u) {
        double x = (u - 420.9687462275036) / 10.0;
        // Starts from the solved value and moves x by one representable step at a time towards the
        // target, up or down, for at most 64 steps. If no x gives u exactly, the last one tried is
        // returned, which is still very near.
        for (int step = 0; step < 64 && x * 10.0 + 420.9687462275036 != u; ++step) {
            x = std::nextafter(x, x * 10.0 + 420.9687462275036 < u ? INFINITY : -INFINITY);
        }
        return x;
    };
    // The second point lies on both sides of 2^52, about 4.504e15: 5e14 · 10 = 5e15 is above it
    // and 4.4e14 · 10 = 4.4e15 is below.
    return {{hitting(500.0), hitting(-500.0), 0.0},
            {1e20, -1e20, 5e14, -5e14, 4.4e14, 123.0},
            {1e300, -7.0}};
}
// For the elliptic function, whose exponents divide by n − 1.
const std::vector<int> kSizesFromTwo = {2, 3, 4, 10, 30};

// clang-format off
const FormulaCase kFormulaCases[] = {
    {"Elliptic", withFlags<ellipticFunc>(), 1.0, elliptic,
     {{"w·(z·z)", ellipticSquareFirst}}, kSizesFromTwo},
    {"BentCigar", withFlags<bentCigarFunc>(), 1.0, bentCigar,
     {{"a running sum from z0²", bentCigarRunning}}, kSizes},
    {"Ackley", alwaysShifted<ackleyFunc>(), 1.0, ackley,
     {{"20 − 20·exp(…) + e − exp(…)", ackleyTextbook}}, kSizes},
    {"Rastrigin", withFlags<rastriginFunc>(), 0.0512, rastrigin,
     {{"10·n added apart", rastriginTenNApart}}, kSizes},
    {"Schwefel", withFlags<schwefelFunc>(), 10.0, schwefel,
     {{"terms summed apart", schwefelSummedApart}}, kSizes, schwefelEdges()},
    {"Weierstrass", withFlags<weierstrassFunc>(), 0.005, weierstrass,
     {{"R subtracted per coordinate", weierstrassPerTerm}}, kSizes},
    {"Griewank", withFlags<griewankFunc>(), 6.0, griewank,
     {{"s/4000 − p + 1", griewankMinusFirst}}, kSizes},
    {"Katsuura", alwaysShifted<katsuuraFunc>(), 0.05, katsuura,
     {{"10/(n·n)", katsuuraSquareFirst}}, kSizes},
    {"HappyCat", alwaysShifted<happyCatFunc>(), 0.05, happyCat,
     {{"the two last terms added first", happyCatHalfFirst}}, kSizes},
    {"HgBat", withFlags<hgBatFunc>(), 0.05, hgBat,
     {{"(r2 − s)·(r2 + s)", hgBatFactored}}, kSizes},
    {"GriewankRosenbrock", alwaysShifted<griewankRosenbrockFunc>(), 0.05, griewankRosenbrock,
     {{"f + (t²/4000 − cos t + 1)", griewankRosenbrockGrouped}}, kSizes},
    // n = 1 is the first group of hf03 at D = 10: g(z0, z0).
    {"ScafferF6", withFlags<scafferF6Func>(), 1.0, scaffer,
     {{"the squared denominator expanded", scafferExpanded}}, kSizes},
    {"Rosenbrock", withFlags<rosenbrockFunc>(), 0.02048, rosenbrock,
     {{"f + (100·q² + r²)", rosenbrockGrouped}, {"(100·q)·q", rosenbrockScaleFirst}}, kSizes},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Suite, BasicFunction, ::testing::ValuesIn(kFormulaCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The value is 0 at the shift vector for the functions whose formula is exactly 0 there.
TEST(BasicFunction, ZeroAtTheShiftVector) {
    Random random;
    const int n = 10;
    // Any finite matrix will do here: at the shift vector the shifted point is zero, and the
    // product of the matrix with it is zero as well.
    std::vector<double> m(static_cast<std::size_t>(n * n));
    for (double& v : m) {
        v = random.uniform(-1.0, 1.0);
    }
    Bench bench(n, m);
    std::vector<double> o(static_cast<std::size_t>(n));
    for (double& v : o) {
        v = random.uniform(-80.0, 80.0);
    }
    const std::vector<Under> exact = {
        withFlags<ellipticFunc>(),     withFlags<bentCigarFunc>(),
        withFlags<rastriginFunc>(),    withFlags<griewankFunc>(),
        withFlags<hgBatFunc>(),        withFlags<rosenbrockFunc>(),
        withFlags<scafferF6Func>(),    alwaysShifted<happyCatFunc>(),
        alwaysShifted<katsuuraFunc>(), alwaysShifted<griewankRosenbrockFunc>()};
    for (std::size_t k = 0; k < exact.size(); ++k) {
        Work work = bench.work(true);
        // A start value other than 0 makes a function that does not write its result fail.
        double f = 1.0;
        exact[k](work, o.data(), f, n, o.data(), bench.rotation());
        EXPECT_EQ(f, 0.0) << "function " << k;
    }
    // In these three, constants cancel against computed values that are rounded on their own, so
    // the result is 0 only up to a small error.
    for (const Under& roughly :
         {alwaysShifted<ackleyFunc>(), withFlags<schwefelFunc>(), withFlags<weierstrassFunc>()}) {
        Work work = bench.work(true);
        double f = 1.0;
        roughly(work, o.data(), f, n, o.data(), bench.rotation());
        EXPECT_NEAR(f, 0.0, 1e-9);
    }
}

// The in-place changes of z do not leak into the next evaluation.
TEST(BasicFunction, RepeatedEvaluationGivesTheSameValue) {
    Bench bench(3, {0.6, 0.8, 0, -0.8, 0.6, 0, 0, 0, 1});
    const double o[] = {1, -2, 3};
    const double x[] = {40, 7, -66};
    for (const Under& f :
         {withFlags<schwefelFunc>(), withFlags<rosenbrockFunc>(), withFlags<hgBatFunc>(),
          alwaysShifted<happyCatFunc>(), alwaysShifted<griewankRosenbrockFunc>()}) {
        // Both calls share one work area, so the second starts with whatever the first left in
        // scratch and transformed. These functions lower, raise or offset their coordinates, and a
        // change that survived into the second call would alter its value.
        Work work = bench.work();
        double first = 0.0;
        double second = 0.0;
        f(work, x, first, 3, o, bench.rotation());
        f(work, x, second, 3, o, bench.rotation());
        EXPECT_EQ(bits(first), bits(second));
    }
}

// ---- The two exact shortcuts of the Schwefel function, against the library ----

TEST(Shortcut, PowHalfIsTheLibraryPow) {
    Random random;
    // The list holds the cases where a plain square root could part from pow: for -0.0 the square
    // root is -0.0 but pow gives +0.0. Subnormals, the largest finite value, infinity, a negative
    // number and NaN are here as well.
    std::vector<double> values = {0.0,         -0.0,      0x1p-1074, 0x1p-1022,
                                  0x1.8p-1000, 0x1p-1000, 0x1p1000,  0x1.fffffffffffffp1023,
                                  INFINITY,    -1.0,      NAN,       1.0,
                                  2.0,         4.0,       500.0};
    // The exponent of s cycles through -30 to 29, so the squares spread over roughly 2^-60 to
    // 2^60.
    for (int i = 0; i < 200000; ++i) {
        // Squares of rounding midpoints and their neighbours: roots right at a midpoint, where
        // a misjudged shortcut would round the other way.
        const double s = std::ldexp(random.uniform(1.0, 2.0), static_cast<int>(i % 60) - 30);
        const double midpoint = s + std::ldexp(1.0, std::ilogb(s) - 53);
        values.push_back(midpoint * midpoint);
        values.push_back(std::nextafter(midpoint * midpoint, 0.0));
        values.push_back(random.uniform(0.0, 500.0));
    }
    for (const double v : values) {
        ASSERT_EQ(bits(powHalf(v)), bits(std::pow(v, 0.5))) << std::hexfloat << v;
    }
}

TEST(Shortcut, Remainder500IsTheLibraryFmod) {
    Random random;
    // Covers both sides of 2^52, from which on doubles have no fractional part, and the infinity,
    // for which fmod gives a NaN. No negative value is tried; the formula above passes |u| to the
    // remainder.
    std::vector<double> values = {std::nextafter(500.0, 1000.0),
                                  1000.0,
                                  1500.0,
                                  0x1p52,
                                  std::nextafter(0x1p52, 0.0),
                                  0x1p60,
                                  1e300,
                                  INFINITY,
                                  NAN};
    // At a multiple the remainder falls from just under 500 to 0, and a quotient rounded the wrong
    // way would be off by a whole 500. For 1000 the three values must give 0, slightly less than
    // 500 and a tiny positive number.
    for (int q = 1; q < 2000; ++q) {
        const double multiple = 500.0 * q;
        values.push_back(multiple);
        values.push_back(std::nextafter(multiple, 0.0));
        values.push_back(std::nextafter(multiple, INFINITY));
    }
    for (int i = 0; i < 200000; ++i) {
        // The offset's upper limit doubles from 1 up to 2^59, so the values reach from just above
        // 500 to well past 2^52.
        values.push_back(500.0 + std::ldexp(random.uniform(0.0, 1.0), static_cast<int>(i % 60)));
    }
    for (const double v : values) {
        ASSERT_EQ(bits(remainder500(v)), bits(std::fmod(v, 500.0))) << std::hexfloat << v;
    }
}

} // namespace
