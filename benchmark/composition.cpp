/*
 * Evaluates a function as a weighted blend of several component functions at one point x. Each cf
 * entry point pairs the evaluator with a constant table; compose fills an array with the scaled
 * value of each table row, then composeComponents adds the biases and mixes the values by how near
 * x lies to each component's shift. The position of a row in its table also selects its sigma,
 * shift, rotation, shuffle block and bias, so reordering rows changes the function unless the data
 * is reordered too.
 */
#include <cmath>
#include <cstddef>

#include "benchmark/composition.hpp"
#include "benchmark/evaluator.hpp"
#include "benchmark/hybrid.hpp"

namespace aviary::suite {

namespace {

// clang-format off
enum class Component {
    // A new enumerator needs its own case in evaluateComponent: that switch has no default, so v
    // would stay 0.0.
    Elliptic, BentCigar, Ackley, Rastrigin, Schwefel, Weierstrass, Katsuura, HappyCat, HgBat,
    GriewankRosenbrock, ScafferF6, Rosenbrock, Hf01, Hf02, Hf03,
};
// clang-format on

// One component of a composition: its function, whether it rotates (every component shifts),
// and its factor: ×A/B is (v·A)/B; B = 0 means ×A alone.
struct ComponentRow {
    Component function;
    // Reaches only the functions that take a rot argument; Ackley, Katsuura, HappyCat,
    // GriewankRosenbrock and the hybrids are called without it.
    bool doRotate;
    double a;
    double b;
};

// Only the first k entries of both arrays are meaningful. The rest are zero-initialised, and a k
// set too high would divide by a sigma of 0.
struct CompositionRow {
    int k;
    double sigma[kMaxComponents];
    ComponentRow components[kMaxComponents];
};

using C = Component;
// clang-format off
constexpr CompositionRow kCf01 = {
    3, {20, 20, 20},
    {{C::Schwefel, false, 1, 0}, {C::Rastrigin, true, 1, 0}, {C::HgBat, true, 1, 0}}};
constexpr CompositionRow kCf02 = {
    3, {10, 30, 50}, {{C::Hf01, true, 1, 0}, {C::Hf02, true, 1, 0}, {C::Hf03, true, 1, 0}}};
constexpr CompositionRow kCf03 = {5,
                                   {10, 10, 10, 20, 20},
                                   {{C::HgBat, true, 10000, 1000},
                                    {C::Rastrigin, true, 10000, 1000},
                                    {C::Schwefel, true, 10000, 4000},
                                    {C::Weierstrass, true, 10000, 400},
                                    {C::Elliptic, true, 10000, 1e10}}};
constexpr CompositionRow kCf04 = {5,
                                   {10, 20, 20, 30, 30},
                                   {{C::Schwefel, true, 10000, 4000},
                                    {C::Rastrigin, true, 10000, 1000},
                                    {C::Elliptic, true, 10000, 1e10},
                                    {C::ScafferF6, true, 10, 0},
                                    {C::HappyCat, true, 10000, 1000}}};
// Rows 0 and 2 are hybrids and so read shuffle blocks 0 and 2, not 0 and 1.
constexpr CompositionRow kCf05 = {5,
                                   {10, 10, 10, 20, 20},
                                   {{C::Hf03, true, 1, 0},
                                    {C::Rastrigin, true, 10000, 1000},
                                    {C::Hf01, true, 1, 0},
                                    {C::Schwefel, true, 10000, 4000},
                                    {C::ScafferF6, true, 10, 0}}};
constexpr CompositionRow kCf06 = {7,
                                   {10, 20, 30, 40, 50, 50, 50},
                                   {{C::HappyCat, true, 10000, 1000},
                                    {C::GriewankRosenbrock, true, 10000, 4000},
                                    {C::Schwefel, true, 10000, 4000},
                                    {C::ScafferF6, true, 10, 0},
                                    {C::Elliptic, true, 10000, 1e10},
                                    {C::BentCigar, true, 10000, 1e10},
                                    {C::Rastrigin, true, 10000, 1000}}};
// Ten rows, the longest table, so kMaxComponents must not drop below 10.
constexpr CompositionRow kCf07 = {10,
                                   {10, 10, 20, 20, 30, 30, 40, 40, 50, 50},
                                   {{C::Rastrigin, true, 100, 1000},
                                    {C::Weierstrass, true, 100, 400},
                                    {C::HappyCat, true, 100, 1000},
                                    {C::Schwefel, true, 100, 4000},
                                    {C::Rosenbrock, true, 100, 1e5},
                                    {C::HgBat, true, 100, 1000},
                                    {C::Katsuura, true, 100, 1e7},
                                    {C::ScafferF6, true, 10, 0},
                                    {C::GriewankRosenbrock, true, 100, 4000},
                                    {C::Ackley, true, 100, 1e5}}};
// clang-format on

double evaluateComponent(Evaluator& evaluator, const ComponentRow& row, const double* x, int D,
                         int c) {
    const double* o = evaluator.shift(c);
    const Rotation M = evaluator.rotation(c);
    // Only the three hybrid cases use s.
    const int* s = evaluator.shuffle(c);
    Work work = evaluator.work();
    const bool rot = row.doRotate;
    double v = 0.0;
    switch (row.function) {
    case C::Elliptic: ellipticFunc(work, x, v, D, o, M, true, rot); break;
    case C::BentCigar: bentCigarFunc(work, x, v, D, o, M, true, rot); break;
    case C::Ackley: ackleyFunc(work, x, v, D, o, M); break;
    case C::Rastrigin: rastriginFunc(work, x, v, D, o, M, true, rot); break;
    case C::Schwefel: schwefelFunc(work, x, v, D, o, M, true, rot); break;
    case C::Weierstrass: weierstrassFunc(work, x, v, D, o, M, true, rot); break;
    case C::Katsuura: katsuuraFunc(work, x, v, D, o, M); break;
    case C::HappyCat: happyCatFunc(work, x, v, D, o, M); break;
    case C::HgBat: hgBatFunc(work, x, v, D, o, M, true, rot); break;
    case C::GriewankRosenbrock: griewankRosenbrockFunc(work, x, v, D, o, M); break;
    case C::ScafferF6: scafferF6Func(work, x, v, D, o, M, true, rot); break;
    case C::Rosenbrock: rosenbrockFunc(work, x, v, D, o, M, true, rot); break;
    case C::Hf01: hf01(evaluator, x, v, D, o, M, s); break;
    case C::Hf02: hf02(evaluator, x, v, D, o, M, s); break;
    case C::Hf03: hf03(evaluator, x, v, D, o, M, s); break;
    }
    // Testing b first keeps the "×A alone" rows from dividing by zero. With v = 3, the pair 10000,
    // 4000 gives 30000 / 4000 = 7.5, and the pair 10, 0 gives 30.
    return row.b != 0.0 ? (v * row.a) / row.b : v * row.a;
}

void compose(Evaluator& evaluator, const CompositionRow& table, const double* x, double& f, int D) {
    double fit[kMaxComponents];
    for (int c = 0; c < table.k; ++c) {
        fit[c] = evaluateComponent(evaluator, table.components[c], x, D, c);
    }
    const Problem& problem = *evaluator.problem();
    // The shifts must lie as k consecutive rows of D numbers. fit is a scratch array because the
    // call overwrites it.
    composeComponents(x, f, D, problem.shiftData().data(), table.sigma, problem.biasData().data(),
                      fit, table.k);
}

} // namespace

void composeComponents(const double* x, double& f, int D, const double* o, const double* sigma,
                       const double* bias, double* fit, int k) {
    // The k distances d_c = Σ_j (x_j − o_c,j)² side by side, so their sums overlap; each still
    // adds its terms in increasing j from 0.0. A square is x·x, which is what the library power
    // function with exponent 2 returns.
    double d[kMaxComponents] = {};
    for (int j = 0; j < D; ++j) {
        for (int c = 0; c < k; ++c) {
            // Row c starts at c·D: with D = 10, c = 2 and j = 3 the index is 23. The cast makes
            // the product in the wider type.
            const double t = x[j] - o[static_cast<std::ptrdiff_t>(c) * D + j];
            d[c] += t * t;
        }
    }
    double w[kMaxComponents];
    double wMax = 0.0;
    for (int c = 0; c < k; ++c) {
        // Changes the caller's array, so passing the same fit a second time would add the biases
        // twice.
        fit[c] = bias[c] + fit[c];
        if (d[c] == 0.0) {
            // x sits exactly on this shift, where 1/d is infinite and normalising would give NaN.
            // The huge finite weight swamps ordinary ones, so f is practically this component's
            // value; two components sharing the shift get half each.
            w[c] = 1e99;
        } else {
            // The weight is exp(−d/(2Dσ²))/√d, so a larger sigma widens a component's reach. For D
            // = 10, d = 1000 and sigma = 10 the exponent is −0.5 and the weight about 0.607 ·
            // 0.0316 = 0.0192; sigma = 20 gives about 0.0279.
            w[c] =
                std::exp(((d[c] * -0.5) / D) / (sigma[c] * sigma[c])) * std::pow(1.0 / d[c], 0.5);
        }
        if (w[c] > wMax) {
            wMax = w[c];
        }
    }
    double W = 0.0;
    for (int c = 0; c < k; ++c) {
        W += w[c];
    }
    // Far from all shifts every exponential can underflow to 0: with D = 10 and sigma = 10 that
    // takes d of roughly 1.5 million. W would then be 0 and w/W NaN, so the result falls back to
    // the plain mean, each component weighing 1/k.
    if (wMax == 0.0) {
        for (int c = 0; c < k; ++c) {
            w[c] = 1.0;
        }
        W = k;
    }
    double sum = 0.0;
    for (int c = 0; c < k; ++c) {
        // Weights 3 and 1 with biased values 10 and 110 give 0.75 · 10 + 0.25 · 110 = 35.
        sum = sum + (w[c] / W) * fit[c];
    }
    f = sum;
}

// The evaluator must already hold a problem loaded for this D with at least as many shifts and
// biases as the table has rows; the same holds for the functions below.
void cf01(Evaluator& evaluator, const double* x, double& f, int D) {
    compose(evaluator, kCf01, x, f, D);
}
// All three components are hybrids, so shuffle data is needed as well, as it is for cf05.
void cf02(Evaluator& evaluator, const double* x, double& f, int D) {
    compose(evaluator, kCf02, x, f, D);
}
void cf03(Evaluator& evaluator, const double* x, double& f, int D) {
    compose(evaluator, kCf03, x, f, D);
}
void cf04(Evaluator& evaluator, const double* x, double& f, int D) {
    compose(evaluator, kCf04, x, f, D);
}
void cf05(Evaluator& evaluator, const double* x, double& f, int D) {
    compose(evaluator, kCf05, x, f, D);
}
void cf06(Evaluator& evaluator, const double* x, double& f, int D) {
    compose(evaluator, kCf06, x, f, D);
}
void cf07(Evaluator& evaluator, const double* x, double& f, int D) {
    compose(evaluator, kCf07, x, f, D);
}

} // namespace aviary::suite
