/*
 * Ties the problem settings to a loaded Problem and the evaluator that computes from it. Each
 * entry compares the current settings with the loaded pair and reloads when they differ. The
 * evaluator refers to the problem without owning it, so it is attached after loading and released
 * before the problem is destroyed.
 */
#include "benchmark/suite.hpp"

#include <iostream>

#include "benchmark/messages.hpp"

namespace aviary::suite {

std::unique_ptr<const Problem> loadProblem(Evaluator& evaluator, const std::string& directory,
                                           int test, int dimension) {
    evaluator.allocateWork(dimension);
    auto problem = std::make_unique<const Problem>(directory, test, dimension);
    evaluator.attach(*problem);
    return problem;
}

void Suite::releaseProblemData() {
    evaluator_.release();
    problem_.reset();
}

void Suite::loadProblemData(int test, int dimension) {
    releaseProblemData();
    std::unique_ptr<const Problem> loaded = loadProblem(evaluator_, dataDirectory, test, dimension);
    // Moving the unique_ptr leaves the Problem at the same address, so the evaluator's reference
    // to it stays valid.
    problem_ = std::move(loaded);
    loadedTest = test;
    loadedDimension = dimension;
}

void Suite::testFunc(const double* position, double& fitness) {
    const int test = selectedTest;
    const int dimension = dimensionSize;
    if (test < 1 || test > kTestCount) {
        (console ? *console : std::cout) << messages::kTestOutOfRange;
        // A test number out of range is not fatal: the caller gets 0 and nothing is loaded or
        // released.
        fitness = 0.0;
        return;
    }
    if (!loadedFor(test, dimension)) {
        loadProblemData(test, dimension);
    }
    fitness = evaluator_.evaluate(position);
}

void Suite::testFuncBatch(const double* positions, long stride, int count, double* fitness) {
    // One by one while nothing is loaded for the settings: the first call loads (or raises),
    // and a test number outside the suite gives its message at every point.
    int k = 0;
    // With 5 points and a new valid pair, point 0 loads it and the other 4 go to the batch below.
    for (; k < count && !loadedFor(selectedTest, dimensionSize); ++k) {
        testFunc(positions + k * stride, fitness[k]);
    }
    if (k < count) {
        evaluator_.evaluateBatch(positions + k * stride, stride, count - k, fitness + k);
    }
}

} // namespace aviary::suite
