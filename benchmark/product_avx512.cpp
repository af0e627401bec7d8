// The column product in vectors of 8 doubles, blocks of up to 4 vectors. Compiled for its
// instruction set (see CMakeLists.txt); called only where the processor has it.

#include "benchmark/product_kernel.hpp"
#include "benchmark/product_variants.hpp"

namespace aviary::suite::variants {

void rotateByColumns_avx512(const double* y, double* z, int n, const double* Mt, int stride) {
    productByColumns<8, 4>(y, z, n, Mt, stride);
}

} // namespace aviary::suite::variants
