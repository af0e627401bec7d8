#include "ortho/heron.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "harness/messages.hpp"

namespace aviary::ortho {

namespace {

// Keyword, parameter, default; G is echoed as an integer.
using harness::integerRow;
using harness::realRow;
constexpr harness::ParameterRow<Parameters> kOptionTable[] = {
    realRow("c1", "c1", &Parameters::c1, 2.0),
    realRow("ws", "ws", &Parameters::ws, 0.9),
    realRow("we", "we", &Parameters::we, 0.4),
    realRow("vm", "vMax", &Parameters::vMax, 40.0),
    integerRow("g", "G", &Parameters::G, 5, harness::Option::Echo::Integer),
};

std::size_t at(int i) { return static_cast<std::size_t>(i); }
std::size_t at(int row, int column, int columns) {
    // Widened before multiplying, so the product is not formed in int.
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) +
           static_cast<std::size_t>(column);
}

using Array = harness::StateArray<Heron>;
constexpr Array::Extent kN = harness::particles<Heron>;
constexpr Array::Extent kD = harness::dimensions<Heron>;
constexpr Array::Extent kOne = harness::one<Heron>;
// M, from D alone, so that it is known before the orthogonal array is built.
long rowsM(const Heron& /*heron*/, const harness::Settings& settings) {
    return Heron::rowsFor(settings.dimensionSize);
}
long levels(const Heron& /*heron*/, const harness::Settings& /*settings*/) { return 2; }

// The orthogonal array, built by buildOrthogonalArray.
constexpr Array kOrthogonalArray[] = {
    {"matrixL", &Heron::matrixL, rowsM, kD},
    {"levelMask", &Heron::levelMask, rowsM, kD},
    {"rowsAtLevel1", &Heron::rowsAtLevel1, kD, kOne},
};
// The rest, allocated with the swarm: gVector, stagnation and the work of buildGuidanceVector.
// clang-format off
constexpr Array kArrays[] = {
    {"gVector", &Heron::gVector, kN, kD},
    {"stagnation", &Heron::stagnation, kN, kOne},
    {"trials", &Heron::trials, rowsM, kD},
    {"trialsCF", &Heron::trialsCF, rowsM, kOne},
    {"levelMean", &Heron::levelMean, levels, kD},
    {"predicted", &Heron::predicted, kD, kOne},
};
// clang-format on

// The full array's M − 1 columns of M rows, which buildOrthogonalArray holds while it builds.
double fullArrayBytes(const harness::Settings& settings) {
    const double m = Heron::rowsFor(settings.dimensionSize);
    return sizeof(int) * (m * (m - 1));
}

} // namespace

Heron::Heron(harness::Context& context) : context_(context), program_(heronProgram()) {
    harness::applyDefaults(parameters, kOptionTable);
}

std::vector<harness::Option> Heron::options() {
    return harness::bindOptions(parameters, kOptionTable);
}

std::vector<harness::LogItem> Heron::logItems() {
    using Values = harness::LogItem::Shape::Values;
    const harness::Formula n{{1, {"N"}}};
    const harness::Formula d{{1, {"D"}}};
    return {
        {item::matrixL,
         "matrixL",
         "matrixl",
         "Optional log add 'matrixL'\n",
         [this](harness::LogStream& out) {
             harness::writeIntTable(out, matrixL.data(), matrixRows, swarm_.D);
         },
         nullptr,
         {{{1, {"M"}}}, d, Values::Integer}},
        {item::gVector,
         "gVector",
         "gvector",
         "Optional log add 'gVector'\n",
         [this](harness::LogStream& out) {
             harness::writeMatrix(out, gVector.data(), swarm_.N, swarm_.D);
         },
         nullptr,
         {n, d, Values::Position}},
        {item::stagnation,
         "stagnation",
         "stagnation",
         "Optional log add 'stagnation'\n",
         [this](harness::LogStream& out) {
             harness::writeIntVector(out, stagnation.data(), swarm_.N);
         },
         nullptr,
         {{}, n, Values::Integer}},
    };
}

int Heron::rowsFor(int D) { return static_cast<int>(harness::powerOfTwoAbove(D)); }

void Heron::buildOrthogonalArray() {
    const int D = context_.settings.dimensionSize;
    const int M = rowsFor(D);
    const int u = static_cast<int>(std::ceil(std::log2(D + 1)));
    const int columns = M - 1;

    // Columns 1..M-1 of the full array are stored at 0..M-2.
    std::vector<int> full(harness::arraySize(M, columns), 0);
    auto cell = [&](int i, int column) -> int& { return full[at(i, column - 1, columns)]; };
    for (int i = 0; i < M; ++i) {
        for (int k = 1; k <= u; ++k) {
            cell(i, 1 << (k - 1)) = (i >> (u - k)) % 2;
        }
        for (int k = 2; k <= u; ++k) {
            const int b = 1 << (k - 1);
            for (int s = 1; s < b; ++s) {
                cell(i, b + s) = (cell(i, s) + cell(i, b)) % 2;
            }
        }
    }
    for (int& level : full) {
        level = level == 0 ? 1 : 2;
    }

    matrixRows = M;
    rebuildEvaluations = static_cast<long long>(
        harness::evaluateFor(program_, program_.costs.rebuild, context_.settings, {}));
    harness::allocateArrays(*this, context_.settings, kOrthogonalArray);
    for (int i = 0; i < M; ++i) {
        std::copy_n(&cell(i, 1), D, matrixL.begin() + static_cast<std::ptrdiff_t>(at(i, 0, D)));
        for (int d = 0; d < D; ++d) {
            const bool first = matrixL[at(i, d, D)] == 1;
            levelMask[at(i, d, D)] = first ? ~std::uint64_t{0} : 0;
            rowsAtLevel1[at(d)] += first ? 1 : 0;
        }
    }
}

void Heron::allocateSwarm() {
    const harness::Settings& settings = context_.settings;
    buildOrthogonalArray();
    swarm_.allocate(settings);
    harness::allocateArrays(*this, settings, kArrays);
}

double Heron::swarmBytes(const harness::Settings& settings) const {
    return swarm_.bytes(settings) + harness::arrayBytes(*this, settings, kOrthogonalArray) +
           fullArrayBytes(settings) + harness::arrayBytes(*this, settings, kArrays);
}

void Heron::releaseSwarm() {
    swarm_.release();
    harness::releaseArrays(*this, kOrthogonalArray);
    matrixRows = 0;
    harness::releaseArrays(*this, kArrays);
}

void Heron::initialiseRun() {
    harness::Swarm& s = swarm_;
    harness::Random& random = context_.random;
    // The evaluations draw nothing: every particle is placed first and then all are evaluated,
    // in order, as one batch.
    for (int k = 0; k < s.N; ++k) {
        s.placeAtRandom(k, random);
        // A placeholder only: the last loop of this method overwrites it.
        std::fill_n(s.row(gVector, k), s.D, 0.0);
        stagnation[at(k)] = 0;
    }
    context_.objective.evaluateBatch(s.pop.data(), s.D, s.N, s.popCF.data());
    s.pBestCF = s.popCF;
    s.initialGlobalBest();
    // Comes last because a build reads the personal bests and the global best. Builds leave both
    // unchanged, so every particle's first vector is based on the same global best.
    for (int k = 0; k < s.N; ++k) {
        buildGuidanceVector(k);
    }
}

void Heron::iterate(int it) {
    harness::Swarm& s = swarm_;
    harness::Random& random = context_.random;
    const Parameters& p = parameters;
    s.w = harness::inertiaWeight(p.ws, p.we, it, context_.settings.numberOfIterations);
    // Held in locals: the stores into the rows below could otherwise alias them.
    const double w = s.w;
    const double c1 = p.c1;
    const double vMax = p.vMax;
    // Reserves the particle's own evaluation only; a rebuild checks for its M + 1 evaluations
    // separately in updatePersonalBest.
    for (int k = 0; k < s.N && context_.budgetAllows(1); ++k) {
        double* x = s.row(s.pop, k);
        double* v = s.row(s.velocity, k);
        const double* guide = s.row(gVector, k);
        for (int d = 0; d < s.D; ++d) {
            // Drawn afresh for each coordinate and before keepInRange, which also receives the
            // generator; reordering these calls could change the random sequence of a run.
            const double r = random.randUnit();
            const double velocity =
                harness::clampVelocity((r * c1) * (guide[d] - x[d]) + v[d] * w, vMax);
            // The clamped velocity is both stored and used for the move, so the next iteration's
            // inertia term starts from the limited value.
            v[d] = velocity;
            x[d] = harness::keepInRange(x[d] + velocity, random);
        }
        context_.objective.evaluate(x, s.popCF[at(k)]);
        updatePersonalBest(k);
        updateGlobalBest(k);
    }
}

void Heron::updatePersonalBest(int k) {
    harness::Swarm& s = swarm_;
    const std::size_t i = at(k);
    if (s.popCF[i] < s.pBestCF[i]) {
        s.takePersonalBest(k);
        stagnation[i] = 0;
        return;
    }
    stagnation[i] = stagnation[i] + 1;
    // A rebuild that the budget cannot pay for is not made: the particle keeps its guidance
    // vector and its count.
    if (stagnation[i] > parameters.G && context_.budgetAllows(rebuildEvaluations)) {
        buildGuidanceVector(k);
        stagnation[i] = 0;
    }
}

void Heron::updateGlobalBest(int k) {
    harness::Swarm& s = swarm_;
    const std::size_t i = at(k);
    if (s.popCF[i] < s.gBestCF) {
        s.takeGlobalBest(k);
    }
}

namespace {

// a where the mask is all ones, b where it is zero.
double select(std::uint64_t mask, double a, double b) {
    return std::bit_cast<double>((std::bit_cast<std::uint64_t>(a) & mask) |
                                 (std::bit_cast<std::uint64_t>(b) & ~mask));
}

} // namespace

// The level means of coordinates d .. d + W − 1, each level's fitness sum over its rows in
// increasing order, the sums held in registers: a row adds its fitness to one of a
// coordinate's sums and +0.0 to the other, which leaves that one as it was (a sum that starts
// at +0.0 never becomes −0.0).
template <int W> void Heron::levelMeans(int d) {
    const int M = matrixRows;
    const int D = swarm_.D;
    constexpr auto width = static_cast<std::size_t>(W);
    double sum1[width] = {};
    double sum2[width] = {};
    for (int r = 0; r < M; ++r) {
        const std::uint64_t* masks = levelMask.data() + at(r, d, D);
        const double f = trialsCF[at(r)];
        for (std::size_t i = 0; i < width; ++i) {
            sum1[i] += select(masks[i], f, 0.0);
            sum2[i] += select(masks[i], 0.0, f);
        }
    }
    // Level 2 lies D values after level 1, the layout that levelMeanOf reads.
    double* mean1 = levelMean.data() + d;
    double* mean2 = mean1 + D;
    for (std::size_t i = 0; i < width; ++i) {
        const int rows1 = rowsAtLevel1[at(d) + i];
        // Neither divisor is zero: M is at least 2 and each level fills half of the rows.
        mean1[i] = sum1[i] / rows1;
        mean2[i] = sum2[i] / (M - rows1);
    }
}

// Evaluates one mixed point per array row, then predicts a further point by taking the better
// level for each coordinate. The better of that prediction and the best trial becomes the guidance
// vector. For a particle whose personal best is the global best, all trials are the same point, so
// the vector is that point and the evaluations are still spent.
void Heron::buildGuidanceVector(int k) {
    harness::Swarm& s = swarm_;
    const int M = matrixRows;
    const int D = s.D;
    const double* best = s.row(s.pBest, k);
    const double* global = s.gBest.data();

    for (int r = 0; r < M; ++r) {
        const std::uint64_t* masks = levelMask.data() + at(r, 0, D);
        double* trial = s.row(trials, r);
        for (int d = 0; d < D; ++d) {
            trial[d] = select(masks[d], best[d], global[d]);
        }
    }
    context_.objective.evaluateBatch(trials.data(), D, M, trialsCF.data());

    int b = 0;
    for (int r = 1; r < M; ++r) {
        // Strict, so the earliest row wins a tie. Row 0 is the personal best itself, so the chosen
        // trial is no worse than that point's evaluation here.
        if (trialsCF[at(r)] < trialsCF[at(b)]) {
            b = r;
        }
    }
    bestTrial = b;

    // Eight coordinates at a time, the rest in blocks of 4, 2 and 1.
    int block = 0;
    // D = 15 runs as 8, 4, 2 and 1; D = 30 as three blocks of 8, then 4 and 2. Each smaller width
    // is needed at most once, since fewer than 8 coordinates remain.
    for (; block + 8 <= D; block += 8) {
        levelMeans<8>(block);
    }
    if (block + 4 <= D) {
        levelMeans<4>(block);
        block += 4;
    }
    if (block + 2 <= D) {
        levelMeans<2>(block);
        block += 2;
    }
    if (block < D) {
        levelMeans<1>(block);
    }

    // Level 1 wins a coordinate only with the strictly smaller mean.
    for (int d = 0; d < D; ++d) {
        predicted[at(d)] = levelMeanOf(d, 2) > levelMeanOf(d, 1) ? best[d] : global[d];
    }
    context_.objective.evaluate(predicted.data(), predictedCF);

    // On a tie the evaluated trial is kept instead of the prediction.
    const double* chosen = predictedCF < trialsCF[at(b)] ? predicted.data() : s.row(trials, b);
    // Copied because trials and predicted are overwritten by the next build, for whichever
    // particle that is.
    std::copy_n(chosen, D, s.row(gVector, k));
}

const harness::ProgramTable& heronProgram() {
    static const harness::ProgramTable table{
        "heron",
        "output_OLPSO.txt",
        harness::messages::kLogFileErrorIndented,
        harness::messages::kTimeSpend,
        kRegistryCapacity,
        {item::pop, item::velocity, item::pBest, item::gBest, item::popCF, item::pBestCF,
         item::gBestCF, item::matrixL, item::gVector, item::stagnation},
        [](harness::Context& context) { return std::make_unique<Heron>(context); },
        // M, the rows of the orthogonal array, as rowsFor gives it.
        {{"M", harness::Derived::Rule::PowerOfTwoAbove, "D"}},
        // The initialisation evaluates each particle and builds its first guidance vector
        // (M + 1 evaluations); a rebuild costs M + 1.
        {{{1, {"N", "M"}}, {2, {"N"}}},
         {{1, {"N"}}},
         {{1, {"M"}}, {1, {}}},
         "guidance-vector rebuild"},
    };
    return table;
}

} // namespace aviary::ortho
