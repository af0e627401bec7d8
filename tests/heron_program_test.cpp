// heron as a program: its options and log keywords on the command line, the items of its log,
// and the stagnation counter as the log shows it.

#include <gtest/gtest.h>

#include "log_tree.hpp"
#include "ortho/heron.hpp"
#include "program_support.hpp"
#include "support.hpp"

namespace aviary::test {
namespace {

// Runs the heron program in process and judges it only by what a user would see: console text,
// exit status and the log in output_OLPSO.txt. A table of command lines is compared with exact
// console output. The log tests go through runLog, which runs the program in a scratch directory
// and parses the log into nested nodes, addressed as run, record, item, then row or cell. Values
// stay text where they are compared, so the printed form is checked too. The constant below is the
// ending of a completed single run, with the elapsed seconds already replaced.
const std::string kDone = ">\ntime spend: \nSs\n\n";

// Options are echoed in command-line order, so a row's expected text is its echoes followed by
// kDone, or by the refusal with kDone left out. The G rows show truncation before the range check:
// 2147483647.9 is accepted as 2147483647, while -2147483649 is refused.
struct Case {
    const char* name;
    std::vector<std::string> args; // after the five positional arguments
    std::string out;               // console text, elapsed seconds as "S"
    // Refused values exit with 160 and the other rows with 0; a nonzero value here also makes the
    // test demand an empty log file.
    int status;
};

// clang-format off
const Case kCases[] = {
    {"DefaultsNeedNoOption", {}, kDone, 0},
    {"GTruncatesTowardZero", {"g", "7.5"}, "Optional parameter G: 7\n" + kDone, 0},
    {"GNegativeTruncatesTowardZero", {"g", "-7.9"}, "Optional parameter G: -7\n" + kDone, 0},
    {"GWithoutDigitsIsZero", {"g", "x"}, "Optional parameter G: 0\n" + kDone, 0},
    {"GLargestInteger", {"g", "2147483647.9"}, "Optional parameter G: 2147483647\n" + kDone, 0},
    {"GSmallestInteger", {"g", "-2147483648.9"}, "Optional parameter G: -2147483648\n" + kDone,
     0},
    {"GNanRefused", {"g", "nan"}, "BAD ARGUMENTS (G = nan)", 160},
    {"GAboveRangeRefused", {"g", "3e9"}, "BAD ARGUMENTS (G = 3e9)", 160},
    {"GBelowRangeRefused", {"g", "-2147483649"}, "BAD ARGUMENTS (G = -2147483649)", 160},
    {"GInfinityRefused", {"g", "-inf"}, "BAD ARGUMENTS (G = -inf)", 160},
    {"GRefusedBeforeLaterTokens", {"c1", "1", "g", "NaN", "ws", "2"},
     "Optional parameter c1: 1.000000\nBAD ARGUMENTS (G = NaN)", 160},
    {"RealNanNamedAsEchoSpellsIt", {"vm", "nan"}, "BAD ARGUMENTS (vMax = nan)", 160},
    {"GLastHasNoValue", {"g"}, kDone, 0},
    {"EveryOption", {"c1", "1.5", "ws", "1", "we", "0", "vm", "1e400", "g", "3", "g", "4"},
     "Optional parameter c1: 1.500000\nOptional parameter ws: 1.000000\n"
     "Optional parameter we: 0.000000\nOptional parameter vMax: inf\n"
     "Optional parameter G: 3\nOptional parameter G: 4\n" +
         kDone,
     0},
    {"C1FollowedByPop", {"c1", "pop"},
     "Optional parameter c1: 0.000000\nOptional log add 'pop'\n" + kDone, 0},
    {"GFollowedByStagnation", {"g", "stagnation"},
     "Optional parameter G: 0\nOptional log add 'stagnation'\n" + kDone, 0},
    {"EveryLogKeyword",
     {"pop", "popcf", "pbest", "pbestcf", "gbest", "gbestcf", "matrixl", "gvector", "stagnation",
      "gvector"},
     "Optional log add 'pop'\nOptional log add 'popCF'\nOptional log add 'pBest'\n"
     "Optional log add 'pBestCF'\nOptional log add 'gBest'\nOptional log add 'gBestCF'\n"
     "Optional log add 'matrixL'\nOptional log add 'gVector'\nOptional log add 'stagnation'\n"
     "Optional log add 'gVector'\n" +
         kDone,
     0},
    {"OtherProgramsKeywordsIgnored",
     {"c2", "3", "dl", "1", "k", "3", "dir", "diversity", "poptresholds", "matrixL", "G", "2",
      "velocity"},
     kDone, 0},
    {"SeedEchoed", {"seed", "12"}, "Optional parameter seed: 12\n" + kDone, 0},
};
// clang-format on

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class HeronCommandLine : public ::testing::TestWithParam<Case> {};

TEST_P(HeronCommandLine, PrintsAndExits) {
    const Case& c = GetParam();
    // The scratch directory has to exist before the data is written and the program runs, because
    // both use plain file names.
    ScratchDir dir;
    writeSimpleData(4, 10);
    // After the program name come test, dimension, population, iterations and runs. A single run
    // is why kDone starts with one '>'.
    std::vector<std::string> args{"heron", "4", "10", "2", "1", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult result = runInProcess(ortho::heronProgram(), args);
    EXPECT_EQ(withoutSeconds(result.out), c.out);
    EXPECT_EQ(result.status, c.status);
    // Expected even for refused options: the directory started fresh, so the program must have
    // created its log before it gave up.
    EXPECT_TRUE(fileExists("output_OLPSO.txt"));
    if (c.status != 0) {
        EXPECT_EQ(readFile("output_OLPSO.txt"), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Heron, HeronCommandLine, ::testing::ValuesIn(kCases),
                         [](const auto& tested) { return std::string(tested.param.name); });

// The log of one in-process run in a fresh directory over identity data for test 4.
std::vector<Node> runLog(int D, const std::vector<std::string>& rest) {
    ScratchDir dir;
    writeSimpleData(4, D);
    std::vector<std::string> args{"heron", "4", std::to_string(D)};
    args.insert(args.end(), rest.begin(), rest.end());
    const RunResult result = runInProcess(ortho::heronProgram(), args);
    // A fatal assertion is not possible in a function that returns a value, so a failed run is
    // reported with its console text and parsing still goes on.
    EXPECT_EQ(result.status, 0) << result.out;
    return parseLog(readFile("output_OLPSO.txt"));
}

// matrixL as the log writes it.
std::vector<std::vector<std::string>> arrayText(int D) {
    // Only the dimension is set, which is enough here to build the array apart from any run and
    // compare it with the logged one.
    harness::Context context;
    context.settings.dimensionSize = D;
    ortho::Heron heron(context);
    heron.buildOrthogonalArray();
    // The row count is read after buildOrthogonalArray, since the array's shape is not known to
    // the test before that.
    std::vector<std::vector<std::string>> rows(static_cast<std::size_t>(heron.matrixRows));
    for (std::size_t i = 0; i < heron.matrixL.size(); ++i) {
        // The array is flat with D entries to a row, so at D = 10 entry 23 lands in row 2. The
        // outer vector must already have matrixRows rows.
        rows[i / static_cast<std::size_t>(D)].push_back(std::to_string(heron.matrixL[i]));
    }
    return rows;
}

std::vector<std::vector<std::string>> rowsOf(const Node& table) {
    std::vector<std::vector<std::string>> rows;
    for (const Node& row : table.items) {
        rows.push_back(leaves(row));
    }
    return rows;
}

// A failed ASSERT leaves only this helper, not the calling test, so callers carry on with their
// next check.
void expectMatrix(const Node& item, std::size_t rows, std::size_t columns) {
    ASSERT_EQ(item.items.size(), rows);
    for (const Node& row : item.items) {
        ASSERT_EQ(row.items.size(), columns);
        for (const Node& cell : row.items) {
            ASSERT_TRUE(cell.leaf());
        }
    }
}

TEST(HeronLog, DefaultRecordHoldsTenItems) {
    // Three particles, one iteration and two runs: the log must hold two runs with two records
    // each, the initial state and the state after the iteration.
    const std::vector<Node> runs = runLog(10, {"3", "1", "2", "seed", "4"});
    ASSERT_EQ(runs.size(), 2u);
    const auto matrixL = arrayText(10);
    for (const Node& run : runs) {
        ASSERT_EQ(run.items.size(), 2u);
        for (const Node& record : run.items) {
            const std::vector<Node>& items = record.items;
            // Checked fatally because the lines below index items by position; the order of the
            // default items is part of what is tested.
            ASSERT_EQ(items.size(), 10u);
            expectMatrix(items[0], 3, 10);         // pop
            expectMatrix(items[1], 3, 10);         // velocity
            expectMatrix(items[2], 3, 10);         // pBest
            EXPECT_EQ(items[3].items.size(), 10u); // gBest
            EXPECT_EQ(items[4].items.size(), 3u);  // popCF
            EXPECT_EQ(items[5].items.size(), 3u);  // pBestCF
            EXPECT_EQ(items[6].items.size(), 1u);  // gBestCF
            EXPECT_EQ(rowsOf(items[7]), matrixL);
            expectMatrix(items[8], 3, 10); // gVector
            EXPECT_EQ(items[9].items.size(), 3u);
            for (const Node& count : items[9].items) {
                EXPECT_EQ(count.text.find('.'), std::string::npos); // written as integers
            }
        }
        // The initial record: velocities 0, positions are the personal bests.
        const Node& initial = run.items[0];
        for (const Node& row : initial.items[1].items) {
            EXPECT_EQ(leaves(row), std::vector<std::string>(10, "0.000000"));
        }
        EXPECT_EQ(rowsOf(initial.items[0]), rowsOf(initial.items[2]));
        EXPECT_EQ(leaves(initial.items[9]), std::vector<std::string>(3, "0"));
    }
}

TEST(HeronLog, ChosenItemsInOrderOfFirstSelection) {
    const std::vector<Node> runs =
        runLog(30, {"2", "1", "1", "stagnation", "gbestcf", "matrixl", "stagnation"});
    ASSERT_EQ(runs.size(), 1u);
    for (const Node& record : runs[0].items) {
        ASSERT_EQ(record.items.size(), 3u);
        EXPECT_EQ(record.items[0].items.size(), 2u);
        EXPECT_EQ(record.items[1].items.size(), 1u);
        EXPECT_EQ(rowsOf(record.items[2]), arrayText(30));
    }
}

struct LoggedStagnationCase {
    const char* name;
    // Kept as text because it goes onto the command line unchanged; the test converts it to a
    // number for its own prediction.
    const char* G;
};

class LoggedStagnation : public ::testing::TestWithParam<LoggedStagnationCase> {};

TEST_P(LoggedStagnation, FollowsImprovementsAndRebuilds) {
    const int G = std::stoi(GetParam().G);
    // The keyword order fixes the item positions used below: 0 is pBestCF, 1 pBest, 2 stagnation
    // and 3 gVector. Eighty iterations plus the initial record give 81.
    const std::vector<Node> runs = runLog(10, {"5", "80", "1", "seed", "11", "g", GetParam().G,
                                               "pbestcf", "pbest", "stagnation", "gvector"});
    ASSERT_EQ(runs.size(), 1u);
    const std::vector<Node>& records = runs[0].items;
    ASSERT_EQ(records.size(), 81u);
    bool sawFullStreak = false;
    bool sawChangedRebuild = false;
    for (std::size_t k = 0; k < 5; ++k) {
        std::string streak;
        for (std::size_t t = 1; t < records.size(); ++t) {
            const std::vector<Node>& before = records[t - 1].items;
            const std::vector<Node>& now = records[t].items;
            // Either item may reveal an improvement: a gain too small to alter the printed fitness
            // can still alter the printed position.
            const bool improved = now[0].items[k].text != before[0].items[k].text ||
                                  leaves(now[1].items[k]) != leaves(before[1].items[k]);
            const int previous = std::stoi(before[2].items[k].text);
            const int counted = improved ? 0 : previous + 1;
            // With G = 5 and a logged count of 5, another miss gives 6, which exceeds G, so the
            // vector is rebuilt and 0 is expected. With G = 0 or -2 the first miss already exceeds
            // it.
            const bool rebuilt = !improved && counted > G;
            const int expected = rebuilt ? 0 : counted;
            ASSERT_EQ(std::stoi(now[2].items[k].text), expected)
                << "particle " << k << ", record " << t;
            const bool guideChanged = leaves(now[3].items[k]) != leaves(before[3].items[k]);
            // Checked in one direction only, because a rebuild may produce the same vector again.
            // That rebuilds do change something is asserted once, after the loops.
            if (!rebuilt) {
                EXPECT_FALSE(guideChanged) << "particle " << k << ", record " << t;
            }
            sawChangedRebuild = sawChangedRebuild || (rebuilt && guideChanged);
            // Digits can be joined without separators because the counter never passes 5 for the
            // values of G used here.
            streak += now[2].items[k].text;
        }
        sawFullStreak = sawFullStreak || streak.find("123450") != std::string::npos;
    }
    EXPECT_TRUE(sawChangedRebuild);
    // Five misses in a row followed by a return to 0 must occur for G = 5, and cannot occur for 0
    // or -2, where the counter stays at 0.
    EXPECT_EQ(sawFullStreak, G == 5);
}

INSTANTIATE_TEST_SUITE_P(Heron, LoggedStagnation,
                         ::testing::Values(LoggedStagnationCase{"Five", "5"},
                                           LoggedStagnationCase{"Zero", "0"},
                                           LoggedStagnationCase{"Negative", "-2"}),
                         [](const auto& tested) { return std::string(tested.param.name); });

} // namespace
} // namespace aviary::test
