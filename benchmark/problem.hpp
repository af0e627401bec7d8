#pragma once
// The loaded problem of one (test, dimension) pair: the contents of its data files and what is
// prepared from them for evaluation. Nothing changes it once loaded, so it holds no state of an
// evaluation and any number of evaluators may read one.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "benchmark/aligned_array.hpp"
#include "benchmark/basic.hpp"
#include "core/fatal.hpp"

namespace aviary::suite {

inline constexpr int kTestCount = 15;
inline constexpr int kMaxComponents = 10;
// The dimensions the suite has data for.
inline constexpr int kDimensions[] = {2, 10, 30, 50, 100};

// Number of components (shift vectors, matrices, shuffle blocks) of test T, 1..15.
int componentCount(int test);
// Whether test T reads a shuffle file.
bool usesShuffle(int test);
// The suite's message when it does not define test T at dimension D (the hybrids at D = 2, or
// D other than 2, 10, 30, 50, 100), else nullptr; `kind`, when given, receives the error's
// kind. A caller checks it before it allocates anything for D.
const char* dimensionProblem(int test, int dimension, FatalKind* kind = nullptr);

class Problem {
  public:
    // Checks the dimension and reads the data files of test 1..15 at D from directory (empty
    // means input_data/ of the working directory; messages name the files by the path
    // opened), raising the suite's errors with their kind. The caller checks the test number.
    Problem(const std::string& directory, int test, int dimension);
    Problem(const Problem&) = delete;
    Problem& operator=(const Problem&) = delete;

    int test() const { return test_; }
    int dimension() const { return dimension_; }

    // The files' contents: k matrices of D×D row-major, k shift vectors of D, k biases (only
    // when k > 1), k shuffle blocks of D 1-based indices (only with a shuffle file).
    const std::vector<double>& rotationData() const { return rotationData_; }
    const std::vector<double>& shiftData() const { return shiftData_; }
    const std::vector<double>& biasData() const { return biasData_; }
    const std::vector<int>& shuffleData() const { return shuffleData_; }

    // Matrix c with its column copy (matrix c from element c·D·columnStride(D)). These three
    // are inline: every evaluation takes its blocks through them.
    Rotation rotation(int c) const {
        const auto d = static_cast<std::size_t>(dimension_);
        const auto index = static_cast<std::size_t>(c);
        const auto stride = static_cast<std::size_t>(columnStride(dimension_));
        return Rotation{rotationData_.data() + index * d * d,
                        rotationColumns_.data() + index * d * stride};
    }
    const double* shift(int c) const {
        return shiftData_.data() +
               static_cast<std::size_t>(c) * static_cast<std::size_t>(dimension_);
    }
    // Shuffle block c; nullptr for a test without shuffle blocks.
    const int* shuffle(int c) const {
        if (shuffleData_.empty()) {
            return nullptr;
        }
        return shuffleData_.data() +
               static_cast<std::size_t>(c) * static_cast<std::size_t>(dimension_);
    }
    // The elliptic weights of the group sizes that occur: D and, with the hybrids, the sizes of
    // their elliptic groups.
    std::span<const EllipticWeights> ellipticWeights() const { return ellipticWeights_; }

  private:
    void read(const std::string& directory);
    void prepare();

    int test_;
    int dimension_;
    std::vector<double> rotationData_;
    std::vector<double> shiftData_;
    std::vector<double> biasData_;
    std::vector<int> shuffleData_;
    AlignedArray rotationColumns_;
    std::vector<EllipticWeights> ellipticWeights_;
};

} // namespace aviary::suite
