// heron's iteration: the stagnation counter and its rebuilds, the velocity and position rule,
// the draws, and the invariants of a run.

#include <cmath>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "ortho/heron.hpp"
#include "support.hpp"

namespace aviary::test {
namespace {

using ortho::Heron;

// Heron on test 4 at D = 10 over identity data, seeded, after its run initialisation.
struct Fixture {
    ScratchDir dir;
    harness::Context context;
    Heron heron{context};

    Fixture(int populationSize, int iterations, std::uint32_t seed = 5) {
        writeSimpleData(4, 10);
        context.settings = {4, 10, populationSize, iterations, 1, seed, true};
        context.suite.selectedTest = 4;
        context.suite.dimensionSize = 10;
        context.random.seed(seed);
        heron.allocateSwarm();
    }
};

struct StagnationCase {
    const char* name;
    int G;
    const char* steps;      // per step: 'i' improves, '=' equals the personal best, 'w' is worse
    std::vector<int> after; // stagnation after each step
    const char* rebuilds;   // per step: 'r' when the guidance vector is rebuilt
};

// clang-format off
const StagnationCase kStagnation[] = {
    {"FiveRebuildsInTheSixth", 5, "============", {1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0},
     ".....r.....r"},
    {"ImprovementRestartsTheCount", 5, "ww=wi==w=w=w", {1, 2, 3, 4, 0, 1, 2, 3, 4, 5, 0, 1},
     "..........r."},
    {"ZeroRebuildsOnEveryStep", 0, "=wi=", {0, 0, 0, 0}, "rr.r"},
    {"NegativeRebuildsOnEveryStep", -3, "w=iw", {0, 0, 0, 0}, "rr.r"},
    {"OneRebuildsEverySecond", 1, "==i===", {1, 0, 0, 1, 0, 1}, ".r..r."},
};
// clang-format on

void PrintTo(const StagnationCase& c, std::ostream* os) { *os << c.name; }

class Stagnation : public ::testing::TestWithParam<StagnationCase> {};

TEST_P(Stagnation, CountsAndRebuilds) {
    const StagnationCase& c = GetParam();
    // Outside the suite every evaluation gives 0 (and prints a message, kept off the console);
    // a rebuild shows as its M + 1 evaluations in the objective's count, and the fitness of
    // each step is set by hand.
    harness::Context context;
    std::ostringstream console;
    context.suite.console = &console;
    context.settings = {0, 10, 2, 1, 1, 1, true};
    context.random.seed(1);
    Heron heron(context);
    heron.allocateSwarm();
    heron.parameters.G = c.G;
    heron.initialiseRun();
    harness::Swarm& s = heron.swarm_;
    const long long rebuild = heron.matrixRows + 1; // 17 at D = 10

    const std::string steps = c.steps;
    for (std::size_t t = 0; t < steps.size(); ++t) {
        SCOPED_TRACE("step " + std::to_string(t));
        const double best = s.pBestCF[1];
        s.popCF[1] = steps[t] == 'i' ? best - 1.0 : steps[t] == 'w' ? best + 1.0 : best;
        s.row(s.pop, 1)[0] = static_cast<double>(t);
        const long long before = context.objective.evaluations;
        heron.updatePersonalBest(1);
        EXPECT_EQ(heron.stagnation[1], c.after[t]);
        EXPECT_EQ(context.objective.evaluations - before, c.rebuilds[t] == 'r' ? rebuild : 0);
        EXPECT_EQ(s.pBestCF[1], steps[t] == 'i' ? best - 1.0 : best);
        EXPECT_EQ(s.row(s.pBest, 1)[0] == static_cast<double>(t), steps[t] == 'i');
        EXPECT_EQ(heron.stagnation[0], 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Heron, Stagnation, ::testing::ValuesIn(kStagnation),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST(Heron, RebuildUsesTheCurrentBests) {
    Fixture f(2, 1);
    Heron& heron = f.heron;
    heron.parameters.G = 0;
    heron.initialiseRun();
    harness::Swarm& s = heron.swarm_;
    // With pBest equal to gBest every trial is the same point, so the new guidance vector is it.
    std::copy_n(s.gBest.begin(), 10, s.row(s.pBest, 1));
    s.pBestCF[1] = s.gBestCF;
    s.popCF[1] = s.gBestCF;
    heron.updatePersonalBest(1);
    EXPECT_EQ(std::vector<double>(s.row(heron.gVector, 1), s.row(heron.gVector, 1) + 10), s.gBest);
}

TEST(Heron, GlobalBestFollowsStrictlyBetterCurrentFitness) {
    Fixture f(2, 1);
    f.heron.initialiseRun();
    harness::Swarm& s = f.heron.swarm_;
    const std::vector<double> gBest = s.gBest;
    s.row(s.pop, 1)[0] = 55.0;
    s.popCF[1] = s.gBestCF;
    f.heron.updateGlobalBest(1);
    EXPECT_EQ(s.gBest, gBest);

    s.popCF[1] = std::nextafter(s.gBestCF, 0.0);
    f.heron.updateGlobalBest(1);
    EXPECT_EQ(s.gBestCF, s.popCF[1]);
    EXPECT_EQ(s.gBest, std::vector<double>(s.row(s.pop, 1), s.row(s.pop, 1) + 10));
}

TEST(Heron, InitialBestIsTheLowestIndexAmongEqualMinima) {
    harness::Context context;
    std::ostringstream console;
    context.suite.console = &console;
    context.settings = {0, 10, 4, 0, 1, 1, true};
    context.random.seed(2);
    Heron heron(context);
    heron.allocateSwarm();
    heron.initialiseRun();
    const harness::Swarm& s = heron.swarm_;
    EXPECT_EQ(s.popCF, std::vector<double>(4, 0.0));
    EXPECT_EQ(s.gBest, std::vector<double>(s.row(s.pop, 0), s.row(s.pop, 0) + 10));
    EXPECT_NE(s.gBest, std::vector<double>(s.row(s.pop, 1), s.row(s.pop, 1) + 10));
    EXPECT_EQ(heron.stagnation, std::vector<int>(4, 0));
    EXPECT_EQ(s.velocity, std::vector<double>(40, 0.0));
    // All trials tie, so each guidance vector is its own personal best.
    EXPECT_EQ(heron.gVector, s.pBest);
}

TEST(Heron, VelocityIsPulledTowardsTheGuidanceVectorOnly) {
    Fixture f(1, 10);
    Heron& heron = f.heron;
    heron.parameters = {1.7, 0.8, 0.3, 40.0, 5};
    heron.initialiseRun();
    harness::Swarm& s = heron.swarm_;
    double* x = s.row(s.pop, 0);
    double* v = s.row(s.velocity, 0);
    double* guide = s.row(heron.gVector, 0);
    // Coordinates 0 and 4..9 move freely; 1 and 2 are cut to ±vMax; 3 is cut and then leaves
    // the range.
    const double start[][3] = {{10.3, 12.9, 3.1},   {-50.0, 100.0, 100.0}, {50.0, -100.0, -100.0},
                               {90.0, 90.0, 100.0}, {-7.7, 1.1, 0.3},      {33.3, 31.9, -2.9},
                               {0.1, -0.6, 1.3},    {-81.2, -80.1, 0.7},   {5.5, 9.9, -0.1},
                               {62.6, 59.3, 2.3}};
    for (int d = 0; d < 10; ++d) {
        x[d] = start[d][0], guide[d] = start[d][1], v[d] = start[d][2];
    }
    // A personal-best or global-best term would show in the free coordinates.
    for (int d = 0; d < 10; ++d) {
        s.row(s.pBest, 0)[d] = x[d] + 20.0;
        s.gBest[static_cast<std::size_t>(d)] = x[d] - 30.0;
    }
    harness::Random replay = f.context.random;

    heron.iterate(3);

    const double w = 0.8 - ((0.8 - 0.3) * 3) / 10;
    EXPECT_EQ(s.w, w);
    std::vector<double> r;
    for (int d = 0; d < 4; ++d) {
        r.push_back(replay.randUnit());
    }
    EXPECT_EQ(v[1], 40.0);
    EXPECT_EQ(x[1], -10.0);
    EXPECT_EQ(v[2], -40.0);
    EXPECT_EQ(x[2], 10.0);
    EXPECT_EQ(v[3], 40.0);
    EXPECT_EQ(x[3], replay.randPosition());
    for (int d = 4; d < 10; ++d) {
        r.push_back(replay.randUnit());
    }
    for (int d : {0, 4, 5, 6, 7, 8, 9}) {
        const auto& [x0, g, v0] = start[d];
        const double expected = (r[static_cast<std::size_t>(d)] * 1.7) * (g - x0) + v0 * w;
        EXPECT_EQ(v[d], expected) << "coordinate " << d;
        EXPECT_EQ(x[d], x0 + expected) << "coordinate " << d;
    }
}

TEST(Heron, InitialGuidanceVectorsMixPersonalAndGlobalBest) {
    Fixture f(6, 0);
    const harness::Swarm& s = f.heron.swarm_;
    for (int run = 0; run < 2; ++run) {
        f.heron.initialiseRun();
        int fromGlobal = 0;
        for (int k = 0; k < 6; ++k) {
            for (int d = 0; d < 10; ++d) {
                const double g = f.heron.gVector[static_cast<std::size_t>(k * 10 + d)];
                const double p = s.row(s.pBest, k)[d];
                const double best = s.gBest[static_cast<std::size_t>(d)];
                ASSERT_TRUE(g == p || g == best) << "run " << run << ", particle " << k;
                fromGlobal += g != p;
            }
        }
        EXPECT_GT(fromGlobal, 0) << "run " << run;
    }
}

TEST(Heron, FirstIterationUsesTheStartWeight) {
    Fixture f(2, 7);
    f.heron.parameters.ws = 0.7;
    f.heron.initialiseRun();
    f.heron.iterate(0);
    EXPECT_EQ(f.heron.swarm_.w, 0.7);
    f.heron.iterate(6);
    EXPECT_EQ(f.heron.swarm_.w, 0.7 - ((0.7 - 0.4) * 6) / 7);
}

TEST(Heron, DrawsOnePerCoordinateAndNoneToLearn) {
    // vMax 0 holds every particle still, so no coordinate is redrawn, and G 0 rebuilds every
    // guidance vector in every iteration.
    Fixture f(3, 4, 77);
    f.heron.parameters.vMax = 0.0;
    f.heron.parameters.G = 0;
    f.heron.initialiseRun();
    for (int j = 0; j < 4; ++j) {
        f.heron.iterate(j);
    }
    harness::Random expected;
    expected.seed(77);
    expected.discard(3 * 10 + 4 * 3 * 10);
    EXPECT_TRUE(f.context.random == expected);
}

TEST(Heron, RunKeepsItsInvariants) {
    Fixture f(6, 60, 3);
    // A strong pull and no velocity bound make coordinates leave the range and be redrawn.
    f.heron.parameters.c1 = 50.0;
    f.heron.parameters.vMax = 1e9;
    f.heron.parameters.G = 2;
    f.heron.initialiseRun();
    harness::Swarm& s = f.heron.swarm_;
    bool sawLargeVelocity = false;
    for (int j = 0; j < 60; ++j) {
        const std::vector<double> pBestCF = s.pBestCF;
        f.heron.iterate(j);
        double smallest = s.pBestCF[0];
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_LE(s.pBestCF[i], pBestCF[i]);
            EXPECT_GE(f.heron.stagnation[i], 0);
            EXPECT_LE(f.heron.stagnation[i], 2);
            smallest = std::min(smallest, s.pBestCF[i]);
        }
        EXPECT_EQ(s.gBestCF, smallest);
        for (const std::vector<double>* array : {&s.pop, &s.pBest, &f.heron.gVector}) {
            for (double x : *array) {
                ASSERT_GE(x, -100.0);
                ASSERT_LE(x, 100.0);
            }
        }
        for (double v : s.velocity) {
            sawLargeVelocity = sawLargeVelocity || std::fabs(v) > 200.0;
        }
    }
    EXPECT_TRUE(sawLargeVelocity);
}

} // namespace
} // namespace aviary::test
