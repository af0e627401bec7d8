#include "benchmark/basic.hpp"

#include <cmath>

namespace aviary::suite {

namespace {

// Scales of the basic functions.
constexpr double kRastriginScale = 0.0512;
constexpr double kSchwefelScale = 10.0;
constexpr double kWeierstrassScale = 0.005;
constexpr double kGriewankScale = 6.0;
constexpr double kSmallScale = 0.05; // Katsuura, HappyCat, HGBat, Griewank-Rosenbrock
constexpr double kRosenbrockScale = 0.02048;

// z_i = Σ_j y_j·M[i·n + j], each row summed from 0.0 in increasing j.
void rotate(const double* y, double* z, int n, const double* M) {
    for (int i = 0; i < n; ++i) {
        const double* row = M + static_cast<long>(i) * n;
        double sum = 0.0;
        for (int j = 0; j < n; ++j) {
            sum += y[j] * row[j];
        }
        z[i] = sum;
    }
}

} // namespace

void shiftRotate(Work& work, const double* x, int n, const double* o, const double* M,
                 double scale, bool doShift, bool doRotate) {
    double* z = work.transformedVector;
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
        rotate(y, z, n, M);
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

void ellipticFunc(Work& work, const double* x, double& f, int n, const double* o, const double* M,
                  bool doShift, bool doRotate) {
    shiftRotate(work, x, n, o, M, 1.0, doShift, doRotate);
    const double* z = work.transformedVector;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        sum += (std::pow(10.0, (6.0 * i) / (n - 1)) * z[i]) * z[i];
    }
    f = sum;
}

void bentCigarFunc(Work& work, const double* x, double& f, int n, const double* o,
                   const double* M, bool doShift, bool doRotate) {
    shiftRotate(work, x, n, o, M, 1.0, doShift, doRotate);
    const double* z = work.transformedVector;
    double tail = 0.0;
    for (int i = 1; i < n; ++i) {
        tail += (z[i] * 1e6) * z[i];
    }
    f = z[0] * z[0] + tail;
}

void ackleyFunc(Work& work, const double* x, double& f, int n, const double* o, const double* M) {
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

void rastriginFunc(Work& work, const double* x, double& f, int n, const double* o,
                   const double* M, bool doShift, bool doRotate) {
    shiftRotate(work, x, n, o, M, kRastriginScale, doShift, doRotate);
    const double* z = work.transformedVector;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        sum += (z[i] * z[i] - 10.0 * std::cos(kTwoPi * z[i])) + 10.0;
    }
    f = sum;
}

void schwefelFunc(Work& work, const double* x, double& f, int n, const double* o, const double* M,
                  bool doShift, bool doRotate) {
    shiftRotate(work, x, n, o, M, kSchwefelScale, doShift, doRotate);
    double* z = work.transformedVector;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const double u = z[i] + 420.9687462275036;
        z[i] = u;
        if (u > 500.0) {
            const double m = std::fmod(u, 500.0);
            sum = sum - (500.0 - m) * std::sin(std::pow(500.0 - m, 0.5));
            const double t = (u - 500.0) / 100.0;
            sum = sum + (t * t) / n;
        } else if (u < -500.0) {
            const double m = std::fmod(std::fabs(u), 500.0);
            sum = sum - (m - 500.0) * std::sin(std::pow(500.0 - m, 0.5));
            const double t = (u + 500.0) / 100.0;
            sum = sum + (t * t) / n;
        } else {
            sum = sum - u * std::sin(std::pow(std::fabs(u), 0.5));
        }
    }
    f = 418.9828872724338 * n + sum;
}

void weierstrassFunc(Work& work, const double* x, double& f, int n, const double* o,
                     const double* M, bool doShift, bool doRotate) {
    shiftRotate(work, x, n, o, M, kWeierstrassScale, doShift, doRotate);
    const double* z = work.transformedVector;
    constexpr int kTerms = 21;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        double s = 0.0;
        double aj = 1.0; // 0.5^j
        double bj = 1.0; // 3^j
        for (int j = 0; j < kTerms; ++j) {
            s += aj * std::cos((bj * kTwoPi) * (z[i] + 0.5));
            aj *= 0.5;
            bj *= 3.0;
        }
        sum += s;
    }
    double r = 0.0;
    double aj = 1.0;
    double bj = 1.0;
    for (int j = 0; j < kTerms; ++j) {
        r += aj * std::cos((bj * kTwoPi) * 0.5);
        aj *= 0.5;
        bj *= 3.0;
    }
    f = sum - n * r;
}

void griewankFunc(Work& work, const double* x, double& f, int n, const double* o, const double* M,
                  bool doShift, bool doRotate) {
    shiftRotate(work, x, n, o, M, kGriewankScale, doShift, doRotate);
    const double* z = work.transformedVector;
    double s = 0.0;
    double p = 1.0;
    for (int i = 0; i < n; ++i) {
        s += z[i] * z[i];
        p *= std::cos(z[i] / std::sqrt(i + 1.0));
    }
    f = s / 4000.0 + 1.0 - p;
}

void katsuuraFunc(Work& work, const double* x, double& f, int n, const double* o,
                  const double* M) {
    shiftRotate(work, x, n, o, M, kSmallScale, true, true);
    const double* z = work.transformedVector;
    const double t = std::pow(static_cast<double>(n), 1.2);
    double p = 1.0;
    for (int i = 0; i < n; ++i) {
        double s = 0.0;
        double twoJ = 1.0;
        for (int j = 1; j <= 32; ++j) {
            twoJ *= 2.0;
            const double v = twoJ * z[i];
            s += std::fabs(v - std::floor(v + 0.5)) / twoJ;
        }
        p = std::pow(1.0 + (i + 1) * s, 10.0 / t) * p;
    }
    const double c = 10.0 / n / n;
    f = p * c - c;
}

namespace {

// z_i = z_i − 1 in place, then r2 = Σ z_i², s = Σ z_i.
void lowerAndSum(double* z, int n, double& r2, double& s) {
    r2 = 0.0;
    s = 0.0;
    for (int i = 0; i < n; ++i) {
        z[i] = z[i] - 1.0;
    }
    for (int i = 0; i < n; ++i) {
        r2 += z[i] * z[i];
    }
    for (int i = 0; i < n; ++i) {
        s += z[i];
    }
}

} // namespace

void happyCatFunc(Work& work, const double* x, double& f, int n, const double* o,
                  const double* M) {
    shiftRotate(work, x, n, o, M, kSmallScale, true, true);
    double r2 = 0.0;
    double s = 0.0;
    lowerAndSum(work.transformedVector, n, r2, s);
    f = std::pow(std::fabs(r2 - n), 0.25) + (0.5 * r2 + s) / n + 0.5;
}

void hgBatFunc(Work& work, const double* x, double& f, int n, const double* o, const double* M,
               bool doShift, bool doRotate) {
    shiftRotate(work, x, n, o, M, kSmallScale, doShift, doRotate);
    double r2 = 0.0;
    double s = 0.0;
    lowerAndSum(work.transformedVector, n, r2, s);
    f = std::pow(std::fabs(r2 * r2 - s * s), 0.5) + (0.5 * r2 + s) / n + 0.5;
}

namespace {

// One term of the expanded Griewank-Rosenbrock sum.
double griewankOfRosenbrock(double a, double b) {
    const double q = a * a - b;
    const double r = a - 1.0;
    return 100.0 * (q * q) + r * r;
}

} // namespace

void griewankRosenbrockFunc(Work& work, const double* x, double& f, int n, const double* o,
                            const double* M) {
    shiftRotate(work, x, n, o, M, kSmallScale, true, true);
    double* z = work.transformedVector;
    double sum = 0.0;
    z[0] = z[0] + 1.0;
    for (int i = 0; i < n - 1; ++i) {
        z[i + 1] = z[i + 1] + 1.0;
        const double t = griewankOfRosenbrock(z[i], z[i + 1]);
        sum = ((sum + (t * t) / 4000.0) - std::cos(t)) + 1.0;
    }
    const double t = griewankOfRosenbrock(z[n - 1], z[0]);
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

void scafferF6Func(Work& work, const double* x, double& f, int n, const double* o,
                   const double* M, bool doShift, bool doRotate) {
    shiftRotate(work, x, n, o, M, 1.0, doShift, doRotate);
    const double* z = work.transformedVector;
    double sum = 0.0;
    for (int i = 0; i < n - 1; ++i) {
        sum += scafferG(z[i], z[i + 1]);
    }
    f = sum + scafferG(z[n - 1], z[0]);
}

void rosenbrockFunc(Work& work, const double* x, double& f, int n, const double* o,
                    const double* M, bool doShift, bool doRotate) {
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
