#pragma once
// Every text of aviary-eval, the suite's command-line front end. Its own complaints go to
// standard error; the suite's errors are the suite's (benchmark/messages.hpp).

namespace aviary::eval::messages {

inline constexpr const char* kUsage =
    "usage: aviary-eval T D\n"
    "Reads points from standard input, D numbers per line separated by white space, and\n"
    "prints the fitness of test T at each point, one per line (\"%.17g\"), with the data in\n"
    "input_data/ of the working directory. --help prints this text, --version the version,\n"
    "--describe a description of aviary-eval and of the suite in JSON.\n";
// Formatted with the line number, the count found and D.
inline constexpr const char* kWrongCount = "aviary-eval: line %ld holds %zu numbers, not %d\n";
// Formatted with the line number and the offending text.
inline constexpr const char* kNotANumber = "aviary-eval: line %ld: '%s' is not a number\n";
inline constexpr const char* kFitness = "%.17g\n";
inline constexpr int kUsageStatus = 2;
inline constexpr int kInputStatus = 3;

} // namespace aviary::eval::messages
