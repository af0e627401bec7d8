// Every swarm evaluates through its context's objective: a test binds a function with known
// answers and sees each point evaluated once, in particle order, with the fitness it returned
// landing in popCF and the bests following from it.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "program_support.hpp"

namespace aviary::test {
namespace {

// The sphere function, keeping every point it is asked for and the value it gave.
struct Recorder {
    int D = 0;
    std::vector<std::vector<double>> points;
    std::vector<double> values;

    void operator()(const double* x, double& fitness) {
        double sum = 0.0;
        for (int d = 0; d < D; ++d) {
            sum += x[d] * x[d];
        }
        points.emplace_back(x, x + D);
        values.push_back(sum);
        fitness = sum;
    }
};

std::vector<double> rowOf(const harness::Swarm& s, const std::vector<double>& matrix, int i) {
    const double* row = s.row(matrix, i);
    return {row, row + s.D};
}

class ObjectiveOfSwarm : public ::testing::TestWithParam<Program> {};

TEST_P(ObjectiveOfSwarm, EvaluatesEachParticleInOrderWithTheBoundFunction) {
    constexpr int N = 4;
    constexpr int iterations = 3; // below heron's G, so no guidance vector is rebuilt
    harness::Context context;
    Recorder recorder;
    recorder.D = 10;
    context.objective = harness::Objective::of(recorder);
    context.settings = {1, 10, N, iterations, 1, 11, true};
    context.random.seed(11);
    std::unique_ptr<harness::Algorithm> algorithm = GetParam().table().create(context);
    algorithm->allocateSwarm();
    const harness::Swarm& s = algorithm->swarm();

    algorithm->initialiseRun();
    ASSERT_EQ(context.objective.evaluations,
              harness::initialisationEvaluations(GetParam().table(), context.settings));
    ASSERT_EQ(recorder.values.size(), static_cast<std::size_t>(context.objective.evaluations));
    for (int k = 0; k < N; ++k) {
        const auto i = static_cast<std::size_t>(k);
        EXPECT_EQ(recorder.points[i], rowOf(s, s.pop, k));
        EXPECT_EQ(s.popCF[i], recorder.values[i]);
        EXPECT_EQ(s.pBestCF[i], recorder.values[i]);
    }
    EXPECT_EQ(s.gBestCF, *std::min_element(s.popCF.begin(), s.popCF.end()));

    for (int j = 0; j < iterations; ++j) {
        const std::size_t first = recorder.values.size();
        algorithm->iterate(j);
        ASSERT_EQ(recorder.values.size(), first + N) << "iteration " << j;
        for (int k = 0; k < N; ++k) {
            const auto i = static_cast<std::size_t>(k);
            EXPECT_EQ(recorder.points[first + i], rowOf(s, s.pop, k));
            EXPECT_EQ(s.popCF[i], recorder.values[first + i]);
            EXPECT_LE(s.pBestCF[i], s.popCF[i]);
        }
        EXPECT_EQ(s.gBestCF, *std::min_element(s.pBestCF.begin(), s.pBestCF.end()));
    }
    EXPECT_EQ(context.objective.evaluations, static_cast<long long>(recorder.values.size()));
}

// What the suite was asked, in order: every point, the bits of its value and the evaluation
// count after each iteration; and the sizes of the batches the swarm handed it.
struct SuiteTrace {
    suite::Suite* suite = nullptr;
    int D = 0;
    std::vector<double> points;
    std::vector<std::uint64_t> values;
    std::vector<long long> counts;
    std::vector<int> batches;
    std::vector<long long> batchStarts; // evaluations noted before each batch
    bool madeAhead = false;             // the batches made their products ahead

    void note(const double* x, double fitness) {
        points.insert(points.end(), x, x + D);
        values.push_back(std::bit_cast<std::uint64_t>(fitness));
    }
    static void one(void* target, const double* x, double& fitness) {
        auto& trace = *static_cast<SuiteTrace*>(target);
        trace.suite->testFunc(x, fitness);
        trace.note(x, fitness);
    }
    static void many(void* target, const double* xs, long stride, int count, double* fitness) {
        auto& trace = *static_cast<SuiteTrace*>(target);
        trace.batchStarts.push_back(static_cast<long long>(trace.values.size()));
        trace.suite->testFuncBatch(xs, stride, count, fitness);
        for (int k = 0; k < count; ++k) {
            trace.note(xs + k * stride, fitness[k]);
        }
        trace.batches.push_back(count);
    }
};

constexpr int kTraceD = 10;

// One run of the program's swarm on test 1 at D = 10 (rotated by column copy, so the batches
// make their products ahead), ended as the harness ends it: an iteration starts only while the
// budget has room for one more evaluation.
SuiteTrace traceRun(const Program& program, bool batched, long long maxfevals) {
    harness::Context context;
    context.settings = {1, kTraceD, 6, 12, 1, 29, true};
    context.settings.maxfevals = maxfevals;
    context.suite.selectedTest = 1;
    context.suite.dimensionSize = kTraceD;
    SuiteTrace trace;
    trace.suite = &context.suite;
    trace.D = kTraceD;
    context.objective = batched ? harness::Objective(SuiteTrace::one, &trace, SuiteTrace::many)
                                : harness::Objective(SuiteTrace::one, &trace);
    context.random.seed(context.settings.seed);
    std::unique_ptr<harness::Algorithm> algorithm = program.table().create(context);
    for (const harness::Option& option : algorithm->options()) {
        if (std::strcmp(option.keyword, "g") == 0) {
            *static_cast<int*>(option.target) = 1; // heron rebuilds after two idle iterations
        }
    }
    algorithm->allocateSwarm();
    algorithm->initialiseRun();
    trace.counts.push_back(context.objective.evaluations);
    for (int j = 0; j < context.settings.numberOfIterations && context.budgetAllows(1); ++j) {
        algorithm->iterate(j);
        trace.counts.push_back(context.objective.evaluations);
        algorithm->afterRecord();
    }
    trace.madeAhead = context.suite.evaluator().plan().usable;
    return trace;
}

void expectSameCalls(const SuiteTrace& batched, const SuiteTrace& single) {
    EXPECT_EQ(batched.counts, single.counts);
    ASSERT_EQ(batched.values.size(), single.values.size());
    for (std::size_t i = 0; i < single.values.size(); ++i) {
        ASSERT_EQ(batched.values[i], single.values[i]) << "evaluation " << i;
    }
    EXPECT_EQ(batched.points, single.points);
}

// Through the suite's batches every program asks for the same points in the same order and gets
// the same bits as with the calls one by one, and fevals follows: without a budget, with the
// least budget (the initialisation alone), and with budgets that pay exactly for one of heron's
// rebuilds or fall one evaluation short of it.
TEST_P(ObjectiveOfSwarm, SuiteBatchesAreTheCallsOneByOne) {
    const Program& program = GetParam();
    ScratchDir dir;
    writeSimpleData(1, kTraceD, 7.0);
    constexpr long long kNone = std::numeric_limits<long long>::max();
    const SuiteTrace unbudgeted = traceRun(program, true, kNone);
    expectSameCalls(unbudgeted, traceRun(program, false, kNone));
    // The initial particles form one batch; heron's rebuilds one batch of trial points each.
    ASSERT_FALSE(unbudgeted.batches.empty());
    EXPECT_EQ(unbudgeted.batches.front(), 6);
    EXPECT_TRUE(unbudgeted.madeAhead);

    std::vector<long long> budgets{unbudgeted.counts.front()};
    long long rebuildAt = -1; // the evaluations before a rebuild's batch, after the start
    int M = 0;
    if (std::strcmp(program.name, "heron") == 0) {
        M = unbudgeted.batches.back();
        for (std::size_t b = 0; b < unbudgeted.batches.size() && rebuildAt < 0; ++b) {
            if (unbudgeted.batchStarts[b] > unbudgeted.counts.front()) {
                rebuildAt = unbudgeted.batchStarts[b];
            }
        }
        ASSERT_GT(rebuildAt, 0) << "no rebuild after the initialisation";
        budgets.push_back(rebuildAt + M + 1); // pays for the rebuild exactly
        budgets.push_back(rebuildAt + M);     // one short: the rebuild is not made
    }
    for (const long long budget : budgets) {
        SCOPED_TRACE("maxfevals " + std::to_string(budget));
        const SuiteTrace batched = traceRun(program, true, budget);
        expectSameCalls(batched, traceRun(program, false, budget));
        EXPECT_LE(batched.counts.back(), budget);
        if (M > 0 && budget > unbudgeted.counts.front()) {
            const bool made = std::find(batched.batchStarts.begin(), batched.batchStarts.end(),
                                        rebuildAt) != batched.batchStarts.end();
            EXPECT_EQ(made, budget == rebuildAt + M + 1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, ObjectiveOfSwarm, ::testing::ValuesIn(kPrograms),
                         [](const auto& tested) { return std::string(tested.param.name); });

// A batch counts all its points and gives each the value of its own call: one by one through
// the function when no batch function is bound, in one call of the batch function otherwise.
TEST(ObjectiveBatch, CountsEveryPointAndFillsEachFitness) {
    constexpr int D = 3;
    constexpr long stride = 5; // rows of a wider array
    const std::vector<double> points = {1, 2, 3, -7, -7, 0, 0, 1, -7, -7, 2, 0, 0};
    const std::vector<double> sums = {14, 1, 4};

    Recorder recorder;
    recorder.D = D;
    harness::Objective single = harness::Objective::of(recorder);
    single.evaluations = 2;
    std::vector<double> fitness(3, -1.0);
    single.evaluateBatch(points.data(), stride, 3, fitness.data());
    EXPECT_EQ(single.evaluations, 5);
    EXPECT_EQ(fitness, sums);
    EXPECT_EQ(recorder.points, (std::vector<std::vector<double>>{{1, 2, 3}, {0, 0, 1}, {2, 0, 0}}));

    struct Batches {
        std::vector<std::pair<long, int>> calls;
    } batches;
    harness::Objective batched(
        [](void*, const double*, double&) { FAIL() << "the batch function takes every batch"; },
        &batches,
        [](void* target, const double* positions, long step, int count, double* out) {
            static_cast<Batches*>(target)->calls.emplace_back(step, count);
            for (int k = 0; k < count; ++k) {
                out[k] = positions[k * step] * 10.0;
            }
        });
    batched.evaluateBatch(points.data(), stride, 3, fitness.data());
    EXPECT_EQ(batched.evaluations, 3);
    EXPECT_EQ(fitness, (std::vector<double>{10, 0, 20}));
    EXPECT_EQ(batches.calls, (std::vector<std::pair<long, int>>{{stride, 3}}));
}

} // namespace
} // namespace aviary::test
