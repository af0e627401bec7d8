#pragma once
// The machine-readable description a program prints on --describe: generated from the tables
// the program runs by (its ProgramTable, its options as bound, its log items with their
// shapes, its cost formulas, the suite's data files), so that a front end builds its own
// tables from the binary it is about to run instead of restating them.

#include <string>
#include <vector>

#include "harness/log.hpp"
#include "harness/options.hpp"

namespace aviary::harness {

struct ProgramTable;

// One JSON object with its final newline. The options' defaults are the values their
// parameters hold when it is called; items are every log item of the program.
std::string describeProgram(const ProgramTable& table, const std::vector<Option>& options,
                            const std::vector<LogItem>& items);

} // namespace aviary::harness
