#pragma once
// A swarm's arrays, declared once: one row per array (its name, the vector member it lives in,
// its rows and columns as the command line makes them), from which the arrays are allocated,
// counted for the memory check and released. Adding an array is adding its row.

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <variant>
#include <vector>

#include "harness/options.hpp"

namespace aviary::harness {

// rows·columns elements, or std::bad_alloc when that cannot be represented.
std::size_t arraySize(long rows, long columns);

template <class Owner> struct StateArray {
    // An extent from the settings and the owner's parameters, known before allocation.
    using Extent = long (*)(const Owner&, const Settings&);

    const char* name; // as the log names it
    std::variant<std::vector<double> Owner::*, std::vector<int> Owner::*,
                 std::vector<std::uint64_t> Owner::*>
        member;
    Extent rows;
    Extent columns;
};

// The extents every swarm has: N particles, D coordinates, and one for a vector.
template <class Owner> long particles(const Owner& /*owner*/, const Settings& settings) {
    return settings.populationSize;
}
template <class Owner> long dimensions(const Owner& /*owner*/, const Settings& settings) {
    return settings.dimensionSize;
}
template <class Owner> long one(const Owner& /*owner*/, const Settings& /*settings*/) { return 1; }

// Every array of the table sized and zeroed, in table order; throws std::bad_alloc when one
// cannot be.
template <class Owner, std::size_t n>
void allocateArrays(Owner& owner, const Settings& settings, const StateArray<Owner> (&table)[n]) {
    for (const StateArray<Owner>& array : table) {
        const std::size_t size =
            arraySize(array.rows(owner, settings), array.columns(owner, settings));
        std::visit(
            [&](auto member) {
                using Element =
                    typename std::remove_reference_t<decltype(owner.*member)>::value_type;
                (owner.*member).assign(size, Element{});
            },
            array.member);
    }
}

// What allocateArrays takes, in bytes; in double, so that no size overflows.
template <class Owner, std::size_t n>
double arrayBytes(const Owner& owner, const Settings& settings,
                  const StateArray<Owner> (&table)[n]) {
    double bytes = 0.0;
    for (const StateArray<Owner>& array : table) {
        const double element = std::visit(
            [&](auto member) {
                using Element =
                    typename std::remove_reference_t<decltype(owner.*member)>::value_type;
                return static_cast<double>(sizeof(Element));
            },
            array.member);
        bytes += element * static_cast<double>(array.rows(owner, settings)) *
                 static_cast<double>(array.columns(owner, settings));
    }
    return bytes;
}

// Every array of the table emptied and its memory returned.
template <class Owner, std::size_t n>
void releaseArrays(Owner& owner, const StateArray<Owner> (&table)[n]) {
    for (const StateArray<Owner>& array : table) {
        std::visit(
            [&](auto member) {
                std::remove_reference_t<decltype(owner.*member)>().swap(owner.*member);
            },
            array.member);
    }
}

} // namespace aviary::harness
