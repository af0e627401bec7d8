// The random block refill compiled for AVX-512 whatever the build's target (the pragma, as
// in benchmark/product_avx512.cpp); called only where the processor has it. The loops hold no
// floating-point sum or product to contract, and without fast-math every division stays a
// division, rounded alone.

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC target("avx512f")
#endif

#include "harness/random_kernel.hpp"
#include "harness/random_variants.hpp"

namespace aviary::harness::variants {

void refill_avx512(unsigned* words, int* draws, double* units) { refillBlock(words, draws, units); }

} // namespace aviary::harness::variants

#if defined(__clang__)
#pragma clang attribute pop
#endif
