#include "attrep/osprey.hpp"

#include <algorithm>
#include <cmath>

#include "harness/messages.hpp"

namespace aviary::attrep {

namespace {

constexpr int kDirCode = 7;
constexpr int kDiversityCode = 8;

// Keyword, parameter, default.
using harness::realRow;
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

std::vector<harness::LogItem> Osprey::logItems() {
    return {
        {kDirCode, "dir", "dir", "Optional log add 'dir'\n",
         [this](harness::LogStream& out) { harness::writeScalar(out, dir); }},
        {kDiversityCode, "diversity", "diversity", "Optional log add 'diversity'\n",
         [this](harness::LogStream& out) { harness::writeScalar(out, diversity); }},
    };
}

void Osprey::allocateSwarm() {
    const harness::Settings& settings = context_.settings;
    swarm_.allocate(settings.populationSize, settings.dimensionSize);
    meanPosition.resize(static_cast<std::size_t>(swarm_.D));
}

double Osprey::swarmBytes(const harness::Settings& settings) const {
    return harness::Swarm::bytes(settings.populationSize, settings.dimensionSize) +
           sizeof(double) * static_cast<double>(settings.dimensionSize);
}

void Osprey::releaseSwarm() {
    swarm_ = harness::Swarm();
    std::vector<double>().swap(meanPosition);
}

void Osprey::initialiseRun() {
    harness::Swarm& s = swarm_;
    harness::Random& random = context_.random;
    for (int i = 0; i < s.N; ++i) {
        s.placeAtRandom(i, random);
        context_.objective.evaluate(s.row(s.pop, i), s.popCF[static_cast<std::size_t>(i)]);
        s.pBestCF[static_cast<std::size_t>(i)] = s.popCF[static_cast<std::size_t>(i)];
    }
    s.initialGlobalBest();
    diversity = parameters.dHigh;
    dir = 1.0;
}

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
    for (int k = 0; k < s.N && context_.budgetAllows(1); ++k) {
        double* x = s.row(s.pop, k);
        double* v = s.row(s.velocity, k);
        const double* best = s.row(s.pBest, k);
        for (int d = 0; d < s.D; ++d) {
            const double position = x[d];
            const double r1 = random.randUnit();
            const double r2 = random.randUnit();
            const double pull = ((best[d] - position) * (r1 * p.c1) +
                                 (s.gBest[static_cast<std::size_t>(d)] - position) * (r2 * p.c2)) *
                                    dir +
                                v[d] * s.w;
            const double velocity = harness::clampVelocity(pull, p.vMax);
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

void Osprey::computeDiversity() {
    harness::Swarm& s = swarm_;
    for (int d = 0; d < s.D; ++d) {
        double sum = 0.0;
        for (int i = 0; i < s.N; ++i) {
            sum += s.row(s.pop, i)[d];
        }
        meanPosition[static_cast<std::size_t>(d)] = sum / s.N;
    }
    double total = 0.0;
    for (int i = 0; i < s.N; ++i) {
        const double* x = s.row(s.pop, i);
        double squares = 0.0;
        for (int d = 0; d < s.D; ++d) {
            const double delta = x[d] - meanPosition[static_cast<std::size_t>(d)];
            squares += delta * delta;
        }
        total += std::sqrt(squares);
    }
    const double diagonal = std::sqrt(s.D * (-200.0 * -200.0));
    diversity = (1.0 / (diagonal * s.N)) * total;
}

const harness::ProgramTable& ospreyProgram() {
    static const harness::ProgramTable table{
        "osprey",
        "output_ARPSO.txt",
        harness::messages::kLogFileError,
        harness::messages::kTimeSpend,
        11,
        {0, 2, 3, 5, 1, 4, 6, kDiversityCode, kDirCode},
        [](harness::Context& context) { return std::make_unique<Osprey>(context); },
    };
    return table;
}

} // namespace aviary::attrep
