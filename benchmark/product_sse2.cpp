// The column product in vectors of 2 doubles: blocks of up to 8 vectors for one point, of
// 2 vectors for 4 points at once.
// Compiled for the build's own target, with no pragma: SSE2, part of every x86-64, in a
// portable build; the host's instruction set in a native one, whose encodings the compiler may
// use for the same 2-double vectors. So it runs wherever its build runs; -ffp-contract=off
// keeps the multiply and the add apart where that target has FMA.

#include "benchmark/product_kernel.hpp"
#include "benchmark/product_variants.hpp"

namespace aviary::suite::variants {

void rotateByColumns_sse2(const double* y, double* z, int n, const double* Mt, int stride) {
    productByColumns<2, 8>(y, z, n, Mt, stride);
}

void rotateManyByColumns_sse2(const double* Y, double* Z, int count, int n, const double* Mt,
                              int stride) {
    productManyByColumns<2, 2, 4>(Y, Z, count, n, Mt, stride);
}

} // namespace aviary::suite::variants
