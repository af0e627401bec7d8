// Number formatting of the log, byte for byte against the C library's "%f" and "%d", and the
// item writers' text built from those.

#include <bit>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/format.hpp"
#include "harness/log.hpp"
#include "support.hpp"
#include "written_log.hpp"

namespace aviary::test {
namespace {

using harness::formatFixed6;
using harness::kMaxFixed6Length;

std::string printfFixed(double value) {
    char text[400];
    const int length = std::snprintf(text, sizeof text, "%f", value);
    return std::string(text, static_cast<std::size_t>(length));
}

// Formats into a heap buffer of exactly the documented maximum, so a longer write is caught
// by the address sanitizer.
std::string fixed6(double value) {
    const auto buffer = std::make_unique<char[]>(kMaxFixed6Length);
    char* end = formatFixed6(buffer.get(), value);
    return std::string(buffer.get(), end);
}

double fromBits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

// Compares count generated values against printf; returns a description of the first few
// mismatches, empty when all agree.
std::string mismatches(long count, const std::function<double(long)>& generate) {
    std::string report;
    int shown = 0;
    long failed = 0;
    for (long i = 0; i < count; ++i) {
        const double v = generate(i);
        const std::string expected = printfFixed(v);
        const std::string actual = fixed6(v);
        if (actual != expected) {
            ++failed;
            if (shown < 5) {
                char bits[32];
                std::snprintf(bits, sizeof bits, "%016" PRIx64, std::bit_cast<std::uint64_t>(v));
                report += std::string("bits ") + bits + ": expected \"" + expected + "\", got \"" +
                          actual + "\"\n";
                ++shown;
            }
        }
    }
    if (failed > 0) {
        report += std::to_string(failed) + " of " + std::to_string(count) + " differ\n";
    }
    return report;
}

constexpr double kInf = std::numeric_limits<double>::infinity();

// Expected text written out, independent of the C library.
struct KnownCase {
    double value;
    const char* text;
};

const KnownCase kKnown[] = {
    {0.0, "0.000000"},
    {-0.0, "-0.000000"},
    {-1e-9, "-0.000000"},
    {-4e-7, "-0.000000"},
    {-6e-7, "-0.000001"},
    {0.0078125, "0.007812"}, // 2^-7, exact tie, 2 is even: down
    {0.0234375, "0.023438"}, // 3·2^-7, exact tie, 7 is odd: up
    {-0.0078125, "-0.007812"},
    {1.5, "1.500000"},
    {100.0, "100.000000"},
    {0.99999951, "1.000000"},
    {9999.9999996, "10000.000000"},
    {-123.456789, "-123.456789"},
    {1e10, "10000000000.000000"},
    {9223372036854775808.0, "9223372036854775808.000000"}, // 2^63, first slow-path value
    {9223372036854774784.0, "9223372036854774784.000000"}, // largest double below 2^63
    {1e19, "10000000000000000000.000000"},
    {DBL_MIN, "0.000000"},
    {std::numeric_limits<double>::denorm_min(), "0.000000"},
    {-std::numeric_limits<double>::denorm_min(), "-0.000000"},
    {kInf, "inf"},
    {-kInf, "-inf"},
    {std::numeric_limits<double>::quiet_NaN(), "nan"},
    {-std::numeric_limits<double>::quiet_NaN(), "-nan"},
    {fromBits(0x7ff0000000000001), "nan"},  // signalling NaN
    {fromBits(0xfff8000000000001), "-nan"}, // negative NaN with a payload
};

TEST(FormatFixed6, KnownValuesMatchWrittenTextAndPrintf) {
    for (const KnownCase& c : kKnown) {
        EXPECT_EQ(fixed6(c.value), c.text) << c.text;
        EXPECT_EQ(printfFixed(c.value), c.text) << c.text;
    }
}

TEST(FormatFixed6, ExtremeMagnitudesMatchPrintf) {
    const double largestSubnormal = 0x1.ffffffffffffep-1023;
    const double values[] = {DBL_MAX,
                             -DBL_MAX,
                             1e308,
                             -1e308,
                             1e300,
                             0x1p1023,
                             0x1p64,
                             0x1p64 - 4096.0,
                             std::nextafter(0x1p63, kInf),
                             -std::nextafter(0x1p63, 0.0),
                             largestSubnormal};
    for (const double v : values) {
        EXPECT_EQ(fixed6(v), printfFixed(v));
    }
    EXPECT_EQ(fixed6(-DBL_MAX).size(), static_cast<std::size_t>(kMaxFixed6Length));
}

TEST(FormatFixed6, RandomBitPatternsMatchPrintf) {
    std::mt19937_64 engine(20240601);
    EXPECT_EQ(mismatches(1'000'000, [&](long) { return fromBits(engine()); }), "");
}

// Random mantissas and signs with the exponent drawn from the range the fast method covers,
// subnormals included, plus a little beyond it.
TEST(FormatFixed6, RandomBitsBelowTwoToThe64MatchPrintf) {
    std::mt19937_64 engine(7);
    std::uniform_int_distribution<std::uint64_t> exponent(0, 1023 + 64);
    EXPECT_EQ(mismatches(2'000'000,
                         [&](long) {
                             const std::uint64_t bits = engine();
                             return fromBits((bits & 0x800fffffffffffff) |
                                             (exponent(engine) << 52));
                         }),
              "");
}

TEST(FormatFixed6, TypicalSwarmValuesMatchPrintf) {
    std::mt19937_64 engine(11);
    std::uniform_real_distribution<double> position(-1e4, 1e4);
    std::uniform_real_distribution<double> small(-1.0, 1.0);
    std::uniform_real_distribution<double> logFitness(2.0, 10.0);
    EXPECT_EQ(mismatches(1'000'000, [&](long) { return position(engine); }), "");
    EXPECT_EQ(mismatches(500'000, [&](long) { return small(engine) * 1e-3; }), "");
    EXPECT_EQ(mismatches(1'000'000, [&](long) { return std::pow(10.0, logFitness(engine)); }), "");
}

// The only doubles exactly halfway between two six-decimal numbers are the odd multiples of
// 2^-7: (2t+1)/(2·10^6) is dyadic only when 5^6 divides 2t+1. Each tie is checked together
// with its two neighbours.
TEST(FormatFixed6, HalfwayCasesAndNeighboursMatchPrintf) {
    std::mt19937_64 engine(13);
    const auto around = [](double tie, long i) {
        switch (i % 3) {
        case 0: return tie;
        case 1: return std::nextafter(tie, -kInf);
        default: return std::nextafter(tie, kInf);
        }
    };
    // Consecutive ties from 0 up and down: 2^-7, 3·2^-7, ...
    EXPECT_EQ(mismatches(600'000,
                         [&](long i) {
                             const double tie = static_cast<double>(2 * (i / 6) + 1) * 0x1p-7;
                             return (i / 3) % 2 == 0 ? around(tie, i) : -around(tie, i);
                         }),
              "");
    // Odd multiples of 2^-7 across every magnitude a double can hold them at (k < 2^53).
    std::uniform_int_distribution<int> width(1, 53);
    EXPECT_EQ(mismatches(900'000,
                         [&](long i) {
                             const std::uint64_t k = (engine() >> (64 - width(engine))) | 1;
                             return around(static_cast<double>(k) * 0x1p-7, i);
                         }),
              "");
}

// Fractions that round up into the integer part: n − 5e-7 and its neighbours for n across
// the fast range, where 0.999999|5 carries into the next integer and a new digit.
TEST(FormatFixed6, CarryIntoIntegerPartMatchesPrintf) {
    std::mt19937_64 engine(17);
    std::uniform_int_distribution<int> digits(0, 12);
    std::uniform_int_distribution<int> steps(-40, 40);
    EXPECT_EQ(mismatches(600'000,
                         [&](long i) {
                             const double n = i % 2 == 0 ? std::pow(10.0, digits(engine))
                                                         : static_cast<double>(engine() % 100000);
                             double v = n - 5e-7;
                             for (int s = steps(engine); s != 0; s += s > 0 ? -1 : 1) {
                                 v = std::nextafter(v, s > 0 ? kInf : -kInf);
                             }
                             return i % 4 < 2 ? v : -v;
                         }),
              "");
}

// Integers and near-integers around the 2^63 boundary between the fast and slow paths.
TEST(FormatFixed6, BoundaryOfFastPathMatchesPrintf) {
    std::mt19937_64 engine(19);
    const std::uint64_t twoTo63 = std::bit_cast<std::uint64_t>(0x1p63);
    EXPECT_EQ(mismatches(
                  8'001,
                  [&](long i) { return fromBits(twoTo63 + static_cast<std::uint64_t>(i) - 4000); }),
              "");
    std::uniform_real_distribution<double> scale(0x1p52, 0x1p66);
    EXPECT_EQ(mismatches(200'000,
                         [&](long i) {
                             const double v = scale(engine);
                             return i % 2 == 0 ? v : -v;
                         }),
              "");
}

// Every place where the text changes its way of writing: each count of integer digits
// (10^k and its neighbours), the edge of the 64-bit fraction at 2^-12, and all 10^6 decimal
// patterns after one integer digit.
TEST(FormatFixed6, DigitCountsFractionEdgeAndEveryDecimalPatternMatchPrintf) {
    std::vector<double> edges;
    for (double power = 1.0; power < 1e20; power *= 10.0) {
        for (const double base : {power, 0x1p-12, 0x1p-12 * power}) {
            double below = base;
            double above = base;
            for (int step = 0; step < 20; ++step) {
                edges.insert(edges.end(), {below, above, -below, -above});
                below = std::nextafter(below, 0.0);
                above = std::nextafter(above, kInf);
            }
        }
    }
    EXPECT_EQ(mismatches(static_cast<long>(edges.size()),
                         [&](long i) { return edges[static_cast<std::size_t>(i)]; }),
              "");
    EXPECT_EQ(mismatches(1'000'000, [](long d) { return 7.0 + static_cast<double>(d) * 1e-6; }),
              "");
}

TEST(FormatInt, MatchesPrintf) {
    const int values[] = {0, 1, -1, 9, 10, 99, 100, -100, 123456789, 2147483647, -2147483647 - 1};
    for (const int v : values) {
        char expected[16];
        std::snprintf(expected, sizeof expected, "%d", v);
        char actual[16];
        char* end = harness::formatInt(actual, v);
        EXPECT_EQ(std::string(actual, end), expected);
    }
}

// The item writers' text, with every number printed by the C library.
std::string reference(const std::vector<double>& values) {
    std::string text = "{";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            text += ",";
        }
        text += printfFixed(values[i]);
    }
    return text + "}\n";
}

std::string referenceMatrix(const std::vector<double>& rows, std::size_t columns) {
    std::string text = "{";
    for (std::size_t r = 0; columns > 0 && r < rows.size() / columns; ++r) {
        if (r > 0) {
            text += ",";
        }
        text += reference(std::vector<double>(rows.begin() + static_cast<long>(r * columns),
                                              rows.begin() + static_cast<long>((r + 1) * columns)));
    }
    return text + "}\n";
}

TEST(LogWriters, SmallItemsMatchPrintfReference) {
    const std::vector<double> matrix{1.5,   -0.0,   0.0078125, 123.456789, -1e-9, 1e10,
                                     -kInf, 0x1p63, 42.0,      -7.25,      1e-7,  999.9999995};
    const std::vector<double> vector{3.0, -2.5, 0.1};
    EXPECT_EQ(
        written([&](harness::LogStream& out) { harness::writeMatrix(out, matrix.data(), 4, 3); }),
        referenceMatrix(matrix, 3));
    EXPECT_EQ(
        written([&](harness::LogStream& out) { harness::writeMatrix(out, matrix.data(), 1, 12); }),
        referenceMatrix(matrix, 12));
    EXPECT_EQ(
        written([&](harness::LogStream& out) { harness::writeVector(out, vector.data(), 3); }),
        reference(vector));
    EXPECT_EQ(written([&](harness::LogStream& out) { harness::writeScalar(out, -0.0); }),
              "{-0.000000}\n");
    EXPECT_EQ(written([&](harness::LogStream& out) { harness::writeScalar(out, 1000.0); }),
              "{1000.000000}\n");
}

// The evaluation count passes 2^31 in long runs: it is written whole, as "%lld" writes it, on
// both sides of the 32-bit range and up to the largest count.
TEST(LogWriters, CountsAreWrittenWholeBeyondThirtyTwoBits) {
    for (const long long count : {0LL, 2147483647LL, 2147483648LL, 4294967296LL + 5,
                                  std::numeric_limits<long long>::max()}) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "{%lld}\n", count);
        EXPECT_EQ(written([&](harness::LogStream& out) { harness::writeCount(out, count); }),
                  expected);
    }
}

TEST(LogWriters, EmptyCountsWriteOnlyBraces) {
    const double unused = 1.0;
    EXPECT_EQ(written([&](harness::LogStream& out) { harness::writeVector(out, &unused, 0); }),
              "{}\n");
    EXPECT_EQ(written([&](harness::LogStream& out) { harness::writeMatrix(out, &unused, 0, 3); }),
              "{}\n");
    EXPECT_EQ(written([&](harness::LogStream& out) { harness::writeMatrix(out, &unused, 2, 0); }),
              "{{}\n,{}\n}\n");
}

// A row of reals is written in chunks of 64 numbers, with room made for each chunk's longest
// text: rows of one below, at and one above one and two chunks, of the longest numbers there
// are (317 characters) or short ones, so that the 1 MiB buffer fills at every kind of place
// within a chunk, give the C library's text.
TEST(LogWriters, RowsAroundTheChunkOfSixtyFourNumbersMatchPrintfReference) {
    std::string expected;
    const std::string text = written([&](harness::LogStream& out) {
        for (int round = 0; round < 9; ++round) {
            for (const int count : {1, 63, 64, 65, 127, 128, 129}) {
                std::vector<double> row(static_cast<std::size_t>(count));
                for (std::size_t i = 0; i < row.size(); ++i) {
                    row[i] = (i + static_cast<std::size_t>(round)) % 3 == 0 ? 0.5 : -DBL_MAX;
                }
                harness::writeVector(out, row.data(), count);
                expected += reference(row);
            }
        }
    });
    EXPECT_GT(text.size(), std::size_t{1} << 20);
    EXPECT_EQ(text, expected);
}

// A matrix of over 3 MiB, long numbers mixed in, crosses the stream's buffer many times.
TEST(LogWriters, LargeMatrixAcrossBufferBoundariesMatchesPrintfReference) {
    std::mt19937_64 engine(23);
    std::uniform_real_distribution<double> position(-100.0, 100.0);
    const std::size_t rows = 700;
    const std::size_t columns = 500;
    std::vector<double> matrix(rows * columns);
    for (std::size_t i = 0; i < matrix.size(); ++i) {
        matrix[i] = i % 997 == 0 ? -DBL_MAX : position(engine);
    }
    const std::string text = written([&](harness::LogStream& out) {
        harness::writeMatrix(out, matrix.data(), static_cast<int>(rows), static_cast<int>(columns));
    });
    EXPECT_GT(text.size(), std::size_t{3} << 20);
    EXPECT_EQ(text, referenceMatrix(matrix, columns));
}

} // namespace
} // namespace aviary::test
