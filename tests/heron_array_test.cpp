// The two-level orthogonal array of heron: the published D = 10 and D = 3 tables, and the
// balance and pairwise orthogonality of every size it is built in.

#include <gtest/gtest.h>

#include "ortho/heron.hpp"

namespace aviary::test {
namespace {

using ortho::Heron;

// Builds the array for a given number of columns and checks it in two ways. arrayFor runs only the
// array construction of a fresh Heron and cuts its flat storage into rows. Small sizes are then
// compared with tables written out in full, larger ones by counting levels in each column and
// level pairs in each pair of columns.
std::vector<std::vector<int>> arrayFor(int D) {
    harness::Context context;
    context.settings.dimensionSize = D;
    Heron heron(context);
    heron.buildOrthogonalArray();
    // A non-fatal check, since GoogleTest's ASSERT macros cannot be used in a function that
    // returns a value. For D = 10 it expects 16 × 10 = 160 cells.
    EXPECT_EQ(heron.matrixL.size(),
              static_cast<std::size_t>(heron.matrixRows) * static_cast<std::size_t>(D));
    std::vector<std::vector<int>> rows;
    for (int r = 0; r < heron.matrixRows; ++r) {
        // Storage is row by row: with D = 10, row 3 takes cells 30 to 39.
        const auto first = heron.matrixL.begin() + static_cast<std::ptrdiff_t>(r * D);
        rows.emplace_back(first, first + D);
    }
    return rows;
}

// Counting from 1, columns 1, 2, 4 and 8 switch level every 8, 4, 2 and 1 rows. Each other column
// is 2 where an odd number of its base columns are 2: column 3 combines columns 1 and 2, so row 5
// with levels 1 and 2 gets 2.
TEST(OrthogonalArray, TenColumnsMatchTheTable) {
    const std::vector<std::vector<int>> expected = {
        {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 2, 2, 2},
        {1, 1, 1, 2, 2, 2, 2, 1, 1, 1}, {1, 1, 1, 2, 2, 2, 2, 2, 2, 2},
        {1, 2, 2, 1, 1, 2, 2, 1, 1, 2}, {1, 2, 2, 1, 1, 2, 2, 2, 2, 1},
        {1, 2, 2, 2, 2, 1, 1, 1, 1, 2}, {1, 2, 2, 2, 2, 1, 1, 2, 2, 1},
        {2, 1, 2, 1, 2, 1, 2, 1, 2, 1}, {2, 1, 2, 1, 2, 1, 2, 2, 1, 2},
        {2, 1, 2, 2, 1, 2, 1, 1, 2, 1}, {2, 1, 2, 2, 1, 2, 1, 2, 1, 2},
        {2, 2, 1, 1, 2, 2, 1, 1, 2, 2}, {2, 2, 1, 1, 2, 2, 1, 2, 1, 1},
        {2, 2, 1, 2, 1, 1, 2, 1, 2, 2}, {2, 2, 1, 2, 1, 1, 2, 2, 1, 1},
    };
    EXPECT_EQ(arrayFor(10), expected);
}

TEST(OrthogonalArray, ThreeColumnsKeepEveryColumnBuilt) {
    const std::vector<std::vector<int>> expected = {{1, 1, 1}, {1, 2, 2}, {2, 1, 2}, {2, 2, 1}};
    EXPECT_EQ(arrayFor(3), expected);
}

struct SizeCase {
    const char* name;
    int D;
    // Expected row count, the smallest power of two greater than D: 15 columns fit in 16 rows, 16
    // columns need 32.
    int M;
};

class OrthogonalArraySize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(OrthogonalArraySize, IsBalancedAndPairwiseOrthogonal) {
    const auto [name, D, M] = GetParam();
    const std::vector<std::vector<int>> rows = arrayFor(D);
    ASSERT_EQ(static_cast<int>(rows.size()), M);
    const auto columns = static_cast<std::size_t>(D);
    // An all-ones first row is what makes trial 0 of the guidance vector the personal best itself.
    EXPECT_EQ(rows[0], std::vector<int>(columns, 1));
    for (std::size_t a = 0; a < columns; ++a) {
        int ones = 0;
        for (const auto& row : rows) {
            ASSERT_TRUE(row[a] == 1 || row[a] == 2) << "column " << a;
            ones += row[a] == 1;
        }
        EXPECT_EQ(ones, M / 2) << "column " << a;
        // Starting at a + 1 visits each unordered pair once, 4950 pairs for D = 100.
        for (std::size_t b = a + 1; b < columns; ++b) {
            int pairs[2][2] = {};
            for (const auto& row : rows) {
                ++pairs[row[a] - 1][row[b] - 1];
            }
            for (const auto& pair : pairs) {
                for (int count : pair) {
                    // Equal counts, 4 of 16 rows for D = 10, mean that averaging over one column's
                    // level weighs both levels of any other column alike.
                    ASSERT_EQ(count, M / 4) << "columns " << a << " and " << b;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Heron, OrthogonalArraySize,
                         ::testing::Values(SizeCase{"D2", 2, 4}, SizeCase{"D7", 7, 8},
                                           SizeCase{"D10", 10, 16}, SizeCase{"D15", 15, 16},
                                           SizeCase{"D16", 16, 32}, SizeCase{"D30", 30, 32},
                                           SizeCase{"D50", 50, 64}, SizeCase{"D100", 100, 128}),
                         [](const auto& tested) { return std::string(tested.param.name); });

// With a single column there are no pairs to count, so this size is compared with its table
// instead.
TEST(OrthogonalArray, OneColumnHasTwoRows) {
    const std::vector<std::vector<int>> expected = {{1}, {2}};
    EXPECT_EQ(arrayFor(1), expected);
}

} // namespace
} // namespace aviary::test
