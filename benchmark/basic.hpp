#pragma once
// The shift-rotate transform and the thirteen basic functions. Every function first writes its
// transformed point z into work.transformedVector and then evaluates its formula over z; some
// formulas change z in place. Sums start at 0.0 and add their terms in increasing index order,
// and every expression is evaluated left to right as written, so results are bit-exact.

#include <span>
#include <vector>

namespace aviary::suite {

// A rotation matrix of n×n. rows is the matrix in row-major order. columns, when set, is the
// same matrix stored column by column (see transposeToColumns); the product then adds column j
// into every row's sum at once, which vectorises while each row still sums in increasing j.
struct Rotation {
    const double* rows = nullptr;
    const double* columns = nullptr;
};

// Elements per column of the column copy: n rounded up to whole vectors of 8 doubles, the
// padding zero, so every column starts aligned and no product needs a scalar tail.
constexpr int columnStride(int n) { return (n + 7) / 8 * 8; }

// Writes the column copy of the row-major n×n matrix M to Mt (n·columnStride(n) doubles):
// Mt[j·stride + i] = M[i·n + j].
void transposeToColumns(const double* M, int n, double* Mt);

// z_i = Σ_j y_j·M[i·n + j]: the straightforward in-order form, one row after the other.
void rotateInOrder(const double* y, double* z, int n, const double* M);
// The same sums bit for bit, accumulated column by column from the column copy Mt, in the
// vectors of the process's instruction set (core/instruction_set.hpp): the widest the processor
// has unless the environment asks for another.
void rotateByColumns(const double* y, double* z, int n, const double* Mt);
// The product for count points at once: Z row k = M·(Y row k), rows of n doubles, each
// element the same bits as rotateByColumns gives.
void rotateManyByColumns(const double* Y, double* Z, int count, int n, const double* Mt);

// The weights 10^((6.0·i)/(n − 1)) of the elliptic function for one group size n.
struct EllipticWeights {
    int n = 0;
    std::vector<double> weight;
};
EllipticWeights makeEllipticWeights(int n);

// The rotations by column copy that one evaluation of point x makes, in the order it makes
// them, and for a batch of points their products made ahead (Evaluator::evaluateBatch). While
// recording, shiftRotate notes each such rotation of x; while replaying, it takes the product
// made ahead wherever the rotation is the one noted, and makes the rest itself.
struct RotationPlan {
    static constexpr int kMaxSteps = 10;
    struct Step {
        const double* o; // nullptr without the shift
        const double* columns;
        double scale;
        int n;
    };
    enum class Mode { Off, Record, Replay };

    Mode mode = Mode::Off;
    const double* point = nullptr; // the x being evaluated
    int steps = 0;
    bool noted = false;  // recorded once for the loaded data
    bool usable = false; // noted, at least one step, every rotation of x, within kMaxSteps
    Step step[kMaxSteps] = {};
    const double* made[kMaxSteps] = {}; // replay: the products for point
    int next = 0;                       // replay: the step the next rotation should be
};

// The two work vectors of the suite, and the constants prepared for the loaded dimension; the
// functions allocate nothing.
struct Work {
    double* scratchVector;     // intermediate of the transform; permuted point of the hybrids
    double* transformedVector; // z, the point every basic function reads
    // Elliptic weights for the sizes that occur; any other size computes its weights in place.
    std::span<const EllipticWeights> elliptic = {};
    RotationPlan* plan = nullptr; // only an evaluator's batches use one
};

// Exact shortcuts for two library calls of the Schwefel function.
// fmod(v, 500) for v > 500; a remainder is exact, so v − 500·q with q = ⌊v/500⌋ is the same
// number. Below 2^52 an estimate of q from v·0.002 is off by at most one, 500·q and v − 500·q
// are exact, and one correction step gives the remainder; beyond that, and for infinities and
// NaN, the library computes it.
double remainder500(double v);
// pow(v, 0.5), through the square root where that gives the same bits. The library's pow is
// within 0.54 ULP of the exact √v, so it returns the correctly rounded s = sqrt(v) whenever √v
// lies within 0.4 ULP of s; v − s², exact with a fused multiply-add, tells how far it lies.
// Near a rounding midpoint, and outside [2^-1000, 2^1000], it calls pow.
double powHalf(double v);

inline constexpr double kTwoPi = 6.283185307179586;
inline constexpr double kE = 2.718281828459045;

// z = M·((x − o)·scale), with the shift and the rotation each optional; the scale always
// applies.
void shiftRotate(Work& work, const double* x, int n, const double* o, Rotation M, double scale,
                 bool doShift, bool doRotate);

void ellipticFunc(Work& work, const double* x, double& f, int n, const double* o, Rotation M,
                  bool doShift, bool doRotate);
void bentCigarFunc(Work& work, const double* x, double& f, int n, const double* o, Rotation M,
                   bool doShift, bool doRotate);
void rastriginFunc(Work& work, const double* x, double& f, int n, const double* o, Rotation M,
                   bool doShift, bool doRotate);
void schwefelFunc(Work& work, const double* x, double& f, int n, const double* o, Rotation M,
                  bool doShift, bool doRotate);
void weierstrassFunc(Work& work, const double* x, double& f, int n, const double* o, Rotation M,
                     bool doShift, bool doRotate);
void griewankFunc(Work& work, const double* x, double& f, int n, const double* o, Rotation M,
                  bool doShift, bool doRotate);
void hgBatFunc(Work& work, const double* x, double& f, int n, const double* o, Rotation M,
               bool doShift, bool doRotate);
void scafferF6Func(Work& work, const double* x, double& f, int n, const double* o, Rotation M,
                   bool doShift, bool doRotate);
void rosenbrockFunc(Work& work, const double* x, double& f, int n, const double* o, Rotation M,
                    bool doShift, bool doRotate);

// These four always shift and rotate.
void ackleyFunc(Work& work, const double* x, double& f, int n, const double* o, Rotation M);
void katsuuraFunc(Work& work, const double* x, double& f, int n, const double* o, Rotation M);
void happyCatFunc(Work& work, const double* x, double& f, int n, const double* o, Rotation M);
void griewankRosenbrockFunc(Work& work, const double* x, double& f, int n, const double* o,
                            Rotation M);

} // namespace aviary::suite
