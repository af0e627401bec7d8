#pragma once
// The heterogeneous swarm: every particle moves by one of six behaviours, and a particle that
// stagnates takes the winner of a tournament scored by the behaviours' recent successes.

#include <array>
#include <cmath>
#include <vector>

#include "harness/program.hpp"

namespace aviary::hetero {

inline constexpr int kBehaviorCount = 6;
enum Behavior { TVAC = 0, TVIW = 1, sPSO = 2, cPSO = 3, modBB = 4, QSO = 5 };
// The names the log prints, by behaviour index.
inline constexpr const char* kBehaviorNames[kBehaviorCount] = {"TVAC", "TVIW",  "sPSO",
                                                               "cPSO", "modBB", "QSO"};

// Every parameter is a value option; the option table in kestrel.cpp gives its keyword and its
// default, which the constructor of Kestrel sets.
// stagnationTreshold, popTresholds and succesCounter are spelt as the command line, the echoes
// and the log spell them (the keywords and messages follow the names); a "corrected" spelling
// would change what users type and read, so keep them as they are.
struct Parameters {
    int k;                  // rows of the success window
    int stagnationTreshold; // failures that trigger a behaviour change
    int sizeTournament;     // candidates per tournament
    double c1_TVAC_start;
    double c1_TVAC_end;
    double c2_TVAC_start;
    double c2_TVAC_end;
    double c1_TVIW;
    double c2_TVIW;
    double c1_cPSO;
    double c2_cPSO;
    double c1_sPSO;
    double c2_sPSO;
    double cloudRadius; // current "QSO" radius; recomputed before every use
    double exploitP;    // current "modBB" probability; recomputed before every use
    double exploitRandStart;
    double exploitRandEnd;
    double wStart;
    double wEnd;
    double vMax;
};

// r / 6553.4 rounded half away from zero: 0..5, the end values half as likely as the others.
int randBehavior(harness::Random& random);
int behaviorOfDraw(int r);

// Tournament candidates: distinct behaviours in drawing order.
using Candidates = std::array<int, kBehaviorCount>;
// Draws sizeTournament (1..6) distinct candidates, discarding repeats; returns their count.
int drawCandidates(harness::Random& random, int sizeTournament, Candidates& candidates);
// The candidate with the strictly greatest window score, the earliest drawn among equals.
int tournamentWinner(const Candidates& candidates, int count, const int* succesCounter, int k);

// Polar method with one cached standard normal value, shared by every caller for the whole
// process, across runs.
struct GaussianSampler {
    int flag = 0;
    double cached = 0.0;

    // Inline: the sampling behaviours call it per coordinate, their sampler held in registers.
    double gaussRand(harness::Random& random, double mean, double deviation) {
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
};

// kestrel's log items: the common ones and its own three.
namespace item {
using namespace harness::item;
enum Own : int { popTresholds = firstOwn, succesCounter, popBehaviors };
} // namespace item

// The registry holds up to 10 items, the capacity of kestrel's log interface. Its keywords
// select at most 10 distinct ones (the common ones with fevals and its own three), so a
// registration is never dropped.
inline constexpr int kRegistryCapacity = 10;
static_assert(harness::item::kSelectableCommon +
                  (static_cast<int>(item::popBehaviors) + 1 - item::firstOwn) <=
              kRegistryCapacity);

class Kestrel : public harness::Algorithm {
  public:
    explicit Kestrel(harness::Context& context);

    Parameters parameters{};
    harness::Swarm swarm_;
    std::vector<int> popBehaviors;  // N
    std::vector<int> popTresholds;  // N; spelt as its log item (see Parameters)
    std::vector<int> succesCounter; // k rows of 6, row 0 the current iteration; spelt as its item
    GaussianSampler gaussian;

    double swarmBytes(const harness::Settings& settings) const override;
    std::vector<harness::Option> options() override;
    std::vector<harness::LogItem> logItems() override;
    harness::Swarm& swarm() override { return swarm_; }
    void allocateSwarm() override;
    void releaseSwarm() override;
    void initialiseRun() override;
    void iterate(int it) override;
    void afterRecord() override { shiftSuccessWindow(); }

    void updatePersonalBest(int p);
    void updateGlobalBest(int p);

    // Behaviour update rules, one coordinate d of particle p at iteration it.
    void updateVelocity(int it, int p, int d);
    void updatePosition(int it, int p, int d);
    // Particle p's whole move: for every d in order, updateVelocity then updatePosition, with
    // the behaviour chosen once and its coefficients formed once.
    void moveParticle(int it, int p);
    struct Step;

    // Success window and behaviour selection.
    void recordSuccess(int p);
    void recordFailure(int p);
    int selectBehavior();
    void shiftSuccessWindow();
    int* successRow(int r) { return succesCounter.data() + static_cast<std::size_t>(r) * 6; }

  private:
    double schedule(int it) const;
    Step step(int it, int p);
    void publishSampling(const Step& m);

    harness::Context& context_;
};

const harness::ProgramTable& kestrelProgram();

} // namespace aviary::hetero
