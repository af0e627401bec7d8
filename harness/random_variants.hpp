#pragma once
// The builds of the random source's block refill for each instruction set; random.cpp calls
// the one of the process's instruction set (core/instruction_set.hpp). Declared apart from
// random_kernel.hpp so that random.cpp does not see the kernel.

namespace aviary::harness::variants {

void refill_sse2(unsigned* words, int* draws, double* units);
void refill_avx2(unsigned* words, int* draws, double* units);
void refill_avx512(unsigned* words, int* draws, double* units);

} // namespace aviary::harness::variants
