#pragma once
// The shift-rotate transform and the thirteen basic functions. Every function first writes its
// transformed point z into work.transformedVector and then evaluates its formula over z; some
// formulas change z in place. Sums start at 0.0 and add their terms in increasing index order,
// and every expression is evaluated left to right as written, so results are bit-exact.

namespace aviary::suite {

// The two work vectors of the suite; the functions allocate nothing.
struct Work {
    double* scratchVector;     // intermediate of the transform; permuted point of the hybrids
    double* transformedVector; // z, the point every basic function reads
};

inline constexpr double kTwoPi = 6.283185307179586;
inline constexpr double kE = 2.718281828459045;

// z = M·((x − o)·scale), with the shift and the rotation each optional; the scale always applies.
void shiftRotate(Work& work, const double* x, int n, const double* o, const double* M,
                 double scale, bool doShift, bool doRotate);

void ellipticFunc(Work& work, const double* x, double& f, int n, const double* o, const double* M,
                  bool doShift, bool doRotate);
void bentCigarFunc(Work& work, const double* x, double& f, int n, const double* o,
                   const double* M, bool doShift, bool doRotate);
void rastriginFunc(Work& work, const double* x, double& f, int n, const double* o,
                   const double* M, bool doShift, bool doRotate);
void schwefelFunc(Work& work, const double* x, double& f, int n, const double* o, const double* M,
                  bool doShift, bool doRotate);
void weierstrassFunc(Work& work, const double* x, double& f, int n, const double* o,
                     const double* M, bool doShift, bool doRotate);
void griewankFunc(Work& work, const double* x, double& f, int n, const double* o, const double* M,
                  bool doShift, bool doRotate);
void hgBatFunc(Work& work, const double* x, double& f, int n, const double* o, const double* M,
               bool doShift, bool doRotate);
void scafferF6Func(Work& work, const double* x, double& f, int n, const double* o,
                   const double* M, bool doShift, bool doRotate);
void rosenbrockFunc(Work& work, const double* x, double& f, int n, const double* o,
                    const double* M, bool doShift, bool doRotate);

// These four always shift and rotate.
void ackleyFunc(Work& work, const double* x, double& f, int n, const double* o, const double* M);
void katsuuraFunc(Work& work, const double* x, double& f, int n, const double* o,
                  const double* M);
void happyCatFunc(Work& work, const double* x, double& f, int n, const double* o,
                  const double* M);
void griewankRosenbrockFunc(Work& work, const double* x, double& f, int n, const double* o,
                            const double* M);

} // namespace aviary::suite
