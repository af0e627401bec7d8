// maxfevals, the evaluation budget of a run, in all three programs: its refusals, where it ends
// a run (between two particles, at the end of an iteration, right after the initialisation),
// heron's rebuilds that the budget cannot pay for, and that a budget never reached changes
// nothing.

#include <random>

#include <gtest/gtest.h>

#include "attrep/osprey.hpp"
#include "hetero/kestrel.hpp"
#include "log_tree.hpp"
#include "ortho/heron.hpp"
#include "program_support.hpp"
#include "support.hpp"

namespace aviary::test {
namespace {

const std::string kDone = ">\ntime spend: \nSs\n\n";
const std::string kKestrelDone = ">\nTime spend: \nSs\n\n";

// Evaluations of one run's initialisation at N = 5, D = 10: heron also builds one guidance
// vector per particle, of M + 1 = 17 evaluations each.
long long initialisation(const Program& program) {
    return std::string(program.name) == "heron" ? 5 * 18 : 5;
}

struct CommandCase {
    const char* name;
    const Program* program;
    std::vector<std::string> args; // after "4 10 5 3 1"
    std::string out;               // console text, elapsed seconds as "S"
    int status;
};

// clang-format off
const CommandCase kCommands[] = {
    {"EchoesTheTruncatedValue", &kOsprey, {"maxfevals", "12.9"},
     "Optional parameter maxfevals: 12\n" + kDone, 0},
    {"LaterOverridesEarlier", &kOsprey, {"maxfevals", "100", "maxfevals", "5"},
     "Optional parameter maxfevals: 100\nOptional parameter maxfevals: 5\n" + kDone, 0},
    {"LastHasNoValue", &kOsprey, {"maxfevals"}, kDone, 0},
    {"ValueTokenScannedNext", &kOsprey, {"maxfevals", "7", "gbestcf"},
     "Optional parameter maxfevals: 7\nOptional log add 'gBestCF'\n" + kDone, 0},
    {"LargestBelowTwoToThe63", &kOsprey, {"maxfevals", "9223372036854774784"},
     "Optional parameter maxfevals: 9223372036854774784\n" + kDone, 0},
    {"TwoToThe63Refused", &kOsprey, {"maxfevals", "9223372036854775808"},
     "BAD ARGUMENTS (maxfevals = 9223372036854775808)", 160},
    {"BeyondLongLongRefused", &kOsprey, {"maxfevals", "9.3e18"},
     "BAD ARGUMENTS (maxfevals = 9.3e18)", 160},
    {"InfinityRefused", &kOsprey, {"maxfevals", "inf"}, "BAD ARGUMENTS (maxfevals = inf)", 160},
    {"NanRefused", &kOsprey, {"maxfevals", "nan"}, "BAD ARGUMENTS (maxfevals = nan)", 160},
    {"NonNumberReadsAsZero", &kOsprey, {"maxfevals", "lots"}, "BAD ARGUMENTS (maxfevals = lots)",
     160},
    {"NegativeRefused", &kOsprey, {"maxfevals", "-inf"}, "BAD ARGUMENTS (maxfevals = -inf)", 160},
    {"BelowInitialisationRefused", &kOsprey, {"maxfevals", "4.9"},
     "BAD ARGUMENTS (maxfevals = 4.9)", 160},
    {"RefusedWhenTakenBeforeLaterTokens", &kOsprey, {"c1", "1", "maxfevals", "0", "c2", "3"},
     "Optional parameter c1: 1.000000\nBAD ARGUMENTS (maxfevals = 0)", 160},
    {"KestrelInitialisationIsEnough", &kKestrel, {"maxfevals", "5"},
     "Optional parameter maxfevals: 5\n" + kKestrelDone, 0},
    {"KestrelBelowInitialisationRefused", &kKestrel, {"maxfevals", "4"},
     "BAD ARGUMENTS (maxfevals = 4)", 160},
    {"HeronInitialisationIsEnough", &kHeron, {"maxfevals", "90"},
     "Optional parameter maxfevals: 90\n" + kDone, 0},
    {"HeronBelowInitialisationRefused", &kHeron, {"maxfevals", "89"},
     "BAD ARGUMENTS (maxfevals = 89)", 160},
    {"HeronAboveNRefusedBelowItsBuilds", &kHeron, {"maxfevals", "6"},
     "BAD ARGUMENTS (maxfevals = 6)", 160},
};
// clang-format on

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class BudgetCommandLine : public ::testing::TestWithParam<CommandCase> {};

TEST_P(BudgetCommandLine, PrintsAndExits) {
    const CommandCase& c = GetParam();
    std::vector<std::string> args{"4", "10", "5", "3", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome r = runWithData(*c.program, args);
    EXPECT_EQ(withoutSeconds(r.result.out), c.out);
    EXPECT_EQ(r.result.status, c.status);
    if (c.status != 0) {
        EXPECT_EQ(r.log, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Budget, BudgetCommandLine, ::testing::ValuesIn(kCommands),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST(BudgetCommandLine, HeronFloorFollowsTheDimension) {
    // D = 30: M = 32, so 5 particles spend 5 · 34 evaluations on their initialisation.
    ScratchDir dir;
    writeSimpleData(4, 30);
    const std::vector<std::string> args{"heron", "4", "30", "5", "1", "1", "maxfevals"};
    auto with = [&args](const char* budget) {
        std::vector<std::string> all = args;
        all.push_back(budget);
        return runInProcess(ortho::heronProgram(), all);
    };
    const RunResult refused = with("169");
    EXPECT_EQ(refused.out, "BAD ARGUMENTS (maxfevals = 169)");
    const RunResult taken = with("170");
    EXPECT_EQ(taken.status, 0);
}

// A one-run log split into its records, each without its closing "}" and line end.
std::vector<std::string> records(const std::string& log) {
    EXPECT_EQ(log.substr(0, 1), "{");
    EXPECT_EQ(log.substr(log.size() - 4), "}\n}\n");
    const std::string body = log.substr(1, log.size() - 5);
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t at = body.find("},\n"); at != std::string::npos;
         at = body.find("},\n", start)) {
        out.push_back(body.substr(start, at - start));
        start = at + 3;
    }
    out.push_back(body.substr(start));
    return out;
}

// The one-run log that ends after record `last`, as a run whose last record it is.
std::string endedAfter(const std::vector<std::string>& all, std::size_t last) {
    std::string log = "{";
    for (std::size_t r = 0; r <= last; ++r) {
        log += all[r] + (r == last ? "}\n" : "},\n");
    }
    return log + "}\n";
}

long long fevalsOf(const std::string& record) {
    // The records below hold fevals first: "{{F}\n,...".
    return std::stoll(record.substr(2, record.find('}') - 2));
}

// Against the same process without a budget: a budget met at the end of the initialisation or
// of an iteration ends the run with that record, and one never reached changes nothing.
TEST(Budget, EndsTheRunWithTheRecordThatSpendsIt) {
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.name);
        const std::vector<std::string> args{"4", "10", "5", "12",     "1",   "seed",
                                            "8", "g",  "1", "fevals", "pop", "gbestcf"};
        // kestrel and osprey have no option g: it and its value are passed over.
        const Outcome unbudgeted = runWithData(program, args);
        ASSERT_EQ(unbudgeted.result.status, 0);
        const std::vector<std::string> all = records(unbudgeted.log);
        ASSERT_EQ(all.size(), 13u);
        const long long total = fevalsOf(all.back());
        ASSERT_EQ(fevalsOf(all[0]), initialisation(program));

        const std::pair<long long, std::string> cases[] = {
            {initialisation(program), endedAfter(all, 0)},
            {fevalsOf(all[3]), endedAfter(all, 3)},
            {total, unbudgeted.log},
            {total + 1, unbudgeted.log},
            {1000000000000000LL, unbudgeted.log},
        };
        for (const auto& [budget, expected] : cases) {
            std::vector<std::string> budgeted = args;
            budgeted.insert(budgeted.end(), {"maxfevals", std::to_string(budget)});
            const Outcome cut = runWithData(program, budgeted);
            ASSERT_EQ(cut.result.status, 0);
            EXPECT_EQ(cut.log, expected) << "maxfevals " << budget;
        }
    }
}

// Cut between two particles: the particles before the cut moved as without a budget, the ones
// after it did not move, and the record of that iteration is the run's last.
TEST(Budget, CutBetweenParticlesLeavesTheRestUnmoved) {
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.name);
        const std::vector<std::string> args{"4",    "10", "5",      "12", "1",
                                            "seed", "21", "fevals", "pop"};
        const Outcome unbudgeted = runWithData(program, args);
        ASSERT_EQ(unbudgeted.result.status, 0);
        const Node freeRun = parseLog(unbudgeted.log).at(0);
        ASSERT_EQ(freeRun.items.size(), 13u);
        // Two more evaluations than the third iteration's record shows: the fourth iteration
        // moves particles 0 and 1 (heron's rebuilds need more than the two left, so none
        // happens before the cut).
        const long long budget = std::stoll(freeRun.items[3].items[0].items[0].text) + 2;

        std::vector<std::string> budgeted = args;
        budgeted.insert(budgeted.end(), {"maxfevals", std::to_string(budget)});
        const Outcome cut = runWithData(program, budgeted);
        ASSERT_EQ(cut.result.status, 0);
        const std::vector<std::string> cutRecords = records(cut.log);
        ASSERT_EQ(cutRecords.size(), 5u);
        const Node cutRun = parseLog(cut.log).at(0);
        const Node& last = cutRun.items[4];
        EXPECT_EQ(last.items[0].items[0].text, std::to_string(budget));
        for (std::size_t k = 0; k < 5; ++k) {
            const Node& expected = k < 2 ? freeRun.items[4] : freeRun.items[3];
            EXPECT_EQ(leaves(last.items[1].items[k]), leaves(expected.items[1].items[k]))
                << "particle " << k;
        }
        EXPECT_NE(leaves(freeRun.items[4].items[1].items[2]),
                  leaves(freeRun.items[3].items[1].items[2]));
    }
}

// "E never exceeds B" over budgets that fall everywhere in a run: every record but each run's
// last is below the budget, and a run ends at the budget or after its last iteration.
TEST(Budget, NeverExceededAndEveryRunEndsAtItOrAtItsLastIteration) {
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.name);
        const long long first = initialisation(program);
        for (const long long budget :
             {first, first + 1, first + 4, first + 5, first + 6, first + 17, first + 18, first + 39,
              first + 80, first + 200, first + 400}) {
            const Outcome r =
                runWithData(program, {"4", "10", "5", "20", "3", "seed", "4", "g", "0", "fevals",
                                      "maxfevals", std::to_string(budget)});
            ASSERT_EQ(r.result.status, 0);
            const std::vector<Node> runs = parseLog(r.log);
            ASSERT_EQ(runs.size(), 3u);
            for (const Node& one : runs) {
                const std::size_t count = one.items.size();
                for (std::size_t t = 0; t < count; ++t) {
                    const long long spent = std::stoll(one.items[t].items[0].items[0].text);
                    if (t + 1 < count) {
                        EXPECT_LT(spent, budget) << "maxfevals " << budget << ", record " << t;
                    } else if (count < 21) {
                        EXPECT_EQ(spent, budget) << "maxfevals " << budget;
                    } else {
                        EXPECT_LE(spent, budget) << "maxfevals " << budget;
                    }
                }
            }
            // Each run's list closes once, after its last record.
            std::string layout;
            for (const Node& one : runs) {
                layout += "{";
                for (std::size_t t = 0; t < one.items.size(); ++t) {
                    layout += "{{" + one.items[t].items[0].items[0].text + "}\n" +
                              (t + 1 < one.items.size() ? "},\n" : "}\n");
                }
                layout += "}\n";
            }
            EXPECT_EQ(r.log, layout);
            EXPECT_EQ(r.result.out.find(">>>"), r.result.out.find('>'));
        }
    }
}

// Fixtures in process, to compare the random source after a cut with the draws counted by hand:
// vMax 0 holds every particle still, so no coordinate is redrawn.
struct Swarms {
    ScratchDir dir;
    harness::Context context;
    Swarms(int iterations, std::uint32_t seed) {
        writeSimpleData(4, 10);
        context.settings = {4, 10, 5, iterations, 1, seed, true};
        context.suite.selectedTest = 4;
        context.suite.dimensionSize = 10;
        context.random.seed(seed);
    }
};

// Runs two iterations of a still swarm under the budget; the random source must have made
// exactly `draws` draws.
template <typename Algorithm>
void expectDrawsUnderBudget(long long budget, long long spent, unsigned long long draws) {
    Swarms f(10, 31);
    Algorithm algorithm(f.context);
    algorithm.parameters.vMax = 0.0;
    algorithm.allocateSwarm();
    algorithm.initialiseRun();
    f.context.settings.maxfevals = budget;
    algorithm.iterate(0);
    algorithm.iterate(1);
    EXPECT_EQ(f.context.objective.evaluations, spent);
    harness::Random expected;
    expected.seed(31);
    expected.discard(draws);
    EXPECT_TRUE(f.context.random == expected);
}

TEST(Budget, ParticlesAfterTheCutDrawNothing) {
    // osprey: 10 draws per particle to start, 2 per coordinate of each of 5 + 2 steps.
    expectDrawsUnderBudget<attrep::Osprey>(5 + 5 + 2, 12, 5 * 10 + (5 + 2) * 10 * 2);
    // heron: 1 per coordinate of each of 5 + 3 steps; its builds draw nothing.
    expectDrawsUnderBudget<ortho::Heron>(90 + 5 + 3, 98, 5 * 10 + (5 + 3) * 10);
}

// kestrel's draws per particle depend on its behaviour, so the cut is compared with the same
// swarm stepped by hand through the particles before it.
TEST(Budget, KestrelParticlesAfterTheCutDrawNothingAndKeepTheirState) {
    Swarms budgeted(10, 33);
    hetero::Kestrel cut(budgeted.context);
    Swarms replayed(10, 33);
    hetero::Kestrel replay(replayed.context);
    for (hetero::Kestrel* k : {&cut, &replay}) {
        k->allocateSwarm();
        k->initialiseRun();
        k->iterate(0);
        k->shiftSuccessWindow();
    }
    budgeted.context.settings.maxfevals = 5 + 5 + 3;
    cut.iterate(1);

    harness::Swarm& s = replay.swarm_;
    s.w = harness::inertiaWeight(replay.parameters.wStart, replay.parameters.wEnd, 1, 10);
    for (int p = 0; p < 3; ++p) {
        for (int d = 0; d < 10; ++d) {
            replay.updateVelocity(1, p, d);
            replay.updatePosition(1, p, d);
        }
        replayed.context.objective.evaluate(s.row(s.pop, p), s.popCF[static_cast<std::size_t>(p)]);
        replay.updatePersonalBest(p);
        replay.updateGlobalBest(p);
    }
    EXPECT_EQ(budgeted.context.objective.evaluations, 13);
    EXPECT_TRUE(budgeted.context.random == replayed.context.random);
    EXPECT_EQ(cut.gaussian.flag, replay.gaussian.flag);
    EXPECT_EQ(cut.gaussian.cached, replay.gaussian.cached);
    EXPECT_EQ(cut.swarm_.pop, s.pop);
    EXPECT_EQ(cut.swarm_.velocity, s.velocity);
    EXPECT_EQ(cut.popBehaviors, replay.popBehaviors);
    EXPECT_EQ(cut.popTresholds, replay.popTresholds);
    EXPECT_EQ(cut.succesCounter, replay.succesCounter);
}

TEST(Budget, OspreyMeasuresTheDiversityOfTheWholeSwarmAfterACut) {
    Swarms f(10, 34);
    attrep::Osprey osprey(f.context);
    osprey.allocateSwarm();
    osprey.initialiseRun();
    osprey.iterate(0);
    const double before = osprey.diversity;
    f.context.settings.maxfevals = 5 + 5 + 2;
    osprey.iterate(1);
    const double measured = osprey.diversity;
    EXPECT_NE(measured, before);
    osprey.computeDiversity();
    EXPECT_EQ(osprey.diversity, measured);
}

// heron with G 0 and vMax 0: no particle moves or improves, so every step asks for a rebuild of
// M + 1 = 17 evaluations. The initialisation spends 90; each guidance vector starts as a marker.
struct RebuildCase {
    const char* name;
    long long budget;
    std::vector<int> stagnation; // after iteration 0
    const char* rebuilt;         // per particle: 'r' when its guidance vector was rebuilt
    long long spent;
};

const RebuildCase kRebuilds[] = {
    // 91 + 17 > 107: no rebuild fits; every particle keeps its vector and counts on.
    {"NoneFits", 107, {1, 1, 1, 1, 1}, ".....", 95},
    // Particle 0's rebuild just fits and spends the budget; the others do not move.
    {"FirstJustFits", 108, {0, 0, 0, 0, 0}, "r....", 108},
    // After particle 0's rebuild (108), 109 + 17 > 124: the rest step without rebuilding.
    {"FirstFitsRestDoNot", 124, {0, 1, 1, 1, 1}, "r....", 112},
    // 91 → 108 and 109 → 126 with rebuilds; then 127 + 17 > 129.
    {"TwoFitRestDoNot", 129, {0, 0, 1, 1, 1}, "rr...", 129},
};

void PrintTo(const RebuildCase& c, std::ostream* os) { *os << c.name; }

class HeronRebuild : public ::testing::TestWithParam<RebuildCase> {};

TEST_P(HeronRebuild, IsMadeOnlyWhenTheBudgetPaysForIt) {
    const RebuildCase& c = GetParam();
    Swarms f(10, 35);
    ortho::Heron heron(f.context);
    heron.parameters.vMax = 0.0;
    heron.parameters.G = 0;
    heron.allocateSwarm();
    heron.initialiseRun();
    ASSERT_EQ(f.context.objective.evaluations, 90);
    std::fill(heron.gVector.begin(), heron.gVector.end(), 0.5);
    f.context.settings.maxfevals = c.budget;
    heron.iterate(0);
    EXPECT_EQ(heron.stagnation, c.stagnation);
    EXPECT_EQ(f.context.objective.evaluations, c.spent);
    for (int k = 0; k < 5; ++k) {
        const double* guide = heron.swarm_.row(heron.gVector, k);
        EXPECT_EQ(guide[0] != 0.5, c.rebuilt[k] == 'r') << "particle " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Budget, HeronRebuild, ::testing::ValuesIn(kRebuilds),
                         [](const auto& tested) { return std::string(tested.param.name); });

// A skipped rebuild leaves the counter above G in the log, and the run goes on to its budget.
TEST(Budget, HeronLogShowsTheCountersOfSkippedRebuilds) {
    const Outcome r = runWithData(kHeron, {"4", "10", "5", "30", "1", "seed", "6", "vm", "0", "g",
                                           "0", "fevals", "stagnation", "maxfevals", "107"});
    ASSERT_EQ(r.result.status, 0);
    const Node one = parseLog(r.log).at(0);
    ASSERT_EQ(one.items.size(), 5u); // 95, 100, 105, then 107 after two particles
    EXPECT_EQ(leaves(one.items[1].items[1]), std::vector<std::string>(5, "1"));
    EXPECT_EQ(leaves(one.items[3].items[1]), std::vector<std::string>(5, "3"));
    EXPECT_EQ(leaves(one.items[4].items[1]), (std::vector<std::string>{"4", "4", "3", "3", "3"}));
    EXPECT_EQ(one.items[4].items[0].items[0].text, "107");
}

} // namespace
} // namespace aviary::test
