// The random block refill in the build's own instruction set (SSE2 on any x86-64).

#include "harness/random_kernel.hpp"
#include "harness/random_variants.hpp"

namespace aviary::harness::variants {

void refill_sse2(unsigned* words, int* draws, double* units) { refillBlock(words, draws, units); }

} // namespace aviary::harness::variants
