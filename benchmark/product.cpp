/*
 * Picks, at run time, the build of the column product that suits the processor, and forwards
 * products to it. The function pointer gKernel starts at a resolver, so the first single-point
 * product makes the choice, and later ones go straight to the chosen kernel. The other entry
 * points compare gKernel with the resolver to see whether a choice is still due. An explicit
 * selection goes through the same switch and replaces the resolver too.
 */
#include "benchmark/product.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "benchmark/basic.hpp"
#include "benchmark/product_variants.hpp"

namespace aviary::suite {

namespace {

using Kernel = void (*)(const double* y, double* z, int n, const double* Mt, int stride);
using ManyKernel = void (*)(const double* Y, double* Z, int count, int n, const double* Mt,
                            int stride);

struct VariantEntry {
    ProductVariant variant;
    const char* name;
    Kernel kernel;
    ManyKernel many;
};

// Narrowest first.
constexpr VariantEntry kEntries[] = {
    {ProductVariant::Sse2, "sse2", variants::rotateByColumns_sse2,
     variants::rotateManyByColumns_sse2},
    {ProductVariant::Avx2, "avx2", variants::rotateByColumns_avx2,
     variants::rotateManyByColumns_avx2},
    {ProductVariant::Avx512, "avx512", variants::rotateByColumns_avx512,
     variants::rotateManyByColumns_avx512},
};

// A value that is not in the table falls back to the first entry, the SSE2 one.
const VariantEntry& entry(ProductVariant variant) {
    for (const VariantEntry& e : kEntries) {
        if (e.variant == variant) {
            return e;
        }
    }
    return kEntries[0];
}

void resolveAndRun(const double* y, double* z, int n, const double* Mt, int stride);

// The chosen build; the first product through resolveAndRun makes the choice.
std::atomic<Kernel> gKernel{resolveAndRun};
// Null until use() runs, so callers must make the choice before calling through it.
std::atomic<ManyKernel> gManyKernel{nullptr};
std::atomic<ProductVariant> gVariant{ProductVariant::Sse2};

void use(ProductVariant variant) {
    gVariant.store(variant, std::memory_order_relaxed);
    gManyKernel.store(entry(variant).many, std::memory_order_relaxed);
    gKernel.store(entry(variant).kernel, std::memory_order_relaxed);
}

ProductVariant chooseVariant() {
    ProductVariant best = ProductVariant::Sse2;
    // The table runs from narrow to wide, so the last supported entry wins: with AVX2 but no
    // AVX-512F, best ends as Avx2.
    for (const VariantEntry& e : kEntries) {
        if (productVariantSupported(e.variant)) {
            best = e.variant;
        }
    }
    if (const char* wanted = std::getenv("AVIARY_PRODUCT")) {
        for (const VariantEntry& e : kEntries) {
            // The match is exact and case-sensitive, so "AVX2" leaves the widest build in place.
            if (std::strcmp(wanted, e.name) == 0 && productVariantSupported(e.variant)) {
                return e.variant;
            }
        }
    }
    return best;
}

void resolveAndRun(const double* y, double* z, int n, const double* Mt, int stride) {
    use(chooseVariant());
    // The call that triggered the choice still needs its product. The table does not hold
    // resolveAndRun, so this cannot recurse.
    gKernel.load(std::memory_order_relaxed)(y, z, n, Mt, stride);
}

} // namespace

const char* productVariantName(ProductVariant variant) { return entry(variant).name; }

bool productVariantSupported(ProductVariant variant) {
    __builtin_cpu_init(); // may run before the library's own initialiser did
    switch (variant) {
    case ProductVariant::Sse2: return true; // part of every x86-64
    case ProductVariant::Avx2: return __builtin_cpu_supports("avx2");
    case ProductVariant::Avx512: return __builtin_cpu_supports("avx512f");
    }
    return false;
}

ProductVariant productVariant() {
    // Without this, the initial Sse2 value would be reported before any choice was made.
    if (gKernel.load(std::memory_order_relaxed) == resolveAndRun) {
        use(chooseVariant());
    }
    return gVariant.load(std::memory_order_relaxed);
}

bool selectProductVariant(ProductVariant variant) {
    if (!productVariantSupported(variant)) {
        return false;
    }
    // When this comes before the first product, the resolver is replaced and AVIARY_PRODUCT is not
    // consulted.
    use(variant);
    return true;
}

// Mt must be laid out with columnStride(n) doubles per column. z must not overlap y, because a
// kernel stores one block of rows and then reads all of y again for the next.
void rotateByColumns(const double* y, double* z, int n, const double* Mt) {
    gKernel.load(std::memory_order_relaxed)(y, z, n, Mt, columnStride(n));
}

void rotateManyByColumns(const double* Y, double* Z, int count, int n, const double* Mt) {
    if (gKernel.load(std::memory_order_relaxed) == resolveAndRun) {
        use(chooseVariant());
    }
    gManyKernel.load(std::memory_order_relaxed)(Y, Z, count, n, Mt, columnStride(n));
}

} // namespace aviary::suite
