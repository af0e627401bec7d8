// The random source: its draws are std::mt19937's words reduced to their top 15 bits, across
// many blocks and for seeds at the edges, and its reals are the draws' quotients.

#include <cstdint>
#include <random>

#include <gtest/gtest.h>

#include "core/instruction_set.hpp"
#include "harness/random.hpp"

namespace aviary::test {
namespace {

using harness::Random;

TEST(Random, DrawsAreTheTwistersTopFifteenBits) {
    for (const std::uint32_t seed : {0u, 1u, 5489u, 2026u, 0x7fffffffu, 0xffffffffu}) {
        Random random;
        random.seed(seed);
        std::mt19937 reference(seed);
        // Mixed calls, so every kind of draw meets a block's end.
        for (int i = 0; i < 5 * Random::kWords + 7; ++i) {
            const int r = static_cast<int>(reference() >> 17);
            switch (i % 3) {
            case 0: ASSERT_EQ(random.draw(), r) << "seed " << seed << ", draw " << i; break;
            case 1:
                ASSERT_EQ(random.randUnit(), r / 32767.0) << "seed " << seed << ", draw " << i;
                break;
            default:
                ASSERT_EQ(random.randPosition(), r / 163.835 - 100.0)
                    << "seed " << seed << ", draw " << i;
            }
        }
    }
}

// Every build of the block refill that the processor runs (the process's instruction set
// chooses it) gives the twister's sequence, its draws and their reals, across blocks.
TEST(Random, EveryRefillBuildIsTheTwister) {
    const InstructionSet chosen = instructionSet();
    for (const InstructionSet variant : kInstructionSets) {
        if (!selectInstructionSet(variant)) {
            continue;
        }
        for (const std::uint32_t seed : {0u, 2026u, 0xffffffffu}) {
            Random random;
            random.seed(seed);
            std::mt19937 reference(seed);
            for (int i = 0; i < 4 * Random::kWords; ++i) {
                const int r = static_cast<int>(reference() >> 17);
                ASSERT_EQ(random.randUnit(), r / 32767.0)
                    << instructionSetName(variant) << ", seed " << seed << ", draw " << i;
                ASSERT_EQ(random.draws[static_cast<std::size_t>(random.next - 1)], r);
            }
        }
    }
    selectInstructionSet(chosen);
}

TEST(Random, DefaultSeedIsTheTwisters) {
    Random random;
    std::mt19937 reference;
    for (int i = 0; i < 2 * Random::kWords; ++i) {
        ASSERT_EQ(random.draw(), static_cast<int>(reference() >> 17)) << "draw " << i;
    }
}

// A seed given part way through a block, at its last draw or just after a refill starts the
// new sequence from its first word, not from the rest of the old block.
TEST(Random, SeedingPartWayThroughABlockStartsAfresh) {
    for (const int used : {1, Random::kWords - 1, Random::kWords, Random::kWords + 1}) {
        Random random;
        random.seed(3);
        random.discard(static_cast<unsigned long long>(used));
        random.seed(7);
        std::mt19937 reference(7);
        for (int i = 0; i < Random::kWords + 2; ++i) {
            ASSERT_EQ(random.draw(), static_cast<int>(reference() >> 17))
                << "after " << used << " draws, draw " << i;
        }
    }
}

TEST(Random, EqualAtTheSamePositionOnly) {
    Random a;
    Random b;
    a.seed(9);
    b.seed(9);
    EXPECT_TRUE(a == b);
    a.discard(Random::kWords + 3);
    EXPECT_FALSE(a == b);
    for (int i = 0; i < Random::kWords + 3; ++i) {
        b.randUnit();
    }
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a.draw(), b.draw());
    Random other;
    other.seed(10);
    other.discard(Random::kWords + 4);
    EXPECT_FALSE(a == other);
}

} // namespace
} // namespace aviary::test
