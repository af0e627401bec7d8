#pragma once
// The attractive-repulsive swarm: pulled towards its bests while diverse, pushed away from them
// once its diversity collapses below dLow, until it has spread beyond dHigh again.

#include <vector>

#include "harness/program.hpp"

namespace aviary::attrep {

// osprey's log items: the common ones and its own two.
namespace item {
using namespace harness::item;
enum Own : int { dir = firstOwn, diversity };
} // namespace item

// The registry holds up to 11 items, the capacity of osprey's log interface. Its keywords
// select at most 9 distinct ones (the common ones with fevals, dir and diversity), so a
// registration is never dropped.
inline constexpr int kRegistryCapacity = 11;
static_assert(harness::item::kSelectableCommon +
                  (static_cast<int>(item::diversity) + 1 - item::firstOwn) <=
              kRegistryCapacity);

// Every parameter is a value option; the option table in osprey.cpp gives its keyword and its
// default, which the constructor of Osprey sets.
struct Parameters {
    double c1;
    double c2;
    double ws;
    double we;
    double vMax;
    double dLow;
    double dHigh;
};

class Osprey : public harness::Algorithm {
  public:
    explicit Osprey(harness::Context& context);

    Parameters parameters{};
    harness::Swarm swarm_;
    double dir = 1.0;
    double diversity = 0.0;
    std::vector<double> meanPosition;

    double swarmBytes(const harness::Settings& settings) const override;
    std::vector<harness::Option> options() override;
    std::vector<harness::LogItem> logItems() override;
    harness::Swarm& swarm() override { return swarm_; }
    void allocateSwarm() override;
    void releaseSwarm() override;
    void initialiseRun() override;
    void iterate(int j) override;

    void switchDirection();
    void updatePersonalBest(int k);
    void updateGlobalBest(int k);
    void computeDiversity();

  private:
    harness::Context& context_;
};

// The program's table: log file, messages, default items, and the algorithm.
const harness::ProgramTable& ospreyProgram();

} // namespace aviary::attrep
