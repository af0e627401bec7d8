#pragma once
// Which build of the column product (rotateByColumns, basic.hpp) runs. Every build gives the
// same bits; they differ in vector width only. The widest one the processor runs is chosen at
// the first product. The environment variable AVIARY_PRODUCT ("sse2", "avx2" or "avx512")
// asks for a narrower one, to measure what other processors get; a name the processor cannot
// run, or an unknown one, is ignored. The random source's block refill (harness/random.cpp) runs
// the build of the same instruction set.

namespace aviary::suite {

enum class ProductVariant { Sse2, Avx2, Avx512 };
inline constexpr ProductVariant kProductVariants[] = {ProductVariant::Sse2, ProductVariant::Avx2,
                                                      ProductVariant::Avx512};

// "sse2", "avx2", "avx512".
const char* productVariantName(ProductVariant variant);
bool productVariantSupported(ProductVariant variant);
// The build rotateByColumns runs now.
ProductVariant productVariant();
// Makes rotateByColumns run this build; false, and nothing changes, when the processor lacks
// its instruction set.
bool selectProductVariant(ProductVariant variant);

} // namespace aviary::suite
