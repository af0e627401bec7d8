// One step of osprey and of every kestrel behaviour with replayed draws, from a state where the
// personal best, the global best and the position all differ and the coefficients differ, so a
// swapped attractor, coefficient or sign shows; the sampling behaviours' mean and spread; and,
// for each program, a second run that starts from a used state and must equal a fresh start.

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "attrep/osprey.hpp"
#include "harness/program.hpp"
#include "harness/swarm.hpp"
#include "hetero/kestrel.hpp"
#include "ortho/heron.hpp"
#include "support.hpp"

namespace aviary::test {
namespace {

// f(x) = Σ (x_i − 1)² over D = 10 coordinates: a landscape whose minimum no swarm here reaches,
// so the bests keep moving.
void shiftedSphere(const double* x, double& f) {
    f = 0.0;
    for (int i = 0; i < 10; ++i) {
        f += (x[i] - 1.0) * (x[i] - 1.0);
    }
}

void useShiftedSphere(harness::Context& context) {
    context.objective =
        harness::Objective([](void*, const double* x, double& f) { shiftedSphere(x, f); }, nullptr);
}

// A seeded context at D = 10 whose swarm minimises shiftedSphere.
struct Seeded {
    harness::Context context;

    Seeded(int populationSize, int iterations, std::uint32_t seed) {
        context.settings = {4, 10, populationSize, iterations, 1, seed, true};
        useShiftedSphere(context);
        context.random.seed(seed);
    }
};

// Per coordinate: position, velocity, personal best, global best (all different, all well
// inside the range so that no coordinate is redrawn).
struct Coordinate {
    double x, v, pBest, gBest;
};
const Coordinate kStart[10] = {
    {10.5, 1.5, 14.0, 4.25},    {-20.0, -2.0, -23.5, -12.0}, {0.0, 0.75, 3.0, -5.0},
    {33.0, 0.0, 30.0, 38.5},    {-7.25, 3.0, -1.0, -13.0},   {55.5, -1.25, 51.0, 59.0},
    {-44.0, 2.5, -40.0, -49.5}, {1.0, -3.5, 6.5, -2.5},      {-66.0, 0.5, -61.0, -70.0},
    {20.0, -0.5, 16.5, 25.0},
};

void placeStart(harness::Swarm& s) {
    for (int d = 0; d < 10; ++d) {
        s.row(s.pop, 0)[d] = kStart[d].x;
        s.row(s.velocity, 0)[d] = kStart[d].v;
        s.row(s.pBest, 0)[d] = kStart[d].pBest;
        s.gBest[static_cast<std::size_t>(d)] = kStart[d].gBest;
    }
    s.pBestCF[0] = 1e300; // no improvement can move the bests before all coordinates moved
    s.gBestCF = 1e300;
}

struct OspreyStep {
    const char* name;
    double dir;
    double c1;
    double c2;
};

const OspreyStep kOspreySteps[] = {
    {"Attraction", 1.0, 1.5, 2.5},
    {"Repulsion", -1.0, 1.5, 2.5},
    {"RepulsionOtherCoefficients", -1.0, 2.75, 0.5},
};

class OspreySteps : public ::testing::TestWithParam<OspreyStep> {};

TEST_P(OspreySteps, MovesByBothAttractorsTimesTheDirection) {
    const OspreyStep& c = GetParam();
    Seeded setup(1, 10, 21);
    attrep::Osprey osprey(setup.context);
    osprey.allocateSwarm();
    osprey.initialiseRun();
    osprey.parameters.c1 = c.c1;
    osprey.parameters.c2 = c.c2;
    osprey.dir = c.dir;
    osprey.diversity = 0.1; // between dLow and dHigh: the direction stays
    harness::Swarm& s = osprey.swarm_;
    placeStart(s);
    harness::Random replay = setup.context.random;

    osprey.iterate(4);

    const double w = 0.9 - ((0.9 - 0.4) * 4) / 10;
    ASSERT_EQ(s.w, w);
    EXPECT_EQ(osprey.dir, c.dir);
    for (int d = 0; d < 10; ++d) {
        const Coordinate& k = kStart[d];
        const double r1 = replay.randUnit();
        const double r2 = replay.randUnit();
        const double v =
            ((k.pBest - k.x) * (r1 * c.c1) + (k.gBest - k.x) * (r2 * c.c2)) * c.dir + k.v * w;
        EXPECT_EQ(s.row(s.velocity, 0)[d], v) << "coordinate " << d;
        EXPECT_EQ(s.row(s.pop, 0)[d], k.x + v) << "coordinate " << d;
    }
    EXPECT_TRUE(setup.context.random == replay);
}

INSTANTIATE_TEST_SUITE_P(Osprey, OspreySteps, ::testing::ValuesIn(kOspreySteps),
                         [](const auto& tested) { return std::string(tested.param.name); });

// kestrel's parameters p (the program's defaults: vMax, the schedules) with every coefficient
// set to its own value, so that a behaviour reading another's coefficient, or c2 for c1, shows.
hetero::Parameters distinctCoefficients(hetero::Parameters p) {
    p.c1_TVAC_start = 2.25;
    p.c1_TVAC_end = 0.5;
    p.c2_TVAC_start = 0.25;
    p.c2_TVAC_end = 2.75;
    p.c1_TVIW = 1.125;
    p.c2_TVIW = 0.625;
    p.c1_sPSO = 0.375;
    p.c2_sPSO = 1.875;
    p.c1_cPSO = 1.625;
    p.c2_cPSO = 0.875;
    return p;
}

struct KestrelStep {
    const char* name;
    int behavior;
    int it;           // of 10 iterations
    double cognitive; // the coefficients the behaviour must use
    double social;
};

const KestrelStep kKestrelSteps[] = {
    {"TvacFirstIteration", hetero::TVAC, 0, 2.25, 0.25},
    {"TvacLaterIteration", hetero::TVAC, 4, 2.25 + (0.5 - 2.25) * 0.4, 0.25 + (2.75 - 0.25) * 0.4},
    {"Tviw", hetero::TVIW, 4, 1.125, 0.625},
    {"Spso", hetero::sPSO, 4, 0.375, 1.875},
    {"Cpso", hetero::cPSO, 4, 1.625, 0.875},
};

class KestrelSteps : public ::testing::TestWithParam<KestrelStep> {};

TEST_P(KestrelSteps, MovesByItsOwnCoefficients) {
    const KestrelStep& c = GetParam();
    Seeded setup(1, 10, 23);
    hetero::Kestrel kestrel(setup.context);
    kestrel.allocateSwarm();
    kestrel.initialiseRun();
    kestrel.parameters = distinctCoefficients(kestrel.parameters);
    kestrel.popBehaviors[0] = c.behavior;
    harness::Swarm& s = kestrel.swarm_;
    placeStart(s);
    s.w = 0.6875;
    harness::Random replay = setup.context.random;

    for (int d = 0; d < 10; ++d) {
        kestrel.updateVelocity(c.it, 0, d);
        kestrel.updatePosition(c.it, 0, d);
    }

    for (int d = 0; d < 10; ++d) {
        const Coordinate& k = kStart[d];
        const double r1 = replay.randUnit();
        const double r2 = replay.randUnit();
        const double v =
            (r1 * c.cognitive) * (k.pBest - k.x) + 0.6875 * k.v + (r2 * c.social) * (k.gBest - k.x);
        EXPECT_EQ(s.row(s.velocity, 0)[d], v) << "coordinate " << d;
        EXPECT_EQ(s.row(s.pop, 0)[d], k.x + v) << "coordinate " << d;
    }
    EXPECT_TRUE(setup.context.random == replay);
}

INSTANTIATE_TEST_SUITE_P(Kestrel, KestrelSteps, ::testing::ValuesIn(kKestrelSteps),
                         [](const auto& tested) { return std::string(tested.param.name); });

struct Moments {
    double mean;
    double deviation;
    double copied; // share of samples exactly at the personal best
};

// n positions of coordinate 0 of the one particle under behavior at iteration it.
Moments sample(int behavior, int it, double pBest, double gBest, double exploitStart, int n) {
    Seeded setup(1, 10, 29);
    hetero::Kestrel kestrel(setup.context);
    kestrel.allocateSwarm();
    kestrel.initialiseRun();
    kestrel.popBehaviors[0] = behavior;
    kestrel.parameters.exploitRandStart = exploitStart;
    harness::Swarm& s = kestrel.swarm_;
    s.row(s.pBest, 0)[0] = pBest;
    s.gBest[0] = gBest;
    double sum = 0.0;
    double squares = 0.0;
    int copies = 0;
    int drawn = 0;
    for (int i = 0; i < n; ++i) {
        kestrel.updatePosition(it, 0, 0);
        const double x = s.row(s.pop, 0)[0];
        if (x == pBest) {
            ++copies;
            continue;
        }
        sum += x;
        squares += x * x;
        ++drawn;
    }
    const double mean = sum / drawn;
    return {mean, std::sqrt(squares / drawn - mean * mean), static_cast<double>(copies) / n};
}

struct SamplingCase {
    const char* name;
    int behavior;
    int it;
    double pBest;
    double gBest;
    double exploitStart;
    Moments expected;
};

// modBB samples around the middle of the bests with their distance as deviation, after keeping
// the personal best with probability exploitP = it/iterations·(end − start) + start; QSO samples
// around the global best with the radius 100 − it/iterations·100.
const SamplingCase kSampling[] = {
    {"ModBBSamplesBetweenTheBests", hetero::modBB, 0, 10.0, 22.0, 0.0, {16.0, 12.0, 0.0}},
    {"ModBBKeepsThePersonalBestAtExploitP",
     hetero::modBB,
     6,
     -30.0,
     -18.0,
     0.0,
     {-24.0, 12.0, 0.6}},
    {"ModBBExploitStartCounts", hetero::modBB, 0, 40.0, 32.0, 0.25, {36.0, 8.0, 0.25}},
    {"QsoSamplesAroundTheGlobalBest", hetero::QSO, 9, 60.0, -5.0, 0.0, {-5.0, 10.0, 0.0}},
    {"QsoRadiusShrinksWithTheRun", hetero::QSO, 8, 60.0, 15.0, 0.0, {15.0, 20.0, 0.0}},
};

class Sampling : public ::testing::TestWithParam<SamplingCase> {};

TEST_P(Sampling, MeanSpreadAndCopies) {
    const SamplingCase& c = GetParam();
    constexpr int n = 40000;
    const Moments m = sample(c.behavior, c.it, c.pBest, c.gBest, c.exploitStart, n);
    // Five standard errors of each estimate; every case lies far inside the range, so the
    // redraws at the bounds do not bend the distribution measurably.
    const double drawn = n * (1.0 - c.expected.copied);
    EXPECT_NEAR(m.mean, c.expected.mean, 5 * c.expected.deviation / std::sqrt(drawn));
    EXPECT_NEAR(m.deviation, c.expected.deviation, 5 * c.expected.deviation / std::sqrt(2 * drawn));
    const double p = c.expected.copied;
    EXPECT_NEAR(m.copied, p, 5 * std::sqrt(p * (1 - p) / n) + 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Kestrel, Sampling, ::testing::ValuesIn(kSampling),
                         [](const auto& tested) { return std::string(tested.param.name); });

// Every log item of algorithm over swarm, written as the log writes them.
std::string record(harness::Algorithm& algorithm) {
    std::vector<harness::LogItem> items = harness::commonLogItems(algorithm.swarm());
    for (harness::LogItem& item : algorithm.logItems()) {
        items.push_back(std::move(item));
    }
    ScratchDir dir;
    harness::LogStream out;
    EXPECT_TRUE(out.open("record.txt"));
    for (const harness::LogItem& item : items) {
        out.put(item.name);
        item.write(out);
    }
    EXPECT_TRUE(out.close());
    return readFile("record.txt");
}

// A second run must start as a fresh process would that continues the same draws: nothing of
// run 1 may leak into run 2. used() runs run 1 and checks that it left state that a missing
// reset would carry over; fresh() copies what legitimately lasts the whole process.
template <typename A>
void expectSecondRunLikeAFreshStart(int iterations, std::uint32_t seed, void (*configure)(A&),
                                    void (*checkUsed)(const A&), void (*carry)(const A&, A&)) {
    Seeded setup(5, iterations, seed);
    A used(setup.context);
    configure(used);
    used.allocateSwarm();
    setup.context.objective.evaluations = 0;
    used.initialiseRun();
    for (int j = 0; j < iterations; ++j) {
        used.iterate(j);
        used.afterRecord();
    }
    checkUsed(used);

    harness::Context freshContext;
    freshContext.settings = setup.context.settings;
    useShiftedSphere(freshContext);
    freshContext.random = setup.context.random;
    A fresh(freshContext);
    configure(fresh);
    fresh.allocateSwarm();
    carry(used, fresh);

    setup.context.objective.evaluations = 0;
    used.initialiseRun();
    fresh.initialiseRun();
    EXPECT_EQ(record(used), record(fresh)) << "initial record of run 2";
    for (int j = 0; j < 2; ++j) {
        used.iterate(j);
        fresh.iterate(j);
        EXPECT_EQ(record(used), record(fresh)) << "record " << j + 1 << " of run 2";
        used.afterRecord();
        fresh.afterRecord();
    }
}

TEST(SecondRun, OspreyStartsAfreshFromRepulsion) {
    expectSecondRunLikeAFreshStart<attrep::Osprey>(
        30, 11,
        [](attrep::Osprey& o) {
            o.parameters.dLow = 0.3;
            o.parameters.dHigh = 0.45;
        },
        [](const attrep::Osprey& o) {
            ASSERT_EQ(o.dir, -1.0);
            ASSERT_NE(o.diversity, o.parameters.dHigh);
        },
        [](const attrep::Osprey&, attrep::Osprey&) {});
}

TEST(SecondRun, KestrelStartsAfreshWithAFullWindow) {
    expectSecondRunLikeAFreshStart<hetero::Kestrel>(
        15, 12,
        [](hetero::Kestrel& k) {
            k.parameters.k = 20;
            k.parameters.stagnationTreshold = 8;
        },
        [](const hetero::Kestrel& k) {
            int window = 0;
            for (int count : k.succesCounter) {
                window += count;
            }
            int stagnating = 0;
            for (int count : k.popTresholds) {
                stagnating += count;
            }
            ASSERT_GT(window, 0);
            ASSERT_GT(stagnating, 0);
        },
        // The Gaussian sampler's cached value lasts the whole process.
        [](const hetero::Kestrel& used, hetero::Kestrel& fresh) {
            fresh.gaussian = used.gaussian;
        });
}

TEST(SecondRun, HeronStartsAfreshFromStagnation) {
    expectSecondRunLikeAFreshStart<ortho::Heron>(
        30, 13, [](ortho::Heron& h) { h.parameters.G = 50; },
        [](const ortho::Heron& h) {
            int stagnating = 0;
            for (int count : h.stagnation) {
                stagnating += count;
            }
            ASSERT_GT(stagnating, 0);
        },
        [](const ortho::Heron&, ortho::Heron&) {});
}

// The velocity bound against the two comparisons written out, over every pair of velocity and
// bound drawn from signed, zero, huge, tiny, infinite and NaN values: a negative bound turns every
// velocity above it into the bound, which a minimum-then-maximum form gets wrong.
double literalBound(double v, double vMax) {
    if (v > vMax) {
        return vMax;
    }
    if (v < -vMax) {
        return -vMax;
    }
    return v;
}

TEST(VelocityBound, EqualsTheTwoComparisonsInOrderForEveryPair) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double denormal = std::numeric_limits<double>::denorm_min();
    const std::vector<double> values = {
        0.0, -0.0, 1.0, -1.0, 2.5,      -2.5,      40.0,  -40.0,  1e308, -1e308, 1e-300, -1e-300,
        inf, -inf, nan, -nan, denormal, -denormal, 0.149, -0.149, 1e307, -1e307, 100.0,  -100.0};
    for (double vMax : values) {
        for (double v : values) {
            const double expected = literalBound(v, vMax);
            const double got = harness::clampVelocity(v, vMax);
            EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(expected))
                << "v = " << v << ", vMax = " << vMax << ": " << got << " instead of " << expected;
        }
    }
    // The cases that parted: with vMax = −2.5 a velocity of 0 becomes −2.5 and one of −3 becomes
    // +2.5, and with vMax = −1e308 a velocity of −1e307 becomes −1e308, not +1e308.
    EXPECT_EQ(harness::clampVelocity(0.0, -2.5), -2.5);
    EXPECT_EQ(harness::clampVelocity(-3.0, -2.5), 2.5);
    EXPECT_EQ(harness::clampVelocity(-1e307, -1e308), -1e308);
}

} // namespace
} // namespace aviary::test
