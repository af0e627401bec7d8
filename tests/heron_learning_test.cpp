// Orthogonal learning of heron's guidance vector: which trial and which predicted vector win,
// the tie rules, that nothing but gVector[k] changes, and the M + 1 evaluations of a build.

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "benchmark/messages.hpp"
#include "ortho/heron.hpp"
#include "support.hpp"

namespace aviary::test {
namespace {

using ortho::Heron;

// Heron on test 2 (z0² + 10⁶·Σ zi², z = x over identity data) at D = 10: integer coordinates give
// integer fitness values, so every sum and mean of the learning step is exact.
struct Fixture {
    ScratchDir dir;
    harness::Context context;
    Heron heron{context};

    Fixture() {
        writeSimpleData(2, 10);
        context.settings = {2, 10, 3, 1, 1, 9, true};
        context.suite.selectedTest = 2;
        context.suite.dimensionSize = 10;
        context.random.seed(9);
        heron.allocateSwarm();
        heron.initialiseRun();
    }
};

// Per coordinate: 'p' the personal best is better there, 'g' the global best is, 't' both are
// equally good (x and -x), 's' both are the same point.
void setBests(Heron& heron, int k, const std::string& kinds) {
    harness::Swarm& s = heron.swarm_;
    for (int d = 0; d < s.D; ++d) {
        double p = 0.0;
        double g = 0.0;
        switch (kinds[static_cast<std::size_t>(d)]) {
        case 'p': p = 1.0, g = 2.0; break;
        case 'g': p = 2.0, g = 1.0; break;
        case 't': p = 3.0, g = -3.0; break;
        default: p = 7.0, g = 7.0; break;
        }
        s.row(s.pBest, k)[d] = p;
        s.gBest[static_cast<std::size_t>(d)] = g;
    }
}

// The vector that takes coordinate d from pBest[k] where sources[d] is 'p', else from gBest.
std::vector<double> from(const Heron& heron, int k, const std::string& sources) {
    const harness::Swarm& s = heron.swarm_;
    std::vector<double> v;
    for (int d = 0; d < s.D; ++d) {
        v.push_back(sources[static_cast<std::size_t>(d)] == 'p'
                        ? s.row(s.pBest, k)[d]
                        : s.gBest[static_cast<std::size_t>(d)]);
    }
    return v;
}

struct LearningCase {
    const char* name;
    const char* kinds;
    int bestTrial;
    const char* predicted; // sources of the predicted vector
    bool predictedWins;
    const char* gVector; // sources of the guidance vector
};

// Best trials follow from the rows of the D = 10 array: row 1 is 1111111222, row 3 1112222222,
// row 6 1222211112.
const LearningCase kCases[] = {
    // Rows 1, 3 and 5 are equally good; the lowest wins. The tied coordinate 9 comes from gBest.
    {"PredictedBeatsEveryTrial", "pppppggggt", 1, "pppppggggg", true, "pppppggggg"},
    {"GlobalBestBetterEverywhere", "gggggggggg", 3, "gggggggggg", true, "gggggggggg"},
    {"PersonalBestBetterEverywhere", "pppppppppp", 0, "pppppppppp", false, "pppppppppp"},
    // Predicted and best trial are equally fit but differ in the tied coordinates.
    {"PredictedTiesBestTrial", "pppppptggg", 1, "ppppppgggg", false, "pppppppggg"},
    {"PredictedTiesBestTrialInRowSix", "ttttttpppg", 6, "ggggggpppg", false, "pggggppppg"},
    {"AllTrialsEqual", "tttttttttt", 0, "gggggggggg", false, "pppppppppp"},
    {"PersonalBestIsGlobalBest", "ssssssssss", 0, "gggggggggg", false, "pppppppppp"},
};

void PrintTo(const LearningCase& c, std::ostream* os) { *os << c.name; }

class GuidanceVector : public ::testing::TestWithParam<LearningCase> {};

TEST_P(GuidanceVector, ChoosesByLevelMeansAndTies) {
    const LearningCase& c = GetParam();
    Fixture f;
    Heron& heron = f.heron;
    const int k = 1;
    setBests(heron, k, c.kinds);
    const harness::Swarm before = heron.swarm_;
    const std::vector<double> gVector = heron.gVector;
    const std::vector<int> stagnation = heron.stagnation;
    const harness::Random random = f.context.random;

    heron.buildGuidanceVector(k);

    EXPECT_EQ(heron.bestTrial, c.bestTrial);
    const std::string kinds = c.kinds;
    for (int d = 0; d < 10; ++d) {
        const double level1 = heron.levelMeanOf(d, 1);
        const double level2 = heron.levelMeanOf(d, 2);
        switch (kinds[static_cast<std::size_t>(d)]) {
        case 'p': EXPECT_LT(level1, level2) << "coordinate " << d; break;
        case 'g': EXPECT_GT(level1, level2) << "coordinate " << d; break;
        default: EXPECT_EQ(level1, level2) << "coordinate " << d; break;
        }
    }
    EXPECT_EQ(heron.predicted, from(heron, k, c.predicted));
    const double bestCF = heron.trialsCF[static_cast<std::size_t>(c.bestTrial)];
    if (c.predictedWins) {
        EXPECT_LT(heron.predictedCF, bestCF);
    } else {
        EXPECT_EQ(heron.predictedCF, bestCF);
    }
    // Trial 0 is the personal best itself.
    double pBestCF = 0.0;
    f.context.suite.testFunc(before.row(before.pBest, k), pBestCF);
    EXPECT_EQ(heron.trialsCF[0], pBestCF);

    const harness::Swarm& s = heron.swarm_;
    const double* row = s.row(heron.gVector, k);
    EXPECT_EQ(std::vector<double>(row, row + 10), from(heron, k, c.gVector));

    // Nothing else changes, however good the winner, and no number is drawn.
    EXPECT_EQ(s.pop, before.pop);
    EXPECT_EQ(s.velocity, before.velocity);
    EXPECT_EQ(s.pBest, before.pBest);
    EXPECT_EQ(s.popCF, before.popCF);
    EXPECT_EQ(s.pBestCF, before.pBestCF);
    EXPECT_EQ(s.gBest, before.gBest);
    EXPECT_EQ(s.gBestCF, before.gBestCF);
    EXPECT_EQ(heron.stagnation, stagnation);
    for (std::size_t i = 0; i < gVector.size(); ++i) {
        if (i / 10 != static_cast<std::size_t>(k)) {
            EXPECT_EQ(heron.gVector[i], gVector[i]) << "gVector cell " << i;
        }
    }
    EXPECT_TRUE(f.context.random == random);
}

INSTANTIATE_TEST_SUITE_P(Heron, GuidanceVector, ::testing::ValuesIn(kCases),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST(GuidanceVector, RepeatedBuildsGiveTheSameVector) {
    // The work arrays are reused between calls; a stale value must not leak into the next.
    Fixture f;
    Heron& heron = f.heron;
    setBests(heron, 0, "pppppggggt");
    heron.buildGuidanceVector(0);
    const std::vector<double> first = heron.gVector;
    setBests(heron, 2, "gggggggggg");
    heron.buildGuidanceVector(2);
    setBests(heron, 0, "pppppggggt");
    heron.buildGuidanceVector(0);
    EXPECT_EQ(std::vector<double>(heron.gVector.begin(), heron.gVector.begin() + 10),
              std::vector<double>(first.begin(), first.begin() + 10));
}

// Fitness values in turn, from a list: the values where adding a level's +0.0 (which the
// masked sums do for every row of the other level) or the sum's order could show, signed
// zeros, infinities of both signs (whose sum is NaN), NaN, overflowing and subnormal sums.
struct FitnessCycle {
    std::vector<double> values;
    std::size_t next = 0;
    static void evaluate(void* target, const double*, double& f) {
        auto& cycle = *static_cast<FitnessCycle*>(target);
        f = cycle.values[cycle.next++ % cycle.values.size()];
    }
};

// Every D takes the level means through blocks of 8, 4, 2 and 1 coordinates: each must equal
// the in-order form, a level's fitness values added over its rows in increasing order and
// divided by the level's row count (NaN where that is NaN: which NaN a sum of two keeps is the
// compiler's choice, and only the comparisons below read a mean), and the predicted vector
// must follow from it. The fitness values are those of a weighted sum of squares, or the
// list above, entered at a different place for each D.
TEST(GuidanceVector, LevelMeansAreTheInOrderSumsForEveryBlockOfCoordinates) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const bool special : {false, true}) {
        for (int D : {1, 2, 3, 4, 5, 7, 8, 9, 14, 15, 31}) {
            harness::Context context;
            FitnessCycle cycle{{-0.0, 1e308, 0.0, 1e308, -0.0, 5e-324, -inf, 3.0, 1e-300, inf, -7.5,
                                nan, -5e-324, -1e308, 2.0}};
            cycle.next = static_cast<std::size_t>(D);
            if (special) {
                context.objective = harness::Objective(FitnessCycle::evaluate, &cycle);
            } else {
                // Unequal weights per coordinate, so that every trial has a fitness of its own.
                context.objective = harness::Objective(
                    [](void* target, const double* x, double& f) {
                        const int n = *static_cast<const int*>(target);
                        f = 0.0;
                        for (int i = 0; i < n; ++i) {
                            f += (i + 1.5) * x[i] * x[i] + x[i] / (i + 3.0);
                        }
                    },
                    &D);
            }
            context.settings = {1, D, 3, 1, 1, 17, true};
            context.random.seed(static_cast<std::uint32_t>(17 + D));
            Heron heron(context);
            heron.allocateSwarm();
            heron.initialiseRun();
            heron.buildGuidanceVector(1);
            const harness::Swarm& s = heron.swarm_;
            const int M = heron.matrixRows;
            const std::string where = (special ? "special values, D " : "D ") + std::to_string(D);
            for (int d = 0; d < D; ++d) {
                double sum[2] = {0.0, 0.0};
                int rows[2] = {0, 0};
                for (int r = 0; r < M; ++r) {
                    const int level = heron.matrixL[static_cast<std::size_t>(r * D + d)];
                    sum[level - 1] += heron.trialsCF[static_cast<std::size_t>(r)];
                    rows[level - 1] += 1;
                }
                const double mean[2] = {sum[0] / rows[0], sum[1] / rows[1]};
                for (const int level : {1, 2}) {
                    const double expected = mean[level - 1];
                    const double got = heron.levelMeanOf(d, level);
                    if (std::isnan(expected)) {
                        EXPECT_TRUE(std::isnan(got)) << where << ", coordinate " << d;
                    } else {
                        EXPECT_EQ(std::bit_cast<std::uint64_t>(got),
                                  std::bit_cast<std::uint64_t>(expected))
                            << where << ", coordinate " << d << ", level " << level << ": " << got
                            << " vs " << expected;
                    }
                }
                const double expected =
                    mean[1] > mean[0] ? s.row(s.pBest, 1)[d] : s.gBest[static_cast<std::size_t>(d)];
                EXPECT_EQ(heron.predicted[static_cast<std::size_t>(d)], expected)
                    << where << ", coordinate " << d;
            }
        }
    }
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

struct EvaluationCase {
    const char* name;
    int D;
    std::size_t perBuild;
};

class Evaluations : public ::testing::TestWithParam<EvaluationCase> {};

TEST_P(Evaluations, AreMPlusOnePerBuild) {
    // The objective's count (the one the budget reads) gives the evaluations; a test number
    // outside the suite evaluates to 0 and says so once per call, so its messages show that
    // each counted evaluation reached the function, and nothing else did.
    const auto [name, D, perBuild] = GetParam();
    harness::Context context;
    std::ostringstream console;
    context.suite.console = &console;
    context.settings = {0, D, 4, 0, 1, 1, true};
    context.random.seed(1);
    Heron heron(context);
    heron.allocateSwarm();
    const std::string message = suite::messages::kTestOutOfRange;

    // Four particles, each evaluated and then given its first guidance vector.
    heron.initialiseRun();
    const std::size_t initial = 4 + 4 * perBuild;
    EXPECT_EQ(static_cast<std::size_t>(context.objective.evaluations), initial);
    EXPECT_EQ(count(console.str(), message), initial);
    console.str("");
    heron.buildGuidanceVector(3);
    EXPECT_EQ(static_cast<std::size_t>(context.objective.evaluations), initial + perBuild);
    EXPECT_EQ(count(console.str(), message), perBuild);
}

INSTANTIATE_TEST_SUITE_P(Heron, Evaluations,
                         ::testing::Values(EvaluationCase{"D10", 10, 17},
                                           EvaluationCase{"D30", 30, 33},
                                           EvaluationCase{"D50", 50, 65},
                                           EvaluationCase{"D100", 100, 129}),
                         [](const auto& tested) { return std::string(tested.param.name); });

} // namespace
} // namespace aviary::test
