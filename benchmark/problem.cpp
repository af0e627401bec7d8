/*
 * Loads the numbers one test function needs at one dimension and lays them out for the
 * evaluations. Constructing a Problem first settles whether the pair is defined, then fills the
 * arrays from the files, then prepares the rest; the order matters because the column copies are
 * made from the matrices just read. The component count k and the dimension size the arrays, and
 * component c's block directly follows that of c − 1. Failed checks and allocations leave the
 * constructor as a thrown Fatal.
 */
#include "benchmark/problem.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "benchmark/data_file.hpp"
#include "benchmark/hybrid.hpp"
#include "benchmark/messages.hpp"
#include "core/fatal.hpp"

namespace aviary::suite {

// The table is indexed without a range check, so test must lie in 0..15; the leading 0 puts test 1
// at index 1. Test 10 gives 3 and test 15 gives 10.
int componentCount(int test) {
    static constexpr int kCounts[kTestCount + 1] = {0, 1, 1, 1, 1, 1, 1, 1,
                                                    1, 3, 3, 5, 5, 5, 7, 10};
    return kCounts[test];
}

bool usesShuffle(int test) {
    return test == 6 || test == 7 || test == 8 || test == 10 || test == 13;
}

namespace {

// A data file's path: the file name formats start with the default directory, input_data/,
// which a given directory replaces.
std::string formatPath(const std::string& directory, const char* format, int a, int b = 0) {
    char path[64];
    // A format that takes one number ignores b, since snprintf discards surplus arguments.
    std::snprintf(path, sizeof path, format, a, b);
    if (directory.empty()) {
        return path;
    }
    const std::string name = std::strchr(path, '/') + 1;
    std::string place = directory;
    // Strips trailing slashes but keeps at least one character: "data//" becomes "data" and gets
    // one slash back below, while "/" stays as it is and gets none.
    while (place.size() > 1 && place.back() == '/') {
        place.pop_back();
    }
    return place.back() == '/' ? place + name : place + "/" + name;
}

bool dimensionDefined(int dimension) {
    return std::find(std::begin(kDimensions), std::end(kDimensions), dimension) !=
           std::end(kDimensions);
}

[[noreturn]] void noMemory() {
    fail(FatalKind::NoMemory, messages::kNoMemory, messages::kExitStatus);
}

} // namespace

const char* dimensionProblem(int test, int dimension, FatalKind* kind) {
    // 2 is listed in kDimensions, so the shuffle tests have to be singled out here: test 6 at 2
    // gets the hybrid message, test 1 at 2 passes, and either one at 3 is a bad dimension. On
    // success kind is left untouched.
    const bool hybridAtTwo = dimension == 2 && usesShuffle(test);
    if (!hybridAtTwo && dimensionDefined(dimension)) {
        return nullptr;
    }
    if (kind != nullptr) {
        *kind = hybridAtTwo ? FatalKind::NotDefinedForD2 : FatalKind::BadDimension;
    }
    return hybridAtTwo ? messages::kHybridNotForD2 : messages::kBadDimension;
}

Problem::Problem(const std::string& directory, int test, int dimension)
    : test_(test), dimension_(dimension) {
    // No file is opened before these checks pass.
    FatalKind kind{};
    if (const char* problem = dimensionProblem(test, dimension, &kind)) {
        fail(kind, problem, messages::kExitStatus);
    }
    read(directory);
    prepare();
}

// The files in the order rotation, bias, shift, shuffle, each closed before the next opens.
void Problem::read(const std::string& directory) {
    const int k = componentCount(test_);
    const auto d = static_cast<std::size_t>(dimension_);
    const auto components = static_cast<std::size_t>(k);
    auto allocate = [](auto& array, std::size_t count) {
        try {
            array.resize(count);
        } catch (const std::bad_alloc&) {
            noMemory();
        }
    };
    {
        DataFile file(formatPath(directory, messages::kRotationFile, test_, dimension_));
        // Test 9 at D = 10 has 3 matrices, so this makes room for 10·10·3 = 300 values, with
        // matrix 1 starting at element 100.
        allocate(rotationData_, d * d * components);
        for (double& value : rotationData_) {
            value = file.readReal();
        }
    }
    if (k > 1) {
        DataFile file(formatPath(directory, messages::kBiasFile, test_));
        allocate(biasData_, components);
        for (double& value : biasData_) {
            value = file.readReal();
        }
    }
    {
        DataFile file(formatPath(directory, messages::kShiftFile, test_));
        allocate(shiftData_, d * components);
        for (std::size_t i = 0; i < shiftData_.size(); ++i) {
            shiftData_[i] = file.readReal();
            // A composition takes each shift vector from the start of its own line.
            if (k > 1 && (i + 1) % d == 0) {
                // With D = 10 this runs after i = 9, 19 and so on, so values left over on a line
                // are not taken as the start of the next vector.
                file.skipLine();
            }
        }
    }
    if (usesShuffle(test_)) {
        DataFile file(formatPath(directory, messages::kShuffleFile, test_, dimension_));
        allocate(shuffleData_, d * components);
        for (std::size_t c = 0; c < components; ++c) {
            file.readPermutation(shuffleData_.data() + c * d, dimension_);
        }
    }
}

// What the evaluations need beyond the files: the column copy of every matrix, and the
// elliptic weights for D and, with the hybrids, for their elliptic groups.
void Problem::prepare() {
    const int k = componentCount(test_);
    const auto perMatrix =
        static_cast<std::size_t>(dimension_) * static_cast<std::size_t>(columnStride(dimension_));
    // This allocation reports failure by its result and not by an exception, so it is tested here.
    if (!rotationColumns_.allocate(static_cast<long long>(perMatrix) * k)) {
        noMemory();
    }
    const auto d = static_cast<std::size_t>(dimension_);
    for (std::size_t c = 0; c < static_cast<std::size_t>(k); ++c) {
        transposeToColumns(rotationData_.data() + c * d * d, dimension_,
                           rotationColumns_.data() + c * perMatrix);
    }
    std::vector<int> sizes{dimension_};
    if (usesShuffle(test_)) {
        int groups[kMaxHybridGroups];
        // The call fills groups and returns how many it wrote, so this picks the size of the last
        // group; the next line does the same for hybrid 3.
        sizes.push_back(groups[hybridGroupSizes(1, dimension_, groups) - 1]);
        sizes.push_back(groups[hybridGroupSizes(3, dimension_, groups) - 1]);
    }
    try {
        for (const int n : sizes) {
            bool known = false;
            for (const EllipticWeights& table : ellipticWeights_) {
                known = known || table.n == n;
            }
            if (!known) {
                // Reached once per distinct size: a group size equal to one already in the table
                // adds no second entry.
                ellipticWeights_.push_back(makeEllipticWeights(n));
            }
        }
    } catch (const std::bad_alloc&) {
        noMemory();
    }
}

} // namespace aviary::suite
