// The C library's variants of exp, log, pow, sin and cos. glibc binds each to a variant chosen
// by the processor's features; the variants that use FMA give a result one unit in the last
// place apart from the others for about one argument in a thousand, so a log written on a
// processor with FMA and AVX2 can differ from one written on a processor without. The README
// gives the setting that makes every x86-64 processor use the same variants:
// GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA,-FMA4. These tests check that with it every
// program writes the log, and aviary-eval prints the values, that the baseline variants give
// (AVX and AVX-512 switched off too, as on the oldest x86-64 processor).

#include <cstdlib>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support.hpp"

namespace aviary::test {
namespace {

constexpr const char* kPinned = "glibc.cpu.hwcaps=-AVX2,-FMA,-FMA4";
constexpr const char* kBaseline = "glibc.cpu.hwcaps=-AVX512F,-AVX2,-FMA,-FMA4,-AVX";
constexpr int kDimension = 10;

// Sets GLIBC_TUNABLES for the processes started while it lives; restores the previous value.
class Tunables {
  public:
    explicit Tunables(const char* value) {
        if (const char* previous = std::getenv("GLIBC_TUNABLES")) {
            previous_ = previous;
        }
        setenv("GLIBC_TUNABLES", value, 1);
    }
    ~Tunables() {
        if (previous_) {
            setenv("GLIBC_TUNABLES", previous_->c_str(), 1);
        } else {
            unsetenv("GLIBC_TUNABLES");
        }
    }
    Tunables(const Tunables&) = delete;
    Tunables& operator=(const Tunables&) = delete;

  private:
    std::optional<std::string> previous_;
};

std::string entries(const char* tunables) {
    Tunables set(tunables);
    const ProcessResult result = runProcess(AVIARY_LIBM_ENTRIES, {});
    EXPECT_EQ(result.status, 0);
    return result.out;
}

class MathVariants : public ::testing::Test {
  protected:
    void SetUp() override {
        if (entries(kPinned) == entries(kBaseline)) {
            GTEST_SKIP() << "glibc binds sin and cos to the same variants with and without AVX "
                            "here, so the two settings cannot be told apart";
        }
        ASSERT_EQ(
            runProcess(binPath("aviary-data"), {".", "--dims", std::to_string(kDimension)}).status,
            0);
    }

    ScratchDir dir_;
};

struct Program {
    const char* name;
    const char* log;
};

TEST_F(MathVariants, EveryProgramWritesTheBaselineLogWhenPinned) {
    const Program programs[] = {{"osprey", "output_ARPSO.txt"},
                                {"kestrel", "output_HPSO.txt"},
                                {"heron", "output_OLPSO.txt"}};
    for (const Program& program : programs) {
        for (int test = 1; test <= 15; ++test) {
            for (const char* seed : {"1", "2"}) {
                // Default log items: every position, velocity and fitness of every iteration.
                const std::vector<std::string> args = {std::to_string(test),
                                                       std::to_string(kDimension),
                                                       "10",
                                                       "30",
                                                       "2",
                                                       "seed",
                                                       seed};
                std::string logs[2];
                for (int pinned = 0; pinned < 2; ++pinned) {
                    Tunables set(pinned == 1 ? kPinned : kBaseline);
                    ASSERT_EQ(runProcess(binPath(program.name), args).status, 0);
                    logs[pinned] = readFile(program.log);
                }
                EXPECT_FALSE(logs[0].empty());
                EXPECT_TRUE(logs[0] == logs[1])
                    << program.name << " test " << test << " seed " << seed;
            }
        }
    }
}

TEST_F(MathVariants, EveryEvaluationIsTheBaselineValueWhenPinned) {
    std::mt19937_64 engine(7);
    std::uniform_real_distribution<double> coordinate(-100.0, 100.0);
    std::ostringstream points;
    points.precision(17);
    for (int point = 0; point < 2000; ++point) {
        for (int i = 0; i < kDimension; ++i) {
            points << coordinate(engine) << (i + 1 < kDimension ? " " : "\n");
        }
    }
    writeFile("points.txt", points.str());
    for (int test = 1; test <= 15; ++test) {
        const std::string command = "exec '" + binPath("aviary-eval") + "' " +
                                    std::to_string(test) + " " + std::to_string(kDimension) +
                                    " < points.txt";
        std::string values[2];
        for (int pinned = 0; pinned < 2; ++pinned) {
            Tunables set(pinned == 1 ? kPinned : kBaseline);
            const ProcessResult result = runProcess("/bin/sh", {"-c", command});
            ASSERT_EQ(result.status, 0) << result.out;
            values[pinned] = result.out;
        }
        EXPECT_TRUE(values[0] == values[1]) << "test " << test;
    }
}

} // namespace
} // namespace aviary::test
