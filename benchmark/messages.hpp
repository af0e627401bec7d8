#pragma once
// Every text the benchmark suite prints, in one place.

namespace aviary::suite::messages {

inline constexpr const char* kTestOutOfRange =
    "\nError: There are only 15 test functions in this test suite!\n";
inline constexpr const char* kHybridNotForD2 =
    "\nError: hf01,hf02,hf03,cf02&cf05 are NOT defined for D=2.\n";
inline constexpr const char* kBadDimension =
    "\nError: Test functions are only defined for D=2,10,30,50,100.\n";
inline constexpr const char* kCannotOpen = "\n Error: Cannot open input file for reading \n";
inline constexpr const char* kNoMemory = "\nError: there is insufficient memory available!\n";
// Formatted with the path of the file as opened.
inline constexpr const char* kInvalidData = "\nError: Invalid data in input file %s\n";

// The line a data-file error adds on standard error: the file's absolute path, what is wrong
// with it, and the fix.
inline constexpr const char* kCannotOpenHint = "cannot open %s (%s); %s\n";
inline constexpr const char* kInvalidDataHint = "%s %s; %s\n";
inline constexpr const char* kEndsEarly = "ends before all of its numbers are read";
inline constexpr const char* kNotNumeric = "holds text that is not a number";
inline constexpr const char* kIndexOutOfRange = "holds a shuffle index outside 1..D";
inline constexpr const char* kNotPermutation =
    "holds a shuffle block that is not a permutation of 1..D";
inline constexpr const char* kNotFinite = "holds a value that is not a finite number";
inline constexpr const char* kEmptyExponent = "holds a number whose exponent has no digits";
inline constexpr const char* kUnreadable = "cannot be read";
inline constexpr const char* kDataFix =
    "'aviary-data DIR' writes a default set into DIR/input_data; or copy the published files "
    "into input_data/";

// File names, formatted with the test number and the dimension.
inline constexpr const char* kRotationFile = "input_data/M_%d_D%d.txt";
inline constexpr const char* kBiasFile = "input_data/bias_%d.txt";
inline constexpr const char* kShiftFile = "input_data/shift_data_%d.txt";
inline constexpr const char* kShuffleFile = "input_data/shuffle_data_%d_D%d.txt";

inline constexpr int kExitStatus = 1;

// aviary-eval, the suite's command-line front end. Its own complaints go to standard error.
namespace eval {
inline constexpr const char* kUsage =
    "usage: aviary-eval T D\n"
    "Reads points from standard input, D numbers per line separated by white space, and\n"
    "prints the fitness of test T at each point, one per line (\"%.17g\"), with the data in\n"
    "input_data/ of the working directory. --help prints this text, --version the version.\n";
// Formatted with the line number, the count found and D.
inline constexpr const char* kWrongCount = "aviary-eval: line %ld holds %zu numbers, not %d\n";
// Formatted with the line number and the offending text.
inline constexpr const char* kNotANumber = "aviary-eval: line %ld: '%s' is not a number\n";
inline constexpr const char* kFitness = "%.17g\n";
inline constexpr int kUsageStatus = 2;
inline constexpr int kInputStatus = 3;
} // namespace eval

} // namespace aviary::suite::messages
