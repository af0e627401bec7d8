#pragma once
// Command line: five positional settings, then value options and log keywords.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <limits>
#include <string>
#include <vector>

#include "harness/format.hpp"
#include "harness/log.hpp"
#include "harness/terminal.hpp"

namespace aviary::harness {

struct Settings {
    int selectedTest = 0;
    int dimensionSize = 0;
    int populationSize = 0;
    int numberOfIterations = 0;
    int numberOfRuns = 0;
    std::uint32_t seed = 0;
    bool seedGiven = false;
    // Evaluations one run may spend (maxfevals); without the option, no bound but ITERATIONS.
    long long maxfevals = std::numeric_limits<long long>::max();
};

// A value option: its keyword, the parameter it sets and how the value is checked and echoed.
struct Option {
    enum class Type { Real, Integer, Seed, Budget };
    enum class Echo { Real, Integer, Unsigned }; // the conversion of the echo format

    const char* keyword;
    const char* name; // the parameter's name as its echo spells it
    const char* echo; // printf format with one conversion
    Type type;
    Echo echoAs;
    void* target; // double*, int*, std::uint32_t* or long long*, by type
    double min = -2147483648.0; // bounds of the truncated value of an Integer option
    double max = 2147483647.0;
    // Budget: the smallest value, asked for when the value is taken (it follows from the
    // positional settings, which are read by then).
    std::function<long long()> lowest = {};
};

Option realOption(const char* keyword, const char* name, const char* echo, double& target);
Option integerOption(const char* keyword, const char* name, const char* echo, Option::Echo echoAs,
                     int& target, int min = -2147483647 - 1, int max = 2147483647);
Option seedOption(Settings& settings);
// maxfevals: at least `lowest()`, the evaluations of one run's initialisation, and below 2^63.
Option budgetOption(Settings& settings, std::function<long long()> lowest);

// Reads args[0..] as argv. Sets settings, takes options, registers log items; prints every
// echo and item message on the console, and names on standard error every token it passes
// over and every number it reads only in part. Throws Fatal (status 160) on the first bad
// argument.
void parseCommandLine(const std::vector<std::string>& args, Settings& settings,
                      const std::vector<Option>& options, const std::vector<LogItem>& items,
                      LogRegistry& registry, Terminal& terminal);

} // namespace aviary::harness
