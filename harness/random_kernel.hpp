#pragma once
// The random source's block refill for one instruction set, included once by each of
// random_sse2.cpp, random_avx2.cpp and random_avx512.cpp, which are compiled for their
// instruction sets. Everything here has internal linkage and uses no library header, so no
// function compiled with a wider instruction set can stand in for another translation unit's
// copy at link time.

namespace aviary::harness {
namespace {

inline constexpr int kBlock = 624; // the twister's words
inline constexpr int kShift = 397; // the word each new word takes from m places on
inline constexpr unsigned kTwist = 0x9908b0df;
inline constexpr unsigned kUpper = 0x80000000; // the bit of word i ...
inline constexpr unsigned kLower = 0x7fffffff; // ... joined to the 31 bits of word i + 1
static_assert(sizeof(unsigned) == 4);

inline unsigned twisted(unsigned far, unsigned word, unsigned following) {
    const unsigned y = (word & kUpper) | (following & kLower);
    return far ^ (y >> 1) ^ ((y & 1u) != 0 ? kTwist : 0u);
}

inline unsigned tempered(unsigned y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680;
    y ^= (y << 15) & 0xefc60000;
    return y ^ (y >> 18);
}

// The next block of words x, their draws r (the top 15 bits of each tempered word) and r / 32767.
inline void refillBlock(unsigned* x, int* draws, double* units) {
    constexpr int n = kBlock;
    constexpr int m = kShift;
    // Word i takes word i + m of the old block while there is one, of the new block after; each
    // loop reads only words at least n − m places from the ones it writes, so it vectorises.
    for (int i = 0; i < n - m; ++i) {
        x[i] = twisted(x[i + m], x[i], x[i + 1]);
    }
    for (int i = n - m; i < n - 1; ++i) {
        x[i] = twisted(x[i + m - n], x[i], x[i + 1]);
    }
    x[n - 1] = twisted(x[m - 1], x[n - 1], x[0]);
    for (int i = 0; i < n; ++i) {
        const int r = static_cast<int>(tempered(x[i]) >> 17);
        draws[i] = r;
        units[i] = r / 32767.0;
    }
}

} // namespace
} // namespace aviary::harness
