#pragma once
// The instruction set that aviary's vector builds run. The column product
// (benchmark/product.cpp) and the random source's block refill (harness/random.cpp) are each
// built for SSE2, AVX2 and AVX-512, and every build gives the same bits; they differ in vector
// width only. One choice serves both, once per process, made at the first use of either: the
// widest set the processor runs, unless the environment variable AVIARY_PRODUCT names another
// ("sse2", "avx2" or "avx512"), to measure what other processors get; a name the processor
// cannot run, or an unknown one, is ignored.

#include <atomic>

namespace aviary {

enum class InstructionSet { Sse2, Avx2, Avx512 };
// Narrowest first; a set's index here is its value.
inline constexpr InstructionSet kInstructionSets[] = {InstructionSet::Sse2, InstructionSet::Avx2,
                                                      InstructionSet::Avx512};
// The environment variable that asks for a set by name.
inline constexpr const char* kInstructionSetVariable = "AVIARY_PRODUCT";

// "sse2", "avx2", "avx512".
const char* instructionSetName(InstructionSet set);
bool instructionSetSupported(InstructionSet set);
// Makes the vector builds run this set; false, and nothing changes, when the processor lacks it.
bool selectInstructionSet(InstructionSet set);

namespace detail {
// The set in use, as its index; kUnchosen until the first use. Read inline, since every
// product reads it; written only by instruction_set.cpp.
inline constexpr int kUnchosen = -1;
extern std::atomic<int> gInstructionSet;
// Makes the choice of the first use and returns the set in use.
InstructionSet chooseInstructionSet();
} // namespace detail

// The set the vector builds run now; the first call makes the choice.
inline InstructionSet instructionSet() {
    const int chosen = detail::gInstructionSet.load(std::memory_order_relaxed);
    return chosen != detail::kUnchosen ? static_cast<InstructionSet>(chosen)
                                       : detail::chooseInstructionSet();
}

} // namespace aviary
