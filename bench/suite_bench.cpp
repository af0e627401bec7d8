// Evaluations per second of every test and dimension, through the suite's column-copy product
// in each build the processor runs (BM_testFunc_sse2, _avx2, _avx512; BM_testFuncBatch_* for
// points in batches of 16, as heron's trial points) and through the
// straightforward in-order row-major product (BM_testFuncBaseline),
// and, when built with OpenBLAS (AVIARY_OPENBLAS), one dgemv of the same size as the practical
// limit of a matrix-vector product.
// The data is the default random data set (benchmark/dataset.hpp), written at start-up into a
// temporary directory.

#include <benchmark/benchmark.h>
#ifdef AVIARY_OPENBLAS
#include <cblas.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "benchmark/dataset.hpp"
#include "benchmark/suite.hpp"
#include "core/instruction_set.hpp"

namespace {

namespace fs = std::filesystem;
using aviary::InstructionSet;
using aviary::kInstructionSets;
using aviary::suite::kTestCount;
using aviary::suite::Suite;
using aviary::suite::usesShuffle;

using aviary::suite::kDataDimensions;
constexpr int kPoints = 256;

bool defined(int test, int dimension) { return dimension != 2 || !usesShuffle(test); }

// Uniform points for the evaluations, from raw engine output.
struct Random {
    std::mt19937_64 engine{20240611};
    double unit() { return static_cast<double>(engine() >> 11) * 0x1.0p-53; } // [0, 1)
    double uniform(double low, double high) { return low + (high - low) * unit(); }
};

// input_data/ for every defined (test, dimension) pair, in the working directory.
void writeRandomData() {
    std::vector<int> tests;
    for (int test = 1; test <= kTestCount; ++test) {
        tests.push_back(test);
    }
    aviary::suite::writeDataSet(".", aviary::suite::kDefaultDataSeed, tests,
                                {std::begin(kDataDimensions), std::end(kDataDimensions)});
}

std::vector<double> randomPoints(int dimension) {
    Random random;
    std::vector<double> points(static_cast<std::size_t>(kPoints * dimension));
    for (double& value : points) {
        value = random.uniform(-100.0, 100.0);
    }
    return points;
}

// One suite for every case: a case and its baseline share the loaded data and work vectors,
// so that nothing but the product differs between them, not even where the arrays lie.
Suite& sharedSuite() {
    static Suite suite;
    return suite;
}

void evaluations(benchmark::State& state, bool inOrder) {
    Suite& suite = sharedSuite();
    suite.selectedTest = static_cast<int>(state.range(0));
    suite.dimensionSize = static_cast<int>(state.range(1));
    suite.evaluator().inOrderProduct = inOrder;
    const auto d = static_cast<std::size_t>(suite.dimensionSize);
    const std::vector<double> points = randomPoints(suite.dimensionSize);
    double fitness = 0.0;
    suite.testFunc(points.data(), fitness); // loads a new pair's data outside the timed loop
    std::size_t p = 0;
    for (auto _ : state) {
        suite.testFunc(points.data() + p * d, fitness);
        benchmark::DoNotOptimize(fitness);
        p = p + 1 == kPoints ? 0 : p + 1;
    }
    state.counters["evals/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void byColumns(benchmark::State& state, InstructionSet variant) {
    aviary::selectInstructionSet(variant);
    evaluations(state, false);
}

// Batches of kBatch points, as heron evaluates its trial points: evals/s counts points.
constexpr int kBatch = 16;
void batches(benchmark::State& state, InstructionSet variant) {
    aviary::selectInstructionSet(variant);
    Suite& suite = sharedSuite();
    suite.selectedTest = static_cast<int>(state.range(0));
    suite.dimensionSize = static_cast<int>(state.range(1));
    suite.evaluator().inOrderProduct = false;
    const long d = suite.dimensionSize;
    const std::vector<double> points = randomPoints(suite.dimensionSize);
    double fitness[kBatch];
    suite.testFuncBatch(points.data(), d, kBatch, fitness); // loads, notes the rotations
    long p = 0;
    for (auto _ : state) {
        suite.testFuncBatch(points.data() + p * d, d, kBatch, fitness);
        benchmark::DoNotOptimize(fitness);
        p = p + 2 * kBatch > kPoints ? 0 : p + kBatch;
    }
    state.counters["evals/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBatch,
                                                   benchmark::Counter::kIsRate);
}
void BM_testFuncBaseline(benchmark::State& state) { evaluations(state, true); }

#ifdef AVIARY_OPENBLAS
// One D×D matrix-vector product, z = M·y with M row-major, on one thread.
void BM_dgemv(benchmark::State& state) {
    const int dimension = static_cast<int>(state.range(0));
    // Test 1's matrix: the data set's first rotation of this size.
    const aviary::suite::Problem data("", 1, dimension);
    const std::vector<double>& m = data.rotationData();
    Random random;
    std::vector<double> y(static_cast<std::size_t>(dimension));
    for (double& value : y) {
        value = random.uniform(-100.0, 100.0);
    }
    std::vector<double> z(y.size());
    for (auto _ : state) {
        cblas_dgemv(CblasRowMajor, CblasNoTrans, dimension, dimension, 1.0, m.data(), dimension,
                    y.data(), 1, 0.0, z.data(), 1);
        benchmark::DoNotOptimize(z.data());
        benchmark::ClobberMemory();
    }
    state.counters["evals/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
#endif

// Each case and its baseline one after the other, so that a change in the machine's load
// during the run touches both sides of a ratio alike.
void registerCases() {
    for (int test = 1; test <= kTestCount; ++test) {
        for (const int dimension : kDataDimensions) {
            if (defined(test, dimension)) {
                for (const InstructionSet variant : kInstructionSets) {
                    if (aviary::instructionSetSupported(variant)) {
                        const std::string name =
                            std::string("BM_testFunc_") + aviary::instructionSetName(variant);
                        benchmark::RegisterBenchmark(name.c_str(), byColumns, variant)
                            ->Args({test, dimension});
                        benchmark::RegisterBenchmark(
                            (std::string("BM_testFuncBatch_") + aviary::instructionSetName(variant))
                                .c_str(),
                            batches, variant)
                            ->Args({test, dimension});
                    }
                }
                benchmark::RegisterBenchmark("BM_testFuncBaseline", BM_testFuncBaseline)
                    ->Args({test, dimension});
            }
#ifdef AVIARY_OPENBLAS
            // Test 1 is one product and a cheap sum: its limit is one dgemv of the same size.
            if (test == 1 && dimension > 2) {
                benchmark::RegisterBenchmark("BM_dgemv", BM_dgemv)->Arg(dimension);
            }
#endif
        }
    }
}

} // namespace

int main(int argc, char** argv) {
#ifdef AVIARY_OPENBLAS
    // OpenBLAS starts its thread pool when it loads, sized by this variable; idle workers spin
    // on other cores and disturb the timings, so run again with one thread from the start.
    if (std::getenv("OPENBLAS_NUM_THREADS") == nullptr) {
        setenv("OPENBLAS_NUM_THREADS", "1", 1);
        std::error_code error;
        const fs::path self = fs::read_symlink("/proc/self/exe", error);
        execv(error ? "/proc/self/exe" : self.c_str(), argv);
    }
    openblas_set_num_threads(1);
#endif
    registerCases();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    const fs::path previous = fs::current_path();
    // AVIARY_BENCH_DATA=DIR writes the data into DIR/input_data and leaves it there, so that
    // other measurements (bench/suite_module_bench.py) can use the same instance.
    const char* keep = std::getenv("AVIARY_BENCH_DATA");
    std::string pattern = (fs::temp_directory_path() / "aviary-suite-bench-XXXXXX").string();
    if (keep != nullptr) {
        pattern = keep;
    } else if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    fs::current_path(pattern);
    writeRandomData();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::current_path(previous);
    if (keep == nullptr) {
        fs::remove_all(pattern);
    }
    return 0;
}
