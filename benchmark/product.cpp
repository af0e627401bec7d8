// rotateByColumns and rotateManyByColumns (basic.hpp) in the build of the instruction set the
// process runs (core/instruction_set.hpp).

#include <cstddef>
#include <iterator>

#include "benchmark/basic.hpp"
#include "benchmark/product_variants.hpp"
#include "core/instruction_set.hpp"

namespace aviary::suite {

namespace {

using Kernel = void (*)(const double* y, double* z, int n, const double* Mt, int stride);
using ManyKernel = void (*)(const double* Y, double* Z, int count, int n, const double* Mt,
                            int stride);

// Indexed by the instruction set, in the order of kInstructionSets.
constexpr Kernel kKernels[] = {variants::rotateByColumns_sse2, variants::rotateByColumns_avx2,
                               variants::rotateByColumns_avx512};
constexpr ManyKernel kManyKernels[] = {variants::rotateManyByColumns_sse2,
                                       variants::rotateManyByColumns_avx2,
                                       variants::rotateManyByColumns_avx512};
static_assert(std::size(kKernels) == std::size(kInstructionSets) &&
              std::size(kManyKernels) == std::size(kInstructionSets));

std::size_t current() { return static_cast<std::size_t>(instructionSet()); }

} // namespace

void rotateByColumns(const double* y, double* z, int n, const double* Mt) {
    kKernels[current()](y, z, n, Mt, columnStride(n));
}

void rotateManyByColumns(const double* Y, double* Z, int count, int n, const double* Mt) {
    kManyKernels[current()](Y, Z, count, n, Mt, columnStride(n));
}

} // namespace aviary::suite
