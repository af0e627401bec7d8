#pragma once
// The benchmark suite: the fifteen test functions behind one entry, testFunc, with the problem
// data of the current (test, dimension) pair loaded lazily from input_data/ and kept until the
// pair changes.

#include <iosfwd>
#include <string>
#include <vector>

#include "benchmark/aligned_array.hpp"
#include "benchmark/basic.hpp"

namespace aviary::suite {

inline constexpr int kTestCount = 15;
inline constexpr int kMaxComponents = 10;

// Number of components (shift vectors, matrices, shuffle blocks) of test T, 1..15.
int componentCount(int test);
// Whether test T reads a shuffle file.
bool usesShuffle(int test);
// Bytes the problem data of (T, D) takes once loaded, with what is prepared from it.
double problemDataBytes(int test, int dimension);
// The suite's message when it does not define test T at dimension D (the hybrids at D = 2,
// or D other than 2, 10, 30, 50, 100), else nullptr.
const char* dimensionProblem(int test, int dimension);

struct Suite {
    // Problem settings, written by the command line and read on every call.
    int selectedTest = 0;
    int dimensionSize = 0;
    // The directory of the data files; empty means input_data/ of the working directory, as
    // the programs read it. Messages name the files by the path opened.
    std::string dataDirectory;
    // Where the one non-fatal message (a test number outside 1..15) goes.
    std::ostream* console = nullptr;
    // Multiplies by the rotation matrices row by row, in the straightforward in-order form,
    // instead of through their column copies. The results are the same bit for bit; this is the
    // reference that the fast product is measured and tested against.
    bool inOrderProduct = false;

    // Problem data of (loadedTest, loadedDimension), valid while dataLoaded.
    std::vector<double> rotationData;
    std::vector<double> shiftData;
    std::vector<double> biasData;
    std::vector<int> shuffleData;
    AlignedArray scratchVector;
    AlignedArray transformedVector;
    bool dataLoaded = false;
    int loadedTest = 0;
    int loadedDimension = 0;

    // Prepared at load time from the data above: every matrix as its column copy (matrix c from
    // element c·D·columnStride(D)), and the elliptic weights of the sizes that occur.
    AlignedArray rotationColumns;
    std::vector<EllipticWeights> ellipticWeights;
    // The rotations of one evaluation of the loaded pair, noted by the first batch, and room
    // for a batch's points after their shift and scale and for their products.
    RotationPlan plan;
    AlignedArray batchInput;    // kBatchPoints rows of D
    AlignedArray batchProducts; // RotationPlan::kMaxSteps blocks of kBatchPoints rows of D
    static constexpr int kBatchPoints = 8;

    // fitness = f_T(position) + 100·T. Reads D = dimensionSize coordinates of position.
    void testFunc(const double* position, double& fitness);
    // testFunc for count points in turn, point k at positions + k·stride, into fitness[k]: the
    // same values, messages and errors as the calls one by one, with the rotations of several
    // points made as one product.
    void testFuncBatch(const double* positions, long stride, int count, double* fitness);
    void loadProblemData(int test, int dimension);
    void releaseProblemData();
    // Builds what the evaluations derive from the loaded files (part of loadProblemData).
    void prepare(int test, int dimension);

    Work work() {
        return Work{scratchVector.data(), transformedVector.data(), ellipticWeights, &plan};
    }
    // Matrix c of the loaded data, with its column copy unless inOrderProduct is set.
    Rotation rotation(int c) const;
    const double* shift(int c) const;
    const int* shuffle(int c) const;
};

// The function of test 1..15 at x, without the test's bias; data must be loaded.
void evaluate(Suite& suite, int test, const double* x, double& f);

} // namespace aviary::suite
