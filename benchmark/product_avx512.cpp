// The column product in vectors of 8 doubles: blocks of up to 4 vectors for one point, of
// 4 vectors for 4 points at once.
// Compiled for its instruction set (see CMakeLists.txt); called only where the processor has
// it.

#include "benchmark/product_kernel.hpp"
#include "benchmark/product_variants.hpp"

namespace aviary::suite::variants {

void rotateByColumns_avx512(const double* y, double* z, int n, const double* Mt, int stride) {
    productByColumns<8, 4>(y, z, n, Mt, stride);
}

void rotateManyByColumns_avx512(const double* Y, double* Z, int count, int n, const double* Mt,
                                int stride) {
    productManyByColumns<8, 4, 4>(Y, Z, count, n, Mt, stride);
}

} // namespace aviary::suite::variants
