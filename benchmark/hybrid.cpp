/*
 * Computes the three hybrid functions. Each one shifts, rotates and shuffles the whole point once
 * into the scratch vector, then cuts that vector into consecutive groups sized by
 * hybridGroupSizes. A basic function evaluates each group with its own shift and rotation turned
 * off, and the unweighted results are summed.
 */
#include <cmath>

#include "benchmark/evaluator.hpp"
#include "benchmark/hybrid.hpp"

namespace aviary::suite {

namespace {

// Shares of D of every group but the last, per hybrid function 1..3.
struct GroupShares {
    int groups;
    double share[kMaxHybridGroups - 1];
};
constexpr GroupShares kShares[3] = {
    {3, {0.3, 0.3}},
    {4, {0.2, 0.2, 0.3}},
    {5, {0.1, 0.2, 0.2, 0.2}},
};

// Shift, rotate and permute x into the scratch vector: scratch[i] = z[s[i] − 1].
double* permutedPoint(Evaluator& evaluator, const double* x, int D, const double* o, Rotation M,
                      const int* s) {
    Work work = evaluator.work();
    shiftRotate(work, x, D, o, M, 1.0, true, true);
    for (int i = 0; i < D; ++i) {
        // The indices in s count from 1, so s = {3, 1, 2} gives z[2], z[0], z[1]. Reading from one
        // vector and writing to the other keeps values from being overwritten before use.
        work.scratchVector[i] = work.transformedVector[s[i] - 1];
    }
    return work.scratchVector;
}

} // namespace

int hybridGroupSizes(int function, int dimension, int* sizes) {
    const GroupShares& shares = kShares[function - 1];
    int used = 0;
    for (int g = 0; g < shares.groups - 1; ++g) {
        sizes[g] = static_cast<int>(std::ceil(shares.share[g] * dimension));
        used += sizes[g];
    }
    // The remainder makes the sizes add up to D: function 2 at D = 10 gives 2, 2, 3 and 3. At D =
    // 2 the rounding up uses too much, and function 3 would get 1, 1, 1, 1 and -2.
    sizes[shares.groups - 1] = dimension - used;
    return shares.groups;
}

void hf01(Evaluator& evaluator, const double* x, double& f, int D, const double* o, Rotation M,
          const int* s) {
    int n[kMaxHybridGroups];
    hybridGroupSizes(1, D, n);
    // y points into the scratch vector of the same work the basic functions receive, so the values
    // of groups still to come must stay intact there.
    const double* y = permutedPoint(evaluator, x, D, o, M, s);
    Work work = evaluator.work();
    double v[3];
    schwefelFunc(work, y, v[0], n[0], o, M, false, false);
    y += n[0];
    rastriginFunc(work, y, v[1], n[1], o, M, false, false);
    y += n[1];
    ellipticFunc(work, y, v[2], n[2], o, M, false, false);
    // At D = 10 the groups start at coordinates 0, 3 and 6.
    f = 0.0 + v[0] + v[1] + v[2];
}

void hf02(Evaluator& evaluator, const double* x, double& f, int D, const double* o, Rotation M,
          const int* s) {
    int n[kMaxHybridGroups];
    hybridGroupSizes(2, D, n);
    const double* y = permutedPoint(evaluator, x, D, o, M, s);
    Work work = evaluator.work();
    double v[4];
    griewankFunc(work, y, v[0], n[0], o, M, false, false);
    y += n[0];
    weierstrassFunc(work, y, v[1], n[1], o, M, false, false);
    y += n[1];
    rosenbrockFunc(work, y, v[2], n[2], o, M, false, false);
    y += n[2];
    scafferF6Func(work, y, v[3], n[3], o, M, false, false);
    // Added in group order; another order could change the last bits of the sum.
    f = 0.0 + v[0] + v[1] + v[2] + v[3];
}

void hf03(Evaluator& evaluator, const double* x, double& f, int D, const double* o, Rotation M,
          const int* s) {
    int n[kMaxHybridGroups];
    hybridGroupSizes(3, D, n);
    const double* y = permutedPoint(evaluator, x, D, o, M, s);
    Work work = evaluator.work();
    double v[5];
    scafferF6Func(work, y, v[0], n[0], o, M, false, false);
    y += n[0];
    hgBatFunc(work, y, v[1], n[1], o, M, false, false);
    y += n[1];
    rosenbrockFunc(work, y, v[2], n[2], o, M, false, false);
    y += n[2];
    schwefelFunc(work, y, v[3], n[3], o, M, false, false);
    // At D = 10 the last group starts at 1 + 2 + 2 + 2 = 7 and holds 3 coordinates.
    y += n[3];
    ellipticFunc(work, y, v[4], n[4], o, M, false, false);
    f = 0.0 + v[0] + v[1] + v[2] + v[3] + v[4];
}

} // namespace aviary::suite
