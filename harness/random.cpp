#include "harness/random.hpp"

namespace aviary::harness {

namespace {

constexpr int kShift = 397; // the word each new word takes from m places on
constexpr std::uint32_t kTwist = 0x9908b0df;
constexpr std::uint32_t kUpper = 0x80000000; // the bit of word i ...
constexpr std::uint32_t kLower = 0x7fffffff; // ... joined to the 31 bits of word i + 1

std::uint32_t twisted(std::uint32_t far, std::uint32_t word, std::uint32_t following) {
    const std::uint32_t y = (word & kUpper) | (following & kLower);
    return far ^ (y >> 1) ^ ((y & 1u) != 0 ? kTwist : 0u);
}

std::uint32_t tempered(std::uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680;
    y ^= (y << 15) & 0xefc60000;
    return y ^ (y >> 18);
}

} // namespace

void Random::seed(std::uint32_t value) {
    state[0] = value;
    for (std::uint32_t i = 1; i < kWords; ++i) {
        const std::uint32_t previous = state[i - 1];
        state[i] = 1812433253u * (previous ^ (previous >> 30)) + i;
    }
    next = kWords;
}

void Random::refill() {
    constexpr int n = kWords;
    constexpr int m = kShift;
    std::uint32_t* x = state.data();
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
        draws[static_cast<std::size_t>(i)] = r;
        units[static_cast<std::size_t>(i)] = r / 32767.0;
    }
    next = 0;
}

void Random::discard(unsigned long long count) {
    for (; count > 0; --count) {
        draw();
    }
}

} // namespace aviary::harness
