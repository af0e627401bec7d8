#pragma once
// The builds of the column product for each instruction set; product.cpp calls the one of the
// process's instruction set (core/instruction_set.hpp). Declared apart from product_kernel.hpp
// so that the dispatcher does not see the kernels' templates.

namespace aviary::suite::variants {

void rotateByColumns_sse2(const double* y, double* z, int n, const double* Mt, int stride);
void rotateByColumns_avx2(const double* y, double* z, int n, const double* Mt, int stride);
void rotateByColumns_avx512(const double* y, double* z, int n, const double* Mt, int stride);

void rotateManyByColumns_sse2(const double* Y, double* Z, int count, int n, const double* Mt,
                              int stride);
void rotateManyByColumns_avx2(const double* Y, double* Z, int count, int n, const double* Mt,
                              int stride);
void rotateManyByColumns_avx512(const double* Y, double* Z, int count, int n, const double* Mt,
                                int stride);

} // namespace aviary::suite::variants
