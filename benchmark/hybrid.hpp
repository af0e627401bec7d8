#pragma once
// The hybrid functions hf01..hf03 (tests 6 to 8): the shuffled, rotated coordinates split into
// groups, each group evaluated by its own basic function.

#include "benchmark/basic.hpp"

namespace aviary::suite {

class Evaluator;

inline constexpr int kMaxHybridGroups = 5;

// Group sizes of a hybrid function: ceil(p_g·D) for every group but the last, which takes the
// remaining coordinates. function is 1, 2 or 3 for hf01..hf03. Returns the number of groups
// written to sizes (at most kMaxHybridGroups).
int hybridGroupSizes(int function, int dimension, int* sizes);

void hf01(Evaluator& evaluator, const double* x, double& f, int D, const double* o, Rotation M,
          const int* s);
void hf02(Evaluator& evaluator, const double* x, double& f, int D, const double* o, Rotation M,
          const int* s);
void hf03(Evaluator& evaluator, const double* x, double& f, int D, const double* o, Rotation M,
          const int* s);

} // namespace aviary::suite
