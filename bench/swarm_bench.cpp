// The swarms' own work per particle update, their bookkeeping: one iteration of each program on
// N = 40 particles of D = 30, with an objective that costs next to nothing (the first
// coordinate), so that what is timed is the moves, the draws and the bests. Each iteration of a
// case is one swarm iteration; "per update" is its time divided by N. Every case runs a fixed
// number of them from the same seed: a swarm's work depends on where it is (how many coordinates
// are cut or redrawn, how many guidance vectors rebuilt), so two builds compare on the same work.
// BM_KestrelByCoordinate is kestrel's iteration through the per-coordinate rules, the form its
// move had before the behaviour was chosen once per particle; BM_KestrelOneBehavior, each
// behaviour's update alone. BM_Draws is the floor under
// osprey's update: its 2·D unit draws alone, from the random source and, for comparison, from
// std::mt19937 a word at a time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "attrep/osprey.hpp"
#include "harness/program.hpp"
#include "hetero/kestrel.hpp"
#include "ortho/heron.hpp"

namespace {

using aviary::harness::Context;

constexpr int kN = 40;
constexpr int kD = 30;
constexpr int kIterations = 1000;
constexpr int kTimedIterationsBound = 1 << 30; // more failures than any case makes

struct FirstCoordinate {
    void operator()(const double* x, double& fitness) const { fitness = x[0]; }
};

// A context whose objective is FirstCoordinate, for test 1 at D = 30.
struct Bench {
    Context context;
    FirstCoordinate function;
    Bench() {
        context.objective = aviary::harness::Objective::of(function);
        context.settings = {1, kD, kN, kIterations, 1, 2026, true};
        context.random.seed(2026);
    }
};

void perUpdate(benchmark::State& state) {
    state.counters["per update"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kN,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void iterations(benchmark::State& state, const aviary::harness::ProgramTable& (*program)()) {
    Bench bench;
    std::unique_ptr<aviary::harness::Algorithm> algorithm = program().create(bench.context);
    algorithm->allocateSwarm();
    algorithm->initialiseRun();
    int it = 0;
    for (auto _ : state) {
        algorithm->iterate(it);
        algorithm->afterRecord();
        it = it + 1 == kIterations ? 0 : it + 1;
    }
    perUpdate(state);
}

void BM_Osprey(benchmark::State& state) { iterations(state, aviary::attrep::ospreyProgram); }
void BM_Kestrel(benchmark::State& state) { iterations(state, aviary::hetero::kestrelProgram); }
void BM_Heron(benchmark::State& state) { iterations(state, aviary::ortho::heronProgram); }

void BM_KestrelByCoordinate(benchmark::State& state) {
    Bench bench;
    aviary::hetero::Kestrel kestrel(bench.context);
    kestrel.allocateSwarm();
    kestrel.initialiseRun();
    aviary::harness::Swarm& s = kestrel.swarm_;
    int it = 0;
    for (auto _ : state) {
        s.w = aviary::harness::inertiaWeight(kestrel.parameters.wStart, kestrel.parameters.wEnd, it,
                                             kIterations);
        for (int p = 0; p < s.N; ++p) {
            for (int d = 0; d < s.D; ++d) {
                kestrel.updateVelocity(it, p, d);
                kestrel.updatePosition(it, p, d);
            }
            bench.context.objective.evaluate(s.row(s.pop, p), s.popCF[static_cast<std::size_t>(p)]);
            kestrel.updatePersonalBest(p);
            kestrel.updateGlobalBest(p);
        }
        kestrel.afterRecord();
        it = it + 1 == kIterations ? 0 : it + 1;
    }
    perUpdate(state);
}

// Kestrel with every particle on the behaviour of the argument and none changing it: what each
// behaviour's update costs (the sampling ones, modBB and QSO, draw Gaussians).
void BM_KestrelOneBehavior(benchmark::State& state) {
    Bench bench;
    aviary::hetero::Kestrel kestrel(bench.context);
    kestrel.allocateSwarm();
    kestrel.parameters.stagnationTreshold = kTimedIterationsBound;
    kestrel.initialiseRun();
    std::fill(kestrel.popBehaviors.begin(), kestrel.popBehaviors.end(),
              static_cast<int>(state.range(0)));
    state.SetLabel(aviary::hetero::kBehaviorNames[state.range(0)]);
    int it = 0;
    for (auto _ : state) {
        kestrel.iterate(it);
        kestrel.afterRecord();
        it = it + 1 == kIterations ? 0 : it + 1;
    }
    perUpdate(state);
}

void BM_Draws(benchmark::State& state) {
    aviary::harness::Random random;
    random.seed(2026);
    std::vector<double> out(2 * kN * kD);
    for (auto _ : state) {
        for (double& r : out) {
            r = random.randUnit();
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    perUpdate(state);
}

// The floor under kestrel's QSO update: D standard normal values per update from the shared
// polar sampler (C library log and sqrt), without the truncation to the range that QSO adds.
void BM_GaussianDraws(benchmark::State& state) {
    aviary::harness::Random random;
    random.seed(2026);
    aviary::hetero::GaussianSampler sampler;
    std::vector<double> out(static_cast<std::size_t>(kN) * kD);
    for (auto _ : state) {
        for (double& g : out) {
            g = sampler.gaussRand(random, 0.0, 1.0);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    perUpdate(state);
}

void BM_DrawsStdTwister(benchmark::State& state) {
    std::mt19937 engine(2026);
    std::vector<double> out(2 * kN * kD);
    for (auto _ : state) {
        for (double& r : out) {
            r = static_cast<int>(engine() >> 17) / 32767.0;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    perUpdate(state);
}

constexpr int kTimedIterations = 20 * kIterations;
BENCHMARK(BM_Osprey)->Iterations(kTimedIterations);
BENCHMARK(BM_Kestrel)->Iterations(kTimedIterations);
BENCHMARK(BM_KestrelByCoordinate)->Iterations(kTimedIterations);
BENCHMARK(BM_KestrelOneBehavior)->DenseRange(0, 5)->Iterations(kTimedIterations);
BENCHMARK(BM_Heron)->Iterations(kTimedIterations);
BENCHMARK(BM_Draws);
BENCHMARK(BM_DrawsStdTwister);
BENCHMARK(BM_GaussianDraws);

} // namespace

BENCHMARK_MAIN();
