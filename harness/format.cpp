#include "harness/format.hpp"

#include <bit>
#include <charconv>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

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

// "00", "01", ..., "99": two digits per table look-up.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

void writePair(char* out, u64 pair) { std::memcpy(out, kDigitPairs + 2 * pair, 2); }

int decimalLength(u64 n) {
    int length = 1;
    for (u64 limit = 10; length < 20 && n >= limit; limit *= 10) {
        ++length;
    }
    return length;
}

// Writes n in decimal, no leading zeros.
char* writeUnsigned(char* out, u64 n) {
    char* end = out + decimalLength(n);
    char* p = end;
    while (n >= 100) {
        p -= 2;
        writePair(p, n % 100);
        n /= 100;
    }
    if (n >= 10) {
        p -= 2;
        writePair(p, n);
    } else {
        *--p = static_cast<char>('0' + n);
    }
    return end;
}

// Writes exactly six digits, leading zeros kept.
char* writeSix(char* out, u64 n) {
    writePair(out, n / 10000);
    writePair(out + 2, n / 100 % 100);
    writePair(out + 4, n % 100);
    return out + 6;
}

char* writeText(char* out, const char* text) {
    const std::size_t length = std::strlen(text);
    std::memcpy(out, text, length);
    return out + length;
}

} // namespace

// v = m·2^e exactly. The integer part is m >> -e; the fraction is f/2^s with f < 2^s, s = -e,
// and its six decimals are f·10^6/2^s rounded to nearest, ties to even, as printf rounds the
// exact binary value. f·10^6 < 2^73 fits in 128 bits. Magnitudes from 2^63 up are left to
// to_chars, which is exact as well.
char* formatFixed6(char* out, double value) {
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
    const int e = (biased != 0 ? biased : 1) - 1075;

    u64 integer = 0;
    u64 decimals = 0;
    if (e >= 0) {
        integer = m << e; // below 2^63
    } else {
        const int s = -e;
        u64 f = m;
        if (s < 53) {
            integer = m >> s;
            f = m & ((u64{1} << s) - 1);
        }
        // From s = 75 on, f·10^6 < 2^73 is below half of 2^s: the decimals round to zero.
        if (s < 75) {
            const u128 scaled = static_cast<u128>(f) * kScale;
            const u128 q = scaled >> s;
            const u128 rest = scaled - (q << s);
            const u128 half = static_cast<u128>(1) << (s - 1);
            decimals = static_cast<u64>(q);
            if (rest > half || (rest == half && (decimals & 1) != 0)) {
                ++decimals;
            }
            if (decimals == kScale) {
                decimals = 0;
                ++integer;
            }
        }
    }

    if (negative) {
        *out++ = '-';
    }
    out = writeUnsigned(out, integer);
    *out++ = '.';
    return writeSix(out, decimals);
}

char* formatInt(char* out, int value) { return std::to_chars(out, out + 12, value).ptr; }

} // namespace aviary::harness
