// The result log: record layout, item order, default set, and failures to write it.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "attrep/osprey.hpp"
#include "hetero/kestrel.hpp"
#include "log_tree.hpp"
#include "ortho/heron.hpp"
#include "program_support.hpp"
#include "support.hpp"
#include "written_log.hpp"

namespace aviary::test {
namespace {

// Every "%f" number (digits, a point, six digits, maybe a sign) becomes "N".
std::string numbersAsN(const std::string& text) {
    // Each pass either replaces one whole number or copies one character, and each branch moves i
    // on itself, which is why the loop header has no increment.
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        // The sign is skipped only on trial: i stays on it until the rest proves to be a number.
        // For "-5" there is no point after the digit, so '-' and '5' are copied one at a time.
        std::size_t j = i + (text[i] == '-' ? 1 : 0);
        const std::size_t digits = j;
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) {
            ++j;
        }
        // At least one digit must stand before the point, and the size test must come before
        // all_of so that the six characters exist. In "12.345678" j stops at 2 and j + 7 = 9 is
        // the length, so it becomes "N". An integer or "nan" stays as it is, and a seventh decimal
        // stays behind the "N", so a wrong format still fails the comparison.
        if (j > digits && j + 7 <= text.size() && text[j] == '.' &&
            std::all_of(text.begin() + static_cast<long>(j) + 1,
                        text.begin() + static_cast<long>(j) + 7,
                        [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
            out += 'N';
            i = j + 7;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// Records of a pop and a pBest item (3 × 2) written through row memos, pBest's rows also looked
// up in pop's, give the bytes of the plain writer: a row is reused only when its bits repeat.
TEST(RowTexts, RecordsThroughMemosAreThePlainWritersBytes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Record {
        std::vector<double> pop, pBest;
    };
    // The order matters: each record is compared with what the memos hold from the records before
    // it, so a row moved elsewhere would test another transition.
    const std::vector<Record> records{
        {{0.0, 0.0, 3, 4, 5, 6}, {0.0, 0.0, 3, 4, 5, 6}},  // zeros, as a fresh memo holds
        {{1.5, 2, 3, 4, 5, 6}, {1.5, 2, 3, 4, 5, 6}},      // pBest = pop
        {{7, 8, 3, 4, 9, 10}, {1.5, 2, 3, 4, 9, 10}},      // row 0 kept, row 2 the new position
        {{7, 8, -0.0, 4, 9, 10}, {1.5, 2, 0.0, 4, 9, 10}}, // -0.0 == 0.0, but prints "-0.000000"
        {{7, 8, 0.0, 4, 9, 10}, {1.5, 2, -0.0, 4, 9, 10}}, // and back
        {{nan, 8, -nan, 4, 1e300, 10}, {nan, 8, -nan, 4, 9, 10}},
        {{nan, 8, 2, 4, 1e300, 10}, {nan, 8, 3, 4, 1e300, 10}}, // a value held by neither memo
        {{1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}},
    };
    auto plain = [&](harness::LogStream& out) {
        for (const Record& r : records) {
            harness::writeMatrix(out, r.pop.data(), 3, 2);
            harness::writeMatrix(out, r.pBest.data(), 3, 2);
        }
        // the same values as 2 × 3 and 6 × 1: a memo of another shape is not used
        harness::writeMatrix(out, records[1].pop.data(), 2, 3);
        harness::writeMatrix(out, records[1].pop.data(), 6, 1);
    };
    // Both memos live through all records. Within a record pop is written first, so that popTexts
    // already holds this record's rows when pBest looks them up.
    auto memos = [&](harness::LogStream& out) {
        harness::RowTexts popTexts;
        harness::RowTexts pBestTexts;
        for (const Record& r : records) {
            harness::writeMatrix(out, r.pop.data(), 3, 2, popTexts);
            harness::writeMatrix(out, r.pBest.data(), 3, 2, pBestTexts, &popTexts);
        }
        harness::writeMatrix(out, records[1].pop.data(), 2, 3, pBestTexts, &popTexts);
        harness::writeMatrix(out, records[1].pop.data(), 6, 1, pBestTexts, &popTexts);
    };
    const std::string expected = written(plain);
    // Guards the test itself: the pBest of the fifth record must really print "-0.000000". Only
    // then can the byte comparison catch a memo that takes -0.0 and 0.0 for the same value.
    EXPECT_NE(expected.find("{1.500000,2.000000}\n,{-0.000000,4.000000}\n"), std::string::npos);
    EXPECT_EQ(written(memos), expected);
}

// Puts the program name before the arguments, as a command line has it. The run reads its data and
// leaves its log in the current directory, so a test makes its ScratchDir first.
RunResult osprey(const std::vector<std::string>& tail) {
    std::vector<std::string> args{"osprey"};
    args.insert(args.end(), tail.begin(), tail.end());
    return runInProcess(attrep::ospreyProgram(), args);
}

// One argument list and the log it must leave. The fourth argument is the iteration count: a run
// logs one record for the initial swarm and one per iteration, so 0 gives one record and 2 give
// three. The fifth is the number of runs, each with its own outer braces.
struct LayoutCase {
    const char* name;
    std::vector<std::string> args;
    // The expected text after numbersAsN, so it fixes braces, commas and line ends but no values.
    std::string log;
};

// clang-format off
const LayoutCase kLayouts[] = {
    {"NoIterations", {"4", "10", "3", "0", "2", "gbestcf"}, "{{{N}\n}\n}\n{{{N}\n}\n}\n"},
    {"OneIteration", {"4", "10", "3", "1", "1", "gbestcf"}, "{{{N}\n},\n{{N}\n}\n}\n"},
    {"TwoItemsTwoIterations",
     {"5", "10", "3", "2", "1", "gbestcf", "dir"},
     "{{{N}\n,{N}\n},\n{{N}\n,{N}\n},\n{{N}\n,{N}\n}\n}\n"},
    {"OrderOfFirstSelectionNotCode",
     {"4", "10", "2", "0", "1", "dir", "gbest", "dir", "popcf"},
     "{{{N}\n,{N,N,N,N,N,N,N,N,N,N}\n,{N,N}\n}\n}\n"},
    {"MatrixRowsOnTheirOwnLines", {"4", "10", "2", "0", "1", "pop"},
     "{{{{N,N,N,N,N,N,N,N,N,N}\n,{N,N,N,N,N,N,N,N,N,N}\n}\n}\n}\n"},
};
// clang-format on

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class RecordLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(RecordLayout, MatchesTheNotation) {
    ScratchDir dir;
    // The cases name test 4 or test 5 as their first argument, so data for both is laid out.
    writeSimpleData(4, 10);
    writeSimpleData(5, 10);
    ASSERT_EQ(osprey(GetParam().args).status, 0);
    EXPECT_EQ(numbersAsN(readFile("output_ARPSO.txt")), GetParam().log);
}

INSTANTIATE_TEST_SUITE_P(Osprey, RecordLayout, ::testing::ValuesIn(kLayouts),
                         [](const auto& tested) { return std::string(tested.param.name); });

// Three particles, no iterations, one run and no item named: the log then holds one record with
// the default items.
TEST(ResultLog, DefaultSetHoldsTheInitialSwarmInOrder) {
    ScratchDir dir;
    writeSimpleData(4, 10);
    ASSERT_EQ(osprey({"4", "10", "3", "0", "1", "seed", "11"}).status, 0);
    const std::vector<Node> runs = parseLog(readFile("output_ARPSO.txt"));
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_EQ(runs[0].items.size(), 1u);
    const Node& record = runs[0].items[0];
    // pop, velocity, pBest, gBest, popCF, pBestCF, gBestCF, diversity, dir
    ASSERT_EQ(record.items.size(), 9u);
    const Node& pop = record.items[0];
    ASSERT_EQ(pop.items.size(), 3u);
    for (const Node& row : record.items[1].items) {
        EXPECT_EQ(leaves(row), std::vector<std::string>(10, "0.000000"));
    }
    // Before any iteration a particle's best position is the one it started from, so the printed
    // rows must be equal text.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(leaves(record.items[2].items[i]), leaves(pop.items[i]));
    }
    const std::vector<std::string> popCF = leaves(record.items[4]);
    EXPECT_EQ(popCF, leaves(record.items[5]));
    std::size_t best = 0;
    // The strict comparison keeps the first of equal values as the best, so a tie goes to the
    // lowest index.
    for (std::size_t i = 1; i < popCF.size(); ++i) {
        if (std::stod(popCF[i]) < std::stod(popCF[best])) {
            best = i;
        }
    }
    EXPECT_EQ(leaves(record.items[3]), leaves(pop.items[best]));
    EXPECT_EQ(leaves(record.items[6]), std::vector<std::string>{popCF[best]});
    EXPECT_EQ(leaves(record.items[7]), std::vector<std::string>{"0.250000"});
    EXPECT_EQ(leaves(record.items[8]), std::vector<std::string>{"1.000000"});
}

TEST(ResultLog, LostWriteIsReportedNotSuccess) {
    ScratchDir dir;
    writeSimpleData(4, 10);
    // Opening /dev/full succeeds and writing to it fails with "no space left", so the loss shows
    // only when the log's bytes are written out, not when the file is opened.
    std::filesystem::create_symlink("/dev/full", "output_ARPSO.txt");
    const RunResult result = osprey({"4", "10", "2", "1", "3", "gbestcf"});
    EXPECT_EQ(result.out, "Optional log add 'gBestCF'\n\nError with log file output_ARPSO.txt\n");
    EXPECT_EQ(result.status, 29);
}

TEST(ResultLog, UncreatableLogWinsOverBadArguments) {
    ScratchDir dir;
    // A directory of that name cannot be opened for writing, whatever rights the user has. The
    // argument "0" is bad too, so the output shows which of the two errors is reported.
    std::filesystem::create_directory("output_ARPSO.txt");
    const RunResult result = osprey({"0"});
    EXPECT_EQ(result.out, "\nError with log file output_ARPSO.txt\n");
    EXPECT_EQ(result.status, 29);
}

TEST(ResultLog, RegistryKeepsFirstSelectionsUpToCapacity) {
    harness::LogRegistry registry;
    registry.capacity = 3;
    // 5 and 1 are kept, the second 5 is a duplicate and uses no capacity, 7 takes the third and
    // last place, 2 finds the registry full, and the last 1 is a duplicate again.
    for (int item : {5, 1, 5, 7, 2, 1}) {
        registry.addLogItem(item);
    }
    EXPECT_EQ(registry.logItems, (std::vector<int>{5, 1, 7}));
}

} // namespace
} // namespace aviary::test

namespace aviary::test {
namespace {

// fevals counts every evaluation of the run so far: N per iteration, plus M + 1 for every
// guidance-vector build in heron, which the stagnation counter shows.
TEST(Fevals, CountsEveryEvaluationOfTheRunInEveryProgram) {
    const harness::ProgramTable* programs[] = {&attrep::ospreyProgram(), &hetero::kestrelProgram(),
                                               &ortho::heronProgram()};
    const char* logs[] = {"output_ARPSO.txt", "output_HPSO.txt", "output_OLPSO.txt"};
    for (int p = 0; p < 3; ++p) {
        ScratchDir dir;
        writeSimpleData(4, 10);
        std::vector<std::string> args{"program", "4",    "10", "5",      "12",
                                      "2",       "seed", "3",  "fevals", "pbestcf"};
        // Items are logged in the order they are first selected, so stagnation becomes item 2 of
        // each heron record, behind fevals and pbestcf.
        if (p == 2) {
            args.insert(args.end(), {"stagnation", "g", "1"});
        }
        const RunResult result = runInProcess(*programs[p], args);
        ASSERT_EQ(result.status, 0) << logs[p];
        EXPECT_NE(result.out.find("Optional log add 'fevals'\n"), std::string::npos);
        const std::vector<Node> runs = parseLog(readFile(logs[p]));
        ASSERT_EQ(runs.size(), 2u);
        const long long build = 17; // M + 1 at D = 10
        int rebuilds = 0;
        for (const Node& run : runs) {
            ASSERT_EQ(run.items.size(), 13u);
            // The count restarts with each run. The first record has 5 evaluations of the initial
            // swarm; heron adds one build per particle, 5 + 5 · 17 = 90.
            long long expected = p == 2 ? 5 + 5 * build : 5;
            for (std::size_t r = 0; r < run.items.size(); ++r) {
                const Node& record = run.items[r];
                if (r > 0) {
                    expected += 5;
                    if (p == 2) {
                        const auto before = leaves(run.items[r - 1].items[1]);
                        const auto after = leaves(record.items[1]);
                        const auto stagnation = leaves(record.items[2]);
                        // A counter at 0 while the particle's best value has not changed is read
                        // as a rebuild, since an improvement would have changed the value. One
                        // such particle in the first iteration gives 90 + 5 + 17 = 112.
                        for (std::size_t k = 0; k < 5; ++k) {
                            if (after[k] == before[k] && stagnation[k] == "0") {
                                expected += build;
                                ++rebuilds;
                            }
                        }
                    }
                }
                EXPECT_EQ(record.items[0].items.at(0).text, std::to_string(expected))
                    << logs[p] << " run record " << r;
            }
        }
        // Without a single rebuild the loop above would have checked only the 5 evaluations per
        // iteration and never the cost of a later build.
        if (p == 2) {
            EXPECT_GT(rebuilds, 0);
        }
    }
}

} // namespace
} // namespace aviary::test
