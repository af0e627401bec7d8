#pragma once
// The arrays every swarm of aviary has, in the names the log uses. Each algorithm's state holds
// one Swarm next to its own arrays; the harness allocates it once and the log reads it in place.

#include <vector>

namespace aviary::harness {

struct Swarm {
    int N = 0; // populationSize
    int D = 0; // dimensionSize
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
};

// w = start − ((start − end)·j) / numberOfIterations, in this order.
inline double inertiaWeight(double start, double end, int j, int numberOfIterations) {
    return start - ((start - end) * j) / numberOfIterations;
}

} // namespace aviary::harness
