/*
 * Runs a swarm in which each particle carries a behaviour of its own, and gives the harness the
 * options, log items, arrays and program table it works from. The constructor sets the defaults;
 * allocateSwarm then sizes the arrays, initialiseRun places and evaluates the swarm, and iterate
 * moves it. Within an iteration each particle is moved, evaluated and compared before the next one
 * moves, so a global best found by one particle is already in place for those after it.
 */
#include "hetero/kestrel.hpp"

#include <algorithm>

#include "harness/messages.hpp"

namespace aviary::hetero {

namespace {

using Array = harness::StateArray<Kestrel>;
constexpr Array::Extent kN = harness::particles<Kestrel>;
constexpr Array::Extent kOne = harness::one<Kestrel>;
// Read from the parameters, so k must have its final value before allocateSwarm: with k = 10 and
// six behaviours succesCounter holds 60 counters. The log writes k rows from the same parameter,
// so a larger k set later would make it read past the end.
long windowRows(const Kestrel& kestrel, const harness::Settings& /*settings*/) {
    return kestrel.parameters.k;
}
long behaviors(const Kestrel& /*kestrel*/, const harness::Settings& /*settings*/) {
    return kBehaviorCount;
}
constexpr Array kArrays[] = {
    {"popBehaviors", &Kestrel::popBehaviors, kN, kOne},
    {"popTresholds", &Kestrel::popTresholds, kN, kOne},
    {"succesCounter", &Kestrel::succesCounter, windowRows, behaviors},
};

// Keyword, parameter, default; the integers are echoed as reals.
using harness::integerRow;
using harness::realRow;
using P = Parameters;
constexpr harness::Option::Echo kAsReal = harness::Option::Echo::Real;
constexpr harness::ParameterRow<Parameters> kOptionTable[] = {
    integerRow("k", "k", &P::k, 10, kAsReal, 1),
    // "stagnationTreshold" is the interface's spelling (kestrel.hpp): keep it.
    integerRow("st", "stagnationTreshold", &P::stagnationTreshold, 5, kAsReal),
    // A tournament draws distinct behaviours, so it takes 1 to 6 candidates.
    integerRow("ts", "sizeTournament", &P::sizeTournament, 2, kAsReal, 1, kBehaviorCount),
    realRow("c1_TVAC_s", "c1_TVAC_start", &P::c1_TVAC_start, 2.5),
    realRow("c1_TVAC_e", "c1_TVAC_end", &P::c1_TVAC_end, 0.0),
    realRow("c2_TVAC_s", "c2_TVAC_start", &P::c2_TVAC_start, 0.0),
    realRow("c2_TVAC_e", "c2_TVAC_end", &P::c2_TVAC_end, 2.5),
    realRow("c1_TVIW", "c1_TVIW", &P::c1_TVIW, 1.0),
    realRow("c2_TVIW", "c2_TVIW", &P::c2_TVIW, 1.0),
    realRow("c1_cPSO", "c1_cPSO", &P::c1_cPSO, 2.0),
    realRow("c2_cPSO", "c2_cPSO", &P::c2_cPSO, 0.0),
    realRow("c1_sPSO", "c1_sPSO", &P::c1_sPSO, 0.0),
    realRow("c2_sPSO", "c2_sPSO", &P::c2_sPSO, 2.0),
    realRow("cr_QSO", "cloudRadius", &P::cloudRadius, 100.0),
    realRow("p_modBB", "exploitP", &P::exploitP, 0.0),
    realRow("ps_modBB", "exploitRandStart", &P::exploitRandStart, 0.0),
    realRow("pe_modBB", "exploitRandEnd", &P::exploitRandEnd, 1.0),
    realRow("ws", "wStart", &P::wStart, 0.9),
    realRow("we", "wEnd", &P::wEnd, 0.4),
    realRow("vm", "vMax", &P::vMax, 100.0),
};

} // namespace

Kestrel::Kestrel(harness::Context& context) : context_(context) {
    harness::applyDefaults(parameters, kOptionTable);
}

std::vector<harness::Option> Kestrel::options() {
    return harness::bindOptions(parameters, kOptionTable);
}

// "popTresholds" and "succesCounter" are the interface's spellings (kestrel.hpp): keep them.
std::vector<harness::LogItem> Kestrel::logItems() {
    using Values = harness::LogItem::Shape::Values;
    const harness::Formula n{{1, {"N"}}};
    // Each writer captures this and looks up the array and its size when it is called. The items
    // can thus be built before allocateSwarm, but must not be used after this object is gone.
    return {
        {item::popTresholds,
         "popTresholds",
         "poptresholds",
         "Optional log add 'popTresholds'\n",
         [this](harness::LogStream& out) {
             harness::writeIntVector(out, popTresholds.data(), swarm_.N);
         },
         nullptr,
         {{}, n, Values::Integer}},
        {item::succesCounter,
         "succesCounter",
         "succescounter",
         "Optional log add 'succesCounter'\n",
         [this](harness::LogStream& out) {
             harness::writeIntTable(out, succesCounter.data(), parameters.k, kBehaviorCount);
         },
         nullptr,
         {{{1, {"k"}}}, {{kBehaviorCount, {}}}, Values::Integer}},
        {item::popBehaviors,
         "popBehaviors",
         "popbehaviors",
         "Optional log add 'popBehaviors'\n",
         [this](harness::LogStream& out) {
             harness::writeNames(out, popBehaviors.data(), swarm_.N, kBehaviorNames);
         },
         nullptr,
         {{}, n, Values::Name}},
    };
}

void Kestrel::allocateSwarm() {
    const harness::Settings& settings = context_.settings;
    swarm_.allocate(settings);
    harness::allocateArrays(*this, settings, kArrays);
}

double Kestrel::swarmBytes(const harness::Settings& settings) const {
    return swarm_.bytes(settings) + harness::arrayBytes(*this, settings, kArrays);
}

void Kestrel::releaseSwarm() {
    swarm_.release();
    harness::releaseArrays(*this, kArrays);
}

void Kestrel::initialiseRun() {
    harness::Swarm& s = swarm_;
    harness::Random& random = context_.random;
    // The evaluations draw nothing: every particle is placed and given its behaviour first
    // (the draws in the same order), and then all are evaluated, in order, as one batch.
    for (int p = 0; p < s.N; ++p) {
        const auto i = static_cast<std::size_t>(p);
        // The coordinates are drawn before the behaviour; swapping the two calls would give
        // another run for the same seed.
        s.placeAtRandom(p, random);
        popBehaviors[i] = randBehavior(random);
        popTresholds[i] = 0;
    }
    context_.objective.evaluateBatch(s.pop.data(), s.D, s.N, s.popCF.data());
    // placeAtRandom has already stored the positions in pBest, so only their values are still to
    // be copied.
    s.pBestCF = s.popCF;
    std::fill(succesCounter.begin(), succesCounter.end(), 0);
    s.initialGlobalBest();
}

void Kestrel::iterate(int it) {
    harness::Swarm& s = swarm_;
    // Set before the loop because moveParticle copies w into each particle's step. With the
    // defaults 0.9 and 0.4, it = 50 of 100 iterations gives 0.9 − 0.5 · 50 / 100 = 0.65.
    s.w = harness::inertiaWeight(parameters.wStart, parameters.wEnd, it,
                                 context_.settings.numberOfIterations);
    // The budget is asked before each particle, so an iteration may end part way; the remaining
    // particles then keep their positions and values.
    for (int p = 0; p < s.N && context_.budgetAllows(1); ++p) {
        moveParticle(it, p);
        context_.objective.evaluate(s.row(s.pop, p), s.popCF[static_cast<std::size_t>(p)]);
        updatePersonalBest(p);
        updateGlobalBest(p);
    }
}

void Kestrel::updatePersonalBest(int p) {
    harness::Swarm& s = swarm_;
    const auto i = static_cast<std::size_t>(p);
    // Strict, so an equal value is a failure, and so is a NaN: 5 against a best of 5 leaves pBest
    // alone and calls recordFailure.
    if (s.pBestCF[i] > s.popCF[i]) {
        s.takePersonalBest(p);
        recordSuccess(p);
    } else {
        recordFailure(p);
    }
}

void Kestrel::updateGlobalBest(int p) {
    harness::Swarm& s = swarm_;
    const auto i = static_cast<std::size_t>(p);
    // A tie keeps the position that was found first.
    if (s.gBestCF > s.popCF[i]) {
        s.takeGlobalBest(p);
    }
}

const harness::ProgramTable& kestrelProgram() {
    // Built once, at the first call, and kept until the program ends, so the returned reference
    // stays valid. The order of the item codes is the order in which the full usage names them.
    static const harness::ProgramTable table{
        "kestrel",
        "output_HPSO.txt",
        harness::messages::kLogFileErrorIndented,
        harness::messages::kTimeSpendCapital,
        kRegistryCapacity,
        {item::pop, item::velocity, item::pBest, item::gBest, item::popCF, item::pBestCF,
         item::gBestCF, item::popBehaviors, item::popTresholds, item::succesCounter},
        [](harness::Context& context) { return std::make_unique<Kestrel>(context); },
    };
    return table;
}

} // namespace aviary::hetero
