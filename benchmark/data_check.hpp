#pragma once
// The check of a data set: every data file that the given tests read at the given dimensions,
// read by the programs' own reader in the programs' order, so that a data set passes exactly
// when every program would load it. The first refused file ends the check.

#include <optional>
#include <string>
#include <vector>

#include "core/fatal.hpp"

namespace aviary::suite {

struct DataFinding {
    FatalKind kind = FatalKind::Other;
    int test = 0;
    int dimension = 0;
    std::string path;    // the file as opened; empty when no file is at fault
    long long line = 0;  // where reading stopped; 0 when the file could not be opened
    std::string reason;  // what is wrong with the file, as the programs' hint says it
    std::string message; // the programs' message, exactly as they print it
    std::string hint;    // the programs' line on standard error; empty when they print none
};

// Checks test T at D for every T of tests and D of dimensions, test after test, from directory
// (empty means input_data/ of the working directory). A pair the suite does not define (the
// hybrids at D = 2) has no data and is passed over; a test outside 1..15 or another dimension
// is found with the suite's message (kind Other for the test number). The first finding, or nothing
// when every file is valid.
std::optional<DataFinding> checkDataSet(const std::string& directory, const std::vector<int>& tests,
                                        const std::vector<int>& dimensions);

} // namespace aviary::suite
