#pragma once
// The run protocol shared by the three programs. A program is its table of differences
// (ProgramTable) plus an Algorithm; runProgram does the rest.

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "benchmark/suite.hpp"
#include "harness/arrays.hpp"
#include "harness/formula.hpp"
#include "harness/items.hpp"
#include "harness/log.hpp"
#include "harness/objective.hpp"
#include "harness/options.hpp"
#include "harness/random.hpp"
#include "harness/swarm.hpp"

namespace aviary::harness {

// The programs' objective function: target is the suite::Suite.
inline void evaluateSuite(void* target, const double* position, double& fitness) {
    static_cast<suite::Suite*>(target)->testFunc(position, fitness);
}
inline void evaluateSuiteBatch(void* target, const double* positions, long stride, int count,
                               double* fitness) {
    static_cast<suite::Suite*>(target)->testFuncBatch(positions, stride, count, fitness);
}

// What one process owns: its settings, its copy of the benchmark suite, the objective the
// swarm evaluates (the suite, unless a test binds another function) and its random source.
struct Context {
    Settings settings;
    suite::Suite suite;
    Objective objective{evaluateSuite, &suite, evaluateSuiteBatch};
    Random random;

    Context() = default;
    Context(const Context&) = delete; // the objective points into this context's suite
    Context& operator=(const Context&) = delete;

    // Whether the run can spend `evaluations` more within maxfevals, counting the evaluations
    // it has made so far. Every algorithm asks before a particle step (1) and heron before a
    // guidance-vector rebuild (M + 1); without maxfevals the answer is always yes.
    bool budgetAllows(long long evaluations) const {
        return settings.maxfevals - objective.evaluations >= evaluations;
    }
};

// The hooks of one swarm algorithm. The algorithm owns its parameters and state.
class Algorithm {
  public:
    virtual ~Algorithm() = default;
    // Value options, bound to the algorithm's parameters.
    virtual std::vector<Option> options() = 0;
    // The algorithm's own log items (codes from item::firstOwn); the common ones are the
    // harness's.
    virtual std::vector<LogItem> logItems() = 0;
    virtual Swarm& swarm() = 0;
    // Sizes every array from the settings; throws std::bad_alloc when it cannot. The arrays are
    // the Swarm's and the algorithm's own table of StateArray rows (harness/arrays.hpp), so
    // that allocateSwarm, swarmBytes and releaseSwarm follow from the same list.
    virtual void allocateSwarm() = 0;
    // Bytes that allocateSwarm will take with these settings, counted from the same tables
    // (in double, so that no size overflows).
    virtual double swarmBytes(const Settings& settings) const = 0;
    virtual void releaseSwarm() = 0;
    virtual void initialiseRun() = 0;
    virtual void iterate(int j) = 0;
    // Runs after each iteration's record (kestrel ages its success window here).
    virtual void afterRecord() {}
};

// The evaluations a run spends, over N, D and the program's derived quantities: its
// initialisation (N unless the algorithm spends more; also the least maxfevals), each iteration
// at least (one per particle step), and each extra one a particle step may spend besides
// (heron's rebuild of a guidance vector; none elsewhere).
struct Costs {
    Formula initialisation{{1, {"N"}}};
    Formula iteration{{1, {"N"}}};
    Formula rebuild{};
    const char* rebuildName = nullptr; // what the rebuild makes, for the front end's texts
};

struct ProgramTable {
    const char* name; // the program's own name, whatever argv[0] says
    const char* logFileName;
    const char* logFileError;      // formatted with the file name
    const char* timeMessage;       // formatted with the elapsed seconds
    int registryCapacity;          // at least the items the keywords can select, so none is dropped
    std::vector<int> defaultItems; // item codes, in record order
    std::function<std::unique_ptr<Algorithm>(Context&)> create;
    std::vector<Derived> derived = {}; // quantities the costs and item sizes use beside N and D
    Costs costs = {};
};

// The value of a formula of the program for these settings: N, D, the table's derived
// quantities and the integer options by keyword (their values as options holds them).
double evaluateFor(const ProgramTable& table, const Formula& formula, const Settings& settings,
                   const std::vector<Option>& options);

// The evaluations of one run's initialisation, the least maxfevals it can have.
long long initialisationEvaluations(const ProgramTable& table, const Settings& settings);

// Runs the whole protocol with args as argv, printing the defined texts to console (standard
// output) and the hints for the person at the terminal to diagnostics (standard error);
// returns the exit status.
int runProgram(const ProgramTable& table, const std::vector<std::string>& args,
               std::ostream& console, std::ostream& diagnostics);

// Entry for a program's main. The table is built only once the process is prepared (standard
// descriptors, signals, the end of an allocation failure anywhere).
int programMain(const ProgramTable& (*table)(), int argc, char** argv);

// The common log items, pop to gBestCF in code order, over swarm.
std::vector<LogItem> commonLogItems(const Swarm& swarm);

} // namespace aviary::harness
