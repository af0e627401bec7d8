#pragma once
// Running a program in process: its console text, what it says on standard error, and its
// exit status.

#include <sstream>
#include <string>
#include <vector>

#include "attrep/osprey.hpp"
#include "harness/program.hpp"
#include "hetero/kestrel.hpp"
#include "ortho/heron.hpp"
#include "support.hpp"

namespace aviary::test {

struct RunResult {
    int status;
    std::string out; // standard output
    std::string err; // standard error
};

inline RunResult runInProcess(const harness::ProgramTable& table,
                              const std::vector<std::string>& args) {
    std::ostringstream console;
    std::ostringstream diagnostics;
    const int status = harness::runProgram(table, args, console, diagnostics);
    return {status, console.str(), diagnostics.str()};
}

// The three programs as the tests name them: table and log file.
struct Program {
    const char* name;
    const harness::ProgramTable& (*table)();
    const char* logFile;
};
inline const Program kOsprey{"osprey", &attrep::ospreyProgram, "output_ARPSO.txt"};
inline const Program kKestrel{"kestrel", &hetero::kestrelProgram, "output_HPSO.txt"};
inline const Program kHeron{"heron", &ortho::heronProgram, "output_OLPSO.txt"};
inline const Program kPrograms[] = {kOsprey, kKestrel, kHeron};

struct Outcome {
    RunResult result;
    std::string log;
};

// One run of program (args after its name) in a fresh directory with identity data for test 4
// at D = 10: what it printed and the log it left.
inline Outcome runWithData(const Program& program, const std::vector<std::string>& args) {
    ScratchDir dir;
    writeSimpleData(4, 10);
    std::vector<std::string> argv{program.name};
    argv.insert(argv.end(), args.begin(), args.end());
    Outcome out{runInProcess(program.table(), argv), ""};
    out.log = readFile(program.logFile);
    return out;
}

// The elapsed seconds of the time message vary; this replaces them with "S". Only seconds
// printed as %f prints them are replaced, so a time message of another shape stays as it is
// and fails the comparison.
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
    const std::string seconds = out.substr(start + 1, end - start - 1);
    const std::size_t point = seconds.find('.');
    const auto digits = [&](std::size_t from, std::size_t to) {
        return from < to && seconds.find_first_not_of("0123456789", from) >= to;
    };
    if (point == std::string::npos || !digits(0, point) || seconds.size() - point != 7 ||
        !digits(point + 1, seconds.size())) {
        return out;
    }
    return out.substr(0, start + 1) + "S" + out.substr(end);
}

} // namespace aviary::test
