/*
 * Sizes the arrays of a swarm and does the copies that keep positions, bests and their fitness
 * values together. allocate comes first, since row offsets and loops rely on its N and D. After
 * placeAtRandom the caller has to fill popCF, which initialGlobalBest and both take steps read.
 */
#include "harness/swarm.hpp"

#include <algorithm>
#include <cstdint>
#include <new>

namespace aviary::harness {

std::size_t arraySize(long rows, long columns) {
    long count = 0;
    // Signs are tested first because two negative sizes would multiply to a valid count; a zero
    // size passes and gives empty arrays.
    if (rows < 0 || columns < 0 || __builtin_mul_overflow(rows, columns, &count) ||
        count > static_cast<long>(PTRDIFF_MAX / sizeof(double))) {
        throw std::bad_alloc();
    }
    return static_cast<std::size_t>(count);
}

void Swarm::allocate(int populationSize, int dimensionSize) {
    N = populationSize;
    D = dimensionSize;
    const std::size_t cells = arraySize(N, D);
    pop.resize(cells);
    velocity.resize(cells);
    pBest.resize(cells);
    popCF.resize(static_cast<std::size_t>(N));
    pBestCF.resize(static_cast<std::size_t>(N));
    gBest.resize(static_cast<std::size_t>(D));
}

double Swarm::bytes(int populationSize, int dimensionSize) {
    const double n = populationSize;
    const double d = dimensionSize;
    return sizeof(double) * (3.0 * n * d + 2.0 * n + d);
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
        // The strict comparison keeps the earlier particle on a tie: fitness values 5, 3, 3 give b
        // = 1.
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
