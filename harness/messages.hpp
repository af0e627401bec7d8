#pragma once
// Every text the run harness prints, in one place. Formats take the argument as typed (%s).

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

inline constexpr const char* kSeedKeyword = "seed";
inline constexpr const char* kSeedName = "seed";
inline constexpr const char* kSeedEcho = "Optional parameter seed: %u\n";

inline constexpr const char* kBudgetKeyword = "maxfevals";
inline constexpr const char* kBudgetName = "maxfevals";
inline constexpr const char* kBudgetEcho = "Optional parameter maxfevals: %lld\n";

inline constexpr const char* kRunDone = ">";

inline constexpr int kBadArguments = 160;
inline constexpr int kNoMemory = 8;
inline constexpr int kLogFile = 29;

// The log items every program shares, codes 0..6.
struct CommonItem {
    int code;
    const char* keyword;
    const char* message;
};
inline constexpr CommonItem kCommonItems[] = {
    {0, "pop", "Optional log add 'pop'\n"},
    {1, "popcf", "Optional log add 'popCF'\n"},
    {2, nullptr, nullptr}, // velocity: only in the default set
    {3, "pbest", "Optional log add 'pBest'\n"},
    {4, "pbestcf", "Optional log add 'pBestCF'\n"},
    {5, "gbest", "Optional log add 'gBest'\n"},
    {6, "gbestcf", "Optional log add 'gBestCF'\n"},
};

// Evaluations so far in the current run; every program has it, in no default set.
inline constexpr CommonItem kFevalsItem = {10, "fevals", "Optional log add 'fevals'\n"};

} // namespace aviary::harness::messages
