#include "benchmark/suite.hpp"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <string>

#include "benchmark/composition.hpp"
#include "benchmark/data_file.hpp"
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

double problemDataBytes(int test, int dimension) {
    const double k = componentCount(test);
    const double d = dimension;
    const double matrices = k * d * (d + columnStride(dimension));
    const double vectors = k * d + k + 2.0 * d + 3.0 * d; // shift, bias, work, elliptic weights
    // A batch's points and their products made ahead.
    const double batches = Suite::kBatchPoints * d * (1.0 + RotationPlan::kMaxSteps);
    return sizeof(double) * (matrices + vectors + batches) + sizeof(int) * k * d;
}

namespace {

// A data file's path: the file name formats start with the default directory, input_data/,
// which a given directory replaces.
std::string formatPath(const std::string& directory, const char* format, int a, int b = 0) {
    char path[64];
    std::snprintf(path, sizeof path, format, a, b);
    if (directory.empty()) {
        return path;
    }
    const std::string name = std::strchr(path, '/') + 1;
    std::string place = directory;
    while (place.size() > 1 && place.back() == '/') {
        place.pop_back();
    }
    return place.back() == '/' ? place + name : place + "/" + name;
}

bool dimensionDefined(int dimension) {
    return dimension == 2 || dimension == 10 || dimension == 30 || dimension == 50 ||
           dimension == 100;
}

} // namespace

const char* dimensionProblem(int test, int dimension) {
    if (dimension == 2 && usesShuffle(test)) {
        return messages::kHybridNotForD2;
    }
    return dimensionDefined(dimension) ? nullptr : messages::kBadDimension;
}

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
    plan = RotationPlan();
    batchInput.release();
    batchProducts.release();
}

void Suite::loadProblemData(int test, int dimension) {
    releaseProblemData();
    const int k = componentCount(test);
    if (!scratchVector.allocate(dimension) || !transformedVector.allocate(dimension)) {
        fail(messages::kNoMemory, messages::kExitStatus);
    }
    if (const char* problem = dimensionProblem(test, dimension)) {
        fail(problem, messages::kExitStatus);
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
        DataFile file(formatPath(dataDirectory, messages::kRotationFile, test, dimension));
        allocate(rotationData, d * d * components);
        for (double& value : rotationData) {
            value = file.readReal();
        }
    }
    if (k > 1) {
        DataFile file(formatPath(dataDirectory, messages::kBiasFile, test));
        allocate(biasData, components);
        for (double& value : biasData) {
            value = file.readReal();
        }
    }
    {
        DataFile file(formatPath(dataDirectory, messages::kShiftFile, test));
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
        DataFile file(formatPath(dataDirectory, messages::kShuffleFile, test, dimension));
        allocate(shuffleData, d * components);
        for (std::size_t c = 0; c < components; ++c) {
            file.readPermutation(shuffleData.data() + c * d, dimension);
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
    const auto perMatrix =
        static_cast<std::size_t>(dimension) * static_cast<std::size_t>(columnStride(dimension));
    const long long batchRows = static_cast<long long>(kBatchPoints) * dimension;
    if (!rotationColumns.allocate(static_cast<long long>(perMatrix) * k) ||
        !batchInput.allocate(batchRows) ||
        !batchProducts.allocate(batchRows * RotationPlan::kMaxSteps)) {
        fail(messages::kNoMemory, messages::kExitStatus);
    }
    plan = RotationPlan();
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

namespace {

// Point x after the shift and scale of a planned rotation, as shiftRotate forms it.
void shiftAndScale(const double* x, double* y, const RotationPlan::Step& step) {
    if (step.o != nullptr) {
        for (int i = 0; i < step.n; ++i) {
            y[i] = (x[i] - step.o[i]) * step.scale;
        }
    } else {
        for (int i = 0; i < step.n; ++i) {
            y[i] = x[i] * step.scale;
        }
    }
}

// Sets the plan's mode for one evaluation and puts it back to Off however the evaluation ends,
// so that no later call replays products of another point.
struct PlanMode {
    RotationPlan& plan;
    PlanMode(RotationPlan& p, RotationPlan::Mode mode, const double* x) : plan(p) {
        plan.mode = mode;
        plan.point = x;
        plan.next = 0;
    }
    ~PlanMode() { plan.mode = RotationPlan::Mode::Off; }
    PlanMode(const PlanMode&) = delete;
    PlanMode& operator=(const PlanMode&) = delete;
};

} // namespace

void Suite::testFuncBatch(const double* positions, long stride, int count, double* fitness) {
    // One by one until the plan is noted (the first call may have to load the data first), and
    // throughout where there is nothing to make ahead.
    int k = 0;
    for (; k < count; ++k) {
        const bool loaded = dataLoaded && loadedTest == selectedTest &&
                            loadedDimension == dimensionSize && !inOrderProduct;
        if (loaded && plan.usable) {
            break;
        }
        const double* x = positions + k * stride;
        if (!loaded || plan.noted) {
            testFunc(x, fitness[k]);
            continue;
        }
        plan.steps = 0;
        plan.usable = true;
        {
            const PlanMode recording(plan, RotationPlan::Mode::Record, x);
            testFunc(x, fitness[k]);
        }
        plan.noted = true;
        plan.usable = plan.usable && plan.steps > 0;
        for (int s = 0; s < plan.steps; ++s) {
            plan.usable = plan.usable && plan.step[s].n == loadedDimension; // rows of D below
        }
    }
    const auto D = static_cast<std::size_t>(loadedDimension);
    for (; k < count; k += kBatchPoints) {
        const int points = count - k < kBatchPoints ? count - k : kBatchPoints;
        for (int s = 0; s < plan.steps; ++s) {
            const RotationPlan::Step& step = plan.step[s];
            for (int p = 0; p < points; ++p) {
                shiftAndScale(positions + (k + p) * stride,
                              batchInput.data() + static_cast<std::size_t>(p) * D, step);
            }
            rotateManyByColumns(batchInput.data(),
                                batchProducts.data() +
                                    static_cast<std::size_t>(s) * kBatchPoints * D,
                                points, step.n, step.columns);
        }
        for (int p = 0; p < points; ++p) {
            const double* x = positions + (k + p) * stride;
            for (int s = 0; s < plan.steps; ++s) {
                plan.made[s] =
                    batchProducts.data() +
                    (static_cast<std::size_t>(s) * kBatchPoints + static_cast<std::size_t>(p)) * D;
            }
            const PlanMode replaying(plan, RotationPlan::Mode::Replay, x);
            testFunc(x, fitness[k + p]);
        }
    }
}

} // namespace aviary::suite
