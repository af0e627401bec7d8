/*
 * Turns the argument list into settings, parameter values and registered log items, stopping at
 * the first argument it cannot accept. Five positional integers are read and checked first,
 * because a budget's lower bound is computed from them when its option is taken. The remaining
 * tokens are then scanned left to right, matched against option keywords first and log keywords
 * second. Accepted values are written straight through the pointers the options hold, so those
 * targets must outlive the parse. A number read only in part is still used, with a hint, while one
 * outside its range ends the program.
 */
#include "harness/options.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <ostream>
#include <utility>

#include "benchmark/problem.hpp"
#include "core/fatal.hpp"
#include "harness/messages.hpp"

namespace aviary::harness {

Option seedOption(Settings& settings) {
    // The last two numbers bound the value after truncation: -0.5 becomes 0 and is accepted,
    // 4294967296 is refused. They keep the later cast to 32 bits defined.
    return Option{messages::kSeedKeyword,
                  messages::kSeedName,
                  Option::Type::Seed,
                  Option::Echo::Unsigned,
                  &settings.seed,
                  0.0,
                  4294967295.0};
}

Option budgetOption(Settings& settings, std::function<long long()> lowest) {
    Option option{messages::kBudgetKeyword, messages::kBudgetName, Option::Type::Budget,
                  Option::Echo::Integer, &settings.maxfevals};
    // Stored uncalled, since the positional settings are still unset when the option is built. min
    // and max keep their defaults, which a budget's check does not consult.
    option.lowest = std::move(lowest);
    return option;
}

namespace {

namespace hints = messages::hints;

[[noreturn]] void reject(const char* fmt, const std::string& token) {
    fail(format(fmt, token.c_str()), messages::kBadArguments);
}

// The text from end, where reading a number stopped, unless it is only white space.
std::string unread(const char* end) {
    const std::string rest(end);
    for (const char c : rest) {
        // isspace is undefined for negative values, which a plain char above 127 can have, hence
        // the cast.
        if (std::isspace(static_cast<unsigned char>(c)) == 0) {
            return rest;
        }
    }
    return {};
}

// Positional argument `index` (1..5) by strtol rules, saturated to the 32-bit range. A token
// read only in part, or beyond the range, is named on standard error with the value it gave.
int readInteger(const std::vector<std::string>& args, std::size_t index, Terminal& terminal) {
    const std::string& token = args[index];
    // args[0] is the program's name, so positional 1 is row 0 of the table.
    const char* name = messages::kPositionals[index - 1].name;
    char* end = nullptr;
    const long read = std::strtol(token.c_str(), &end, 10);
    // With a 64-bit long, 3000000000 becomes 2147483647 and the mismatch below triggers the hint.
    // A token too large even for long arrives already clamped by strtol and takes the same path.
    const int value = read > INT_MAX ? INT_MAX : read < INT_MIN ? INT_MIN : static_cast<int>(read);
    if (value != read) {
        terminal.hint(format(hints::kSaturated, terminal.program, name, token.c_str(), value));
    }
    const std::string rest = unread(end);
    // Tested before rest, so an empty token is reported too. The value is then 0, which the
    // caller's range check may still accept, as it does for the iterations.
    if (end == token.c_str()) {
        terminal.hint(format(hints::kNotANumber, terminal.program, name, token.c_str()));
    } else if (!rest.empty()) {
        terminal.hint(
            format(hints::kPartlyRead, terminal.program, name, token.c_str(), value, rest.c_str()));
    }
    return value;
}

// Reads, checks, stores and echoes the value token of an option.
void takeOption(const Option& option, const std::string& token, Terminal& terminal) {
    char* end = nullptr;
    const double value = std::strtod(token.c_str(), &end);
    // fail does not return, so nothing after a call to bad runs and the target keeps its earlier
    // value.
    const auto bad = [&] {
        fail(format(messages::kBadOption, option.name, token.c_str()), messages::kBadArguments);
    };
    if (std::isnan(value)) {
        bad();
    }
    std::string echo = format(messages::kParameterEcho, option.name);
    switch (option.type) {
    case Option::Type::Real: {
        auto& target = *static_cast<double*>(option.target);
        // No bounds apply to a real parameter: strtod's infinities are stored, and only NaN has
        // been refused above.
        target = value;
        echo += format(messages::kRealValue, target);
        break;
    }
    case Option::Type::Integer: {
        const double truncated = std::trunc(value);
        // The check comes before the cast because converting an out-of-range double to int is
        // undefined. It sees the truncated value, so with a max of 5, 5.9 is taken as 5.
        if (!(truncated >= option.min && truncated <= option.max)) {
            bad();
        }
        auto& target = *static_cast<int*>(option.target);
        target = static_cast<int>(truncated);
        echo += option.echoAs == Option::Echo::Real
                    ? format(messages::kRealValue, static_cast<double>(target))
                    : format(messages::kIntegerValue, target);
        break;
    }
    case Option::Type::Seed: {
        const double truncated = std::trunc(value);
        if (!(truncated >= option.min && truncated <= option.max)) {
            bad();
        }
        auto& target = *static_cast<std::uint32_t*>(option.target);
        target = static_cast<std::uint32_t>(truncated);
        echo += format(messages::kUnsignedValue, static_cast<unsigned>(target));
        break;
    }
    case Option::Type::Budget: {
        // 2^63 is the first value a long long cannot hold.
        const double truncated = std::trunc(value);
        // Calls back into the program's cost formula, which by now can use the population and
        // dimension just parsed.
        const long long lowest = option.lowest();
        // The upper comparison is strict because the largest long long rounds up to 2^63 as a
        // double; comparing with <= against that would let an overflowing value through.
        if (!(truncated >= static_cast<double>(lowest) && truncated < 0x1p63)) {
            fail(format(messages::kBadOption, option.name, token.c_str()), messages::kBadArguments,
                 format(hints::kBudgetRange, option.keyword, lowest));
        }
        auto& target = *static_cast<long long*>(option.target);
        target = static_cast<long long>(truncated);
        echo += format(messages::kCountValue, target);
        break;
    }
    }
    // Printed only once the value has been accepted, so a refused one leaves no echo.
    terminal.console << echo;
    const std::string rest = unread(end);
    if (end == token.c_str()) {
        terminal.hint(
            format(hints::kValueNotANumber, terminal.program, token.c_str(), option.keyword));
    } else if (!rest.empty()) {
        // to_chars gives the shortest text that reads back as the same double, at most 24
        // characters, and adds no terminator; one byte is held back for it.
        char number[32];
        *std::to_chars(number, number + sizeof number - 1, value).ptr = '\0';
        terminal.hint(format(hints::kValuePartlyRead, terminal.program, token.c_str(),
                             option.keyword, number, rest.c_str()));
    }
}

} // namespace

void parseCommandLine(const std::vector<std::string>& args, Settings& settings,
                      const std::vector<Option>& options, const std::vector<LogItem>& items,
                      LogRegistry& registry, Terminal& terminal) {
    const std::size_t argc = args.size();
    if (argc < 6) {
        fail(messages::kArgumentCount, messages::kBadArguments);
    }
    settings.selectedTest = readInteger(args, 1, terminal);
    if (settings.selectedTest < 1 || settings.selectedTest > suite::kTestCount) {
        reject(messages::kSelectedTest, args[1]);
    }
    settings.dimensionSize = readInteger(args, 2, terminal);
    if (std::find(std::begin(kProgramDimensions), std::end(kProgramDimensions),
                  settings.dimensionSize) == std::end(kProgramDimensions)) {
        reject(messages::kDimensionSize, args[2]);
    }
    settings.populationSize = readInteger(args, 3, terminal);
    if (settings.populationSize < 1) {
        reject(messages::kPopulationSize, args[3]);
    }
    settings.numberOfIterations = readInteger(args, 4, terminal);
    // Zero is allowed: such a run records its initialised swarm and ends.
    if (settings.numberOfIterations < 0) {
        reject(messages::kIterations, args[4]);
    }
    settings.numberOfRuns = readInteger(args, 5, terminal);
    if (settings.numberOfRuns < 1) {
        reject(messages::kRuns, args[5]);
    }

    const char* program = terminal.program;
    // Whether the next token is the value an option has just taken.
    bool isValue = false;
    for (std::size_t p = 6; p < argc; ++p) {
        const std::string& token = args[p];
        // Remembers whether this token was consumed as a value, before the flag is cleared for the
        // next one.
        const bool wasValue = isValue;
        isValue = false;
        const Option* option = nullptr;
        for (const Option& o : options) {
            if (token == o.keyword) {
                option = &o;
                break;
            }
        }
        if (option != nullptr) {
            // The value token is scanned next in its own right.
            if (p + 1 < argc) {
                // A repeated keyword simply overwrites the target, so the last value wins. The
                // index is not advanced: a value that is itself a keyword also acts as one.
                takeOption(*option, args[p + 1], terminal);
                if (option->type == Option::Type::Seed) {
                    // A separate flag is needed because 0 is a valid seed; without it the clock
                    // would replace the given one.
                    settings.seedGiven = true;
                }
                isValue = true;
            } else {
                terminal.hint(format(hints::kNoValue, program, token.c_str(), program));
            }
            continue;
        }
        const LogItem* item = nullptr;
        for (const LogItem& i : items) {
            // Items without a keyword cannot be chosen here, and the null test keeps them out of
            // the string comparison.
            if (i.keyword != nullptr && token == i.keyword) {
                item = &i;
                break;
            }
        }
        if (item != nullptr) {
            registry.addLogItem(item->code);
            terminal.console << item->message;
        } else if (!wasValue) {
            terminal.hint(format(hints::kIgnored, program, token.c_str(), program));
        }
    }
}

} // namespace aviary::harness
