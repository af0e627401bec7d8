#pragma once
// An evaluator of one loaded problem: the two work vectors every evaluation writes, the count
// of the points it evaluated, and the batch plan with room for a batch's points and products.
// It reads the problem and never changes it; one evaluator is used by one thread at a time.

#include <span>

#include "benchmark/aligned_array.hpp"
#include "benchmark/basic.hpp"
#include "benchmark/problem.hpp"

namespace aviary::suite {

// Bytes the problem data of (T, D) takes once loaded, with what is prepared from it and the
// work of one evaluator on it.
double problemDataBytes(int test, int dimension);

class Evaluator {
  public:
    static constexpr int kBatchPoints = 8;

    // Makes the two work vectors D doubles long, raising the suite's no-memory error when it
    // cannot (also for a negative D); the first step of a load, before the problem's checks.
    void allocateWork(int dimension);
    // Evaluates problem from now on, with a plan not yet noted; allocateWork was given its D.
    // The problem must outlive the evaluator or the next attach or release.
    void attach(const Problem& problem);
    // Drops the problem, the work vectors, the batch room and the plan.
    void release();

    // f_T(x) + 100·T for the attached problem, reading D coordinates of x.
    double evaluate(const double* x);
    // evaluate for count points in turn, point k at positions + k·stride, into fitness[k]: the
    // same values, with the rotations of several points made as one product once the first
    // point has noted them.
    void evaluateBatch(const double* positions, long stride, int count, double* fitness);

    // Points evaluated since the problem was attached or the count last set.
    long long evaluations = 0;
    // Multiplies by the rotation matrices row by row, in the straightforward in-order form,
    // instead of through their column copies. The results are the same bit for bit; this is the
    // reference that the fast product is measured and tested against.
    bool inOrderProduct = false;

    const Problem* problem() const { return problem_; }
    const RotationPlan& plan() const { return plan_; }

    // For the functions of one evaluation: the work vectors, and the problem's blocks with the
    // column copy left out under inOrderProduct.
    Work work() {
        return Work{scratchVector_.data(), transformedVector_.data(), elliptic_, &plan_};
    }
    Rotation rotation(int c) const;
    const double* shift(int c) const { return problem_->shift(c); }
    const int* shuffle(int c) const { return problem_->shuffle(c); }
    int dimension() const { return dimension_; }

  private:
    // The function of the problem's test at x, without the test's bias.
    double function(const double* x);

    const Problem* problem_ = nullptr;
    int test_ = 0; // the problem's pair, read by every evaluation
    int dimension_ = 0;
    std::span<const EllipticWeights> elliptic_;
    AlignedArray scratchVector_;
    AlignedArray transformedVector_;
    // The rotations of one evaluation, noted by the first batch, and room for a batch's points
    // after their shift and scale and for their products.
    RotationPlan plan_;
    AlignedArray batchInput_;    // kBatchPoints rows of D
    AlignedArray batchProducts_; // RotationPlan::kMaxSteps blocks of kBatchPoints rows of D
};

} // namespace aviary::suite
