#pragma once
// Every text the run harness prints, in one place. Formats take the argument as typed (%s).

#include <iterator>

#include "harness/items.hpp"

namespace aviary::harness::messages {

inline constexpr const char* kArgumentCount = "BAD ARGUMENTS (number of arguments < 6)";
inline constexpr const char* kSelectedTest = "BAD ARGUMENTS (selected test = %s)";
inline constexpr const char* kDimensionSize = "BAD ARGUMENTS (dimension size = %s)";
inline constexpr const char* kPopulationSize = "BAD ARGUMENTS (population size = %s)";
inline constexpr const char* kIterations = "BAD ARGUMENTS (number of iterations = %s)";
inline constexpr const char* kRuns = "BAD ARGUMENTS (number of runs of program = %s)";
// A rejected option value: parameter name as its echo spells it, then the value token.
inline constexpr const char* kBadOption = "BAD ARGUMENTS (%s = %s)";
inline constexpr const char* kMemory = "\nError with memory\n";

// The echo of a value option: its parameter's name, then the value as its option prints it.
inline constexpr const char* kParameterEcho = "Optional parameter %s: ";
inline constexpr const char* kRealValue = "%f\n";
inline constexpr const char* kIntegerValue = "%d\n";
inline constexpr const char* kUnsignedValue = "%u\n";
inline constexpr const char* kCountValue = "%lld\n";

inline constexpr const char* kSeedKeyword = "seed";
inline constexpr const char* kSeedName = "seed";

inline constexpr const char* kBudgetKeyword = "maxfevals";
inline constexpr const char* kBudgetName = "maxfevals";

// The end of the runs: the elapsed seconds, in the wording of each program.
inline constexpr const char* kTimeSpend = "\ntime spend: \n%fs\n\n";
inline constexpr const char* kTimeSpendCapital = "\nTime spend: \n%fs\n\n";
// A log file that cannot be created, written or closed, formatted with its name: the first
// wording is osprey's, the second kestrel's and heron's.
inline constexpr const char* kLogFileError = "\nError with log file %s\n";
inline constexpr const char* kLogFileErrorIndented = "\n Error with log file %s\n";

inline constexpr const char* kRunDone = ">";

// The five positional arguments, by the names the usage and the hints give them.
struct Positional {
    const char* name;
    const char* meaning;
};
// clang-format off
inline constexpr Positional kPositionals[] = {
    {"TEST", "test function, 1 to 15"},
    {"D", "dimension: 10, 30, 50 or 100"},
    {"N", "population size, at least 1"},
    {"ITERATIONS", "iterations per run, at least 0"},
    {"RUNS", "independent runs, at least 1"},
};
// clang-format on

// For the person at the terminal, on standard error only: nothing that reads the console or
// the log sees these. The first argument of each is the program's name.
namespace hints {
inline constexpr const char* kIgnored =
    "%s: ignored argument '%s' (not an option or log keyword of %s)\n";
inline constexpr const char* kNoValue =
    "%s: ignored argument '%s' (an option of %s, but no value follows it)\n";
// Then the argument's name, the token, the value read and the text after it.
inline constexpr const char* kPartlyRead = "%s: %s '%s' read as %d; '%s' after it is not read\n";
// Then the argument's name and the token.
inline constexpr const char* kNotANumber = "%s: %s '%s' is not a number, read as 0\n";
// Then the argument's name, the token and the value it saturated at.
inline constexpr const char* kSaturated = "%s: %s '%s' read as %d, the nearest 32-bit integer\n";
// Then the value token, the option's keyword, the number read and the text after it.
inline constexpr const char* kValuePartlyRead =
    "%s: value '%s' of %s read as %s; '%s' after it is not read\n";
// Then the value token and the option's keyword.
inline constexpr const char* kValueNotANumber = "%s: value '%s' of %s is not a number, read as 0\n";
// The seed twice; no program name, so the line can be pasted as it stands.
inline constexpr const char* kClockSeed =
    "seed %u from the clock; pass 'seed %u' to repeat this run\n";
// Why a maxfevals value was refused: the keyword and the least budget of this command line.
inline constexpr const char* kBudgetRange =
    "%s must be a number of evaluations from %lld (one run's initialisation) to below 2^63\n";
// Why the log file could not be used: its name and the system's reason.
inline constexpr const char* kLogLocked =
    "%s is being written by another process, which holds its lock; run each experiment in its "
    "own directory\n";
inline constexpr const char* kLogNotCreated = "cannot create %s (%s)\n";
inline constexpr const char* kLogNotWritten = "writing %s failed (%s); the log is incomplete\n";
// What the swarm needs, the limit it exceeds, and which limit that is (all in MiB).
inline constexpr const char* kMemoryNeeded =
    "the swarm and its buffers need %.0f MiB, more than the %.0f MiB of %s\n";
// Usage: the synopsis follows "usage: PROGRAM" and the positional names.
inline constexpr const char* kSynopsis = " [OPTION VALUE]... [LOGKEYWORD]...";
inline constexpr const char* kSeeHelp = "; '%s --help' lists the options and log keywords\n";
inline constexpr const char* kOptionsHeading =
    "options (each one taken is echoed; a later one overrides an earlier one):\n";
inline constexpr const char* kLogHeading =
    "log keywords (a record holds the chosen items in the order first given):\n";
inline constexpr const char* kDefaultItems = "  without any, a record holds:\n    ";
inline constexpr const char* kFiles =
    "The log is %s and the benchmark data are read from input_data/, both in the working\n"
    "directory. '%s --version' prints the version.\n";
inline constexpr const char* kReal = "real, default %g";
inline constexpr const char* kInteger = "integer";
inline constexpr const char* kIntegerFrom = "integer, at least %.0f";
inline constexpr const char* kIntegerRange = "integer %.0f to %.0f";
inline constexpr const char* kIntegerDefault = ", default %d";
inline constexpr const char* kSeedDefault = ", default from the clock";
inline constexpr const char* kBudget =
    "evaluations per run, at least the initialisation's, default none";
} // namespace hints

inline constexpr int kBadArguments = 160;
inline constexpr int kNoMemory = 8;
inline constexpr int kLogFile = 29;

// The log items every program shares, codes 0..6, in code order.
struct CommonItem {
    int code;
    const char* name;
    const char* keyword;
    const char* message;
};
inline constexpr CommonItem kCommonItems[] = {
    {item::pop, "pop", "pop", "Optional log add 'pop'\n"},
    {item::popCF, "popCF", "popcf", "Optional log add 'popCF'\n"},
    {item::velocity, "velocity", nullptr, nullptr}, // only in the default set
    {item::pBest, "pBest", "pbest", "Optional log add 'pBest'\n"},
    {item::pBestCF, "pBestCF", "pbestcf", "Optional log add 'pBestCF'\n"},
    {item::gBest, "gBest", "gbest", "Optional log add 'gBest'\n"},
    {item::gBestCF, "gBestCF", "gbestcf", "Optional log add 'gBestCF'\n"},
};

// kCommonItems[code] is the item of that code.
constexpr bool commonItemsInCodeOrder() {
    for (int code = 0; code < static_cast<int>(std::size(kCommonItems)); ++code) {
        if (kCommonItems[code].code != code) {
            return false;
        }
    }
    return true;
}
static_assert(commonItemsInCodeOrder());

// Evaluations so far in the current run; every program has it, in no default set.
inline constexpr CommonItem kFevalsItem = {item::fevals, "fevals", "fevals",
                                           "Optional log add 'fevals'\n"};

} // namespace aviary::harness::messages
