#pragma once
// The benchmark suite: the fifteen test functions behind one entry, testFunc, with the problem
// data of the current (test, dimension) pair loaded lazily from input_data/ and kept until the
// pair changes.

#include <iosfwd>
#include <vector>

#include "benchmark/basic.hpp"

namespace aviary::suite {

inline constexpr int kTestCount = 15;
inline constexpr int kMaxComponents = 10;

// Number of components (shift vectors, matrices, shuffle blocks) of test T, 1..15.
int componentCount(int test);
// Whether test T reads a shuffle file.
bool usesShuffle(int test);

struct Suite {
    // Problem settings, written by the command line and read on every call.
    int selectedTest = 0;
    int dimensionSize = 0;
    // Where the one non-fatal message (a test number outside 1..15) goes.
    std::ostream* console = nullptr;

    // Problem data of (loadedTest, loadedDimension), valid while dataLoaded.
    std::vector<double> rotationData;
    std::vector<double> shiftData;
    std::vector<double> biasData;
    std::vector<int> shuffleData;
    std::vector<double> scratchVector;
    std::vector<double> transformedVector;
    bool dataLoaded = false;
    int loadedTest = 0;
    int loadedDimension = 0;

    // fitness = f_T(position) + 100·T. Reads D = dimensionSize coordinates of position.
    void testFunc(const double* position, double& fitness);
    void loadProblemData(int test, int dimension);
    void releaseProblemData();

    Work work() { return Work{scratchVector.data(), transformedVector.data()}; }
};

} // namespace aviary::suite
