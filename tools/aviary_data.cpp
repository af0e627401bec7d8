// aviary-data: writes a complete benchmark data set under DIR/input_data/ in the file names and
// formats the suite loader reads: rotation matrices, shift vectors, shuffle permutations and
// composition biases for tests 1..15 and every dimension.
//
// The same seed gives byte-identical files on every machine and compiler. Every random number
// comes from raw std::mt19937_64 output (the engine and std::seed_seq are fixed bit for bit by
// the standard, the distributions are not), every value written is computed with +, -, *, /
// and sqrt only (IEEE-exact, so no libm function feeds a file), and the numbers are printed by
// std::to_chars, which is exact. Each file has its own engine, seeded from (seed, kind, test, D),
// so restricting the dimensions leaves the remaining files unchanged.

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "benchmark/suite.hpp"
#include "core/version.hpp"

namespace {

namespace fs = std::filesystem;
using aviary::suite::componentCount;
using aviary::suite::usesShuffle;

constexpr std::uint64_t kDefaultSeed = 2026;
constexpr int kDimensions[] = {2, 10, 30, 50, 100};
// Every shift line holds this many numbers, whatever D; the loader takes the first D.
constexpr int kShiftLength = 100;
constexpr double kShiftBound = 80.0;
constexpr double kBiasStep = 100.0;

constexpr const char* kName = "aviary-data";
constexpr const char* kUsage = "usage: aviary-data DIR [--seed S] [--dims LIST]\n";

void printHelp() {
    std::printf("%s", kUsage);
    std::printf(
        "Writes benchmark data for tests T = 1..15 under DIR/input_data/: rotation matrices\n"
        "M_<T>_D<D>.txt, shift vectors shift_data_<T>.txt, permutations\n"
        "shuffle_data_<T>_D<D>.txt and composition biases bias_<T>.txt, for D = 2, 10, 30, 50\n"
        "and 100 (D = 2 not for tests 6, 7, 8, 10 and 13, which are not defined there).\n"
        "  --seed S     0..18446744073709551615; default %llu, the project's default instance\n"
        "  --dims LIST  comma-separated dimensions out of 2,10,30,50,100; default all\n"
        "The same seed gives byte-identical files on every machine. A file depends only on the\n"
        "seed, its test and its dimension, so --dims does not change the files it writes.\n"
        "--version prints the version.\n",
        static_cast<unsigned long long>(kDefaultSeed));
}

[[noreturn]] void usageError(const std::string& message) {
    std::fprintf(stderr, "aviary-data: %s\n%s", message.c_str(), kUsage);
    std::exit(2);
}

[[noreturn]] void ioError(const std::string& what, const std::string& path,
                          const std::string& reason) {
    std::fprintf(stderr, "aviary-data: cannot %s %s: %s\n", what.c_str(), path.c_str(),
                 reason.c_str());
    std::exit(1);
}

// ---- Random numbers ---------------------------------------------------------------------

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
template <typename T>
std::string lines(const std::vector<T>& values, std::size_t perLine) {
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

// ---- Command line and output ------------------------------------------------------------

struct Options {
    std::string directory;
    std::uint64_t seed = kDefaultSeed;
    std::vector<int> dimensions{std::begin(kDimensions), std::end(kDimensions)};
};

template <typename T>
bool parseWhole(std::string_view text, T& value) {
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

// A comma-separated subset of kDimensions, returned in ascending order without repeats.
std::vector<int> parseDimensions(std::string_view text) {
    bool chosen[std::size(kDimensions)] = {};
    for (;;) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        int value = 0;
        bool known = false;
        if (parseWhole(item, value)) {
            for (std::size_t i = 0; i < std::size(kDimensions); ++i) {
                if (kDimensions[i] == value) {
                    chosen[i] = known = true;
                }
            }
        }
        if (!known) {
            usageError("bad dimension '" + std::string(item) +
                       "' in --dims (choose from 2,10,30,50,100)");
        }
        if (comma == std::string_view::npos) {
            break;
        }
        text.remove_prefix(comma + 1);
    }
    std::vector<int> dimensions;
    for (std::size_t i = 0; i < std::size(kDimensions); ++i) {
        if (chosen[i]) {
            dimensions.push_back(kDimensions[i]);
        }
    }
    return dimensions;
}

Options parseCommandLine(int argc, char** argv) {
    Options options;
    bool haveDirectory = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        for (const char* word : aviary::kHelpWords) {
            if (arg == word) {
                printHelp();
                std::exit(0);
            }
        }
        if (arg == aviary::kVersionWord) {
            std::printf("%s", aviary::versionLine(kName).c_str());
            std::exit(0);
        }
        if (arg == "--seed" || arg == "--dims") {
            if (i + 1 >= argc) {
                usageError(std::string(arg) + " needs a value");
            }
            const std::string_view value = argv[++i];
            if (arg == "--dims") {
                options.dimensions = parseDimensions(value);
            } else if (!parseWhole(value, options.seed)) {
                usageError("bad seed '" + std::string(value) +
                           "' (an integer 0..18446744073709551615)");
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            usageError("unknown option '" + std::string(arg) + "'");
        } else if (haveDirectory) {
            usageError("more than one directory given ('" + options.directory + "', '" +
                       std::string(arg) + "')");
        } else {
            options.directory = arg;
            haveDirectory = true;
        }
    }
    if (!haveDirectory || options.directory.empty()) {
        usageError("no directory given");
    }
    return options;
}

class Writer {
  public:
    explicit Writer(std::string directory) : directory_(std::move(directory)) {
        std::error_code error;
        fs::create_directories(directory_, error);
        if (error) {
            ioError("create directory", directory_, error.message());
        }
    }

    void write(const std::string& name, const std::string& text) {
        const std::string path = directory_ + "/" + name;
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) {
            ioError("write", path, std::strerror(errno));
        }
        // Buffered output fails late (a full disk shows at the flush), so every step counts.
        errno = 0;
        bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        ok = std::fflush(file) == 0 && ok;
        int reason = errno;
        if (std::fclose(file) != 0) {
            ok = false;
            reason = reason != 0 ? reason : errno;
        }
        if (!ok) {
            ioError("write", path, std::strerror(reason));
        }
        ++files_;
        bytes_ += text.size();
    }

    const std::string& directory() const { return directory_; }
    int files() const { return files_; }
    std::uintmax_t bytes() const { return bytes_; }

  private:
    std::string directory_;
    int files_ = 0;
    std::uintmax_t bytes_ = 0;
};

std::string name(const char* stem, int test, int dimension = 0) {
    std::string out = stem + std::to_string(test);
    if (dimension > 0) {
        out += "_D" + std::to_string(dimension);
    }
    return out + ".txt";
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parseCommandLine(argc, argv);
    Writer writer(options.directory + "/input_data");
    for (int test = 1; test <= aviary::suite::kTestCount; ++test) {
        bool any = false;
        for (const int dimension : options.dimensions) {
            // The hybrid functions and the compositions holding them are not defined for D = 2.
            if (dimension == 2 && usesShuffle(test)) {
                continue;
            }
            any = true;
            writer.write(name("M_", test, dimension), rotationFile(options.seed, test, dimension));
            if (usesShuffle(test)) {
                writer.write(name("shuffle_data_", test, dimension),
                             shuffleFile(options.seed, test, dimension));
            }
        }
        // Shift vectors and biases serve every dimension; written for each test that has data.
        if (any) {
            writer.write(name("shift_data_", test), shiftFile(options.seed, test));
            if (componentCount(test) > 1) {
                writer.write(name("bias_", test), biasFile(test));
            }
        }
    }
    std::string dims;
    for (const int dimension : options.dimensions) {
        dims += (dims.empty() ? "" : ",") + std::to_string(dimension);
    }
    std::printf("aviary-data: wrote %d files (%.1f MB) to %s, seed %llu, D = %s\n", writer.files(),
                static_cast<double>(writer.bytes()) / 1e6, writer.directory().c_str(),
                static_cast<unsigned long long>(options.seed), dims.c_str());
    return 0;
}
