#pragma once
// Counts that follow from the command line, written as data: a sum of terms, each a whole
// factor times a product of named quantities. The quantities are N and D, those a program
// derives from them by a rule (heron's M), and the value of an integer option by its keyword
// (kestrel's k). The programs compute their counts from these tables, and print them in their
// description, so that the front end evaluates the same formulas without knowing the program.

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace aviary {
class JsonWriter;
}

namespace aviary::harness {

struct Term {
    long long factor;
    std::vector<const char*> of; // the quantities multiplied; none for a constant
};

struct Formula {
    std::vector<Term> terms;

    Formula() = default;
    Formula(std::initializer_list<Term> list) : terms(list) {}
    bool empty() const { return terms.empty(); }
};

// A quantity derived from another by a rule.
struct Derived {
    enum class Rule {
        PowerOfTwoAbove, // the least power of two above the quantity (at least 1)
    };
    const char* name;
    Rule rule;
    const char* of;
};

// The least power of two above n: 2 for 1, 16 for 10, 128 for 100.
long long powerOfTwoAbove(long long n);
// The rule's name in a description.
const char* ruleName(Derived::Rule rule);

// The value of a named quantity that is no derived one (N, D, an option), or false when there
// is no such quantity.
using Lookup = std::function<bool(const std::string& name, double& value)>;

// The formula's value; derived quantities follow from their rule over lookup. An unknown
// quantity throws std::invalid_argument.
double evaluate(const Formula& formula, const std::vector<Derived>& derived, const Lookup& lookup);

// [[factor, name, ...], ...]
void writeFormula(JsonWriter& out, const Formula& formula);

} // namespace aviary::harness
