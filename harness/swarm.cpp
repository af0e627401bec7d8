/*
 * Sizes, places and updates the arrays that the algorithms share. One table, kArrays, drives
 * allocation, the byte count and release, so the three stay in step. A run places the particles,
 * has popCF filled from outside, then picks the global best; the take steps later copy a position
 * together with its value.
 */
#include "harness/swarm.hpp"

#include <algorithm>

namespace aviary::harness {

namespace {

using Array = StateArray<Swarm>;
constexpr Array::Extent kN = particles<Swarm>;
constexpr Array::Extent kD = dimensions<Swarm>;
constexpr Array::Extent kOne = one<Swarm>;

// clang-format off
constexpr Array kArrays[] = {
    {"pop", &Swarm::pop, kN, kD},
    {"velocity", &Swarm::velocity, kN, kD},
    {"pBest", &Swarm::pBest, kN, kD},
    {"popCF", &Swarm::popCF, kN, kOne},
    {"pBestCF", &Swarm::pBestCF, kN, kOne},
    {"gBest", &Swarm::gBest, kD, kOne},
};
// clang-format on

} // namespace

void Swarm::allocate(const Settings& settings) {
    N = settings.populationSize;
    D = settings.dimensionSize;
    allocateArrays(*this, settings, kArrays);
}

double Swarm::bytes(const Settings& settings) const { return arrayBytes(*this, settings, kArrays); }

void Swarm::release() {
    releaseArrays(*this, kArrays);
    // With N and D at 0, loops over particles or coordinates do nothing once the arrays are gone.
    N = 0;
    D = 0;
}

void Swarm::placeAtRandom(int i, Random& random) {
    double* x = row(pop, i);
    double* best = row(pBest, i);
    double* v = row(velocity, i);
    for (int d = 0; d < D; ++d) {
        const double value = random.randPosition();
        x[d] = value;
        best[d] = value;
        v[d] = 0.0;
    }
}

void Swarm::initialGlobalBest() {
    int b = 0;
    for (int i = 1; i < N; ++i) {
        // The strict test keeps the earlier index on a tie: values 3, 1, 1 give b = 1.
        if (popCF[static_cast<std::size_t>(i)] < popCF[static_cast<std::size_t>(b)]) {
            b = i;
        }
    }
    takeGlobalBest(b);
}

void Swarm::takePersonalBest(int k) {
    std::copy_n(row(pop, k), D, row(pBest, k));
    pBestCF[static_cast<std::size_t>(k)] = popCF[static_cast<std::size_t>(k)];
}

void Swarm::takeGlobalBest(int k) {
    std::copy_n(row(pop, k), D, gBest.begin());
    gBestCF = popCF[static_cast<std::size_t>(k)];
}

} // namespace aviary::harness
