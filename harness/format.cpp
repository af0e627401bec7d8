#include "harness/format.hpp"

#include <bit>
#include <charconv>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace aviary::harness {

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    std::vsnprintf(text.data(), text.size() + 1, fmt, args);
    va_end(args);
    return text;
}

namespace {

using u64 = std::uint64_t;
__extension__ typedef unsigned __int128 u128; // a GCC/Clang extension, hence the marker

constexpr u64 kScale = 1'000'000; // 10^6: six decimals
constexpr u64 kEightDigits = 100'000'000;

// "00", "01", ..., "99": two digits per table look-up.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// n < 10^8 as eight digits with leading zeros, the first digit in the lowest byte: the two
// halves of four digits, each split into pairs and the pairs into digits. Each split divides
// by a multiply and a shift that is exact for the range (x/100 for x < 10^4, x/10 for
// x < 100). The digits' values, 0..9 in each byte.
#if defined(__SSE2__)
// The splits run in the 16-bit lanes of a vector register (every x86-64 has SSE2), which
// leaves the integer units to the rest of the formatting: their multiplies are what limits it.
u64 eightDigitValues(u64 n) {
    const u64 halves = n / 10000 | (n % 10000) << 32;
    __m128i x = _mm_cvtsi64_si128(static_cast<long long>(halves)); // x, 0 in each 32-bit lane
    __m128i top = _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(5243)), 3); // x/100
    __m128i rest = _mm_sub_epi16(x, _mm_mullo_epi16(top, _mm_set1_epi16(100)));
    x = _mm_or_si128(top, _mm_slli_epi32(rest, 16)); // pairs in the 16-bit lanes
    top = _mm_mulhi_epu16(x, _mm_set1_epi16(6554));  // x/10
    rest = _mm_sub_epi16(x, _mm_mullo_epi16(top, _mm_set1_epi16(10)));
    return static_cast<u64>(_mm_cvtsi128_si64(_mm_or_si128(top, _mm_slli_epi16(rest, 8))));
}
#else
// The same splits in all lanes of a 64-bit word at once; no lane's product reaches the next.
u64 eightDigitValues(u64 n) {
    u64 v = n / 10000 | (n % 10000) << 32;
    u64 top = (v * 10486) >> 20 & 0x0000007f0000007f;
    v = top | (v - top * 100) << 16;
    top = (v * 103) >> 10 & 0x000f000f000f000f;
    return top | (v - top * 10) << 8;
}
#endif

constexpr u64 kZeroDigits = 0x3030303030303030; // "00000000"

u64 eightDigits(u64 n) { return eightDigitValues(n) + kZeroDigits; }

// Stores the eight bytes of w, lowest first, whatever the byte order.
void storeBytes(char* out, u64 w) {
    if constexpr (std::endian::native == std::endian::big) {
        w = __builtin_bswap64(w);
    }
    std::memcpy(out, &w, sizeof w);
}

// Writes 1 ≤ n < 10^8 in decimal, no leading zeros: eight digits with the leading zeros shifted
// out, their count read from the digits themselves (the zero bytes below the first nonzero
// one). Stores eight bytes whatever the length.
char* writeShort(char* out, u64 n) {
    const u64 values = eightDigitValues(n);
    const int zeroBits = std::countr_zero(values) & ~7;
    storeBytes(out, (values + kZeroDigits) >> zeroBits);
    return out + 8 - zeroBits / 8;
}

// Writes n in decimal, no leading zeros.
char* writeUnsigned(char* out, u64 n) {
    if (n < 100) { // from the pair table, without its leading zero below 10
        const u64 shortBy = n < 10 ? 1 : 0;
        std::memcpy(out, kDigitPairs + 2 * n + shortBy, 2);
        return out + 2 - shortBy;
    }
    if (n < kEightDigits) {
        return writeShort(out, n);
    }
    const u64 high = n / kEightDigits;
    if (high < kEightDigits) {
        out = writeShort(out, high);
    } else {
        out = writeShort(out, high / kEightDigits);
        storeBytes(out, eightDigits(high % kEightDigits));
        out += 8;
    }
    storeBytes(out, eightDigits(n % kEightDigits));
    return out + 8;
}

// "000", "001", ..., "999", each padded to four bytes: three digits per table look-up; then
// "000" once more for 1000, the thousands of decimals that carried into the integer part.
struct DigitTriples {
    char text[4004];
    constexpr DigitTriples() : text() {
        for (int i = 0; i < 1001; ++i) {
            text[4 * i] = static_cast<char>('0' + i / 100 % 10);
            text[4 * i + 1] = static_cast<char>('0' + i / 10 % 10);
            text[4 * i + 2] = static_cast<char>('0' + i % 10);
        }
    }
};
constexpr DigitTriples kDigitTriples;

// Writes the point and exactly six digits of n mod 10^6 for n ≤ 10^6, leading zeros kept: two
// triples, each stored as four bytes (the fourth is the next one's first, or lies beyond the
// end).
char* writePointAndSix(char* out, u64 n) {
    const auto six = static_cast<std::uint32_t>(n);
    const std::uint32_t high = six / 1000;
    const std::uint32_t low = six - high * 1000;
    out[0] = '.';
    std::memcpy(out + 1, kDigitTriples.text + 4 * high, 4);
    std::memcpy(out + 4, kDigitTriples.text + 4 * low, 4);
    return out + 7;
}

char* writeText(char* out, const char* text) {
    const std::size_t length = std::strlen(text);
    std::memcpy(out, text, length);
    return out + length;
}

// The six decimals of the fraction F/2^64 rounded to nearest, ties to even (10^6 when they
// round up into the integer part): F·10^6 < 2^84, its upper 64 bits are the decimals and the
// lower ones what is left, whose half is 2^63. They round up when the rest is above 2^63, or
// equal to it with odd decimals: exactly when adding 2^63 − 1 + (decimals & 1) to the 128-bit
// product carries into the upper half. The add with carry takes no branch: whether a number
// rounds up is a coin toss, which a branch would mispredict half the time on fresh values.
u64 roundedDecimals(u64 fraction) {
    const u128 scaled = static_cast<u128>(fraction) * kScale;
    constexpr u64 kBelowHalf = (u64{1} << 63) - 1;
    const u64 addend = kBelowHalf + (static_cast<u64>(scaled >> 64) & 1); // at most 2^63
    return static_cast<u64>((scaled + addend) >> 64);
}

// Adds the carry of 0.9999995 and up into the integer part, then writes the sign and both
// parts. The decimals carry when they are 10^6, the only value they take that reaches 2^20
// with 2^20 − 10^6 added; their text is then ".000000" as it stands.
[[gnu::always_inline]] inline char* writeFixed6(char* out, bool negative, u64 integer,
                                                u64 decimals) {
    integer += (decimals + ((u64{1} << 20) - kScale)) >> 20;
    *out = '-';
    out += negative ? 1 : 0;
    out = writeUnsigned(out, integer);
    return writePointAndSix(out, decimals);
}

// Every value outside the common range of formatFixed6: zero, subnormals, magnitudes below
// 2^-12 or from 2^63 up, infinities and NaN. The fraction is f/2^s with f < 2^s; f·10^6 < 2^73
// fits in 128 bits. Magnitudes from 2^63 up are left to to_chars, which is exact as well.
[[gnu::noinline, gnu::cold]] char* formatRare(char* out, double value) {
    const u64 bits = std::bit_cast<u64>(value);
    const bool negative = (bits >> 63) != 0;
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    const u64 fraction = bits & ((u64{1} << 52) - 1);

    if (biased == 0x7ff) {
        // printf prints the sign of a NaN too.
        return writeText(out,
                         fraction != 0 ? (negative ? "-nan" : "nan") : (negative ? "-inf" : "inf"));
    }
    if (biased >= 1023 + 63) {
        return std::to_chars(out, out + kMaxFixed6Length, value, std::chars_format::fixed, 6).ptr;
    }
    const u64 m = biased != 0 ? fraction | (u64{1} << 52) : fraction;
    const int s = 1075 - (biased != 0 ? biased : 1); // above 64 here, or m = 0
    u64 decimals = 0;
    // From s = 75 on, f·10^6 < 2^73 is below half of 2^s: the decimals round to zero.
    if (m != 0 && s < 75) {
        const u128 scaled = static_cast<u128>(m) * kScale;
        const u128 q = scaled >> s;
        const u128 rest = scaled - (q << s);
        const u128 half = static_cast<u128>(1) << (s - 1);
        decimals = static_cast<u64>(q);
        if (rest > half || (rest == half && (decimals & 1) != 0)) {
            ++decimals;
        }
    }
    return writeFixed6(out, negative, 0, decimals);
}

} // namespace

// v = m·2^e exactly, here with 2^52 ≤ m < 2^53 and −64 ≤ e < 11, so 2^-12 ≤ |v| < 2^63. The
// integer part is m >> -e; the fraction is exactly the 64-bit fixed-point number
// F/2^64 = m·2^(64+e) mod 2^64, and its six decimals are F·10^6/2^64 rounded to nearest, ties
// to even, as printf rounds the exact binary value.
namespace {

[[gnu::always_inline]] inline char* fixed6(char* out, double value) {
    const u64 bits = std::bit_cast<u64>(value);
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    const int e = biased - 1075;
    if (e < -64 || e >= 11) [[unlikely]] {
        return formatRare(out, value);
    }
    const u64 m = (bits & ((u64{1} << 52) - 1)) | (u64{1} << 52);
    u64 integer = 0;
    u64 decimals = 0;
    if (e >= 0) {
        integer = m << e;
    } else {
        const int s = -e;
        integer = s < 64 ? m >> s : 0;
        decimals = roundedDecimals(m << (64 - s)); // the integer bits leave the word
    }
    return writeFixed6(out, (bits >> 63) != 0, integer, decimals);
}

} // namespace

char* formatFixed6(char* out, double value) { return fixed6(out, value); }

char* formatFixed6List(char* out, const double* values, int count) {
    for (int i = 0; i < count; ++i) {
        *out = ',';
        out += i > 0 ? 1 : 0;
        out = fixed6(out, values[i]);
    }
    return out;
}

char* formatInt(char* out, int value) { return std::to_chars(out, out + 12, value).ptr; }

} // namespace aviary::harness
