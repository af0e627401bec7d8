#pragma once
// The orthogonal learning swarm: every particle is pulled towards one guidance vector, whose
// coordinates come from its personal best or the global best as an orthogonal experiment over
// a two-level orthogonal array decides. The vector is rebuilt after more than G iterations in a
// row without improvement.

#include <cstdint>
#include <vector>

#include "harness/program.hpp"

namespace aviary::ortho {

// Every parameter is a value option; the option table in heron.cpp gives its keyword and its
// default, which the constructor of Heron sets.
struct Parameters {
    double c1;
    double ws;
    double we;
    double vMax;
    int G;
};

// heron's log items: the common ones and its own three.
namespace item {
using namespace harness::item;
enum Own : int { matrixL = firstOwn, gVector, stagnation };
} // namespace item

// The registry holds up to 11 items, the capacity of heron's log interface. Its keywords
// select at most 10 distinct ones (the common ones with fevals and its own three), so a
// registration is never dropped.
inline constexpr int kRegistryCapacity = 11;
static_assert(harness::item::kSelectableCommon +
                  (static_cast<int>(item::stagnation) + 1 - item::firstOwn) <=
              kRegistryCapacity);

class Heron : public harness::Algorithm {
  public:
    explicit Heron(harness::Context& context);

    Parameters parameters{};
    harness::Swarm swarm_;
    std::vector<double> gVector; // N rows of D
    std::vector<int> stagnation; // N

    // Two-level orthogonal array: matrixRows rows of D levels, 1 (pBest) or 2 (gBest).
    int matrixRows = 0;
    // What buildGuidanceVector evaluates, M + 1, as the program's table states the rebuild's
    // cost: the budget check asks for it.
    long long rebuildEvaluations = 0;
    std::vector<int> matrixL;
    // The same array as bit masks, all ones where the level is 1, so that a trial takes its
    // coordinates and a level its fitness by bitwise selection, branch-free in any instruction
    // set; and each coordinate's count of level-1 rows.
    std::vector<std::uint64_t> levelMask; // matrixRows rows of D
    std::vector<int> rowsAtLevel1;        // D

    // Work of buildGuidanceVector, sized once with the swarm and overwritten by every call.
    std::vector<double> trials;    // matrixRows rows of D
    std::vector<double> trialsCF;  // matrixRows
    int bestTrial = 0;             // row of the best trial
    std::vector<double> levelMean; // 2 rows of D: mean trial fitness of level 1, of level 2
    std::vector<double> predicted; // D
    double predictedCF = 0.0;

    std::vector<harness::Option> options() override;
    std::vector<harness::LogItem> logItems() override;
    harness::Swarm& swarm() override { return swarm_; }
    // Builds the orthogonal array first: its size follows from D, and the work arrays from it.
    void allocateSwarm() override;
    void releaseSwarm() override;
    double swarmBytes(const harness::Settings& settings) const override;
    void initialiseRun() override;
    void iterate(int it) override;

    // M, the rows of the orthogonal array for D: the least power of two above D.
    static int rowsFor(int D);
    // Sets matrixRows and matrixL for D = dimensionSize (any D of 1 or more).
    void buildOrthogonalArray();
    // Replaces gVector[k]; evaluates matrixRows + 1 points and changes nothing else of the swarm.
    void buildGuidanceVector(int k);
    template <int W> void levelMeans(int d);
    void updatePersonalBest(int k);
    void updateGlobalBest(int k);

    double levelMeanOf(int d, int level) const {
        return levelMean[static_cast<std::size_t>((level - 1) * swarm_.D + d)];
    }

  private:
    harness::Context& context_;
    const harness::ProgramTable& program_; // whose costs give rebuildEvaluations
};

// The program's table: log file, messages, default items, and the algorithm.
const harness::ProgramTable& heronProgram();

} // namespace aviary::ortho
