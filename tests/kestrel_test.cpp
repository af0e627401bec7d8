// The heterogeneous swarm: the behaviour draw, the Gaussian sampler, the six update rules, the
// success window, the stagnation counters and the tournament, on a fresh Kestrel per test.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "hetero/kestrel.hpp"
#include "log_tree.hpp"
#include "program_support.hpp"
#include "support.hpp"

namespace aviary::test {
namespace {

using hetero::Kestrel;

// One seeded swarm on test 4 at D = 10. Member order matters: dir is there before the constructor
// body writes the data, and context is built before kestrel, which is initialised from it. The
// constructor does not allocate, so a test can still change parameters that the allocation depends
// on.
struct Fixture {
    ScratchDir dir;
    harness::Context context;
    Kestrel kestrel{context};

    // These tests drive the swarm directly instead of through its program, so the suite selection
    // and the seeding are done by hand here, with values that match the settings.
    explicit Fixture(int populationSize = 3, int iterations = 10, std::uint32_t seed = 5) {
        writeSimpleData(4, 10);
        context.settings = {4, 10, populationSize, iterations, 1, seed, true};
        context.suite.selectedTest = 4;
        context.suite.dimensionSize = 10;
        context.random.seed(seed);
    }
    // Must run before a test touches the swarm's arrays, and overwrites made by a test belong
    // after it, because initialiseRun() fills in the starting state.
    void allocate() {
        kestrel.allocateSwarm();
        kestrel.initialiseRun();
    }
    // A copy of the random source as it is now, to replay the next draws.
    harness::Random replay() const { return context.random; }
};

// Goes through all 32768 possible draws, so the counts are exact and not statistical. They agree
// with rounding 5·r/32767 to the nearest integer: 3276 gives 0.4999 and behaviour 0, 3277 gives
// 0.50005 and behaviour 1. The two end behaviours own only half an interval, hence 3277 draws
// against about 6554.
TEST(RandBehavior, EndValuesAreHalfAsLikelyOverEveryDraw) {
    int counts[hetero::kBehaviorCount] = {};
    for (int r = 0; r <= 32767; ++r) {
        counts[hetero::behaviorOfDraw(r)] += 1;
    }
    EXPECT_EQ(std::vector<int>(counts, counts + 6),
              (std::vector<int>{3277, 6554, 6553, 6553, 6554, 3277}));
    // The last draw of one behaviour and the first of the next, for each of the five boundaries.
    // The counts alone would not show a swap of draws between two behaviours.
    const int edges[][2] = {{3276, 0},  {3277, 1},  {9830, 1},  {9831, 2},  {16383, 2},
                            {16384, 3}, {22936, 3}, {22937, 4}, {29490, 4}, {29491, 5}};
    for (const auto& edge : edges) {
        EXPECT_EQ(hetero::behaviorOfDraw(edge[0]), edge[1]) << "r = " << edge[0];
    }
}

// An accepted pair of uniforms yields two normal values, and the sampler keeps the second for the
// next call. The second call here asks for mean 10 and deviation 2, which shows that the cached
// value is kept unscaled and takes the mean and deviation of the call that uses it.
TEST(GaussRand, SecondCallUsesTheCachedValueWithoutDrawing) {
    harness::Random random;
    random.seed(9);
    hetero::GaussianSampler sampler;
    const double first = sampler.gaussRand(random, 0.0, 1.0);
    const harness::Random afterFirst = random;
    const double second = sampler.gaussRand(random, 10.0, 2.0);
    EXPECT_TRUE(random == afterFirst);
    EXPECT_EQ(sampler.flag, 0);
    // Seed 9 draws 339, 11942 (u1² + u2² > 1: rejected), then 16445, 16355 (accepted):
    // u1 = 0.0037538..., u2 = -0.0017395..., s = 1.7117e-5, f = 1133.2; the first value is
    // u1·f = 4.2509..., the second 10 + 2·(u2·f) = 6.0601...
    EXPECT_EQ(first, 0x1.100eee958874dp+2);
    // Hexadecimal literals state the exact bits, so a change in the order of the floating-point
    // operations would fail here even when the decimal digits look the same.
    EXPECT_EQ(second, 0x1.83d92f5c6ecbfp+2);
    harness::Random fourDraws;
    fourDraws.seed(9);
    // Two draws for the rejected pair and two for the accepted one; the second sample adds none.
    fourDraws.discard(4);
    EXPECT_TRUE(random == fourDraws);
}

// Coefficient c1 weights the pull to the personal best and falls over the run, while c2 weights
// the pull to the global best and rises. At iteration 0 they are 2.5 and 0, at iteration 9 of 10
// about 0.25 and 2.25. The comparison is exact, so the expected values are computed with the same
// kind of expression as the schedule.
TEST(Schedule, TvacCoefficientsAtFirstAndLastIteration) {
    Fixture f(1, 10);
    f.allocate();
    harness::Swarm& s = f.kestrel.swarm_;
    f.kestrel.popBehaviors[0] = hetero::TVAC;
    // x = 0, pBest = gBest = 1 and no velocity: v = r1·c1 + r2·c2.
    s.pop[0] = 0.0;
    s.pBest[0] = 1.0;
    s.gBest[0] = 1.0;
    // c = start + (end − start)·it/iterations: at 9 of 10, 2.5 − 2.5·0.9 and 0 + 2.5·0.9.
    for (const auto& [it, c1, c2] :
         {std::tuple{0, 2.5, 0.0}, std::tuple{9, 2.5 + (0.0 - 2.5) * 0.9, 0.0 + 2.5 * 0.9}}) {
        // The first pass leaves its result in the velocity; it is cleared so that the formula
        // above holds for the second pass too.
        s.velocity[0] = 0.0;
        // Copied before the call, so r1 and r2 are the very draws the update will take, in that
        // order: first for the personal best, then for the global best.
        harness::Random draws = f.replay();
        const double r1 = draws.randUnit();
        const double r2 = draws.randUnit();
        f.kestrel.updateVelocity(it, 0, 0);
        EXPECT_EQ(s.velocity[0], r1 * c1 + r2 * c2) << "iteration " << it;
    }
}

// These two behaviours sample positions directly and have no use for a velocity, yet
// updateVelocity() still takes two draws for them. Dropping those draws would shift every later
// random number of a seeded run.
TEST(Velocity, SamplingBehavioursDrawTwiceAndHoldPositiveZero) {
    for (int behavior : {hetero::modBB, hetero::QSO}) {
        Fixture f(1, 10);
        f.allocate();
        harness::Swarm& s = f.kestrel.swarm_;
        f.kestrel.popBehaviors[0] = behavior;
        s.velocity[0] = -5.0;
        harness::Random draws = f.replay();
        draws.draw();
        draws.draw();
        f.kestrel.updateVelocity(3, 0, 0);
        EXPECT_EQ(s.velocity[0], 0.0);
        // The comparison with 0.0 also accepts -0.0, which scaling the old -5.0 by zero would
        // give, so the sign bit is checked separately.
        EXPECT_FALSE(std::signbit(s.velocity[0]));
        EXPECT_TRUE(f.context.random == draws);
    }
}

// With both coefficients at 0 and the weight at 1, the rule hands back the old velocity, so
// whatever changes is the work of the clamp. With vMax at 4, a velocity of 4 stays and 6 is cut to
// 4, and the same holds on the negative side.
TEST(Velocity, ClampKeepsTheBoundAndCutsBeyond) {
    Fixture f(1, 10);
    f.allocate();
    harness::Swarm& s = f.kestrel.swarm_;
    f.kestrel.popBehaviors[0] = hetero::TVIW;
    f.kestrel.parameters.c1_TVIW = 0.0;
    f.kestrel.parameters.c2_TVIW = 0.0;
    f.kestrel.parameters.vMax = 4.0;
    s.w = 1.0;
    for (const auto& [before, after] :
         {std::pair{4.0, 4.0}, std::pair{6.0, 4.0}, std::pair{-4.0, -4.0}, std::pair{-6.0, -4.0}}) {
        s.velocity[0] = before;
        f.kestrel.updateVelocity(0, 0, 0);
        EXPECT_EQ(s.velocity[0], after) << before;
    }
}

// 99.5 + 0.5 is exactly 100, which still belongs to the range. The next step would reach 100.5, so
// the coordinate is replaced by a fresh uniform position while its velocity stays as it was.
TEST(Position, VelocityRuleKeepsTheEdgeAndRedrawsBeyond) {
    Fixture f(1, 10);
    f.allocate();
    harness::Swarm& s = f.kestrel.swarm_;
    f.kestrel.popBehaviors[0] = hetero::cPSO;
    s.pop[0] = 99.5;
    s.velocity[0] = 0.5;
    f.kestrel.updatePosition(0, 0, 0);
    EXPECT_EQ(s.pop[0], 100.0);

    s.velocity[0] = 0.5;
    harness::Random draws = f.replay();
    f.kestrel.updatePosition(0, 0, 0);
    EXPECT_EQ(s.pop[0], draws.randPosition());
    EXPECT_EQ(s.velocity[0], 0.5);
}

// The rule either copies the personal best or takes a Gaussian sample built from both bests.
// exploitP decides which, and updatePosition() sets it from the iteration before comparing it with
// a draw.
TEST(Position, ModBBCopiesWhenExploitPExceedsTheDraw) {
    Fixture f(1, 10);
    f.allocate();
    harness::Swarm& s = f.kestrel.swarm_;
    f.kestrel.popBehaviors[0] = hetero::modBB;
    s.pBest[0] = 30.0;
    s.gBest[0] = -50.0;
    f.kestrel.parameters.exploitRandStart = 2.0; // above 1: always copies, one draw
    harness::Random draws = f.replay();
    draws.draw();
    f.kestrel.updatePosition(0, 0, 0);
    EXPECT_EQ(s.pop[0], 30.0);
    EXPECT_EQ(f.kestrel.parameters.exploitP, 2.0);
    EXPECT_TRUE(f.context.random == draws);

    // Iteration 0 with the default 0 never copies; with equal bests the sample is that value.
    f.kestrel.parameters.exploitRandStart = 0.0;
    // Equal bests leave the Gaussian no spread, so the sample is 30 whatever is drawn. A copy
    // would give 30 as well; the sampler's flag checked below, set when a second value has been
    // cached, proves that the sampling path ran.
    s.gBest[0] = 30.0;
    // Cleared because the first half already left 30 here, and an update that did nothing would
    // otherwise pass.
    s.pop[0] = 0.0;
    f.kestrel.updatePosition(0, 0, 0);
    EXPECT_EQ(s.pop[0], 30.0);
    EXPECT_EQ(f.kestrel.gaussian.flag, 1);
}

// The radius shrinks linearly over the run: 100, 75, 50 and 25 for the four iterations. The
// repeats are there because the position is random, and one sample would say little about the
// bounds.
TEST(Position, QsoSamplesInsideTheRangeWithTheScheduledRadius) {
    Fixture f(1, 4);
    f.allocate();
    harness::Swarm& s = f.kestrel.swarm_;
    f.kestrel.popBehaviors[0] = hetero::QSO;
    f.kestrel.parameters.cloudRadius = 7.0; // overwritten before use
    for (int it = 0; it < 4; ++it) {
        for (int repeat = 0; repeat < 50; ++repeat) {
            f.kestrel.updatePosition(it, 0, 0);
            EXPECT_GE(s.pop[0], -100.0);
            EXPECT_LE(s.pop[0], 100.0);
        }
        EXPECT_EQ(f.kestrel.parameters.cloudRadius, 100.0 - (it / 4.0) * 100.0);
    }
}

// A particle's whole move is the two rules taken coordinate by coordinate: the same draws in
// the same order, the same bits in every array and the sampler, for every behaviour, early and
// late in the run, with velocities that are cut and positions that leave the range, and with
// the sampler fresh or holding a cached value from an earlier particle (which the move's first
// sample must take).
TEST(Move, WholeParticleEqualsTheRulesCoordinateByCoordinate) {
    // Compares bytes, not values, so 0.0 and -0.0 count as different.
    const auto sameBits = [](const std::vector<double>& a, const std::vector<double>& b) {
        return a.size() == b.size() &&
               std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
    };
    for (int behavior = 0; behavior < hetero::kBehaviorCount; ++behavior) {
        for (const auto& [it, cached] :
             {std::pair{0, false}, {4, false}, {9, false}, {0, true}, {9, true}}) {
            // Two swarms with the same seed and the same edits start out identical; any later
            // difference comes from the way the particle is moved.
            Fixture whole(2, 10, 21);
            Fixture rules(2, 10, 21);
            for (Fixture* f : {&whole, &rules}) {
                f->allocate();
                if (cached) {
                    // Puts the sampler in the state that an odd number of samples leaves behind.
                    // Both swarms get the same value, so a move that ignored it would differ in
                    // its draws or in its positions.
                    f->kestrel.gaussian.flag = 1;
                    f->kestrel.gaussian.cached = -0.8125;
                }
                harness::Swarm& s = f->kestrel.swarm_;
                // Particle 1 and not 0, so that a move using the wrong row offset is noticed.
                f->kestrel.popBehaviors[1] = behavior;
                f->kestrel.parameters.vMax = 120.0;
                s.w = 0.7;
                for (int d = 0; d < s.D; ++d) {
                    // Gives -150, 0, 150 in turn over the coordinates, the outer two beyond the
                    // vMax of 120. The global best runs from -90 to 90, so the coordinates are
                    // pulled towards different parts of the range.
                    s.row(s.velocity, 1)[d] = 150.0 * (d % 3 - 1);
                    s.gBest[static_cast<std::size_t>(d)] = -90.0 + 20.0 * d;
                }
            }
            whole.kestrel.moveParticle(it, 1);
            // Velocity and position must alternate within each coordinate. Both take draws from
            // the one generator, so updating all velocities first would hand the draws to other
            // coordinates.
            for (int d = 0; d < rules.kestrel.swarm_.D; ++d) {
                rules.kestrel.updateVelocity(it, 1, d);
                rules.kestrel.updatePosition(it, 1, d);
            }
            const Kestrel& a = whole.kestrel;
            const Kestrel& b = rules.kestrel;
            const std::string where = std::string(hetero::kBehaviorNames[behavior]) +
                                      ", iteration " + std::to_string(it) +
                                      (cached ? ", cached sample" : "");
            EXPECT_TRUE(whole.context.random == rules.context.random) << where;
            EXPECT_TRUE(sameBits(a.swarm_.pop, b.swarm_.pop)) << where;
            EXPECT_TRUE(sameBits(a.swarm_.velocity, b.swarm_.velocity)) << where;
            EXPECT_EQ(a.gaussian.flag, b.gaussian.flag) << where;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(a.gaussian.cached),
                      std::bit_cast<std::uint64_t>(b.gaussian.cached))
                << where;
            // updatePosition() writes these scheduled values back into the parameters, so the
            // whole-particle move has to leave the same ones behind.
            EXPECT_EQ(a.parameters.exploitP, b.parameters.exploitP) << where;
            EXPECT_EQ(a.parameters.cloudRadius, b.parameters.cloudRadius) << where;
        }
    }
}

// Follows the counter through 0, 3, 2, 4 and back to 0 at the default threshold of 5. Reaching the
// threshold is what triggers the tournament, and the tournament shows by the draws it takes from
// the generator.
TEST(Stagnation, CounterRisesFallsAndTriggersATournament) {
    Fixture f(1, 10);
    f.allocate();
    Kestrel& k = f.kestrel;
    k.popBehaviors[0] = hetero::sPSO;
    const auto failures = [&](int n) {
        for (int i = 0; i < n; ++i) {
            k.recordFailure(0);
        }
    };
    k.recordSuccess(0);
    EXPECT_EQ(k.popTresholds[0], 0); // never below zero
    failures(3);
    EXPECT_EQ(k.popTresholds[0], 3);
    k.recordSuccess(0);
    EXPECT_EQ(k.popTresholds[0], 2); // one failure taken back, not cleared
    // Both successes so far are credited to the behaviour the particle holds, in the newest row.
    // This is checked before the fifth failure, since the tournament may give the particle another
    // behaviour.
    EXPECT_EQ(k.successRow(0)[hetero::sPSO], 2);
    failures(2);
    EXPECT_EQ(k.popTresholds[0], 4);
    const harness::Random before = f.replay();
    failures(1); // the fifth: tournament, counter restarts
    EXPECT_EQ(k.popTresholds[0], 0);
    EXPECT_FALSE(f.context.random == before);

    // At a threshold of 1 a single failure is enough, so the counter never rests above 0.
    k.parameters.stagnationTreshold = 1;
    const harness::Random again = f.replay();
    failures(1);
    EXPECT_EQ(k.popTresholds[0], 0);
    EXPECT_FALSE(f.context.random == again);
}

// The candidates are listed in drawing order, which settles ties. A behaviour's score is the sum
// of its column over all rows of the window, and winner is the behaviour number, not its place
// among the candidates.
struct TournamentCase {
    const char* name;
    std::vector<int> candidates;
    std::vector<std::vector<int>> window; // rows of 6
    int winner;
};

// In EveryRowCounts behaviour 0 scores 3 and behaviour 5 scores 4, though only in the second row,
// so 5 wins. In the last case behaviours 2 and 4 both score 6, and 4 wins because it was drawn
// before 2.
const TournamentCase kTournaments[] = {
    {"NoSuccessFirstDrawnWins", {4, 1}, {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}}, 4},
    {"HigherScoreWins", {4, 1}, {{0, 1, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}}, 1},
    {"TieGoesToEarlierDraw", {4, 1, 2}, {{0, 1, 0, 0, 0, 0}, {0, 0, 0, 0, 1, 0}}, 4},
    {"EveryRowCounts", {0, 5}, {{3, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 4}}, 5},
    {"SingleCandidateIgnoresScores", {2}, {{9, 9, 0, 9, 9, 9}}, 2},
    {"AllSixTiedHighestDrawnFirstWins", {3, 0, 5, 1, 4, 2}, {{1, 2, 6, 2, 6, 0}}, 4},
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const TournamentCase& c, std::ostream* os) { *os << c.name; }

class Tournament : public ::testing::TestWithParam<TournamentCase> {};

TEST_P(Tournament, PicksTheStrictlyBestEarliestCandidate) {
    const TournamentCase& c = GetParam();
    // Unused places stay 0, which is also a valid behaviour number, so only the size passed along
    // tells the function where the candidates end.
    hetero::Candidates candidates{};
    std::copy(c.candidates.begin(), c.candidates.end(), candidates.begin());
    std::vector<int> window;
    for (const auto& row : c.window) {
        // The function reads one flat array, row after row with six counts each.
        window.insert(window.end(), row.begin(), row.end());
    }
    EXPECT_EQ(hetero::tournamentWinner(candidates, static_cast<int>(c.candidates.size()),
                                       window.data(), static_cast<int>(c.window.size())),
              c.winner);
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Kestrel, Tournament, ::testing::ValuesIn(kTournaments),
                         [](const auto& tested) { return std::string(tested.param.name); });

// A behaviour drawn again is skipped and another draw is made. For size 4 the draws 5, 5, 3, 1, 5,
// 4 leave 5, 3, 1, 4, six draws for four candidates.
TEST(Tournament, CandidatesAreDistinctInDrawingOrder) {
    // Per size (also the seed): the behaviours randBehavior draws, repeats included, and the
    // candidates they leave.
    struct Row {
        int size;
        std::vector<int> draws;
        std::vector<int> candidates;
    };
    const Row rows[] = {
        {1, {2}, {2}},
        {2, {2, 1}, {2, 1}},
        {4, {5, 5, 3, 1, 5, 4}, {5, 3, 1, 4}},
        {5, {1, 0, 4, 4, 1, 2, 5}, {1, 0, 4, 2, 5}},
        {6, {4, 5, 2, 1, 4, 0, 0, 2, 1, 5, 3}, {4, 5, 2, 1, 0, 3}},
    };
    for (const Row& row : rows) {
        harness::Random random;
        random.seed(static_cast<std::uint32_t>(row.size));
        harness::Random drawn = random;
        for (const int behavior : row.draws) {
            // Checks the listed draws against the generator first, so that a change in the random
            // source fails here and is not mistaken for a fault in the filtering.
            ASSERT_EQ(hetero::randBehavior(drawn), behavior) << "size " << row.size;
        }
        hetero::Candidates candidates{};
        ASSERT_EQ(hetero::drawCandidates(random, row.size, candidates), row.size);
        EXPECT_EQ(std::vector<int>(candidates.begin(), candidates.begin() + row.size),
                  row.candidates)
            << "size " << row.size;
        // Equal generators mean that drawing stops as soon as the last missing candidate is found,
        // with no draw beyond it.
        EXPECT_TRUE(random == drawn) << "size " << row.size;
    }
}

TEST(SuccessWindow, ShiftAgesRowsAndDropsTheOldest) {
    for (int k : {1, 3, 10}) {
        Fixture f(1, 10);
        // Set before allocate(), because the window needs its k rows before the loop below fills
        // them.
        f.kestrel.parameters.k = k;
        f.allocate();
        Kestrel& kestrel = f.kestrel;
        for (int r = 0; r < k; ++r) {
            for (int b = 0; b < 6; ++b) {
                // Every cell gets its own value, for example 13 for row 1 and behaviour 2, and
                // none is 0, so the cleared row cannot be confused with an old one. With k = 1
                // nothing is left to move and the shift just clears.
                kestrel.successRow(r)[b] = 10 * r + b + 1;
            }
        }
        kestrel.shiftSuccessWindow();
        for (int b = 0; b < 6; ++b) {
            EXPECT_EQ(kestrel.successRow(0)[b], 0);
            for (int r = 1; r < k; ++r) {
                EXPECT_EQ(kestrel.successRow(r)[b], 10 * (r - 1) + b + 1) << "k " << k;
            }
        }
    }
}

// Runs 8 particles for 6 iterations, which gives 7 records: the initial state and one per
// iteration. Each record holds the window first and the personal bests second.
TEST(SuccessWindow, RecordShowsTheIterationBeforeItIsShifted) {
    ScratchDir dir;
    writeSimpleData(4, 10);
    const RunResult result =
        runInProcess(hetero::kestrelProgram(), {"kestrel", "4", "10", "8", "6", "1", "seed", "4",
                                                "k", "2", "succescounter", "pbestcf"});
    ASSERT_EQ(result.status, 0);
    const std::vector<Node> runs = parseLog(readFile("output_HPSO.txt"));
    const Node& records = runs.at(0);
    ASSERT_EQ(records.items.size(), 7u);
    for (std::size_t r = 0; r < records.items.size(); ++r) {
        const Node& window = records.items[r].items.at(0);
        ASSERT_EQ(window.items.size(), 2u);
        // Row 0 counts this iteration's improvements: the particles whose pBestCF fell.
        int improved = 0;
        if (r > 0) {
            const auto before = leaves(records.items[r - 1].items.at(1));
            const auto after = leaves(records.items[r].items.at(1));
            for (std::size_t i = 0; i < after.size(); ++i) {
                improved += after[i] != before[i];
            }
        }
        int row0 = 0;
        for (const std::string& count : leaves(window.items[0])) {
            row0 += std::stoi(count);
        }
        EXPECT_EQ(row0, improved) << "record " << r;
        if (r > 0) {
            // Row 1 must be the previous record's row 0. That holds only if the shift comes after
            // the record is written and before the next iteration starts counting.
            EXPECT_EQ(leaves(window.items[1]), leaves(records.items[r - 1].items[0].items[0]));
        }
    }
}

TEST(Kestrel, DefaultRecordAndSeededRepeat) {
    // Every call works in its own scratch directory, so one run's log cannot mix with another's.
    // The whole console text is compared as well, with the measured time taken out because it
    // varies.
    auto logFor = [](const char* seed) {
        ScratchDir dir;
        writeSimpleData(4, 10);
        const RunResult result =
            runInProcess(hetero::kestrelProgram(),
                         {"kestrel", "4", "10", "4", "3", "2", "seed", seed, "k", "1"});
        EXPECT_EQ(withoutSeconds(result.out),
                  "Optional parameter seed: " + std::string(seed) +
                      "\nOptional parameter k: 1.000000\n>>\nTime spend: \nSs\n\n");
        return readFile("output_HPSO.txt");
    };
    const std::string log = logFor("8");
    EXPECT_EQ(log, logFor("8"));
    EXPECT_NE(log, logFor("9"));
    const std::vector<Node> runs = parseLog(log);
    ASSERT_EQ(runs.size(), 2u);
    const Node& initial = runs[0].items.at(0);
    // The last three of the ten fields are the behaviour names, the stagnation counters and the
    // success window. Before the first iteration the counters and the window hold only zeros.
    ASSERT_EQ(initial.items.size(), 10u);
    for (const std::string& name : leaves(initial.items[7])) {
        EXPECT_TRUE(name == "TVAC" || name == "TVIW" || name == "sPSO" || name == "cPSO" ||
                    name == "modBB" || name == "QSO")
            << name;
    }
    EXPECT_EQ(leaves(initial.items[8]), (std::vector<std::string>{"0", "0", "0", "0"}));
    ASSERT_EQ(initial.items[9].items.size(), 1u); // k = 1: one row of six
    EXPECT_EQ(leaves(initial.items[9].items[0]), std::vector<std::string>(6, "0"));
}

// out is the complete console text, so a case also shows that nothing else is printed. Accepted
// options are echoed as converted, 3.9 as 3.000000, while a refusal quotes the argument as typed.
struct RejectCase {
    const char* name;
    std::vector<std::string> options;
    std::string out;
};

// clang-format off
const RejectCase kRejects[] = {
    {"KZero", {"k", "0.9"}, "BAD ARGUMENTS (k = 0.9)"},
    {"KBeyondInt", {"k", "3e9"}, "BAD ARGUMENTS (k = 3e9)"},
    {"TournamentSeven", {"ts", "7"}, "BAD ARGUMENTS (sizeTournament = 7)"},
    {"TournamentZero", {"ts", "0"}, "BAD ARGUMENTS (sizeTournament = 0)"},
    {"StagnationNan", {"st", "nan"}, "BAD ARGUMENTS (stagnationTreshold = nan)"},
    {"StagnationInfinite", {"st", "-inf"}, "BAD ARGUMENTS (stagnationTreshold = -inf)"},
    {"EchoThenReject", {"k", "3.9", "ts", "6.5", "c1_TVIW", "NaN"},
     "Optional parameter k: 3.000000\nOptional parameter sizeTournament: 6.000000\n"
     "BAD ARGUMENTS (c1_TVIW = NaN)"},
};
// clang-format on

void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }

class KestrelOptions : public ::testing::TestWithParam<RejectCase> {};

// A window needs at least one row, and a tournament needs one to six entrants: with six
// behaviours, a seventh distinct candidate could never be drawn. The values are cut to whole
// numbers first, so 0.9 is refused for k while 6.5 passes as a size of 6.
TEST_P(KestrelOptions, RefusesValuesTheWindowOrTournamentCannotUse) {
    ScratchDir dir;
    // The positional arguments are valid, so the refusal comes from the options added after them.
    std::vector<std::string> args{"kestrel", "4", "10", "2", "1", "1"};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    const RunResult result = runInProcess(hetero::kestrelProgram(), args);
    EXPECT_EQ(result.out, GetParam().out);
    EXPECT_EQ(result.status, 160);
}

INSTANTIATE_TEST_SUITE_P(Kestrel, KestrelOptions, ::testing::ValuesIn(kRejects),
                         [](const auto& tested) { return std::string(tested.param.name); });

} // namespace
} // namespace aviary::test
