#pragma once
// Running a program in process: its console text and exit status.

#include <sstream>
#include <string>
#include <vector>

#include "harness/program.hpp"

namespace aviary::test {

struct RunResult {
    int status;
    std::string out;
};

inline RunResult runInProcess(const harness::ProgramTable& table,
                              const std::vector<std::string>& args) {
    std::ostringstream console;
    const int status = harness::runProgram(table, args, console);
    return {status, console.str()};
}

// The elapsed seconds of the time message vary; this replaces them with "S".
inline std::string withoutSeconds(const std::string& out) {
    // The seconds are the last line but two: "\n<digits>.<six digits>s\n\n".
    if (out.size() < 4 || out.compare(out.size() - 3, 3, "s\n\n") != 0) {
        return out;
    }
    const std::size_t end = out.size() - 3;
    const std::size_t start = out.rfind('\n', end);
    if (start == std::string::npos) {
        return out;
    }
    return out.substr(0, start + 1) + "S" + out.substr(end);
}

} // namespace aviary::test
