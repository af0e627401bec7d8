#pragma once
// The benchmark suite as the programs use it: the fifteen test functions behind one entry,
// testFunc, which reads the problem settings on every call, loads the problem of the current
// (test, dimension) pair lazily from the data files on the first call and keeps it until the
// pair changes, and evaluates through its own evaluator.

#include <iosfwd>
#include <memory>
#include <string>

#include "benchmark/evaluator.hpp"
#include "benchmark/problem.hpp"

namespace aviary::suite {

class Suite {
  public:
    // Problem settings, written by the command line and read on every call.
    int selectedTest = 0;
    int dimensionSize = 0;
    // The directory of the data files; empty means input_data/ of the working directory, as
    // the programs read it. Messages name the files by the path opened.
    std::string dataDirectory;
    // Where the one non-fatal message (a test number outside 1..15) goes.
    std::ostream* console = nullptr;

    // fitness = f_T(position) + 100·T. Reads D = dimensionSize coordinates of position.
    void testFunc(const double* position, double& fitness);
    // testFunc for count points in turn, point k at positions + k·stride, into fitness[k]: the
    // same values, messages and errors as the calls one by one, with the rotations of several
    // points made as one product.
    void testFuncBatch(const double* positions, long stride, int count, double* fitness);
    // Releases what is loaded and loads (test, dimension); the suite stays unloaded when that
    // raises.
    void loadProblemData(int test, int dimension);
    void releaseProblemData();

    bool dataLoaded() const { return problem_ != nullptr; }
    // The loaded problem; only while dataLoaded().
    const Problem& problem() const { return *problem_; }
    Evaluator& evaluator() { return evaluator_; }
    const Evaluator& evaluator() const { return evaluator_; }

  private:
    bool loadedFor(int test, int dimension) const {
        return problem_ != nullptr && loadedTest == test && loadedDimension == dimension;
    }

    // Held apart so that the evaluator's pointer to it survives a move of the suite.
    std::unique_ptr<const Problem> problem_;
    // The loaded problem's pair, beside the settings that every call compares with it.
    int loadedTest = 0;
    int loadedDimension = 0;
    Evaluator evaluator_;
};

// Loads (test, dimension) from directory for evaluator, in the order the suite defines: the
// evaluator's work vectors, the dimension checks, the data files, then the evaluator attached.
std::unique_ptr<const Problem> loadProblem(Evaluator& evaluator, const std::string& directory,
                                           int test, int dimension);

} // namespace aviary::suite
