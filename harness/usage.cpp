/*
 * Builds the usage texts from the program's tables, so a new option or log item shows up without
 * text written here for it. The short reminder and the full usage begin with the same synopsis;
 * the full one adds the positionals, the options, the log keywords and the default items. Nothing
 * is printed here: the texts are returned to the caller.
 */
#include "harness/usage.hpp"

#include <algorithm>

#include "core/version.hpp"
#include "harness/messages.hpp"
#include "harness/program.hpp"

namespace aviary::harness {

namespace {

namespace hints = messages::hints;

std::string synopsis(const char* program) {
    std::string text = std::string("usage: ") + program;
    for (const messages::Positional& positional : messages::kPositionals) {
        text += std::string(" ") + positional.name;
    }
    return text + hints::kSynopsis;
}

// Pads text with blanks to width, keeping at least one blank after it.
std::string column(std::string text, std::size_t width) {
    // Taking the larger of the two sizes means resize only ever pads: with width 12, a 4-letter
    // name grows to 12 characters and a 12-letter one to 13.
    text.resize(std::max(width, text.size() + 1), ' ');
    return text;
}

std::string integerRange(const Option& option) {
    // A bound equal to the limit of a 32-bit int counts as not set: 1 to 6 is shown as a range, 1
    // to 2147483647 as a lower bound alone.
    const bool low = option.min != -2147483648.0;
    const bool high = option.max != 2147483647.0;
    if (low && high) {
        return format(hints::kIntegerRange, option.min, option.max);
    }
    return low ? format(hints::kIntegerFrom, option.min) : hints::kInteger;
}

// What the option takes and what it holds before the command line changes it.
std::string describe(const Option& option) {
    // target carries no type, so each cast relies on option.type matching the parameter behind it;
    // for a seed or a budget target is not read.
    switch (option.type) {
    case Option::Type::Real:
        return format(hints::kReal, *static_cast<const double*>(option.target));
    case Option::Type::Integer:
        return integerRange(option) +
               format(hints::kIntegerDefault, *static_cast<const int*>(option.target));
    case Option::Type::Seed: return integerRange(option) + hints::kSeedDefault;
    case Option::Type::Budget: return hints::kBudget;
    }
    return {};
}

} // namespace

std::string usageLine(const char* program) {
    return synopsis(program) + format(hints::kSeeHelp, program);
}

std::string fullUsage(const ProgramTable& table, const std::vector<Option>& options,
                      const std::vector<LogItem>& items) {
    std::string text = synopsis(table.name) + "\n";
    for (const messages::Positional& positional : messages::kPositionals) {
        text += "  " + column(positional.name, 12) + positional.meaning + "\n";
    }
    text += hints::kOptionsHeading;
    for (const Option& option : options) {
        // The parameter's name where the keyword does not spell it.
        const std::string name = option.name == std::string(option.keyword)
                                     ? std::string()
                                     : std::string(option.name) + ": ";
        text += "  " + column(std::string(option.keyword) + " VALUE", 20) + name +
                describe(option) + "\n";
    }
    text += hints::kLogHeading;
    std::string keywords;
    for (const LogItem& item : items) {
        // An item without a keyword is left out here, though it can still be named among the
        // defaults below.
        if (item.keyword != nullptr) {
            keywords += (keywords.empty() ? "  " : " ") + std::string(item.keyword);
        }
    }
    text += keywords + "\n" + hints::kDefaultItems;
    // The outer loop runs over the default codes, so the names come in the program's order, not in
    // that of items.
    for (std::size_t i = 0; i < table.defaultItems.size(); ++i) {
        for (const LogItem& item : items) {
            if (item.code == table.defaultItems[i]) {
                text += std::string(i > 0 ? ", " : "") + item.name;
            }
        }
    }
    return text + "\n" + format(hints::kFiles, table.logFileName, table.name);
}

bool asksFor(const std::vector<std::string>& args, const char* word) {
    // The step past args[0] is taken only when there is one, since begin() + 1 on an empty vector
    // is undefined.
    return std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), word) != args.end();
}

std::string requestedTexts(const ProgramTable& table, const std::vector<std::string>& args,
                           const std::vector<Option>& options, const std::vector<LogItem>& items) {
    const auto asks = [&args](const char* word) { return asksFor(args, word); };
    bool help = false;
    for (const char* word : kHelpWords) {
        help = help || asks(word);
    }
    return (asks(kVersionWord) ? versionLine(table.name) : std::string()) +
           (help ? fullUsage(table, options, items) : std::string());
}

} // namespace aviary::harness
