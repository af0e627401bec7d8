// The random block refill compiled for the build's own target, with no pragma: SSE2, part of
// every x86-64, in a portable build, the host's instruction set in a native one; so it runs
// wherever its build runs.

#include "harness/random_kernel.hpp"
#include "harness/random_variants.hpp"

namespace aviary::harness::variants {

void refill_sse2(unsigned* words, int* draws, double* units) { refillBlock(words, draws, units); }

} // namespace aviary::harness::variants
