#pragma once
// The random benchmark data set: rotation matrices, shift vectors, shuffle permutations and
// composition biases for tests 1..15, in the file names and formats the suite loader reads.
// aviary-data writes it, the tests and the benchmarks write the part they need.
//
// The same seed gives byte-identical files on every machine and compiler. Every random number
// comes from raw std::mt19937_64 output (the engine and std::seed_seq are fixed bit for bit by
// the standard, the distributions are not), every value written is computed with +, -, *, /
// and sqrt only (IEEE-exact, so no libm function feeds a file), and the numbers are printed by
// std::to_chars, which is exact. Each file has its own engine, seeded from (seed, kind, test, D),
// so choosing other dimensions or tests leaves the files of the rest unchanged.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace aviary::suite {

// The project's default instance.
inline constexpr std::uint64_t kDefaultDataSeed = 2026;
inline constexpr int kDataDimensions[] = {2, 10, 30, 50, 100};

// Receives each file of a data set: its name under input_data/, and its text.
using DataFileSink = std::function<void(const std::string& name, const std::string& text)>;

// Every file of the data set of seed for the given tests and dimensions, in the order of the
// tests: for each dimension its rotation matrices and, where the test has them, its shuffle
// permutations; then the test's shift vectors and, for a composition, its biases. D = 2 is left
// out for the tests that are not defined there (6, 7, 8, 10 and 13); a test with no dimension
// left has no files.
void generateDataSet(std::uint64_t seed, const std::vector<int>& tests,
                     const std::vector<int>& dimensions, const DataFileSink& write);

// The data set of seed for the given tests and dimensions, written into directory/input_data/
// (created where missing); throws std::runtime_error naming a file that cannot be written.
void writeDataSet(const std::string& directory, std::uint64_t seed, const std::vector<int>& tests,
                  const std::vector<int>& dimensions);

} // namespace aviary::suite
