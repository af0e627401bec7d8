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

// The dimensions a program runs at (the suite also has D = 2, which the programs refuse).
inline constexpr int kProgramDimensions[] = {10, 30, 50, 100};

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
// The echo is "Optional parameter NAME: VALUE\n", the value as echoAs says.
struct Option {
    enum class Type { Real, Integer, Seed, Budget };
    // The value's conversion in the echo: "%f", "%d" ("%lld" for a budget), "%u".
    enum class Echo { Real, Integer, Unsigned };

    const char* keyword;
    const char* name; // the parameter's name as its echo spells it
    Type type;
    Echo echoAs;
    void* target;               // double*, int*, std::uint32_t* or long long*, by type
    double min = -2147483648.0; // bounds of the truncated value of an Integer option
    double max = 2147483647.0;
    // Budget: the smallest value, asked for when the value is taken (it follows from the
    // positional settings, which are read by then).
    std::function<long long()> lowest = {};
};

// One row of a program's option table over its parameters P: the keyword, the parameter's
// name, its default and the member it sets. A real parameter is echoed as "%f"; an integer one
// is bounded to min..max and echoed as echoAs says.
template <class P> struct ParameterRow {
    const char* keyword;
    const char* name;
    double P::*real = nullptr; // set for a real parameter, or
    int P::*integer = nullptr; // for an integer one
    double realDefault = 0.0;
    int integerDefault = 0;
    Option::Echo echoAs = Option::Echo::Real;
    int min = std::numeric_limits<int>::min();
    int max = std::numeric_limits<int>::max();
};

template <class P>
constexpr ParameterRow<P> realRow(const char* keyword, const char* name, double P::*member,
                                  double value) {
    return {keyword, name, member, nullptr, value};
}

template <class P>
constexpr ParameterRow<P> integerRow(const char* keyword, const char* name, int P::*member,
                                     int value, Option::Echo echoAs,
                                     int min = std::numeric_limits<int>::min(),
                                     int max = std::numeric_limits<int>::max()) {
    return {keyword, name, nullptr, member, 0.0, value, echoAs, min, max};
}

// Sets every parameter of the table to its default.
template <class P, std::size_t n>
void applyDefaults(P& parameters, const ParameterRow<P> (&table)[n]) {
    for (const ParameterRow<P>& row : table) {
        if (row.real != nullptr) {
            parameters.*row.real = row.realDefault;
        } else {
            parameters.*row.integer = row.integerDefault;
        }
    }
}

// The table's options, bound to parameters, in the table's order.
template <class P, std::size_t n>
std::vector<Option> bindOptions(P& parameters, const ParameterRow<P> (&table)[n]) {
    std::vector<Option> options;
    for (const ParameterRow<P>& row : table) {
        if (row.real != nullptr) {
            options.push_back(Option{row.keyword, row.name, Option::Type::Real, Option::Echo::Real,
                                     &(parameters.*row.real)});
        } else {
            options.push_back(Option{row.keyword, row.name, Option::Type::Integer, row.echoAs,
                                     &(parameters.*row.integer), static_cast<double>(row.min),
                                     static_cast<double>(row.max)});
        }
    }
    return options;
}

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
