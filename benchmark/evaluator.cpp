/*
 * Evaluates the attached problem at single points or in batches. allocateWork comes first, since
 * it drops any attached problem, and attach then takes the problem. Each evaluation goes through
 * evaluate to function, which picks the basic, hybrid or composition function by test number and
 * gives it the shared work vectors. A batch records the rotations of its first point in the plan,
 * makes the products of later points in blocks, then runs the ordinary evaluation on each point
 * with those products at hand.
 */
#include "benchmark/evaluator.hpp"

#include "benchmark/composition.hpp"
#include "benchmark/hybrid.hpp"
#include "benchmark/messages.hpp"
#include "core/fatal.hpp"

namespace aviary::suite {

// K and D become doubles before the first product, so the K·D² term is never formed in int. The
// K·D shuffle indices are counted for every test, including those without a shuffle file.
double problemDataBytes(int test, int dimension) {
    const double k = componentCount(test);
    const double d = dimension;
    const double matrices = k * d * (d + columnStride(dimension));
    const double vectors = k * d + k + 2.0 * d + 3.0 * d; // shift, bias, work, elliptic weights
    // A batch's points and their products made ahead.
    const double batches = Evaluator::kBatchPoints * d * (1.0 + RotationPlan::kMaxSteps);
    return sizeof(double) * (matrices + vectors + batches) + sizeof(int) * k * d;
}

void Evaluator::allocateWork(int dimension) {
    release();
    if (!scratchVector_.allocate(dimension) || !transformedVector_.allocate(dimension)) {
        fail(FatalKind::NoMemory, messages::kNoMemory, messages::kExitStatus);
    }
}

void Evaluator::attach(const Problem& problem) {
    // Both allocations come before any member of the problem is set, so a failed one leaves the
    // previous problem, test and dimension in place.
    const long long batchRows = static_cast<long long>(kBatchPoints) * problem.dimension();
    if (!batchInput_.allocate(batchRows) ||
        !batchProducts_.allocate(batchRows * RotationPlan::kMaxSteps)) {
        fail(FatalKind::NoMemory, messages::kNoMemory, messages::kExitStatus);
    }
    // Recorded steps point at the shift and matrix data of the earlier problem, so its plan must
    // not survive the change.
    plan_ = RotationPlan();
    problem_ = &problem;
    test_ = problem.test();
    dimension_ = problem.dimension();
    elliptic_ = problem.ellipticWeights();
    evaluations = 0;
}

void Evaluator::release() {
    problem_ = nullptr;
    test_ = 0;
    dimension_ = 0;
    elliptic_ = {};
    scratchVector_.release();
    transformedVector_.release();
    plan_ = RotationPlan();
    batchInput_.release();
    batchProducts_.release();
}

Rotation Evaluator::rotation(int c) const {
    Rotation r = problem_->rotation(c);
    // Only the returned copy loses its column pointer; the problem keeps its own for later calls.
    if (inOrderProduct) {
        r.columns = nullptr;
    }
    return r;
}

// Dispatch: tests 1..5 are basic functions on shift vector 0 and matrix 0, 6..8 hybrids,
// 9..15 compositions.
double Evaluator::function(const double* x) {
    const int D = dimension();
    Work w = work();
    const double* o = shift(0);
    const Rotation M = rotation(0);
    const int* s = shuffle(0);
    double f = 0.0;
    switch (test_) {
    case 1: ellipticFunc(w, x, f, D, o, M, true, true); break;
    case 2: bentCigarFunc(w, x, f, D, o, M, true, true); break;
    case 3: ackleyFunc(w, x, f, D, o, M); break;
    case 4: rastriginFunc(w, x, f, D, o, M, true, true); break;
    case 5: schwefelFunc(w, x, f, D, o, M, true, true); break;
    case 6: hf01(*this, x, f, D, o, M, s); break;
    case 7: hf02(*this, x, f, D, o, M, s); break;
    case 8: hf03(*this, x, f, D, o, M, s); break;
    case 9: cf01(*this, x, f, D); break;
    case 10: cf02(*this, x, f, D); break;
    case 11: cf03(*this, x, f, D); break;
    case 12: cf04(*this, x, f, D); break;
    case 13: cf05(*this, x, f, D); break;
    case 14: cf06(*this, x, f, D); break;
    case 15: cf07(*this, x, f, D); break;
    default: f = 0.0; break;
    }
    return f;
}

double Evaluator::evaluate(const double* x) {
    // Counted here and nowhere else, so single, recorded and replayed points each add exactly one.
    ++evaluations;
    return function(x) + 100.0 * test_;
}

namespace {

// Point x after the shift and scale of a planned rotation, as shiftRotate forms it.
void shiftAndScale(const double* x, double* y, const RotationPlan::Step& step) {
    if (step.o != nullptr) {
        for (int i = 0; i < step.n; ++i) {
            y[i] = (x[i] - step.o[i]) * step.scale;
        }
    } else {
        for (int i = 0; i < step.n; ++i) {
            y[i] = x[i] * step.scale;
        }
    }
}

// Sets the plan's mode for one evaluation and puts it back to Off however the evaluation ends,
// so that no later call replays products of another point.
struct PlanMode {
    RotationPlan& plan;
    PlanMode(RotationPlan& p, RotationPlan::Mode mode, const double* x) : plan(p) {
        plan.mode = mode;
        plan.point = x;
        // Recording and replaying both start at step 0, which ties the n-th rotation of an
        // evaluation to entry n of the plan.
        plan.next = 0;
    }
    ~PlanMode() { plan.mode = RotationPlan::Mode::Off; }
    // A copy's destructor would switch the plan off while the original still needs its mode.
    PlanMode(const PlanMode&) = delete;
    PlanMode& operator=(const PlanMode&) = delete;
};

} // namespace

void Evaluator::evaluateBatch(const double* positions, long stride, int count, double* fitness) {
    int k = 0;
    // The first point of the first batch notes the plan; the in-order product makes nothing
    // ahead.
    if (count > 0 && !plan_.noted && !inOrderProduct) {
        plan_.steps = 0;
        plan_.usable = true;
        {
            const PlanMode recording(plan_, RotationPlan::Mode::Record, positions);
            fitness[0] = evaluate(positions);
        }
        // Set only after the recording evaluation has returned; if that one throws, the next batch
        // records afresh.
        plan_.noted = true;
        plan_.usable = plan_.usable && plan_.steps > 0;
        for (int s = 0; s < plan_.steps; ++s) {
            plan_.usable = plan_.usable && plan_.step[s].n == dimension(); // rows of D below
        }
        // Point 0 already has its fitness from the recording, and a second evaluation would count
        // it twice.
        k = 1;
    }
    // Also taken when inOrderProduct is switched on after a plan was noted, since the products
    // made ahead use the column copies.
    if (inOrderProduct || !plan_.usable) {
        for (; k < count; ++k) {
            fitness[k] = evaluate(positions + k * stride);
        }
        return;
    }
    const auto D = static_cast<std::size_t>(dimension());
    // With 20 points and a fresh plan, k starts at 1 and the blocks hold points 1 to 8, 9 to 16
    // and 17 to 19.
    for (; k < count; k += kBatchPoints) {
        const int points = count - k < kBatchPoints ? count - k : kBatchPoints;
        for (int s = 0; s < plan_.steps; ++s) {
            const RotationPlan::Step& step = plan_.step[s];
            for (int p = 0; p < points; ++p) {
                shiftAndScale(positions + (k + p) * stride,
                              batchInput_.data() + static_cast<std::size_t>(p) * D, step);
            }
            // The input rows are reused by the next step, so each step's products go to a block of
            // their own. Blocks lie kBatchPoints rows apart even when fewer points remain.
            rotateManyByColumns(batchInput_.data(),
                                batchProducts_.data() +
                                    static_cast<std::size_t>(s) * kBatchPoints * D,
                                points, step.n, step.columns);
        }
        for (int p = 0; p < points; ++p) {
            const double* x = positions + (k + p) * stride;
            for (int s = 0; s < plan_.steps; ++s) {
                // Row p of block s: with D = 10, step 2 and point 3 start at (2·8 + 3)·10 = 190.
                plan_.made[s] =
                    batchProducts_.data() +
                    (static_cast<std::size_t>(s) * kBatchPoints + static_cast<std::size_t>(p)) * D;
            }
            // Replay is tied to this x, and made must be filled for every step before it begins.
            const PlanMode replaying(plan_, RotationPlan::Mode::Replay, x);
            fitness[k + p] = evaluate(x);
        }
    }
}

} // namespace aviary::suite
