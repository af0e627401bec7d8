// The six behaviours' velocity and position steps, and the Gaussian sampler they use.

#include <cmath>

#include "hetero/kestrel.hpp"

namespace aviary::hetero {

double GaussianSampler::gaussRand(harness::Random& random, double mean, double deviation) {
    if (flag == 1) {
        flag = 0;
        return mean + deviation * cached;
    }
    double u1 = 0.0;
    double u2 = 0.0;
    double s = 0.0;
    do {
        u1 = 2.0 * random.randUnit() - 1.0;
        u2 = 2.0 * random.randUnit() - 1.0;
        s = u1 * u1 + u2 * u2;
    } while (!(s < 1.0 && s != 0.0));
    const double f = std::sqrt(-2.0 * std::log(s) / s);
    cached = u2 * f;
    flag = 1;
    return mean + deviation * (u1 * f);
}

// Fraction of the run: it / numberOfIterations.
double Kestrel::schedule(int it) const {
    return static_cast<double>(it) / context_.settings.numberOfIterations;
}

void Kestrel::updateVelocity(int it, int p, int d) {
    harness::Swarm& s = swarm_;
    const Parameters& q = parameters;
    const int behavior = popBehaviors[static_cast<std::size_t>(p)];
    double cognitive = 0.0;
    double social = 0.0;
    switch (behavior) {
    case TVAC: {
        const double t = schedule(it);
        cognitive = q.c1_TVAC_start + (q.c1_TVAC_end - q.c1_TVAC_start) * t;
        social = q.c2_TVAC_start + (q.c2_TVAC_end - q.c2_TVAC_start) * t;
        break;
    }
    case TVIW: cognitive = q.c1_TVIW; social = q.c2_TVIW; break;
    case sPSO: cognitive = q.c1_sPSO; social = q.c2_sPSO; break;
    case cPSO: cognitive = q.c1_cPSO; social = q.c2_cPSO; break;
    default: break;
    }
    harness::Random& random = context_.random;
    const double r1 = random.randUnit();
    const double r2 = random.randUnit();
    double& velocity = s.row(s.velocity, p)[d];
    double v = 0.0; // the sampling behaviours keep exactly +0.0
    if (behavior != modBB && behavior != QSO) {
        const double x = s.row(s.pop, p)[d];
        v = (r1 * cognitive) * (s.row(s.pBest, p)[d] - x) + s.w * velocity +
            (r2 * social) * (s.gBest[static_cast<std::size_t>(d)] - x);
    }
    velocity = harness::clampVelocity(v, q.vMax);
}

void Kestrel::updatePosition(int it, int p, int d) {
    harness::Swarm& s = swarm_;
    Parameters& q = parameters;
    harness::Random& random = context_.random;
    const double best = s.row(s.pBest, p)[d];
    const double global = s.gBest[static_cast<std::size_t>(d)];
    double x = 0.0;
    switch (popBehaviors[static_cast<std::size_t>(p)]) {
    case modBB: {
        q.exploitP = schedule(it) * (q.exploitRandEnd - q.exploitRandStart) + q.exploitRandStart;
        const double u = random.randUnit();
        if (q.exploitP > u) {
            x = best;
        } else {
            do {
                x = gaussian.gaussRand(random, (best + global) * 0.5, std::fabs(best - global));
            } while (!(x >= -100.0 && x <= 100.0));
        }
        break;
    }
    case QSO:
        do {
            q.cloudRadius = 100.0 - schedule(it) * 100.0;
            x = gaussian.gaussRand(random, global, q.cloudRadius);
        } while (!(x >= -100.0 && x <= 100.0));
        break;
    default: x = s.row(s.pop, p)[d] + s.row(s.velocity, p)[d]; break;
    }
    s.row(s.pop, p)[d] = harness::keepInRange(x, random);
}

} // namespace aviary::hetero
