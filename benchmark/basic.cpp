#include "benchmark/basic.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace aviary::suite {

namespace {

// Scales of the basic functions.
constexpr double kRastriginScale = 0.0512;
constexpr double kSchwefelScale = 10.0;
constexpr double kWeierstrassScale = 0.005;
constexpr double kGriewankScale = 6.0;
constexpr double kSmallScale = 0.05; // Katsuura, HappyCat, HGBat, Griewank-Rosenbrock
constexpr double kRosenbrockScale = 0.02048;

// Below this many rows the in-order sums are as quick as the column product.
constexpr int kColumnProductFrom = 8;

} // namespace

void transposeToColumns(const double* M, int n, double* Mt) {
    const auto size = static_cast<std::size_t>(n);
    const auto stride = static_cast<std::size_t>(columnStride(n));
    for (std::size_t j = 0; j < size; ++j) {
        double* column = Mt + j * stride;
        for (std::size_t i = 0; i < size; ++i) {
            column[i] = M[i * size + j];
        }
        for (std::size_t i = size; i < stride; ++i) {
            column[i] = 0.0;
        }
    }
}

void rotateInOrder(const double* y, double* z, int n, const double* M) {
    for (int i = 0; i < n; ++i) {
        const double* row = M + static_cast<std::ptrdiff_t>(i) * n;
        double sum = 0.0;
        for (int j = 0; j < n; ++j) {
            sum += y[j] * row[j];
        }
        z[i] = sum;
    }
}

EllipticWeights makeEllipticWeights(int n) {
    EllipticWeights table;
    table.n = n;
    table.weight.resize(static_cast<std::size_t>(n > 0 ? n : 0));
    for (int i = 0; i < n; ++i) {
        table.weight[static_cast<std::size_t>(i)] = std::pow(10.0, (6.0 * i) / (n - 1));
    }
    return table;
}

namespace {

// Whether the plan has this rotation's product made ahead (copied into z) or, recording, notes
// the rotation.
bool fromPlan(RotationPlan& plan, const double* x, double* z, int n, const double* o,
              const double* columns, double scale) {
    if (plan.mode == RotationPlan::Mode::Record) {
        if (x != plan.point || plan.steps == RotationPlan::kMaxSteps) {
            plan.usable = false;
        } else {
            plan.step[plan.steps++] = {o, columns, scale, n};
        }
        return false;
    }
    if (plan.mode != RotationPlan::Mode::Replay || plan.next == plan.steps) {
        return false;
    }
    const RotationPlan::Step& step = plan.step[plan.next];
    if (x != plan.point || step.o != o || step.columns != columns || step.scale != scale ||
        step.n != n) {
        plan.next = plan.steps; // off the plan: every later rotation is made here
        return false;
    }
    std::memcpy(z, plan.made[plan.next], static_cast<std::size_t>(n) * sizeof(double));
    ++plan.next;
    return true;
}

} // namespace

void shiftRotate(Work& work, const double* x, int n, const double* o, Rotation M, double scale,
                 bool doShift, bool doRotate) {
    double* z = work.transformedVector;
    const bool byColumns = M.columns != nullptr && n >= kColumnProductFrom;
    if (doRotate && byColumns && work.plan != nullptr &&
        fromPlan(*work.plan, x, z, n, doShift ? o : nullptr, M.columns, scale)) {
        return;
    }
    if (doRotate) {
        double* y = work.scratchVector;
        if (doShift) {
            for (int i = 0; i < n; ++i) {
                y[i] = (x[i] - o[i]) * scale;
            }
        } else {
            for (int i = 0; i < n; ++i) {
                y[i] = x[i] * scale;
            }
        }
        if (byColumns) {
            rotateByColumns(y, z, n, M.columns);
        } else {
            rotateInOrder(y, z, n, M.rows);
        }
    } else if (doShift) {
        for (int i = 0; i < n; ++i) {
            z[i] = (x[i] - o[i]) * scale;
        }
    } else {
        for (int i = 0; i < n; ++i) {
            z[i] = x[i] * scale;
        }
    }
}

void ellipticFunc(Work& work, const double* x, double& f, int n, const double* o, Rotation M,
                  bool doShift, bool doRotate) {
    shiftRotate(work, x, n, o, M, 1.0, doShift, doRotate);
    const double* z = work.transformedVector;
    const double* weight = nullptr;
    for (const EllipticWeights& table : work.elliptic) {
        if (table.n == n) {
            weight = table.weight.data();
        }
    }
    double sum = 0.0;
    if (weight != nullptr) {
        for (int i = 0; i < n; ++i) {
            sum += (weight[i] * z[i]) * z[i];
        }
    } else {
        for (int i = 0; i < n; ++i) {
            sum += (std::pow(10.0, (6.0 * i) / (n - 1)) * z[i]) * z[i];
        }
    }
    f = sum;
}

void bentCigarFunc(Work& work, const double* x, double& f, int n, const double* o, Rotation M,
                   bool doShift, bool doRotate) {
    shiftRotate(work, x, n, o, M, 1.0, doShift, doRotate);
    const double* z = work.transformedVector;
    double tail = 0.0;
    for (int i = 1; i < n; ++i) {
        tail += (z[i] * 1e6) * z[i];
    }
    f = z[0] * z[0] + tail;
}

void ackleyFunc(Work& work, const double* x, double& f, int n, const double* o, Rotation M) {
    shiftRotate(work, x, n, o, M, 1.0, true, true);
    const double* z = work.transformedVector;
    double s1 = 0.0;
    double s2 = 0.0;
    for (int i = 0; i < n; ++i) {
        s1 += z[i] * z[i];
        s2 += std::cos(kTwoPi * z[i]);
    }
    f = kE - 20.0 * std::exp(-0.2 * std::sqrt(s1 / n)) - std::exp(s2 / n) + 20.0;
}

void rastriginFunc(Work& work, const double* x, double& f, int n, const double* o, Rotation M,
                   bool doShift, bool doRotate) {
    shiftRotate(work, x, n, o, M, kRastriginScale, doShift, doRotate);
    const double* z = work.transformedVector;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        sum += (z[i] * z[i] - 10.0 * std::cos(kTwoPi * z[i])) + 10.0;
    }
    f = sum;
}

namespace {

// ulp(s) for a positive normal s: its power of two scaled to the last place.
double unitInLastPlace(double s) {
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(s) & 0x7ff0000000000000u) * 0x1p-52;
}

} // namespace

double remainder500(double v) {
    if (!(v < 0x1p52)) {
        return std::fmod(v, 500.0);
    }
    const double m = v - 500.0 * std::floor(v * 0.002);
    if (m < 0.0) {
        return m + 500.0;
    }
    return m >= 500.0 ? m - 500.0 : m;
}

double powHalf(double v) {
    if (v > 0x1p-1000 && v < 0x1p1000) {
        const double s = std::sqrt(v);
        const double residual = std::fma(-s, s, v); // (√v − s)·(√v + s), exactly
        if (std::fabs(residual) <= 0.8 * s * unitInLastPlace(s)) { // |√v − s| ≤ 0.4 ULP
            return s;
        }
    }
    return std::pow(v, 0.5);
}

void schwefelFunc(Work& work, const double* x, double& f, int n, const double* o, Rotation M,
                  bool doShift, bool doRotate) {
    shiftRotate(work, x, n, o, M, kSchwefelScale, doShift, doRotate);
    double* z = work.transformedVector;
    const double size = n;
    // Each coordinate adds f − factor·sin(base^0.5) and, outside [−500, 500], the penalty
    // ((u ∓ 500)/100)²/n: for u > 500 factor and base are 500 − m, for u < −500 factor is
    // m − 500 and base 500 − m, with m = fmod(|u|, 500); otherwise factor is u and base |u|.
    // A chunk's operands are selected first without branches (whose unpredictable outcomes
    // would flush the library calls in flight), the rare cases that need the library for the
    // remainder or the root are redone one by one, the sines are taken in a row, and then the
    // terms go into the sum in order.
    constexpr int kChunk = 32;
    double factor[kChunk];
    double root[kChunk];
    double penalty[kChunk];
    bool slow[kChunk];
    double sum = 0.0;
    for (int i0 = 0; i0 < n; i0 += kChunk) {
        const int count = n - i0 < kChunk ? n - i0 : kChunk;
        double* u = z + i0;
        for (int c = 0; c < count; ++c) {
            u[c] = u[c] + 420.9687462275036;
            const double magnitude = std::fabs(u[c]);
            const bool outside = magnitude > 500.0;
            // fmod(|u|, 500) as in remainder500, valid below 2^52 (else redone below); the
            // quotient is rounded to an integer by adding and removing 1.5·2^52, which is exact
            // below 2^51 and, unlike floor, vectorises. It may be one above the floor too.
            double m = magnitude - 500.0 * ((magnitude * 0.002 + 0x1.8p52) - 0x1.8p52);
            m = m < 0.0 ? m + 500.0 : m;
            m = m >= 500.0 ? m - 500.0 : m;
            const double base = outside ? 500.0 - m : magnitude;
            factor[c] = u[c] > 500.0 ? 500.0 - m : u[c] < -500.0 ? m - 500.0 : u[c];
            const double t = (u[c] > 500.0 ? u[c] - 500.0 : u[c] + 500.0) / 100.0;
            penalty[c] = outside ? (t * t) / size : 0.0;
            // pow(base, 0.5) as in powHalf, where the root is safely the correctly rounded one.
            const double s = std::sqrt(base);
            const double residual = std::fma(-s, s, base);
            root[c] = s;
            const bool safe = (base > 0x1p-1000) & (base < 0x1p1000) &
                              (std::fabs(residual) <= 0.8 * s * unitInLastPlace(s));
            slow[c] = (!safe) | (outside & (!(magnitude < 0x1p52)));
        }
        for (int c = 0; c < count; ++c) {
            if (slow[c]) {
                const double magnitude = std::fabs(u[c]);
                if (magnitude > 500.0) {
                    const double m = remainder500(magnitude);
                    factor[c] = u[c] > 500.0 ? 500.0 - m : m - 500.0;
                    root[c] = powHalf(500.0 - m);
                } else {
                    root[c] = std::pow(magnitude, 0.5);
                }
            }
        }
        for (int c = 0; c < count; ++c) {
            root[c] = std::sin(root[c]);
        }
        // The penalty is +0.0 inside [−500, 500]; adding it leaves the sum as it is, since the
        // sum is never −0.0 (it starts at +0.0, and an exact zero difference is +0.0).
        for (int c = 0; c < count; ++c) {
            sum = sum - factor[c] * root[c];
            sum = sum + penalty[c];
        }
    }
    f = 418.9828872724338 * n + sum;
}

namespace {

// The 21 terms of the Weierstrass function: 0.5^j and 3^j·2π, both products formed as the
// formula forms them, and the constant sum R = Σ_j 0.5^j·cos((3^j·2π)·0.5).
struct WeierstrassTerms {
    static constexpr int kTerms = 21;
    std::array<double, kTerms> a{};
    std::array<double, kTerms> b{};
    double r = 0.0;

    WeierstrassTerms() {
        double aj = 1.0; // 0.5^j
        double bj = 1.0; // 3^j
        for (int j = 0; j < kTerms; ++j) {
            a[static_cast<std::size_t>(j)] = aj;
            b[static_cast<std::size_t>(j)] = bj * kTwoPi;
            aj *= 0.5;
            bj *= 3.0;
        }
        for (int j = 0; j < kTerms; ++j) {
            r += a[static_cast<std::size_t>(j)] * std::cos(b[static_cast<std::size_t>(j)] * 0.5);
        }
    }
};
const WeierstrassTerms kWeierstrass;

} // namespace

void weierstrassFunc(Work& work, const double* x, double& f, int n, const double* o, Rotation M,
                     bool doShift, bool doRotate) {
    shiftRotate(work, x, n, o, M, kWeierstrassScale, doShift, doRotate);
    const double* z = work.transformedVector;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const double t = z[i] + 0.5;
        double s = 0.0;
        for (int j = 0; j < WeierstrassTerms::kTerms; ++j) {
            const auto k = static_cast<std::size_t>(j);
            s += kWeierstrass.a[k] * std::cos(kWeierstrass.b[k] * t);
        }
        sum += s;
    }
    f = sum - n * kWeierstrass.r;
}

namespace {

// √(i + 1) for the coordinates of the largest defined dimension.
struct RootTable {
    static constexpr int kSize = 100;
    std::array<double, kSize> root{};
    RootTable() {
        for (int i = 0; i < kSize; ++i) {
            root[static_cast<std::size_t>(i)] = std::sqrt(i + 1.0);
        }
    }
};
const RootTable kRoots;

} // namespace

void griewankFunc(Work& work, const double* x, double& f, int n, const double* o, Rotation M,
                  bool doShift, bool doRotate) {
    shiftRotate(work, x, n, o, M, kGriewankScale, doShift, doRotate);
    const double* z = work.transformedVector;
    double s = 0.0;
    double p = 1.0;
    for (int i = 0; i < n; ++i) {
        const double root =
            i < RootTable::kSize ? kRoots.root[static_cast<std::size_t>(i)] : std::sqrt(i + 1.0);
        s += z[i] * z[i];
        p *= std::cos(z[i] / root);
    }
    f = s / 4000.0 + 1.0 - p;
}

namespace {

// 2^j and 2^−j for j = 1..32, exact; dividing by 2^j and multiplying by 2^−j round the same
// real number, so either gives the same bits.
struct PowersOfTwo {
    static constexpr int kTerms = 32;
    std::array<double, kTerms + 1> up{};
    std::array<double, kTerms + 1> down{};
    PowersOfTwo() {
        double p = 1.0;
        for (std::size_t j = 0; j <= kTerms; ++j) {
            up[j] = p;
            down[j] = 1.0 / p;
            p *= 2.0;
        }
    }
};
const PowersOfTwo kPowersOfTwo;

} // namespace

void katsuuraFunc(Work& work, const double* x, double& f, int n, const double* o, Rotation M) {
    shiftRotate(work, x, n, o, M, kSmallScale, true, true);
    const double* z = work.transformedVector;
    const double t = std::pow(static_cast<double>(n), 1.2);
    const double exponent = 10.0 / t;
    double p = 1.0;
    for (int i = 0; i < n; ++i) {
        double s = 0.0;
        for (std::size_t j = 1; j <= PowersOfTwo::kTerms; ++j) {
            const double v = kPowersOfTwo.up[j] * z[i];
            s += std::fabs(v - std::floor(v + 0.5)) * kPowersOfTwo.down[j];
        }
        p = std::pow(1.0 + (i + 1) * s, exponent) * p;
    }
    const double c = 10.0 / n / n;
    f = p * c - c;
}

namespace {

// z_i = z_i − 1 in place, then r2 = Σ z_i² and s = Σ z_i, the two sums side by side.
void lowerAndSum(double* z, int n, double& r2, double& s) {
    for (int i = 0; i < n; ++i) {
        z[i] = z[i] - 1.0;
    }
    double squares = 0.0;
    double plain = 0.0;
    for (int i = 0; i < n; ++i) {
        squares += z[i] * z[i];
        plain += z[i];
    }
    r2 = squares;
    s = plain;
}

} // namespace

void happyCatFunc(Work& work, const double* x, double& f, int n, const double* o, Rotation M) {
    shiftRotate(work, x, n, o, M, kSmallScale, true, true);
    double r2 = 0.0;
    double s = 0.0;
    lowerAndSum(work.transformedVector, n, r2, s);
    f = std::pow(std::fabs(r2 - n), 0.25) + (0.5 * r2 + s) / n + 0.5;
}

void hgBatFunc(Work& work, const double* x, double& f, int n, const double* o, Rotation M,
               bool doShift, bool doRotate) {
    shiftRotate(work, x, n, o, M, kSmallScale, doShift, doRotate);
    double r2 = 0.0;
    double s = 0.0;
    lowerAndSum(work.transformedVector, n, r2, s);
    f = std::pow(std::fabs(r2 * r2 - s * s), 0.5) + (0.5 * r2 + s) / n + 0.5;
}

namespace {

// t = 100·(a² − b)² + (a − 1)², one term of the expanded Griewank-Rosenbrock sum.
double rosenbrockTerm(double a, double b) {
    const double q = a * a - b;
    const double r = a - 1.0;
    return 100.0 * (q * q) + r * r;
}

} // namespace

void griewankRosenbrockFunc(Work& work, const double* x, double& f, int n, const double* o,
                            Rotation M) {
    shiftRotate(work, x, n, o, M, kSmallScale, true, true);
    double* z = work.transformedVector;
    double sum = 0.0;
    z[0] = z[0] + 1.0;
    for (int i = 0; i < n - 1; ++i) {
        z[i + 1] = z[i + 1] + 1.0;
        const double t = rosenbrockTerm(z[i], z[i + 1]);
        sum = ((sum + (t * t) / 4000.0) - std::cos(t)) + 1.0;
    }
    const double t = rosenbrockTerm(z[n - 1], z[0]);
    sum = ((sum + (t * t) / 4000.0) - std::cos(t)) + 1.0;
    f = sum;
}

namespace {

double scafferG(double a, double b) {
    const double q = a * a + b * b;
    const double s = std::sin(std::sqrt(q));
    const double d = 1.0 + 0.001 * q;
    return (s * s - 0.5) / (d * d) + 0.5;
}

} // namespace

void scafferF6Func(Work& work, const double* x, double& f, int n, const double* o, Rotation M,
                   bool doShift, bool doRotate) {
    shiftRotate(work, x, n, o, M, 1.0, doShift, doRotate);
    const double* z = work.transformedVector;
    double sum = 0.0;
    for (int i = 0; i < n - 1; ++i) {
        sum += scafferG(z[i], z[i + 1]);
    }
    f = sum + scafferG(z[n - 1], z[0]);
}

void rosenbrockFunc(Work& work, const double* x, double& f, int n, const double* o, Rotation M,
                    bool doShift, bool doRotate) {
    shiftRotate(work, x, n, o, M, kRosenbrockScale, doShift, doRotate);
    double* z = work.transformedVector;
    double sum = 0.0;
    z[0] = z[0] + 1.0;
    for (int i = 0; i < n - 1; ++i) {
        z[i + 1] = z[i + 1] + 1.0;
        const double q = z[i] * z[i] - z[i + 1];
        const double r = z[i] - 1.0;
        sum = (sum + 100.0 * (q * q)) + r * r;
    }
    f = sum;
}

} // namespace aviary::suite
