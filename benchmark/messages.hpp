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
// Longer than the reader holds (kLongestNumber of data_file.hpp).
inline constexpr const char* kNumberTooLong = "holds a number of more than 65536 characters";
// What the hint says of a FIFO, a device or a socket in place of a data file.
inline constexpr const char* kNotRegular = "not a regular file";
inline constexpr const char* kDataFix =
    "'aviary-data DIR' writes a default set into DIR/input_data; or copy the published files "
    "into input_data/";

// File names, formatted with the test number and the dimension.
inline constexpr const char* kRotationFile = "input_data/M_%d_D%d.txt";
inline constexpr const char* kBiasFile = "input_data/bias_%d.txt";
inline constexpr const char* kShiftFile = "input_data/shift_data_%d.txt";
inline constexpr const char* kShuffleFile = "input_data/shuffle_data_%d_D%d.txt";

inline constexpr int kExitStatus = 1;

} // namespace aviary::suite::messages
