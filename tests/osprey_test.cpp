// The attractive-repulsive swarm: its direction switch, diversity, best updates, draws and the
// invariants of a run, on a fresh Osprey per test.

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

#include <gtest/gtest.h>

#include "attrep/osprey.hpp"
#include "log_tree.hpp"
#include "program_support.hpp"
#include "support.hpp"

namespace aviary::test {
namespace {

using attrep::Osprey;

// A swarm on test 4 at D = 10 over identity data, seeded.
struct Fixture {
    // Relative file names resolve inside this directory, so it has to exist before the constructor
    // body writes the test data.
    ScratchDir dir;
    harness::Context context;
    // Built from context, so context must stay declared above it: members are initialised in
    // declaration order. It sees later changes to context too, which lets a test swap the
    // objective after construction.
    Osprey osprey{context};

    // The sizes go into the settings before allocateSwarm, and the generator is seeded last, so a
    // run's first draw is the first number of that seed.
    Fixture(int populationSize, int iterations, std::uint32_t seed = 5) {
        writeSimpleData(4, 10);
        context.settings = {4, 10, populationSize, iterations, 1, seed, true};
        context.suite.selectedTest = 4;
        context.suite.dimensionSize = 10;
        context.random.seed(seed);
        osprey.allocateSwarm();
    }
};

// A dir of 1.0 is attraction and -1.0 repulsion; expected is dir after a single call.
struct SwitchCase {
    const char* name;
    double dir;
    double diversity;
    double dLow;
    double dHigh;
    double expected;
};

const SwitchCase kSwitches[] = {
    {"AttractionBelowLowTurns", 1.0, 1e-6, 5e-6, 0.25, -1.0},
    {"AttractionAtLowStays", 1.0, 5e-6, 5e-6, 0.25, 1.0},
    {"RepulsionAboveHighTurns", -1.0, 0.3, 5e-6, 0.25, 1.0},
    {"RepulsionAtHighStays", -1.0, 0.25, 5e-6, 0.25, -1.0},
    {"RepulsionInBetweenStays", -1.0, 0.1, 5e-6, 0.25, -1.0},
    // dHigh < diversity < dLow: turned to repulsion and straight back.
    {"InvertedBoundsEndInAttraction", 1.0, 0.5, 0.7, 0.3, 1.0},
};

class SwitchDirection : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchDirection, FollowsTheStrictThresholds) {
    const SwitchCase& c = GetParam();
    harness::Context context;
    Osprey osprey(context);
    osprey.dir = c.dir;
    osprey.diversity = c.diversity;
    osprey.parameters.dLow = c.dLow;
    osprey.parameters.dHigh = c.dHigh;
    // The low check comes first and the high check then sees its result. In the inverted case 0.5
    // < 0.7 turns dir to -1 and 0.5 > 0.3 turns it back to 1; with an else between the checks it
    // would end at -1.
    osprey.switchDirection();
    EXPECT_EQ(osprey.dir, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Osprey, SwitchDirection, ::testing::ValuesIn(kSwitches),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST(Osprey, DiversityIsMeanDistanceFromCentreOverDiagonal) {
    Fixture f(2, 1);
    harness::Swarm& s = f.osprey.swarm_;
    for (int d = 0; d < 10; ++d) {
        s.row(s.pop, 0)[d] = 0.0;
        s.row(s.pop, 1)[d] = 10.0;
    }
    f.osprey.computeDiversity();
    // Both particles lie sqrt(10·25) from the centre 5; the diagonal is sqrt(10·40000), so the
    // diversity is 1/40, here in the order of the rule: (1 / (diagonal·N))·Σ distances.
    EXPECT_EQ(f.osprey.diversity,
              (1.0 / (std::sqrt(400000.0) * 2)) * (std::sqrt(250.0) + std::sqrt(250.0)));
    // Doubles near 0.025 lie about 3.5e-18 apart, so this leaves room for two rounding steps.
    EXPECT_NEAR(f.osprey.diversity, 0.025, 1e-17);
    EXPECT_EQ(f.osprey.meanPosition[3], 5.0);
}

// The diversity as the rule reads: each coordinate's mean over the particles in order, then
// each particle's distance from it, its squares summed over the coordinates in order, and the
// distances summed over the particles in order.
double plainDiversity(const harness::Swarm& s) {
    std::vector<double> mean(static_cast<std::size_t>(s.D));
    for (int d = 0; d < s.D; ++d) {
        double sum = 0.0;
        for (int i = 0; i < s.N; ++i) {
            sum += s.row(s.pop, i)[d];
        }
        mean[static_cast<std::size_t>(d)] = sum / s.N;
    }
    double total = 0.0;
    for (int i = 0; i < s.N; ++i) {
        double squares = 0.0;
        for (int d = 0; d < s.D; ++d) {
            const double delta = s.row(s.pop, i)[d] - mean[static_cast<std::size_t>(d)];
            squares += delta * delta;
        }
        total += std::sqrt(squares);
    }
    return (1.0 / (std::sqrt(s.D * (-200.0 * -200.0)) * s.N)) * total;
}

// The rows are taken four at a time and the rest one by one: every population from 1 to 13
// (below, at and above one, two and three blocks) and dimensions that are no multiple of a
// vector, with positions at the range's ends, signed zeros and subnormals among them, give the
// plain form's bits; a NaN position (which keepInRange lets through) gives NaN.
TEST(Osprey, DiversityEqualsThePlainSumsForEveryPopulationAroundTheBlocksOfFour) {
    std::mt19937_64 engine(31);
    std::uniform_real_distribution<double> position(-100.0, 100.0);
    const double specials[] = {-100.0, 100.0, 0.0, -0.0, 5e-324, -1e-310, 99.999999, -99.999999};
    for (const int D : {2, 3, 10, 13}) {
        for (int N = 1; N <= 13; ++N) {
            for (const bool withNan : {false, true}) {
                harness::Context context;
                context.settings = {4, D, N, 1, 1, 5, true};
                Osprey osprey(context);
                osprey.allocateSwarm();
                harness::Swarm& s = osprey.swarm_;
                for (std::size_t i = 0; i < s.pop.size(); ++i) {
                    s.pop[i] = engine() % 4 == 0 ? specials[engine() % 8] : position(engine);
                }
                if (withNan) {
                    s.pop[engine() % s.pop.size()] = std::nan("");
                }
                osprey.computeDiversity();
                const double expected = plainDiversity(s);
                if (withNan) {
                    EXPECT_TRUE(std::isnan(osprey.diversity)) << "D " << D << ", N " << N;
                } else {
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(osprey.diversity),
                              std::bit_cast<std::uint64_t>(expected))
                        << "D " << D << ", N " << N << ": " << osprey.diversity << " vs "
                        << expected;
                }
            }
        }
    }
}

TEST(Osprey, EqualFitnessKeepsTheOlderBests) {
    Fixture f(2, 1);
    f.osprey.initialiseRun();
    harness::Swarm& s = f.osprey.swarm_;
    const std::vector<double> pBest = s.pBest;
    const std::vector<double> gBest = s.gBest;
    // Moves particle 1 away from its stored best, so that a copy made on a tie would show in the
    // comparisons below.
    s.row(s.pop, 1)[0] += 1.0;
    s.popCF[1] = s.gBestCF;
    s.pBestCF[1] = s.gBestCF;
    f.osprey.updatePersonalBest(1);
    f.osprey.updateGlobalBest(1);
    EXPECT_EQ(s.pBest, pBest);
    EXPECT_EQ(s.gBest, gBest);

    // For a positive best this is the nearest double below it, the smallest improvement there can
    // be, and it must already replace both bests.
    s.popCF[1] = std::nextafter(s.gBestCF, 0.0);
    f.osprey.updatePersonalBest(1);
    f.osprey.updateGlobalBest(1);
    EXPECT_EQ(s.pBestCF[1], s.popCF[1]);
    EXPECT_EQ(s.gBestCF, s.popCF[1]);
    EXPECT_EQ(s.gBest[0], s.row(s.pop, 1)[0]);
}

TEST(Osprey, InitialBestIsTheLowestIndexAmongEqualMinima) {
    Fixture f(4, 0);
    // Every particle is equally fit.
    auto flat = [](const double*, double& fitness) { fitness = 0.0; };
    f.context.objective = harness::Objective::of(flat);
    f.osprey.initialiseRun();
    const harness::Swarm& s = f.osprey.swarm_;
    EXPECT_EQ(s.popCF, std::vector<double>(4, 0.0));
    EXPECT_EQ(s.gBest, std::vector<double>(s.row(s.pop, 0), s.row(s.pop, 0) + 10));
    // Particles 0 and 1 stand at different points, so the check above really tells which of them
    // was chosen.
    EXPECT_NE(s.gBest, std::vector<double>(s.row(s.pop, 1), s.row(s.pop, 1) + 10));
    // The starting diversity is set to the upper bound, not measured from the positions.
    EXPECT_EQ(f.osprey.diversity, f.osprey.parameters.dHigh);
    EXPECT_EQ(f.osprey.dir, 1.0);
}

TEST(Osprey, DrawsTenPerParticleThenTwoPerCoordinate) {
    // vMax 0 holds every particle still, so no coordinate leaves the range and is redrawn.
    Fixture f(3, 4, 77);
    f.osprey.parameters.vMax = 0.0;
    f.osprey.initialiseRun();
    for (int j = 0; j < 4; ++j) {
        f.osprey.iterate(j);
    }
    harness::Random expected;
    expected.seed(77);
    // 30 draws for the initial swarm and 240 for 4 iterations of 3 particles with 10 coordinates,
    // 270 in all. One draw more or less leaves the generators in different states.
    expected.discard(3 * 10 + 4 * 3 * 10 * 2);
    EXPECT_TRUE(f.context.random == expected);
}

TEST(Osprey, RunKeepsItsInvariants) {
    Fixture f(6, 40, 3);
    // A strong pull and no velocity bound make coordinates leave the range and be redrawn.
    f.osprey.parameters.c1 = 50.0;
    f.osprey.parameters.c2 = 50.0;
    f.osprey.parameters.vMax = 1e9;
    f.osprey.initialiseRun();
    harness::Swarm& s = f.osprey.swarm_;
    bool sawLargeVelocity = false;
    for (int j = 0; j < 40; ++j) {
        // Copied before the step, because iterate changes the bests in place.
        const std::vector<double> pBestCF = s.pBestCF;
        const double gBestCF = s.gBestCF;
        f.osprey.iterate(j);
        EXPECT_LE(s.gBestCF, gBestCF);
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_LE(s.pBestCF[i], pBestCF[i]);
            EXPECT_LE(s.gBestCF, s.pBestCF[i]);
        }
        for (double x : s.pop) {
            ASSERT_GE(x, -100.0);
            ASSERT_LE(x, 100.0);
        }
        for (double v : s.velocity) {
            // The range is 200 wide, so a step longer than that leaves it from any starting point.
            // Seeing one proves that the range checks above were put to work.
            sawLargeVelocity = sawLargeVelocity || std::fabs(v) > 200.0;
        }
    }
    EXPECT_TRUE(sawLargeVelocity);
}

// A lone particle is its own centre, so its measured diversity is 0: below the low bound, which
// turns it to repulsion, and never above the high one, which would turn it back.
TEST(Osprey, SingleParticleRepelsFromTheSecondIterationOn) {
    ScratchDir dir;
    writeSimpleData(4, 10);
    const RunResult result =
        runInProcess(attrep::ospreyProgram(),
                     {"osprey", "4", "10", "1", "5", "1", "seed", "1", "dir", "diversity"});
    ASSERT_EQ(result.status, 0);
    const std::vector<Node> runs = parseLog(readFile("output_ARPSO.txt"));
    // The initial state and one record for each of the 5 iterations.
    ASSERT_EQ(runs.at(0).items.size(), 6u);
    // Record 1 still shows attraction although its diversity is 0, because the switch in that
    // iteration acted on the starting 0.25. The measured 0 takes effect one iteration later, in
    // record 2.
    const char* dirs[] = {"1.000000",  "1.000000",  "-1.000000",
                          "-1.000000", "-1.000000", "-1.000000"};
    for (std::size_t r = 0; r < 6; ++r) {
        const Node& record = runs[0].items[r];
        // A record holds one list per requested log item, in the order of the arguments: dir, then
        // diversity.
        EXPECT_EQ(record.items.at(0).items.at(0).text, dirs[r]) << "record " << r;
        EXPECT_EQ(record.items.at(1).items.at(0).text, r == 0 ? "0.250000" : "0.000000");
    }
}

} // namespace
} // namespace aviary::test
