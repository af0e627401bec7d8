#include "benchmark/suite.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <new>
#include <string>

#include "benchmark/composition.hpp"
#include "benchmark/hybrid.hpp"
#include "benchmark/messages.hpp"
#include "core/fatal.hpp"

namespace aviary::suite {

int componentCount(int test) {
    static constexpr int kCounts[kTestCount + 1] = {0, 1, 1, 1, 1, 1, 1, 1,
                                                    1, 3, 3, 5, 5, 5, 7, 10};
    return kCounts[test];
}

bool usesShuffle(int test) {
    return test == 6 || test == 7 || test == 8 || test == 10 || test == 13;
}

namespace {

std::string formatPath(const char* format, int a, int b = 0) {
    char path[64];
    std::snprintf(path, sizeof path, format, a, b);
    return path;
}

// One data file, read with the conventions of fscanf "%lf" and "%d"; any value that cannot be
// read ends the process with the invalid-data message naming the file.
class DataFile {
  public:
    explicit DataFile(std::string path) : path_(std::move(path)) {
        file_.reset(std::fopen(path_.c_str(), "r"));
        if (!file_) {
            const std::string reason = std::strerror(errno);
            fail(messages::kCannotOpen, messages::kExitStatus,
                 formatHint(messages::kCannotOpenHint, reason));
        }
    }

    double readReal() {
        double value = 0.0;
        const int read = std::fscanf(file_.get(), "%lf", &value);
        if (read != 1) {
            invalid(read);
        }
        return value;
    }

    int readIndex(int dimension) {
        int value = 0;
        const int read = std::fscanf(file_.get(), "%d", &value);
        if (read != 1 || value < 1 || value > dimension) {
            invalid(read);
        }
        return value;
    }

    // Skips the rest of the current line: reads single characters until a newline has been
    // read or the file ends.
    void skipLine() {
        int c = std::fgetc(file_.get());
        while (c != '\n' && c != EOF) {
            c = std::fgetc(file_.get());
        }
    }

  private:
    // read is what fscanf returned: EOF at the end of the file or on a read error, 0 where the
    // text is not a number, 1 for a number outside the range.
    [[noreturn]] void invalid(int read) const {
        std::string reason = read == 1 ? messages::kIndexOutOfRange : messages::kNotNumeric;
        if (read == EOF) {
            reason = std::ferror(file_.get()) != 0
                         ? std::string(messages::kUnreadable) + " (" + std::strerror(errno) + ")"
                         : messages::kEndsEarly;
        }
        char message[128];
        std::snprintf(message, sizeof message, messages::kInvalidData, path_.c_str());
        fail(message, messages::kExitStatus, formatHint(messages::kInvalidDataHint, reason));
    }

    // A hint names the file by its absolute path, so it says which working directory was read.
    std::string formatHint(const char* format, const std::string& reason) const {
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(path_, error);
        const std::string where = error ? path_ : absolute.string();
        const int length = std::snprintf(nullptr, 0, format, where.c_str(), reason.c_str(),
                                         messages::kDataFix);
        std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
        std::snprintf(text.data(), text.size() + 1, format, where.c_str(), reason.c_str(),
                      messages::kDataFix);
        return text;
    }

    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::string path_;
    std::unique_ptr<std::FILE, Closer> file_;
};

bool dimensionDefined(int dimension) {
    return dimension == 2 || dimension == 10 || dimension == 30 || dimension == 50 ||
           dimension == 100;
}

} // namespace

void Suite::releaseProblemData() {
    dataLoaded = false;
    for (auto* v : {&rotationData, &shiftData, &biasData}) {
        std::vector<double>().swap(*v);
    }
    std::vector<int>().swap(shuffleData);
    scratchVector.release();
    transformedVector.release();
    rotationColumns.release();
    std::vector<EllipticWeights>().swap(ellipticWeights);
}

void Suite::loadProblemData(int test, int dimension) {
    releaseProblemData();
    const int k = componentCount(test);
    if (!scratchVector.allocate(dimension) || !transformedVector.allocate(dimension)) {
        fail(messages::kNoMemory, messages::kExitStatus);
    }
    if (dimension == 2 && usesShuffle(test)) {
        fail(messages::kHybridNotForD2, messages::kExitStatus);
    }
    if (!dimensionDefined(dimension)) {
        fail(messages::kBadDimension, messages::kExitStatus);
    }
    const auto d = static_cast<std::size_t>(dimension);
    const auto components = static_cast<std::size_t>(k);
    auto allocate = [](auto& array, std::size_t count) {
        try {
            array.resize(count);
        } catch (const std::bad_alloc&) {
            fail(messages::kNoMemory, messages::kExitStatus);
        }
    };
    {
        DataFile file(formatPath(messages::kRotationFile, test, dimension));
        allocate(rotationData, d * d * components);
        for (double& value : rotationData) {
            value = file.readReal();
        }
    }
    if (k > 1) {
        DataFile file(formatPath(messages::kBiasFile, test));
        allocate(biasData, components);
        for (double& value : biasData) {
            value = file.readReal();
        }
    }
    {
        DataFile file(formatPath(messages::kShiftFile, test));
        allocate(shiftData, d * components);
        for (std::size_t i = 0; i < shiftData.size(); ++i) {
            shiftData[i] = file.readReal();
            // A composition takes each shift vector from the start of its own line.
            if (k > 1 && (i + 1) % d == 0) {
                file.skipLine();
            }
        }
    }
    if (usesShuffle(test)) {
        DataFile file(formatPath(messages::kShuffleFile, test, dimension));
        allocate(shuffleData, d * components);
        for (int& value : shuffleData) {
            value = file.readIndex(dimension);
        }
    }
    prepare(test, dimension);
    loadedDimension = dimension;
    loadedTest = test;
    dataLoaded = true;
}

// What the evaluations need beyond the files: the column copy of every matrix, and the
// elliptic weights for D and, with the hybrids, for their elliptic groups.
void Suite::prepare(int test, int dimension) {
    const int k = componentCount(test);
    const auto perMatrix = static_cast<std::size_t>(dimension) *
                           static_cast<std::size_t>(columnStride(dimension));
    if (!rotationColumns.allocate(static_cast<long long>(perMatrix) * k)) {
        fail(messages::kNoMemory, messages::kExitStatus);
    }
    const auto d = static_cast<std::size_t>(dimension);
    for (std::size_t c = 0; c < static_cast<std::size_t>(k); ++c) {
        transposeToColumns(rotationData.data() + c * d * d, dimension,
                           rotationColumns.data() + c * perMatrix);
    }
    std::vector<int> sizes{dimension};
    if (usesShuffle(test)) {
        int groups[kMaxHybridGroups];
        sizes.push_back(groups[hybridGroupSizes(1, dimension, groups) - 1]);
        sizes.push_back(groups[hybridGroupSizes(3, dimension, groups) - 1]);
    }
    try {
        for (const int n : sizes) {
            bool known = false;
            for (const EllipticWeights& table : ellipticWeights) {
                known = known || table.n == n;
            }
            if (!known) {
                ellipticWeights.push_back(makeEllipticWeights(n));
            }
        }
    } catch (const std::bad_alloc&) {
        fail(messages::kNoMemory, messages::kExitStatus);
    }
}

Rotation Suite::rotation(int c) const {
    const auto d = static_cast<std::size_t>(loadedDimension);
    const auto index = static_cast<std::size_t>(c);
    Rotation r;
    r.rows = rotationData.data() + index * d * d;
    if (!inOrderProduct) {
        const auto stride = static_cast<std::size_t>(columnStride(loadedDimension));
        r.columns = rotationColumns.data() + index * d * stride;
    }
    return r;
}

const double* Suite::shift(int c) const {
    return shiftData.data() +
           static_cast<std::size_t>(c) * static_cast<std::size_t>(loadedDimension);
}

// Only the hybrid tests have shuffle blocks.
const int* Suite::shuffle(int c) const {
    if (shuffleData.empty()) {
        return nullptr;
    }
    return shuffleData.data() +
           static_cast<std::size_t>(c) * static_cast<std::size_t>(loadedDimension);
}

// Dispatch: tests 1..5 are basic functions on shift vector 0 and matrix 0, 6..8 hybrids,
// 9..15 compositions.
void evaluate(Suite& suite, int test, const double* x, double& f) {
    const int D = suite.loadedDimension;
    Work work = suite.work();
    const double* o = suite.shift(0);
    const Rotation M = suite.rotation(0);
    const int* s = suite.shuffle(0);
    switch (test) {
    case 1: ellipticFunc(work, x, f, D, o, M, true, true); break;
    case 2: bentCigarFunc(work, x, f, D, o, M, true, true); break;
    case 3: ackleyFunc(work, x, f, D, o, M); break;
    case 4: rastriginFunc(work, x, f, D, o, M, true, true); break;
    case 5: schwefelFunc(work, x, f, D, o, M, true, true); break;
    case 6: hf01(suite, x, f, D, o, M, s); break;
    case 7: hf02(suite, x, f, D, o, M, s); break;
    case 8: hf03(suite, x, f, D, o, M, s); break;
    case 9: cf01(suite, x, f, D); break;
    case 10: cf02(suite, x, f, D); break;
    case 11: cf03(suite, x, f, D); break;
    case 12: cf04(suite, x, f, D); break;
    case 13: cf05(suite, x, f, D); break;
    case 14: cf06(suite, x, f, D); break;
    case 15: cf07(suite, x, f, D); break;
    default: f = 0.0; break;
    }
}

void Suite::testFunc(const double* position, double& fitness) {
    const int test = selectedTest;
    const int dimension = dimensionSize;
    if (test < 1 || test > kTestCount) {
        (console ? *console : std::cout) << messages::kTestOutOfRange;
        fitness = 0.0;
        return;
    }
    if (!dataLoaded || loadedDimension != dimension || loadedTest != test) {
        loadProblemData(test, dimension);
    }
    double value = 0.0;
    evaluate(*this, test, position, value);
    fitness = value + 100.0 * test;
}

} // namespace aviary::suite
