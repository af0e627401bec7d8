#pragma once
// The hybrid and composition functions and the dispatch from a test number to its function.

#include "benchmark/basic.hpp"

namespace aviary::suite {

struct Suite;

inline constexpr int kMaxHybridGroups = 5;

// Group sizes of a hybrid function: ceil(p_g·D) for every group but the last, which takes the
// remaining coordinates. function is 1, 2 or 3 for hf01..hf03. Returns the number of groups
// written to sizes (at most kMaxHybridGroups).
int hybridGroupSizes(int function, int dimension, int* sizes);

void hf01(Suite& suite, const double* x, double& f, int D, const double* o, Rotation M,
          const int* s);
void hf02(Suite& suite, const double* x, double& f, int D, const double* o, Rotation M,
          const int* s);
void hf03(Suite& suite, const double* x, double& f, int D, const double* o, Rotation M,
          const int* s);

// fit holds the k scaled component values and receives the biases in place.
void composeComponents(const double* x, double& f, int D, const double* o, const double* sigma,
                       const double* bias, double* fit, int k);

void cf01(Suite& suite, const double* x, double& f, int D);
void cf02(Suite& suite, const double* x, double& f, int D);
void cf03(Suite& suite, const double* x, double& f, int D);
void cf04(Suite& suite, const double* x, double& f, int D);
void cf05(Suite& suite, const double* x, double& f, int D);
void cf06(Suite& suite, const double* x, double& f, int D);
void cf07(Suite& suite, const double* x, double& f, int D);

// The function of test 1..15 at x, without the test's bias; data must be loaded.
void evaluate(Suite& suite, int test, const double* x, double& f);

} // namespace aviary::suite
