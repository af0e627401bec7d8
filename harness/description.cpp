/*
 * Turns a program's tables into one JSON object. describeProgram walks them from top to bottom and
 * hands one JsonWriter to a helper for each option, log item and formula; these helpers append
 * exactly one value each, so they fit after a key or inside an array. Enumerators become words
 * through small switch functions. Cost formulas are written as terms, not as numbers, since their
 * names get values only when they are evaluated.
 */
#include "harness/description.hpp"

#include "benchmark/description.hpp"
#include "benchmark/problem.hpp"
#include "core/json.hpp"
#include "core/version.hpp"
#include "harness/format.hpp"
#include "harness/messages.hpp"
#include "harness/program.hpp"

namespace aviary::harness {

// Without a default label a compiler can warn of an enumerator that has no word here; the empty
// text is for values outside the enumeration.
const char* valuesName(LogItem::Shape::Values values) {
    using Values = LogItem::Shape::Values;
    switch (values) {
    case Values::Position: return "position";
    case Values::Velocity: return "velocity";
    case Values::Fitness: return "fitness";
    case Values::Real: return "real";
    case Values::Integer: return "integer";
    case Values::Name: return "name";
    case Values::Count: return "count";
    }
    return "";
}

namespace {

const char* typeName(Option::Type type) {
    switch (type) {
    case Option::Type::Real: return "real";
    case Option::Type::Integer: return "integer";
    case Option::Type::Seed: return "seed";
    case Option::Type::Budget: return "budget";
    }
    return "";
}

// The echo's format for the value as the option prints it.
const char* echoValue(const Option& option) {
    // Tested first: a budget prints as a count whatever echoAs holds.
    if (option.type == Option::Type::Budget) {
        return messages::kCountValue;
    }
    switch (option.echoAs) {
    case Option::Echo::Real: return messages::kRealValue;
    case Option::Echo::Integer: return messages::kIntegerValue;
    case Option::Echo::Unsigned: return messages::kUnsignedValue;
    }
    return "";
}

void writeOption(JsonWriter& out, const Option& option, const ProgramTable& table) {
    out.beginObject();
    out.key("keyword").value(option.keyword);
    out.key("name").value(option.name);
    out.key("type").value(typeName(option.type));
    out.key("default");
    // The type alone tells what target points to, so it must match the bound variable: double for
    // a real option, int for an integer one.
    switch (option.type) {
    case Option::Type::Real: out.value(*static_cast<const double*>(option.target)); break;
    case Option::Type::Integer: out.value(*static_cast<const int*>(option.target)); break;
    case Option::Type::Seed:                      // from the clock
    case Option::Type::Budget: out.null(); break; // no bound but ITERATIONS
    }
    // The accepted range of the value as read (a real number), truncated toward zero for all
    // but a real option; a budget's least is the initialisation's evaluations, and it stays
    // below 2^63.
    out.key("min");
    if (option.type == Option::Type::Budget) {
        writeFormula(out, table.costs.initialisation);
    } else if (option.type == Option::Type::Real) {
        out.null();
    } else {
        out.value(static_cast<long long>(option.min));
    }
    out.key("max");
    if (option.type == Option::Type::Budget) {
        // 2^63 − 1, the largest long long; a reader that keeps numbers as doubles gets 2^63
        // instead.
        out.value(static_cast<long long>(0x7fffffffffffffff));
    } else if (option.type == Option::Type::Real) {
        out.null();
    } else {
        out.value(static_cast<long long>(option.max));
    }
    // Only the name is filled in. The value's format is appended after that call, so its
    // conversion reaches the reader unexpanded.
    out.key("echo").value(format(messages::kParameterEcho, option.name) + echoValue(option));
    out.endObject();
}

void writeItem(JsonWriter& out, const LogItem& item) {
    out.beginObject();
    out.key("code").value(item.code);
    out.key("name").value(item.name);
    out.key("keyword").value(item.keyword);
    out.key("message").value(item.message);
    out.key("rows");
    // Null keeps missing rows apart from a formula: an empty array would read as a sum without
    // terms, which evaluate makes 0.
    if (item.shape.rows.empty()) {
        out.null();
    } else {
        writeFormula(out, item.shape.rows);
    }
    out.key("columns");
    writeFormula(out, item.shape.columns);
    out.key("values").value(valuesName(item.shape.values));
    // The memory check counts what such a writer keeps between records: the text of each row.
    out.key("keeps_row_texts").value(item.keptBytes != nullptr);
    out.endObject();
}

// The first item with the code wins; an unknown code gives nullptr, which the writer turns into
// null in default_items.
const char* nameOf(int code, const std::vector<LogItem>& items) {
    for (const LogItem& item : items) {
        if (item.code == code) {
            return item.name;
        }
    }
    return nullptr;
}

} // namespace

std::string describeProgram(const ProgramTable& table, const std::vector<Option>& options,
                            const std::vector<LogItem>& items) {
    JsonWriter out;
    // Leaves the outer object open for all the keys below.
    beginDescription(out, table.name, "swarm");
    out.key("log_file").value(table.logFileName);
    out.key("log_file_error").value(table.logFileError);
    out.key("tests").beginObject().key("min").value(1).key("max").value(suite::kTestCount);
    out.endObject();
    out.key("dimensions").beginArray();
    for (const int d : kProgramDimensions) {
        out.value(d);
    }
    out.endArray();
    out.key("positionals").beginArray();
    for (const messages::Positional& positional : messages::kPositionals) {
        out.beginObject().key("name").value(positional.name);
        out.key("meaning").value(positional.meaning).endObject();
    }
    out.endArray();
    out.key("options").beginArray();
    for (const Option& option : options) {
        writeOption(out, option, table);
    }
    out.endArray();
    out.key("log_items").beginArray();
    for (const LogItem& item : items) {
        writeItem(out, item);
    }
    out.endArray();
    out.key("default_items").beginArray();
    for (const int code : table.defaultItems) {
        out.value(nameOf(code, items));
    }
    out.endArray();
    out.key("registry_capacity").value(table.registryCapacity);
    out.key("derived").beginArray();
    for (const Derived& derived : table.derived) {
        // A reader computes such a quantity itself, by applying the named rule to the quantity in
        // "of"; formulas may use its name like any other.
        out.beginObject().key("name").value(derived.name);
        out.key("rule").value(ruleName(derived.rule)).key("of").value(derived.of).endObject();
    }
    out.endArray();
    out.key("evaluations").beginObject();
    out.key("initialisation");
    writeFormula(out, table.costs.initialisation);
    out.key("iteration");
    writeFormula(out, table.costs.iteration);
    out.key("rebuild");
    // As with an item's rows, null stands for no formula.
    if (table.costs.rebuild.empty()) {
        out.null();
    } else {
        writeFormula(out, table.costs.rebuild);
    }
    out.key("rebuild_name").value(table.costs.rebuildName);
    out.endObject();
    out.key("smallest_budget");
    // The same formula as initialisation above and as the min of a budget option.
    writeFormula(out, table.costs.initialisation);
    out.key("exit_status").beginObject();
    out.key("arguments").value(messages::kBadArguments);
    out.key("memory").value(messages::kNoMemory);
    out.key("log_file").value(messages::kLogFile);
    out.endObject();
    out.key("suite");
    // The key is still waiting, so describeSuite has to write exactly one value.
    suite::describeSuite(out);
    // Closes what beginDescription opened; text adds the final newline only once nothing is open.
    out.endObject();
    return out.text();
}

} // namespace aviary::harness
