// The column product in vectors of 2 doubles, blocks of up to 8 vectors. Compiled for its
// instruction set (see CMakeLists.txt); called only where the processor has it.

#include "benchmark/product_kernel.hpp"
#include "benchmark/product_variants.hpp"

namespace aviary::suite::variants {

void rotateByColumns_sse2(const double* y, double* z, int n, const double* Mt, int stride) {
    productByColumns<2, 8>(y, z, n, Mt, stride);
}

} // namespace aviary::suite::variants
