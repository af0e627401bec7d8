// The random block refill compiled for AVX2 whatever the build's target (the pragma, as
// in benchmark/product_avx2.cpp); called only where the processor has it. The loops hold no
// floating-point sum or product to contract, and without fast-math every division stays a
// division, rounded alone.

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif

#include "harness/random_kernel.hpp"
#include "harness/random_variants.hpp"

namespace aviary::harness::variants {

void refill_avx2(unsigned* words, int* draws, double* units) { refillBlock(words, draws, units); }

} // namespace aviary::harness::variants

#if defined(__clang__)
#pragma clang attribute pop
#endif
