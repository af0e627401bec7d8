/*
 * Seeds the twister and makes its draws a block at a time: refill advances the words in place,
 * rewrites draws and units from them and rewinds next.
 */
#include "harness/random.hpp"

#include "core/instruction_set.hpp"
#include "harness/random_variants.hpp"

namespace aviary::harness {

void Random::seed(std::uint32_t value) {
    state[0] = value;
    for (std::uint32_t i = 1; i < kWords; ++i) {
        const std::uint32_t previous = state[i - 1];
        state[i] = 1812433253u * (previous ^ (previous >> 30)) + i;
    }
    // Marks the block as used up: draws and units still belong to the old state until the next
    // draw calls refill.
    next = kWords;
}

void Random::refill() {
    static_assert(sizeof(unsigned) == sizeof(std::uint32_t) && kWords == 624); // the kernel's block
    unsigned* words = state.data();
    switch (instructionSet()) {
    case InstructionSet::Avx512: variants::refill_avx512(words, draws.data(), units.data()); break;
    case InstructionSet::Avx2: variants::refill_avx2(words, draws.data(), units.data()); break;
    case InstructionSet::Sse2: variants::refill_sse2(words, draws.data(), units.data()); break;
    }
    next = 0;
}

void Random::discard(unsigned long long count) {
    for (; count > 0; --count) {
        draw();
    }
}

} // namespace aviary::harness
