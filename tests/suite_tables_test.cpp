// The tables behind the hybrid and composition functions, one entry at a time, so that a wrong
// entry names itself: each composition component alone (its function, rotation and factor,
// and its bias), each component's sigma, and each hybrid group alone (its function and share).
//
// The values are golden: computed once by this code when it agreed bit for bit with an
// independent implementation. After a change that is meant (and explained in its commit),
// print the new table with
//     AVIARY_PRINT_GOLDEN=1 build-dev/tests/suite_tables_test --gtest_filter='*Golden*'
// and paste it over kGolden.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "benchmark/suite.hpp"
#include "support.hpp"

namespace aviary::test {
namespace {

using suite::componentCount;
using suite::usesShuffle;

constexpr int D = 10;
// Where the components that should not count sit: so far that their weight is exactly 0.
constexpr double kFar = 1e4;

std::string fileSuffix(int test) { return std::to_string(test) + "_D10.txt"; }

// Data for composition test at D = 10: component `near` shifted to `origin`, every other one
// to kFar; biases 0, 100, ... plus `otherBias` for all but `near`; every matrix the same
// signed cyclic permutation (z_i = ±x_(i+1)), so that rotating or not shows; cyclic shuffles.
void writeCompositionData(int test, int near, double origin, double otherBias = 0.0) {
    const int k = componentCount(test);
    std::ostringstream m;
    for (int c = 0; c < k; ++c) {
        for (int i = 0; i < D; ++i) {
            for (int j = 0; j < D; ++j) {
                m << (j != (i + 1) % D ? "0" : i % 3 == 0 ? "-1" : "1") << (j + 1 < D ? " " : "\n");
            }
        }
    }
    writeFile("input_data/M_" + fileSuffix(test), m.str());
    std::ostringstream shift;
    std::ostringstream bias;
    for (int c = 0; c < k; ++c) {
        for (int i = 0; i < 100; ++i) {
            shift << (c == near ? origin : kFar) << (i + 1 < 100 ? " " : "\n");
        }
        bias << 100 * c + (c == near ? 0.0 : otherBias) << "\n";
    }
    writeFile("input_data/shift_data_" + std::to_string(test) + ".txt", shift.str());
    if (k > 1) {
        writeFile("input_data/bias_" + std::to_string(test) + ".txt", bias.str());
    }
    if (usesShuffle(test)) {
        std::ostringstream shuffle;
        for (int c = 0; c < k; ++c) {
            for (int i = 0; i < D; ++i) {
                shuffle << (i + c + 1) % D + 1 << (i + 1 < D ? " " : "\n");
            }
        }
        writeFile("input_data/shuffle_data_" + fileSuffix(test), shuffle.str());
    }
}

// f_T(x) without the test's bias, from the data in input_data/ now.
double evaluate(int test, const std::vector<double>& x) {
    suite::Suite s;
    s.selectedTest = test;
    s.dimensionSize = D;
    double f = 0.0;
    s.testFunc(x.data(), f);
    return f - 100.0 * test;
}

// A fixed point off the optimum in every coordinate: multiples of 0.375 from -1.875 to 1.875,
// plus origin.
std::vector<double> offPoint(double origin) {
    std::vector<double> x(D);
    for (int i = 0; i < D; ++i) {
        x[static_cast<std::size_t>(i)] = origin + ((7 * i) % 11 - 5) * 0.375;
    }
    return x;
}

struct Golden {
    int test;
    int part; // the composition component or the hybrid group
    const char* what;
    double value;
};

// Compositions: component c alone at offPoint(3.5) with its shift vector at 3.5, so the value
// is bias_c + factor_c · g_c(M(x − o_c)) (or without M). Hybrids (tests 6, 7, 8, identity
// data): only the coordinates of group g off the optimum, so the value is group g's function
// there plus the other groups' values at their optimum (0, or Schwefel's rounding residue).
const Golden kGolden[] = {
    {6, 0, "hf01 group 1: Schwefel, coordinates 0..2", 0x1.cb48f85232acp+5},
    {6, 1, "hf01 group 2: Rastrigin, coordinates 3..5", 0x1.3fbfafdd6bep+1},
    {6, 2, "hf01 group 3: Elliptic, coordinates 6..9", 0x1.3a7bf4p+20},
    {7, 0, "hf02 group 1: Griewank, coordinates 0..1", 0x1.49c6a865afcp+0},
    {7, 1, "hf02 group 2: Weierstrass, coordinates 2..3", 0x1.d4de7d502bp-2},
    {7, 2, "hf02 group 3: Rosenbrock, coordinates 4..6", 0x1.75dc7604cacp-1},
    {7, 3, "hf02 group 4: ScafferF6, coordinates 7..9", 0x1.5b534c93d3dp+1},
    {8, 0, "hf03 group 1: ScafferF6, coordinate 0", 0x1.cd730726p-3},
    {8, 1, "hf03 group 2: HgBat, coordinates 1..2", 0x1.b57aa740ecp-4},
    {8, 2, "hf03 group 3: Rosenbrock, coordinates 3..4", 0x1.ffd46b297c8p-2},
    {8, 3, "hf03 group 4: Schwefel, coordinates 5..6", 0x1.604b16d32ed1p+5},
    {8, 4, "hf03 group 5: Elliptic, coordinates 7..9", 0x1.358a3p+20},
    {9, 0, "cf01 component 1: Schwefel unrotated ×1, bias 0", 0x1.7df3d9f55532p+7},
    {9, 1, "cf01 component 2: Rastrigin ×1, bias 100", 0x1.af3400f2915fp+6},
    {9, 2, "cf01 component 3: HgBat ×1, bias 200", 0x1.9218c7da8db08p+7},
    {10, 0, "cf02 component 1: hf01 ×1, bias 0", 0x1.23e9f329bd915p+19},
    {10, 1, "cf02 component 2: hf02 ×1, bias 100", 0x1.a3155e4296a1p+6},
    {10, 2, "cf02 component 3: hf03 ×1, bias 200", 0x1.ad4103b136c68p+21},
    {11, 0, "cf03 component 1: HgBat ×10000/1000, bias 0", 0x1.4f7ce8988e3p+3},
    {11, 1, "cf03 component 2: Rastrigin ×10000/1000, bias 100", 0x1.640404bcd6da8p+7},
    {11, 2, "cf03 component 3: Schwefel ×10000/4000, bias 200", 0x1.537b110e178ecp+9},
    {11, 3, "cf03 component 4: Weierstrass ×10000/400, bias 300", 0x1.622bbe606a084p+8},
    {11, 4, "cf03 component 5: Elliptic ×10000/1e10, bias 400", 0x1.93e5f4523c0ap+8},
    {12, 0, "cf04 component 1: Schwefel ×10000/4000, bias 0", 0x1.def6221c2f1d8p+8},
    {12, 1, "cf04 component 2: Rastrigin ×10000/1000, bias 100", 0x1.640404bcd6da8p+7},
    {12, 2, "cf04 component 3: Elliptic ×10000/1e10, bias 200", 0x1.97cbe8a47814p+7},
    {12, 3, "cf04 component 4: ScafferF6 ×10, bias 300", 0x1.81e1133722f98p+8},
    {12, 4, "cf04 component 5: HappyCat ×10000/1000, bias 400", 0x1.963be50ffcb1p+8},
    {13, 0, "cf05 component 1: hf03 ×1, bias 0", 0x1.1463d47eff4ddp+19},
    {13, 1, "cf05 component 2: Rastrigin ×10000/1000, bias 100", 0x1.640404bcd6da8p+7},
    {13, 2, "cf05 component 3: hf01 ×1, bias 200", 0x1.ade0aaf965504p+21},
    {13, 3, "cf05 component 4: Schwefel ×10000/4000, bias 300", 0x1.857b110e178ecp+9},
    {13, 4, "cf05 component 5: ScafferF6 ×10, bias 400", 0x1.e5e1133722f98p+8},
    {14, 0, "cf06 component 1: HappyCat ×10000/1000, bias 0", 0x1.8ef943ff2c3p+2},
    {14, 1, "cf06 component 2: GriewankRosenbrock ×10000/4000, bias 100", 0x1.e8b8948bd0b4p+6},
    {14, 2, "cf06 component 3: Schwefel ×10000/4000, bias 200", 0x1.537b110e178ecp+9},
    {14, 3, "cf06 component 4: ScafferF6 ×10, bias 300", 0x1.81e1133722f98p+8},
    {14, 4, "cf06 component 5: Elliptic ×10000/1e10, bias 400", 0x1.93e5f4523c0ap+8},
    {14, 5, "cf06 component 6: BentCigar ×10000/1e10, bias 500", 0x1.01620004b7f5ap+9},
    {14, 6, "cf06 component 7: Rastrigin ×10000/1000, bias 600", 0x1.5301012f35b68p+9},
    {15, 0, "cf07 component 1: Rastrigin ×100/1000, bias 0", 0x1.8f667287448p-1},
    {15, 1, "cf07 component 2: Weierstrass ×100/400, bias 100", 0x1.922ab5b1efc3p+6},
    {15, 2, "cf07 component 3: HappyCat ×100/1000, bias 200", 0x1.901feafb3322p+7},
    {15, 3, "cf07 component 4: Schwefel ×100/4000, bias 300", 0x1.30ca242e5ca18p+8},
    {15, 4, "cf07 component 5: Rosenbrock ×100/1e5, bias 400", 0x1.9000c5b814e18p+8},
    {15, 5, "cf07 component 6: HgBat ×100/1000, bias 500", 0x1.f41ad6caed7cp+8},
    {15, 6, "cf07 component 7: Katsuura ×100/1e7, bias 600", 0x1.2c00018e8ac8cp+9},
    {15, 7, "cf07 component 8: ScafferF6 ×10, bias 700", 0x1.88f0899b917ccp+9},
    {15, 8, "cf07 component 9: GriewankRosenbrock ×100/4000, bias 800", 0x1.901c64069324p+9},
    {15, 9, "cf07 component 10: Ackley ×100/1e5, bias 900", 0x1.c200c4297c51cp+9},
};

// Group g's coordinates of hybrid function 1..3 at D = 10.
std::pair<int, int> groupRange(int function, int group) {
    static const std::vector<int> sizes[3] = {{3, 3, 4}, {2, 2, 3, 3}, {1, 2, 2, 2, 3}};
    int start = 0;
    for (int g = 0; g < group; ++g) {
        start += sizes[function - 1][static_cast<std::size_t>(g)];
    }
    return {start, start + sizes[function - 1][static_cast<std::size_t>(group)]};
}

double goldenValue(int test, int part) {
    ScratchDir dir;
    if (test >= 9) {
        writeCompositionData(test, part, 3.5);
        return evaluate(test, offPoint(3.5));
    }
    writeSimpleData(test, D);
    const std::vector<double> off = offPoint(0.0);
    std::vector<double> x(D, 0.0);
    const auto [start, end] = groupRange(test - 5, part);
    for (int i = start; i < end; ++i) {
        x[static_cast<std::size_t>(i)] = off[static_cast<std::size_t>(i)];
    }
    return evaluate(test, x);
}

TEST(Golden, EveryHybridGroupAndCompositionComponentAlone) {
    if (std::getenv("AVIARY_PRINT_GOLDEN") != nullptr) {
        for (const Golden& g : kGolden) {
            std::printf("    {%d, %d, \"%s\", %a},\n", g.test, g.part, g.what,
                        goldenValue(g.test, g.part));
        }
    }
    for (const Golden& g : kGolden) {
        EXPECT_EQ(goldenValue(g.test, g.part), g.value) << "test " << g.test << ", " << g.what;
    }
}

// The sigma of each component, as the tables give them.
struct Sigmas {
    int test;
    std::vector<double> sigma;
};
const Sigmas kSigmas[] = {
    {9, {20, 20, 20}},
    {10, {10, 30, 50}},
    {11, {10, 10, 10, 20, 20}},
    {12, {10, 20, 20, 30, 30}},
    {13, {10, 10, 10, 20, 20}},
    {14, {10, 20, 30, 40, 50, 50, 50}},
    {15, {10, 10, 20, 20, 30, 30, 40, 40, 50, 50}},
};

// A component's weight exp(−d/(2·D·σ²))/√d underflows to 0 between 36σ and 40σ from its shift
// vector (per coordinate). While it is the only non-zero weight, the other components' biases
// do not count; once every weight is 0, all components count equally and theirs do (biases of
// 1e300, beyond any component's value far from its optimum). So where the switch happens gives
// σ of that component alone.
TEST(CompositionSigma, EveryComponentsWeightVanishesWhereItsSigmaSays) {
    for (const Sigmas& row : kSigmas) {
        for (int c = 0; c < static_cast<int>(row.sigma.size()); ++c) {
            const double sigma = row.sigma[static_cast<std::size_t>(c)];
            for (const auto& [distance, othersCount] :
                 {std::pair{36.0 * sigma, false}, std::pair{40.0 * sigma, true}}) {
                const std::vector<double> x(D, distance);
                ScratchDir dir;
                writeCompositionData(row.test, c, 0.0);
                const double plain = evaluate(row.test, x);
                writeCompositionData(row.test, c, 0.0, 1e300);
                const double otherBiases = evaluate(row.test, x);
                EXPECT_EQ(otherBiases != plain, othersCount)
                    << "test " << row.test << ", component " << c + 1 << ": sigma " << sigma
                    << ", at " << distance << " from its shift vector";
            }
        }
    }
}

} // namespace
} // namespace aviary::test
