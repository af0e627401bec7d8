#include "benchmark/dataset.hpp"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <type_traits>

#include "benchmark/problem.hpp"

namespace aviary::suite {

namespace {

// Every shift line holds this many numbers, whatever D; the loader takes the first D.
constexpr int kShiftLength = 100;
constexpr double kShiftBound = 80.0;
constexpr double kBiasStep = 100.0;

enum class Kind : std::uint32_t { rotation = 1, shift = 2, shuffle = 3 };

std::mt19937_64 engineFor(std::uint64_t seed, Kind kind, int test, int dimension) {
    std::seed_seq sequence{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                           static_cast<std::uint32_t>(kind), static_cast<std::uint32_t>(test),
                           static_cast<std::uint32_t>(dimension)};
    return std::mt19937_64(sequence);
}

// Uniform in [0, 1) on the grid of 2^-53.
double unit(std::mt19937_64& engine) { return static_cast<double>(engine() >> 11) * 0x1p-53; }

// Uniform integer in 0..n-1 without modulo bias: values below 2^64 mod n are redrawn, the rest
// form whole runs of n consecutive integers.
std::uint64_t below(std::mt19937_64& engine, std::uint64_t n) {
    const std::uint64_t reject = (0 - n) % n;
    std::uint64_t x = engine();
    while (x < reject) {
        x = engine();
    }
    return x % n;
}

// Natural logarithm of a positive normal x from +, -, *, / alone. libm's log is not required to
// round correctly and differs in the last place between C libraries; this one gives the same bits
// everywhere. x = m * 2^e with m in [sqrt(1/2), sqrt(2)) by power-of-two scaling, which is exact;
// ln m = 2 atanh(t) with t = (m - 1)/(m + 1), |t| < 0.172, summed as the odd series up to t^29,
// whose remainder lies below 1e-21 relative.
double exactLog(double x) {
    constexpr double kSqrt2 = 1.4142135623730951;
    constexpr double kLn2 = 0.69314718055994530942;
    int e = 0;
    while (x >= kSqrt2) {
        x *= 0.5;
        ++e;
    }
    while (x < kSqrt2 * 0.5) {
        x *= 2.0;
        --e;
    }
    const double t = (x - 1.0) / (x + 1.0);
    const double t2 = t * t;
    double series = 1.0 / 29.0;
    for (int n = 27; n >= 1; n -= 2) {
        series = series * t2 + 1.0 / n;
    }
    return static_cast<double>(e) * kLn2 + 2.0 * t * series;
}

// Standard normal deviates by the polar method, which needs only a square root and a logarithm
// (exactLog) where Box-Muller would need cos and sin as well. Each accepted pair gives two.
class Gaussian {
  public:
    explicit Gaussian(std::mt19937_64& engine) : engine_(engine) {}

    double operator()() {
        if (spare_) {
            spare_ = false;
            return second_;
        }
        double u = 0.0;
        double v = 0.0;
        double s = 0.0;
        do {
            u = 2.0 * unit(engine_) - 1.0;
            v = 2.0 * unit(engine_) - 1.0;
            s = u * u + v * v;
        } while (s >= 1.0 || s == 0.0);
        const double factor = std::sqrt(-2.0 * exactLog(s) / s);
        second_ = v * factor;
        spare_ = true;
        return u * factor;
    }

  private:
    std::mt19937_64& engine_;
    double second_ = 0.0;
    bool spare_ = false;
};

// ---- Data -------------------------------------------------------------------------------

double dot(const double* a, const double* b, int n) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        sum += a[i] * b[i];
    }
    return sum;
}

// A D x D orthogonal matrix, row-major: modified Gram-Schmidt, run twice per row so that the
// rows are orthonormal to working precision, over rows of independent Gaussians. Gram-Schmidt
// leaves R with a positive diagonal, so the matrix is uniformly distributed over the orthogonal
// group. A row that all but vanishes under the projection (probability zero) is drawn again.
void appendRotation(std::vector<double>& q, int dimension, Gaussian& gaussian) {
    const auto d = static_cast<std::size_t>(dimension);
    const std::size_t start = q.size();
    q.resize(start + d * d);
    for (std::size_t i = 0; i < d; ++i) {
        double* row = &q[start + i * d];
        for (;;) {
            for (std::size_t j = 0; j < d; ++j) {
                row[j] = gaussian();
            }
            const double before = std::sqrt(dot(row, row, dimension));
            for (int pass = 0; pass < 2; ++pass) {
                for (std::size_t p = 0; p < i; ++p) {
                    const double* basis = &q[start + p * d];
                    const double r = dot(basis, row, dimension);
                    for (std::size_t j = 0; j < d; ++j) {
                        row[j] -= r * basis[j];
                    }
                }
            }
            const double norm = std::sqrt(dot(row, row, dimension));
            if (norm > before * 1e-6) {
                for (std::size_t j = 0; j < d; ++j) {
                    row[j] /= norm;
                }
                break;
            }
        }
    }
}

void appendNumber(std::string& out, double value) {
    char buffer[32];
    // Equivalent to "%.17g": enough digits for every double to read back exactly.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 17);
    out.append(buffer, result.ptr);
}

void appendInteger(std::string& out, int value) {
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// Values in lines of `perLine`, separated by one blank, every line ending in a newline.
template <typename T> std::string lines(const std::vector<T>& values, std::size_t perLine) {
    std::string out;
    out.reserve(values.size() * 24);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if constexpr (std::is_same_v<T, int>) {
            appendInteger(out, values[i]);
        } else {
            appendNumber(out, values[i]);
        }
        out += (i + 1) % perLine == 0 ? '\n' : ' ';
    }
    return out;
}

std::string rotationFile(std::uint64_t seed, int test, int dimension) {
    std::mt19937_64 engine = engineFor(seed, Kind::rotation, test, dimension);
    Gaussian gaussian(engine);
    std::vector<double> matrices;
    for (int c = 0; c < componentCount(test); ++c) {
        appendRotation(matrices, dimension, gaussian);
    }
    return lines(matrices, static_cast<std::size_t>(dimension));
}

std::string shiftFile(std::uint64_t seed, int test) {
    std::mt19937_64 engine = engineFor(seed, Kind::shift, test, 0);
    std::vector<double> shifts(static_cast<std::size_t>(componentCount(test) * kShiftLength));
    for (double& value : shifts) {
        value = -kShiftBound + 2.0 * kShiftBound * unit(engine);
    }
    return lines(shifts, kShiftLength);
}

// One Fisher-Yates permutation of 1..D per component, one per line.
std::string shuffleFile(std::uint64_t seed, int test, int dimension) {
    std::mt19937_64 engine = engineFor(seed, Kind::shuffle, test, dimension);
    std::vector<int> blocks;
    for (int c = 0; c < componentCount(test); ++c) {
        const std::size_t start = blocks.size();
        for (int i = 1; i <= dimension; ++i) {
            blocks.push_back(i);
        }
        for (std::size_t i = static_cast<std::size_t>(dimension) - 1; i > 0; --i) {
            const auto j = static_cast<std::size_t>(below(engine, i + 1));
            std::swap(blocks[start + i], blocks[start + j]);
        }
    }
    return lines(blocks, static_cast<std::size_t>(dimension));
}

std::string biasFile(int test) {
    std::vector<double> biases;
    for (int c = 0; c < componentCount(test); ++c) {
        biases.push_back(kBiasStep * c);
    }
    return lines(biases, 1);
}

std::string fileName(const char* stem, int test, int dimension = 0) {
    std::string out = stem + std::to_string(test);
    if (dimension > 0) {
        out += "_D" + std::to_string(dimension);
    }
    return out + ".txt";
}

} // namespace

void generateDataSet(std::uint64_t seed, const std::vector<int>& tests,
                     const std::vector<int>& dimensions, const DataFileSink& write) {
    for (const int test : tests) {
        bool any = false;
        for (const int dimension : dimensions) {
            // The hybrid functions and the compositions holding them are not defined for D = 2.
            if (dimension == 2 && usesShuffle(test)) {
                continue;
            }
            any = true;
            write(fileName("M_", test, dimension), rotationFile(seed, test, dimension));
            if (usesShuffle(test)) {
                write(fileName("shuffle_data_", test, dimension),
                      shuffleFile(seed, test, dimension));
            }
        }
        // Shift vectors and biases serve every dimension; written for each test that has data.
        if (any) {
            write(fileName("shift_data_", test), shiftFile(seed, test));
            if (componentCount(test) > 1) {
                write(fileName("bias_", test), biasFile(test));
            }
        }
    }
}

void writeDataSet(const std::string& directory, std::uint64_t seed, const std::vector<int>& tests,
                  const std::vector<int>& dimensions) {
    const std::filesystem::path data = std::filesystem::path(directory) / "input_data";
    std::filesystem::create_directories(data);
    generateDataSet(seed, tests, dimensions,
                    [&data](const std::string& name, const std::string& text) {
                        const std::filesystem::path path = data / name;
                        std::ofstream file(path, std::ios::binary);
                        file << text;
                        file.close();
                        if (!file) {
                            throw std::runtime_error("cannot write " + path.string());
                        }
                    });
}

} // namespace aviary::suite
