/*
 * Decides which instruction set the process uses and keeps the choice in one atomic integer. The
 * first choice takes the widest supported set unless the environment names another supported one,
 * and an explicit selection can replace it at any time.
 */
#include "core/instruction_set.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace aviary {

namespace {

// Indexed by the enum's value, so the order must match it; the assertion below checks only the
// length.
constexpr const char* kNames[] = {"sse2", "avx2", "avx512"};
static_assert(std::size(kNames) == std::size(kInstructionSets));

int indexOf(InstructionSet set) { return static_cast<int>(set); }

InstructionSet widestOrWanted() {
    InstructionSet widest = InstructionSet::Sse2;
    // The last supported entry wins, so kInstructionSets has to run from narrowest to widest.
    for (const InstructionSet set : kInstructionSets) {
        if (instructionSetSupported(set)) {
            widest = set;
        }
    }
    if (const char* wanted = std::getenv(kInstructionSetVariable)) {
        for (const InstructionSet set : kInstructionSets) {
            // The match is exact and case-sensitive; an unknown or unsupported name falls through
            // to the widest set.
            if (std::strcmp(wanted, kNames[indexOf(set)]) == 0 && instructionSetSupported(set)) {
                return set;
            }
        }
    }
    return widest;
}

} // namespace

std::atomic<int> detail::gInstructionSet{detail::kUnchosen};

const char* instructionSetName(InstructionSet set) { return kNames[indexOf(set)]; }

bool instructionSetSupported(InstructionSet set) {
    __builtin_cpu_init(); // may run before the library's own initialiser did
    switch (set) {
    case InstructionSet::Sse2: return true; // part of every x86-64
    case InstructionSet::Avx2: return __builtin_cpu_supports("avx2");
    case InstructionSet::Avx512: return __builtin_cpu_supports("avx512f");
    }
    return false;
}

InstructionSet detail::chooseInstructionSet() {
    // Two first uses at once choose alike; a selection made meanwhile stands.
    int chosen = kUnchosen;
    const int made = indexOf(widestOrWanted());
    // The exchange stores made only while the value is still kUnchosen. Otherwise it writes the
    // value found into chosen, and that one is returned.
    return static_cast<InstructionSet>(
        gInstructionSet.compare_exchange_strong(chosen, made, std::memory_order_relaxed) ? made
                                                                                         : chosen);
}

bool selectInstructionSet(InstructionSet set) {
    if (!instructionSetSupported(set)) {
        return false;
    }
    detail::gInstructionSet.store(indexOf(set), std::memory_order_relaxed);
    return true;
}

} // namespace aviary
