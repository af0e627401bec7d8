// Throughput of the log writer against fprintf("%f") and std::to_chars on the same values.
//
// Matrix benchmarks write one N×D item, "{{v,v,...}\n,{...}\n}\n", to /dev/null per iteration;
// args are N, D, the kind of values (0: positions in [-100, 100], 1: fitness values from 1e2
// to 1e10, log-uniform) and the number of items the iterations take in turn. With one item the
// same values come back every iteration, and a branch predictor learns the outcomes of tens of
// thousands of branches on them; with ~10^6 values and more every value is new to it, as each
// value a run writes is. Number benchmarks format the same values into a buffer.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <stdexcept>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "harness/format.hpp"
#include "harness/log.hpp"

namespace {

using aviary::harness::kMaxFixed6Length;

// Values of one item.
std::size_t itemSize(const benchmark::State& state) {
    return static_cast<std::size_t>(state.range(0) * state.range(1));
}

// Values of all the items, one after another.
std::vector<double> values(const benchmark::State& state) {
    const auto count = itemSize(state) * static_cast<std::size_t>(state.range(3));
    std::mt19937_64 engine(42);
    std::uniform_real_distribution<double> position(-100.0, 100.0);
    std::uniform_real_distribution<double> exponent(2.0, 10.0);
    std::vector<double> out(count);
    for (double& v : out) {
        v = state.range(2) == 0 ? position(engine) : std::pow(10.0, exponent(engine));
    }
    return out;
}

// Mean text length of the matrix items, the same for every writer.
long matrixBytes(const std::vector<double>& v, long rows, long columns, long items) {
    long bytes = 1 + 2;                   // outer "{" and "}\n"
    bytes += rows * (1 + 2) + (rows - 1); // each row's "{" and "}\n", "," between rows
    bytes += rows * (columns - 1);        // "," between values
    long numbers = 0;
    for (const double x : v) {
        char text[400];
        numbers += std::snprintf(text, sizeof text, "%f", x);
    }
    return bytes + numbers / items;
}

void setCounters(benchmark::State& state, const std::vector<double>& v) {
    const auto iterations = static_cast<long>(state.iterations());
    state.SetItemsProcessed(iterations * static_cast<long>(itemSize(state)));
    state.SetBytesProcessed(iterations *
                            matrixBytes(v, state.range(0), state.range(1), state.range(3)));
}

// The item the next iteration writes.
const double* nextItem(const std::vector<double>& v, const benchmark::State& state, long& item) {
    const double* values = v.data() + static_cast<std::size_t>(item) * itemSize(state);
    item = item + 1 < state.range(3) ? item + 1 : 0;
    return values;
}

void matrixArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"N", "D", "kind", "items"});
    for (const int kind : {0, 1}) {
        b->Args({40, 30, kind, 1});
        b->Args({100, 100, kind, 1});
        b->Args({40, 30, kind, 1024});
        b->Args({100, 100, kind, 128});
    }
}

void BM_Matrix_LogStream(benchmark::State& state) {
    const std::vector<double> v = values(state);
    const int rows = static_cast<int>(state.range(0));
    const int columns = static_cast<int>(state.range(1));
    aviary::harness::LogStream out;
    if (!out.open("/dev/null")) {
        throw std::runtime_error("cannot open /dev/null");
    }
    long item = 0;
    for (auto _ : state) {
        aviary::harness::writeMatrix(out, nextItem(v, state, item), rows, columns);
    }
    out.flush();
    setCounters(state, v);
}
BENCHMARK(BM_Matrix_LogStream)->Apply(matrixArgs);

// The straightforward writer: stdio with the same 1 MiB buffer as the log stream.
void BM_Matrix_fprintf(benchmark::State& state) {
    const std::vector<double> v = values(state);
    const long rows = state.range(0);
    const long columns = state.range(1);
    std::FILE* file = std::fopen("/dev/null", "w");
    if (file == nullptr) {
        throw std::runtime_error("cannot open /dev/null");
    }
    std::vector<char> buffer(1 << 20);
    std::setvbuf(file, buffer.data(), _IOFBF, buffer.size());
    long item = 0;
    for (auto _ : state) {
        const double* values = nextItem(v, state, item);
        std::fputc('{', file);
        for (long r = 0; r < rows; ++r) {
            std::fputs(r > 0 ? ",{" : "{", file);
            for (long c = 0; c < columns; ++c) {
                if (c > 0) {
                    std::fputc(',', file);
                }
                std::fprintf(file, "%f", values[r * columns + c]);
            }
            std::fputs("}\n", file);
        }
        std::fputs("}\n", file);
    }
    std::fclose(file);
    setCounters(state, v);
}
BENCHMARK(BM_Matrix_fprintf)->Apply(matrixArgs);

// The same buffered writer with std::to_chars as the formatter.
void BM_Matrix_to_chars(benchmark::State& state) {
    const std::vector<double> v = values(state);
    const long rows = state.range(0);
    const long columns = state.range(1);
    const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot open /dev/null");
    }
    std::vector<char> buffer(1 << 20);
    char* const begin = buffer.data();
    char* const end = begin + buffer.size();
    char* next = begin;
    const auto reserve = [&](long bytes) {
        if (end - next < bytes) {
            benchmark::DoNotOptimize(::write(fd, begin, static_cast<std::size_t>(next - begin)));
            next = begin;
        }
    };
    long item = 0;
    for (auto _ : state) {
        const double* values = nextItem(v, state, item);
        reserve(1);
        *next++ = '{';
        for (long r = 0; r < rows; ++r) {
            reserve(2);
            if (r > 0) {
                *next++ = ',';
            }
            *next++ = '{';
            for (long c = 0; c < columns; ++c) {
                reserve(kMaxFixed6Length + 1);
                if (c > 0) {
                    *next++ = ',';
                }
                next =
                    std::to_chars(next, end, values[r * columns + c], std::chars_format::fixed, 6)
                        .ptr;
            }
            reserve(2);
            *next++ = '}';
            *next++ = '\n';
        }
        reserve(2);
        *next++ = '}';
        *next++ = '\n';
    }
    reserve(static_cast<long>(buffer.size()));
    ::close(fd);
    setCounters(state, v);
}
BENCHMARK(BM_Matrix_to_chars)->Apply(matrixArgs);

// Formatting alone, each number into the same buffer.
template <typename Format> void formatLoop(benchmark::State& state, Format format) {
    const std::vector<double> v = values(state);
    const auto count = static_cast<long>(itemSize(state));
    char text[400];
    long item = 0;
    for (auto _ : state) {
        const double* values = nextItem(v, state, item);
        for (long i = 0; i < count; ++i) {
            benchmark::DoNotOptimize(format(text, values[i]));
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(static_cast<long>(state.iterations()) * count);
}

void numberArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"N", "D", "kind", "items"});
    for (const int kind : {0, 1}) {
        b->Args({40, 30, kind, 1});
        b->Args({40, 30, kind, 1024});
    }
}

void BM_Number_formatFixed6(benchmark::State& state) {
    formatLoop(state, [](char* out, double x) { return aviary::harness::formatFixed6(out, x); });
}
BENCHMARK(BM_Number_formatFixed6)->Apply(numberArgs);

void BM_Number_to_chars(benchmark::State& state) {
    formatLoop(state, [](char* out, double x) {
        return std::to_chars(out, out + kMaxFixed6Length, x, std::chars_format::fixed, 6).ptr;
    });
}
BENCHMARK(BM_Number_to_chars)->Apply(numberArgs);

void BM_Number_snprintf(benchmark::State& state) {
    formatLoop(state, [](char* out, double x) { return std::snprintf(out, 400, "%f", x); });
}
BENCHMARK(BM_Number_snprintf)->Apply(numberArgs);

} // namespace

BENCHMARK_MAIN();
