// Every swarm evaluates through its context's objective: a test binds a function with known
// answers and sees each point evaluated once, in particle order, with the fitness it returned
// landing in popCF and the bests following from it.

#include <algorithm>
#include <memory>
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
              algorithm->initialisationEvaluations(context.settings));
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

INSTANTIATE_TEST_SUITE_P(Programs, ObjectiveOfSwarm, ::testing::ValuesIn(kPrograms),
                         [](const auto& tested) { return std::string(tested.param.name); });

} // namespace
} // namespace aviary::test
