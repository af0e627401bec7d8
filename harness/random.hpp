#pragma once
// The random source of the three programs: the 32-bit Mersenne twister (the sequence of
// std::mt19937 for the same seed) whose every draw is reduced to an integer 0..32767 by keeping
// its top 15 bits. All mappings to reals are ours, never a standard distribution, so a seed gives
// the same sequence with every standard library.
//
// The twister's words are made a block of 624 at a time; each block is tempered, reduced and
// mapped to r / 32767 at once, in loops the compiler vectorises, so that a draw is one load. The
// quotients are the same divisions, each rounded alone, so every value is the one a draw at a time
// gives. The refill is built for SSE2, AVX2 and AVX-512 (random_kernel.hpp); a block is made by
// the build of the process's instruction set (core/instruction_set.hpp), as the suite's products
// are, and every build gives the same words.

#include <array>
#include <cstdint>

namespace aviary::harness {

struct Random {
    static constexpr int kWords = 624;

    std::array<std::uint32_t, kWords> state{}; // the twister's words of the current block
    int next = kWords;                         // the block's next draw; kWords: none left
    std::array<int, kWords> draws{};           // the block's draws r, 0..32767
    std::array<double, kWords> units{};        // the same draws as r / 32767

    Random() { seed(5489u); }

    void seed(std::uint32_t value);

    // r, uniform over 0..32767.
    int draw() {
        refillIfEmpty();
        return draws[static_cast<std::size_t>(next++)];
    }

    // r / 32767, in [0, 1].
    double randUnit() {
        refillIfEmpty();
        return units[static_cast<std::size_t>(next++)];
    }

    // r / 163.835 − 100, in [−100, 100].
    double randPosition() { return draw() / 163.835 - 100.0; }

    // Skips count draws.
    void discard(unsigned long long count);

    // The same position in the same sequence.
    bool operator==(const Random& other) const {
        return next == other.next && state == other.state;
    }

  private:
    void refillIfEmpty() {
        if (next == kWords) [[unlikely]] {
            refill();
        }
    }
    // The next block of words, and its draws.
    void refill();
};

} // namespace aviary::harness
