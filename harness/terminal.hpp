#pragma once
// Where a program speaks. The console (standard output) carries only the texts the programs
// define, which scripts and the campaign read; the diagnostics (standard error) carry hints for
// the person at the terminal, so those never change what a script sees.

#include <ostream>
#include <string>

namespace aviary::harness {

struct Terminal {
    const char* program; // the program's own name, for the hints
    std::ostream& console;
    std::ostream& diagnostics;

    // Writes text on standard error after all the console has printed so far, so the two
    // appear in order where they share a terminal.
    void hint(const std::string& text) {
        console.flush();
        diagnostics << text << std::flush;
    }
};

} // namespace aviary::harness
