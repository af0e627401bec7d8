#pragma once
// The arrays every swarm of aviary has, in the names the log uses, and the steps all three
// algorithms take on them alike. Each algorithm's state holds one Swarm next to its own arrays;
// the harness has it allocated once and the log reads it in place.

#include <cstddef>
#include <vector>

#include "harness/arrays.hpp"
#include "harness/options.hpp"
#include "harness/random.hpp"

namespace aviary::harness {

struct Swarm {
    int N = 0;                    // populationSize
    int D = 0;                    // dimensionSize
    std::vector<double> pop;      // N rows of D, row-major
    std::vector<double> velocity; // N rows of D
    std::vector<double> pBest;    // N rows of D
    std::vector<double> popCF;    // N
    std::vector<double> pBestCF;  // N
    std::vector<double> gBest;    // D
    double gBestCF = 0.0;
    double w = 0.0; // inertia weight of the current iteration

    double* row(std::vector<double>& matrix, int i) {
        return matrix.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(D);
    }
    const double* row(const std::vector<double>& matrix, int i) const {
        return matrix.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(D);
    }

    // Sizes every array for the settings' N particles of D coordinates; throws std::bad_alloc
    // when it cannot.
    void allocate(const Settings& settings);
    // What allocate takes with these settings, in bytes.
    double bytes(const Settings& settings) const;
    // Returns every array's memory.
    void release();
    // Particle i at a fresh random position, one draw per coordinate in order; its personal
    // best there and its velocity zero.
    void placeAtRandom(int i, Random& random);
    // The global best of a fresh swarm: the lowest index among the smallest popCF.
    void initialGlobalBest();
    // Takes particle k's position as the personal or global best, without comparing.
    void takePersonalBest(int k);
    void takeGlobalBest(int k);
};

// w = start − ((start − end)·j) / numberOfIterations, in this order.
inline double inertiaWeight(double start, double end, int j, int numberOfIterations) {
    return start - ((start - end) * j) / numberOfIterations;
}

// A velocity above vMax becomes vMax; else one below −vMax becomes −vMax; else it stays.
// Both tests look at v itself and the first one wins, so the result is that of the two
// comparisons in this order for every pair, a negative or NaN bound included (with vMax < 0
// every v with −vMax > v > vMax satisfies both, and the first gives vMax). Written as two
// selects, which compile to compares and a blend instead of branches that mispredict whenever
// the swarm moves fast. A minimum and a maximum would not do: they agree only while vMax ≥ 0.
inline double clampVelocity(double v, double vMax) {
    const double low = v < -vMax ? -vMax : v;
    return v > vMax ? vMax : low;
}

// A coordinate that left [−100, 100] is replaced by a fresh uniform draw in the range.
inline double keepInRange(double x, Random& random) {
    return x > 100.0 || x < -100.0 ? random.randPosition() : x;
}

} // namespace aviary::harness
