#pragma once
// The column-by-column product z = M·y for one vector width, included once by each of
// product_sse2.cpp, product_avx2.cpp and product_avx512.cpp, which are compiled for their
// instruction sets. Everything here has internal linkage and uses no library header, so no
// function compiled with a wider instruction set can stand in for another translation unit's
// copy at link time.
//
// Each lane holds one row's sum; with -ffp-contract=off every lane multiplies and then adds,
// column j after column j − 1, exactly like the scalar in-order sum of that row. Only where two
// different NaNs meet in a sum can the forms part: which one an add keeps is the order in which
// the compiler hands it the operands, which no form fixes (the in-order loop's unrolled adds
// take them either way round, and builds with other flags differ). No program meets that: the
// swarms' points hold no NaN but the one that invalid operations give (options and data hold
// none), so every NaN in one of their sums is that one.

namespace aviary::suite {
namespace {

// W doubles in one vector. Spelt out per width: the compiler drops a vector_size that depends
// on a template parameter.
template <int W> struct LaneType;
template <> struct LaneType<2> { typedef double type __attribute__((vector_size(16))); };
template <> struct LaneType<4> { typedef double type __attribute__((vector_size(32))); };
template <> struct LaneType<8> { typedef double type __attribute__((vector_size(64))); };
template <int W> using Lanes = typename LaneType<W>::type;

// Rows i0 .. i0 + count − 1, count ≤ W·V, with V vectors of accumulators that stay in
// registers while j runs over every column. Rows from count up to W·V are the columns'
// padding or rows of the next block: they are computed and not stored.
template <int W, int V>
inline void productBlock(const double* y, double* z, int n, const double* Mt, int stride, int i0,
                         int count) {
    Lanes<W> sum[static_cast<unsigned>(V)] = {}; // +0.0, as the in-order sum starts
    const double* column = Mt + i0;
    const long step = stride;
    for (int j = 0; j < n; ++j, column += step) {
        const double yj = y[j];
        for (int v = 0; v < V; ++v) {
            Lanes<W> m;
            __builtin_memcpy(&m, column + static_cast<long>(v) * W, sizeof m);
            sum[v] += yj * m;
        }
    }
    double* row = z + i0;
    for (int v = 0; v < V; ++v, row += W, count -= W) {
        if (count >= W) {
            __builtin_memcpy(row, &sum[v], sizeof sum[v]);
        } else {
            double lanes[static_cast<unsigned>(W)];
            __builtin_memcpy(lanes, &sum[v], sizeof lanes);
            for (int lane = 0; lane < count; ++lane) {
                row[lane] = lanes[lane];
            }
            return;
        }
    }
}

// The last block, of `vectors` (1 .. V) vectors.
template <int W, int V>
inline void productTail(int vectors, const double* y, double* z, int n, const double* Mt,
                        int stride, int i0) {
    if constexpr (V > 0) {
        if (vectors == V) {
            productBlock<W, V>(y, z, n, Mt, stride, i0, n - i0);
        } else {
            productTail<W, V - 1>(vectors, y, z, n, Mt, stride, i0);
        }
    }
}

// Blocks of B vectors of W lanes over the rows, then one shorter block for the rest. The
// columns are padded to whole vectors of every width (stride), so no block needs a scalar tail.
template <int W, int B>
inline void productByColumns(const double* y, double* z, int n, const double* Mt, int stride) {
    const int vectors = (n + W - 1) / W;
    int v0 = 0;
    for (; vectors - v0 >= B; v0 += B) {
        const int i0 = v0 * W;
        productBlock<W, B>(y, z, n, Mt, stride, i0, n - i0 < B * W ? n - i0 : B * W);
    }
    productTail<W, B - 1>(vectors - v0, y, z, n, Mt, stride, v0 * W);
}

// The product of one matrix with P points at once (rows of n in Y, results as rows of n in
// Z): each column's vectors are loaded once for all P points. Every point's rows still sum
// exactly as productBlock sums them.
template <int W, int V, int P>
inline void productBlockMany(const double* Y, double* Z, int n, const double* Mt, int stride,
                             int i0, int count) {
    Lanes<W> sum[static_cast<unsigned>(P)][static_cast<unsigned>(V)] = {};
    const double* column = Mt + i0;
    const long step = stride;
    for (int j = 0; j < n; ++j, column += step) {
        Lanes<W> m[static_cast<unsigned>(V)];
        for (int v = 0; v < V; ++v) {
            __builtin_memcpy(&m[v], column + static_cast<long>(v) * W, sizeof m[v]);
        }
        for (int p = 0; p < P; ++p) {
            const double yj = Y[static_cast<long>(p) * n + j];
            for (int v = 0; v < V; ++v) {
                sum[p][v] += yj * m[v];
            }
        }
    }
    for (int p = 0; p < P; ++p) {
        double* row = Z + static_cast<long>(p) * n + i0;
        int left = count;
        for (int v = 0; v < V; ++v, row += W, left -= W) {
            if (left >= W) {
                __builtin_memcpy(row, &sum[p][v], sizeof sum[p][v]);
            } else {
                double lanes[static_cast<unsigned>(W)];
                __builtin_memcpy(lanes, &sum[p][v], sizeof lanes);
                for (int lane = 0; lane < left; ++lane) {
                    row[lane] = lanes[lane];
                }
                break;
            }
        }
    }
}

template <int W, int V, int P>
inline void productTailMany(int vectors, const double* Y, double* Z, int n, const double* Mt,
                            int stride, int i0) {
    if constexpr (V > 0) {
        if (vectors == V) {
            productBlockMany<W, V, P>(Y, Z, n, Mt, stride, i0, n - i0);
        } else {
            productTailMany<W, V - 1, P>(vectors, Y, Z, n, Mt, stride, i0);
        }
    }
}

// All rows for one group of P points, in blocks of B vectors and one shorter block.
template <int W, int B, int P>
inline void productRowsMany(const double* Y, double* Z, int n, const double* Mt, int stride) {
    const int vectors = (n + W - 1) / W;
    int v0 = 0;
    for (; vectors - v0 >= B; v0 += B) {
        const int i0 = v0 * W;
        productBlockMany<W, B, P>(Y, Z, n, Mt, stride, i0, n - i0 < B * W ? n - i0 : B * W);
    }
    productTailMany<W, B - 1, P>(vectors - v0, Y, Z, n, Mt, stride, v0 * W);
}

template <int W, int B, int P>
inline void productPointsTail(int points, const double* Y, double* Z, int n, const double* Mt,
                              int stride) {
    if constexpr (P > 0) {
        if (points == P) {
            productRowsMany<W, B, P>(Y, Z, n, Mt, stride);
        } else {
            productPointsTail<W, B, P - 1>(points, Y, Z, n, Mt, stride);
        }
    }
}

// count points in groups of P, then one smaller group.
template <int W, int B, int P>
inline void productManyByColumns(const double* Y, double* Z, int count, int n, const double* Mt,
                                 int stride) {
    int k = 0;
    const long size = n;
    for (; count - k >= P; k += P) {
        productRowsMany<W, B, P>(Y + k * size, Z + k * size, n, Mt, stride);
    }
    productPointsTail<W, B, P - 1>(count - k, Y + k * size, Z + k * size, n, Mt, stride);
}

} // namespace
} // namespace aviary::suite
