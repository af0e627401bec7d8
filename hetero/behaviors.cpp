// The six behaviours' velocity and position steps, and the Gaussian sampler they use.

#include <cmath>

#include "hetero/kestrel.hpp"

namespace aviary::hetero {

// Fraction of the run: it / numberOfIterations.
double Kestrel::schedule(int it) const {
    return static_cast<double>(it) / context_.settings.numberOfIterations;
}

// What one particle's move reads that stays the same over its coordinates: its behaviour's
// coefficients at this iteration, formed exactly as the rules form them, and its rows.
struct Kestrel::Step {
    int behavior = TVAC;
    double cognitive = 0.0; // velocity behaviours
    double social = 0.0;
    double w = 0.0;
    double vMax = 0.0;
    double exploitP = 0.0;    // modBB
    double cloudRadius = 0.0; // QSO
    double* x = nullptr;
    double* velocity = nullptr;
    const double* best = nullptr;
    const double* global = nullptr;
};

Kestrel::Step Kestrel::step(int it, int p) {
    harness::Swarm& s = swarm_;
    const Parameters& q = parameters;
    Step m;
    m.behavior = popBehaviors[static_cast<std::size_t>(p)];
    const double t = schedule(it);
    switch (m.behavior) {
    case TVAC:
        m.cognitive = q.c1_TVAC_start + (q.c1_TVAC_end - q.c1_TVAC_start) * t;
        m.social = q.c2_TVAC_start + (q.c2_TVAC_end - q.c2_TVAC_start) * t;
        break;
    case TVIW:
        m.cognitive = q.c1_TVIW;
        m.social = q.c2_TVIW;
        break;
    case sPSO:
        m.cognitive = q.c1_sPSO;
        m.social = q.c2_sPSO;
        break;
    case cPSO:
        m.cognitive = q.c1_cPSO;
        m.social = q.c2_cPSO;
        break;
    default: break;
    }
    m.w = s.w;
    m.vMax = q.vMax;
    m.exploitP = t * (q.exploitRandEnd - q.exploitRandStart) + q.exploitRandStart;
    m.cloudRadius = 100.0 - t * 100.0;
    m.x = s.row(s.pop, p);
    m.velocity = s.row(s.velocity, p);
    m.best = s.row(s.pBest, p);
    m.global = s.gBest.data();
    return m;
}

namespace {

// The three kinds of rule: the four velocity behaviours, modBB and QSO.
enum class Rule { Velocity, ModBB, Qso };

Rule ruleOf(int behavior) {
    return behavior == modBB ? Rule::ModBB : behavior == QSO ? Rule::Qso : Rule::Velocity;
}

// Every behaviour draws r1 and r2; the sampling ones keep a velocity of exactly +0.0 (cut to
// the bound like any other).
template <Rule R> void velocityRule(const Kestrel::Step& m, int d, harness::Random& random) {
    [[maybe_unused]] const double r1 = random.randUnit();
    [[maybe_unused]] const double r2 = random.randUnit();
    double v = 0.0;
    if constexpr (R == Rule::Velocity) {
        const double x = m.x[d];
        v = (r1 * m.cognitive) * (m.best[d] - x) + m.w * m.velocity[d] +
            (r2 * m.social) * (m.global[d] - x);
    }
    m.velocity[d] = harness::clampVelocity(v, m.vMax);
}

template <Rule R>
[[gnu::always_inline]] inline void positionRule(const Kestrel::Step& m, int d,
                                                harness::Random& random,
                                                GaussianSampler& gaussian) {
    double x = 0.0;
    if constexpr (R == Rule::ModBB) {
        const double best = m.best[d];
        const double global = m.global[d];
        const double u = random.randUnit();
        if (m.exploitP > u) {
            x = best;
        } else {
            do {
                x = gaussian.gaussRand(random, (best + global) * 0.5, std::fabs(best - global));
            } while (!(x >= -100.0 && x <= 100.0));
        }
    } else if constexpr (R == Rule::Qso) {
        do {
            x = gaussian.gaussRand(random, m.global[d], m.cloudRadius);
        } while (!(x >= -100.0 && x <= 100.0));
    } else {
        x = m.x[d] + m.velocity[d];
    }
    m.x[d] = harness::keepInRange(x, random);
}

template <Rule R>
void moveCoordinates(const Kestrel::Step& m, int D, harness::Random& random,
                     GaussianSampler& gaussian) {
    GaussianSampler sampler = gaussian; // a local, which the stores into the rows cannot alias
    for (int d = 0; d < D; ++d) {
        velocityRule<R>(m, d, random);
        positionRule<R>(m, d, random, sampler);
    }
    gaussian = sampler;
}

} // namespace

// The sampling behaviours' parameters hold the value of their last use.
void Kestrel::publishSampling(const Step& m) {
    if (m.behavior == modBB) {
        parameters.exploitP = m.exploitP;
    } else if (m.behavior == QSO) {
        parameters.cloudRadius = m.cloudRadius;
    }
}

void Kestrel::moveParticle(int it, int p) {
    const Step m = step(it, p);
    harness::Random& random = context_.random;
    const int D = swarm_.D;
    publishSampling(m);
    switch (ruleOf(m.behavior)) {
    case Rule::ModBB: moveCoordinates<Rule::ModBB>(m, D, random, gaussian); break;
    case Rule::Qso: moveCoordinates<Rule::Qso>(m, D, random, gaussian); break;
    case Rule::Velocity: moveCoordinates<Rule::Velocity>(m, D, random, gaussian); break;
    }
}

void Kestrel::updateVelocity(int it, int p, int d) {
    const Step m = step(it, p);
    harness::Random& random = context_.random;
    switch (ruleOf(m.behavior)) {
    case Rule::ModBB: velocityRule<Rule::ModBB>(m, d, random); break;
    case Rule::Qso: velocityRule<Rule::Qso>(m, d, random); break;
    case Rule::Velocity: velocityRule<Rule::Velocity>(m, d, random); break;
    }
}

void Kestrel::updatePosition(int it, int p, int d) {
    const Step m = step(it, p);
    harness::Random& random = context_.random;
    publishSampling(m);
    switch (ruleOf(m.behavior)) {
    case Rule::ModBB: positionRule<Rule::ModBB>(m, d, random, gaussian); break;
    case Rule::Qso: positionRule<Rule::Qso>(m, d, random, gaussian); break;
    case Rule::Velocity: positionRule<Rule::Velocity>(m, d, random, gaussian); break;
    }
}

} // namespace aviary::hetero
