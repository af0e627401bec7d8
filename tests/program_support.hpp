#pragma once
// Running a program in process: its console text and exit status.

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "harness/program.hpp"

namespace aviary::test {

struct RunResult {
    int status;
    std::string out;
};

inline RunResult runInProcess(const harness::ProgramSpec& spec,
                              const std::vector<std::string>& args) {
    std::ostringstream console;
    const int status = harness::runProgram(spec, args, console);
    return {status, console.str()};
}

// The elapsed seconds of the time message vary; this replaces them with "S".
inline std::string withoutSeconds(const std::string& out) {
    static const std::regex seconds("\n[0-9]+\\.[0-9]{6}s\n");
    return std::regex_replace(out, seconds, "\nSs\n");
}

} // namespace aviary::test
