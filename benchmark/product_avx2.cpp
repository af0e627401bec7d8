// The column product in vectors of 4 doubles: blocks of up to 8 vectors for one point, of
// 2 vectors for 4 points at once.
// Compiled for its instruction set whatever the build's target (the pragma, so that every
// build of the suite gets it, CMake's and setup.py's alike); called only where the processor
// has it. -ffp-contract=off still keeps the multiply and the add apart.

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif

#include "benchmark/product_kernel.hpp"
#include "benchmark/product_variants.hpp"

namespace aviary::suite::variants {

void rotateByColumns_avx2(const double* y, double* z, int n, const double* Mt, int stride) {
    productByColumns<4, 8>(y, z, n, Mt, stride);
}

void rotateManyByColumns_avx2(const double* Y, double* Z, int count, int n, const double* Mt,
                              int stride) {
    productManyByColumns<4, 2, 4>(Y, Z, count, n, Mt, stride);
}

} // namespace aviary::suite::variants

#if defined(__clang__)
#pragma clang attribute pop
#endif
