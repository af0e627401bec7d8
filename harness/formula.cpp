/*
 * Evaluates cost formulas, sums of products of a factor and named quantities, and writes them as
 * JSON. A name is sought among the derived quantities first and then through the caller's lookup;
 * one that neither knows throws std::invalid_argument.
 */
#include "harness/formula.hpp"

#include <stdexcept>

#include "core/json.hpp"

namespace aviary::harness {

// Strictly above: 5 gives 8, but 8 gives 16, and 0 or less gives 1. n must be below 2^62 for the
// result to fit.
long long powerOfTwoAbove(long long n) {
    long long power = 1;
    while (power <= n) {
        power *= 2;
    }
    return power;
}

const char* ruleName(Derived::Rule rule) {
    switch (rule) {
    case Derived::Rule::PowerOfTwoAbove: return "power_of_two_above";
    }
    return "";
}

namespace {

double quantity(const std::string& name, const std::vector<Derived>& derived,
                const Lookup& lookup) {
    for (const Derived& d : derived) {
        if (name == d.name) {
            // A derived quantity may build on another, so they must not form a cycle.
            const double of = quantity(d.of, derived, lookup);
            switch (d.rule) {
            case Derived::Rule::PowerOfTwoAbove:
                return static_cast<double>(powerOfTwoAbove(static_cast<long long>(of)));
            }
        }
    }
    double value = 0.0;
    if (!lookup(name, value)) {
        throw std::invalid_argument("no quantity " + name);
    }
    return value;
}

} // namespace

double evaluate(const Formula& formula, const std::vector<Derived>& derived, const Lookup& lookup) {
    double sum = 0.0;
    for (const Term& term : formula.terms) {
        // A factor of 2 with quantities 10 and 30 adds 600; a term without names adds its factor.
        double product = static_cast<double>(term.factor);
        for (const char* name : term.of) {
            product *= quantity(name, derived, lookup);
        }
        sum += product;
    }
    return sum;
}

// One inner array per term, the factor first, as in [[2,"a","b"]].
void writeFormula(JsonWriter& out, const Formula& formula) {
    out.beginArray();
    for (const Term& term : formula.terms) {
        out.beginArray().value(term.factor);
        for (const char* name : term.of) {
            out.value(name);
        }
        out.endArray();
    }
    out.endArray();
}

} // namespace aviary::harness
