/*
 * Runs a particle swarm that flips between attraction and repulsion according to how far its
 * particles are spread out. allocateSwarm must come first, then initialiseRun, then iterate once
 * per step. An iteration picks its direction from the diversity measured at the end of the one
 * before, moves and scores the particles one by one, and measures the diversity again. The two
 * constant tables drive the storage and the options, and ospreyProgram hands the harness the
 * factory and the default log items.
 */
#include "attrep/osprey.hpp"

#include <algorithm>
#include <cmath>

#include "harness/messages.hpp"

namespace aviary::attrep {

namespace {

using Array = harness::StateArray<Osprey>;
// Allocation, the byte count and the release all walk this one table, so an array added here is
// covered by all three.
constexpr Array kArrays[] = {
    {"meanPosition", &Osprey::meanPosition, harness::dimensions<Osprey>, harness::one<Osprey>},
};

// Keyword, parameter, default.
using harness::realRow;
// The constructor and options() share these rows; a parameter without one would keep the zero from
// its value initialisation and have no keyword.
constexpr harness::ParameterRow<Parameters> kOptionTable[] = {
    realRow("c1", "c1", &Parameters::c1, 2.0),
    realRow("c2", "c2", &Parameters::c2, 2.0),
    realRow("ws", "ws", &Parameters::ws, 0.9),
    realRow("we", "we", &Parameters::we, 0.4),
    realRow("vm", "vMax", &Parameters::vMax, 40.0),
    realRow("dl", "dLow", &Parameters::dLow, 0.000005),
    realRow("dh", "dHigh", &Parameters::dHigh, 0.25),
};

} // namespace

Osprey::Osprey(harness::Context& context) : context_(context) {
    harness::applyDefaults(parameters, kOptionTable);
}

std::vector<harness::Option> Osprey::options() {
    return harness::bindOptions(parameters, kOptionTable);
}

// The writers capture this and read the members when they run, so the items must not outlive the
// Osprey. After an iteration, dir is the direction it used, while diversity already describes the
// moved swarm.
std::vector<harness::LogItem> Osprey::logItems() {
    const harness::LogItem::Shape scalar{{}, {{1, {}}}, harness::LogItem::Shape::Values::Real};
    return {
        {item::dir, "dir", "dir", "Optional log add 'dir'\n",
         [this](harness::LogStream& out) { harness::writeScalar(out, dir); }, nullptr, scalar},
        {item::diversity, "diversity", "diversity", "Optional log add 'diversity'\n",
         [this](harness::LogStream& out) { harness::writeScalar(out, diversity); }, nullptr,
         scalar},
    };
}

void Osprey::allocateSwarm() {
    const harness::Settings& settings = context_.settings;
    swarm_.allocate(settings);
    harness::allocateArrays(*this, settings, kArrays);
}

double Osprey::swarmBytes(const harness::Settings& settings) const {
    return swarm_.bytes(settings) + harness::arrayBytes(*this, settings, kArrays);
}

void Osprey::releaseSwarm() {
    swarm_.release();
    harness::releaseArrays(*this, kArrays);
}

void Osprey::initialiseRun() {
    harness::Swarm& s = swarm_;
    harness::Random& random = context_.random;
    // The evaluations draw nothing: every particle is placed first and then all are evaluated,
    // in order, as one batch.
    for (int i = 0; i < s.N; ++i) {
        s.placeAtRandom(i, random);
    }
    context_.objective.evaluateBatch(s.pop.data(), s.D, s.N, s.popCF.data());
    s.pBestCF = s.popCF;
    s.initialGlobalBest();
    // Nothing has been measured yet; starting at dHigh keeps the first iteration attractive as
    // long as dLow is not above dHigh.
    diversity = parameters.dHigh;
    dir = 1.0;
}

// Between the two thresholds the direction stays as it was, so it doesn't flicker around a single
// limit. With dLow at most dHigh, the second test cannot undo a flip made by the first.
void Osprey::switchDirection() {
    if (dir > 0 && diversity < parameters.dLow) {
        dir = -1.0;
    }
    if (dir < 0 && diversity > parameters.dHigh) {
        dir = 1.0;
    }
}

void Osprey::iterate(int j) {
    harness::Swarm& s = swarm_;
    harness::Random& random = context_.random;
    const Parameters& p = parameters;
    s.w = harness::inertiaWeight(p.ws, p.we, j, context_.settings.numberOfIterations);
    switchDirection();
    // Held in locals: the stores into the rows below could otherwise alias them, and every
    // coordinate would read them again.
    const double w = s.w;
    const double c1 = p.c1;
    const double c2 = p.c2;
    const double vMax = p.vMax;
    const double direction = dir;
    // Taken once for the whole loop, so takeGlobalBest has to keep gBest's storage in place; a
    // best found by one particle then already guides the next.
    const double* global = s.gBest.data();
    // When the budget runs out mid-loop, the remaining particles keep their positions, and the
    // diversity is still taken over all N.
    for (int k = 0; k < s.N && context_.budgetAllows(1); ++k) {
        double* x = s.row(s.pop, k);
        double* v = s.row(s.velocity, k);
        const double* best = s.row(s.pBest, k);
        for (int d = 0; d < s.D; ++d) {
            const double position = x[d];
            const double r1 = random.randUnit();
            const double r2 = random.randUnit();
            // The direction turns only the pull, never the inertia. With position 10, bests 12 and
            // 20, r1 0.5, r2 0.25, both factors 2, velocity 4 and w 0.9, the sum is 7 + 3.6 = 10.6
            // when attracting and -7 + 3.6 = -3.4 when repelling.
            const double pull =
                ((best[d] - position) * (r1 * c1) + (global[d] - position) * (r2 * c2)) *
                    direction +
                v[d] * w;
            const double velocity = harness::clampVelocity(pull, vMax);
            v[d] = velocity;
            x[d] = harness::keepInRange(position + velocity, random);
        }
        context_.objective.evaluate(x, s.popCF[static_cast<std::size_t>(k)]);
        updatePersonalBest(k);
        updateGlobalBest(k);
    }
    computeDiversity();
}

void Osprey::updatePersonalBest(int k) {
    harness::Swarm& s = swarm_;
    const auto i = static_cast<std::size_t>(k);
    // Lower cost wins, and a tie or a NaN leaves the old best standing.
    if (s.popCF[i] < s.pBestCF[i]) {
        s.takePersonalBest(k);
    }
}

void Osprey::updateGlobalBest(int k) {
    harness::Swarm& s = swarm_;
    const auto i = static_cast<std::size_t>(k);
    if (s.popCF[i] < s.gBestCF) {
        s.takeGlobalBest(k);
    }
}

namespace {

// squares[k] = Σ over d in order of (rows[k·D + d] − mean[d])², for R consecutive rows.
template <int R>
void squaredDistances(const double* rows, int D, const double* mean, double* squares) {
    for (int d = 0; d < D; ++d) {
        for (int k = 0; k < R; ++k) {
            const double delta = rows[static_cast<std::ptrdiff_t>(k) * D + d] - mean[d];
            squares[k] += delta * delta;
        }
    }
}

} // namespace

void Osprey::computeDiversity() {
    harness::Swarm& s = swarm_;
    // Each coordinate's sum runs over the particles in order; taken row by row, all sums at
    // once.
    double* mean = meanPosition.data();
    // The buffer still holds the previous iteration's mean, and the sums below add onto it.
    std::fill_n(mean, s.D, 0.0);
    for (int i = 0; i < s.N; ++i) {
        const double* x = s.row(s.pop, i);
        for (int d = 0; d < s.D; ++d) {
            mean[d] += x[d];
        }
    }
    for (int d = 0; d < s.D; ++d) {
        mean[d] = mean[d] / s.N;
    }
    // Each row's sum of squares runs over its coordinates in order, a chain of dependent
    // additions; four rows at a time, so that four chains run side by side.
    double total = 0.0;
    int i = 0;
    for (; i + 4 <= s.N; i += 4) {
        double squares[4] = {};
        squaredDistances<4>(s.row(s.pop, i), s.D, mean, squares);
        for (const double sum : squares) {
            total += std::sqrt(sum);
        }
    }
    // Takes up i where the blocks stopped: for N = 42 they cover rows 0 to 39, leaving 40 and 41.
    for (; i < s.N; ++i) {
        double squares[1] = {};
        squaredDistances<1>(s.row(s.pop, i), s.D, mean, squares);
        total += std::sqrt(squares[0]);
    }
    // Diagonal of a box with side 200 in D dimensions, about 1095.4 for D = 30. Dividing by it
    // makes diversity a fraction of that length, so a dHigh of 0.25 means a mean distance of about
    // 274 from the centre.
    const double diagonal = std::sqrt(s.D * (-200.0 * -200.0));
    diversity = (1.0 / (diagonal * s.N)) * total;
}

const harness::ProgramTable& ospreyProgram() {
    static const harness::ProgramTable table{
        "osprey",
        "output_ARPSO.txt",
        harness::messages::kLogFileError,
        harness::messages::kTimeSpend,
        kRegistryCapacity,
        {item::pop, item::velocity, item::pBest, item::gBest, item::popCF, item::pBestCF,
         item::gBestCF, item::diversity, item::dir},
        [](harness::Context& context) { return std::make_unique<Osprey>(context); },
    };
    return table;
}

} // namespace aviary::attrep
