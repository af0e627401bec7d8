#include "hetero/kestrel.hpp"

#include <algorithm>

namespace aviary::hetero {

namespace {

constexpr int kPopTresholdsCode = 7;
constexpr int kSuccesCounterCode = 8;
constexpr int kPopBehaviorsCode = 9;

} // namespace

std::vector<harness::Option> Kestrel::options() {
    using harness::integerOption;
    using harness::Option;
    using harness::realOption;
    Parameters& p = parameters;
    const Option::Echo real = Option::Echo::Real;
    return {
        integerOption("k", "k", "Optional parameter k: %f\n", real, p.k, 1),
        integerOption("st", "stagnationTreshold", "Optional parameter stagnationTreshold: %f\n",
                      real, p.stagnationTreshold),
        // A tournament draws distinct behaviours, so it takes 1 to 6 candidates.
        integerOption("ts", "sizeTournament", "Optional parameter sizeTournament: %f\n", real,
                      p.sizeTournament, 1, kBehaviorCount),
        realOption("c1_TVAC_s", "c1_TVAC_start", "Optional parameter c1_TVAC_start: %f\n",
                   p.c1_TVAC_start),
        realOption("c1_TVAC_e", "c1_TVAC_end", "Optional parameter c1_TVAC_end: %f\n",
                   p.c1_TVAC_end),
        realOption("c2_TVAC_s", "c2_TVAC_start", "Optional parameter c2_TVAC_start: %f\n",
                   p.c2_TVAC_start),
        realOption("c2_TVAC_e", "c2_TVAC_end", "Optional parameter c2_TVAC_end: %f\n",
                   p.c2_TVAC_end),
        realOption("c1_TVIW", "c1_TVIW", "Optional parameter c1_TVIW: %f\n", p.c1_TVIW),
        realOption("c2_TVIW", "c2_TVIW", "Optional parameter c2_TVIW: %f\n", p.c2_TVIW),
        realOption("c1_cPSO", "c1_cPSO", "Optional parameter c1_cPSO: %f\n", p.c1_cPSO),
        realOption("c2_cPSO", "c2_cPSO", "Optional parameter c2_cPSO: %f\n", p.c2_cPSO),
        realOption("c1_sPSO", "c1_sPSO", "Optional parameter c1_sPSO: %f\n", p.c1_sPSO),
        realOption("c2_sPSO", "c2_sPSO", "Optional parameter c2_sPSO: %f\n", p.c2_sPSO),
        realOption("cr_QSO", "cloudRadius", "Optional parameter cloudRadius: %f\n",
                   p.cloudRadius),
        realOption("p_modBB", "exploitP", "Optional parameter exploitP: %f\n", p.exploitP),
        realOption("ps_modBB", "exploitRandStart", "Optional parameter exploitRandStart: %f\n",
                   p.exploitRandStart),
        realOption("pe_modBB", "exploitRandEnd", "Optional parameter exploitRandEnd: %f\n",
                   p.exploitRandEnd),
        realOption("ws", "wStart", "Optional parameter wStart: %f\n", p.wStart),
        realOption("we", "wEnd", "Optional parameter wEnd: %f\n", p.wEnd),
        realOption("vm", "vMax", "Optional parameter vMax: %f\n", p.vMax),
    };
}

std::vector<harness::LogItem> Kestrel::logItems() {
    return {
        {kPopTresholdsCode, "popTresholds", "poptresholds", "Optional log add 'popTresholds'\n",
         [this](harness::LogStream& out) {
             harness::writeIntVector(out, popTresholds.data(), swarm_.N);
         }},
        {kSuccesCounterCode, "succesCounter", "succescounter", "Optional log add 'succesCounter'\n",
         [this](harness::LogStream& out) {
             harness::writeIntTable(out, succesCounter.data(), parameters.k, kBehaviorCount);
         }},
        {kPopBehaviorsCode, "popBehaviors", "popbehaviors", "Optional log add 'popBehaviors'\n",
         [this](harness::LogStream& out) {
             harness::writeNames(out, popBehaviors.data(), swarm_.N, kBehaviorNames);
         }},
    };
}

void Kestrel::allocateSwarm() {
    const harness::Settings& settings = context_.settings;
    swarm_.allocate(settings.populationSize, settings.dimensionSize);
    const auto n = static_cast<std::size_t>(swarm_.N);
    popBehaviors.resize(n);
    popTresholds.resize(n);
    succesCounter.resize(harness::arraySize(parameters.k, kBehaviorCount));
}

void Kestrel::releaseSwarm() {
    swarm_ = harness::Swarm();
    std::vector<int>().swap(popBehaviors);
    std::vector<int>().swap(popTresholds);
    std::vector<int>().swap(succesCounter);
}

void Kestrel::initialiseRun() {
    harness::Swarm& s = swarm_;
    harness::Random& random = context_.random;
    for (int p = 0; p < s.N; ++p) {
        const auto i = static_cast<std::size_t>(p);
        s.placeAtRandom(p, random);
        context_.objective.evaluate(s.row(s.pop, p), s.popCF[i]);
        s.pBestCF[i] = s.popCF[i];
        popBehaviors[i] = randBehavior(random);
        popTresholds[i] = 0;
    }
    std::fill(succesCounter.begin(), succesCounter.end(), 0);
    s.initialGlobalBest();
}

void Kestrel::iterate(int it) {
    harness::Swarm& s = swarm_;
    s.w = harness::inertiaWeight(parameters.wStart, parameters.wEnd, it,
                                 context_.settings.numberOfIterations);
    for (int p = 0; p < s.N && context_.budgetAllows(1); ++p) {
        for (int d = 0; d < s.D; ++d) {
            updateVelocity(it, p, d);
            updatePosition(it, p, d);
        }
        context_.objective.evaluate(s.row(s.pop, p), s.popCF[static_cast<std::size_t>(p)]);
        updatePersonalBest(p);
        updateGlobalBest(p);
    }
}

void Kestrel::updatePersonalBest(int p) {
    harness::Swarm& s = swarm_;
    const auto i = static_cast<std::size_t>(p);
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
    if (s.gBestCF > s.popCF[i]) {
        s.takeGlobalBest(p);
    }
}

const harness::ProgramTable& kestrelProgram() {
    static const harness::ProgramTable table{
        "kestrel",
        "output_HPSO.txt",
        "\n Error with log file %s\n",
        "\nTime spend: \n%fs\n\n",
        10,
        {0, 2, 3, 5, 1, 4, 6, kPopBehaviorsCode, kPopTresholdsCode, kSuccesCounterCode},
        [](harness::Context& context) { return std::make_unique<Kestrel>(context); },
    };
    return table;
}

} // namespace aviary::hetero
