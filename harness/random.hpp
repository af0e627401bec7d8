#pragma once
// The random source of the three programs: a Mersenne twister whose every draw is reduced to an
// integer 0..32767 by keeping its top 15 bits. All mappings to reals are ours, never a standard
// distribution, so a seed gives the same sequence with every standard library.

#include <cstdint>
#include <random>

namespace aviary::harness {

struct Random {
    std::mt19937 engine;

    void seed(std::uint32_t value) { engine.seed(value); }

    // r, uniform over 0..32767.
    int draw() { return static_cast<int>(engine() >> 17); }

    // r / 32767, in [0, 1].
    double randUnit() { return draw() / 32767.0; }

    // r / 163.835 − 100, in [−100, 100].
    double randPosition() { return draw() / 163.835 - 100.0; }
};

} // namespace aviary::harness
