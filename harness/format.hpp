#pragma once
// Formatting: printf into a string for the messages, and exact "%f" (six decimals) and "%d"
// for the log's hot path.

#include <string>

namespace aviary::harness {

// printf into a string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Longest text formatFixed6 writes: sign, 309 integer digits, point, six decimals.
inline constexpr int kMaxFixed6Length = 1 + 309 + 1 + 6;

// Writes value exactly as printf("%f") would and returns the end of the text (no terminator).
// out has room for kMaxFixed6Length characters; those after the end may be overwritten.
char* formatFixed6(char* out, double value);

// Writes values[0], ..., values[count − 1] as formatFixed6 does, a comma between each two;
// out has room for count·(kMaxFixed6Length + 1) characters.
char* formatFixed6List(char* out, const double* values, int count);

// Writes value as printf("%d") would.
char* formatInt(char* out, int value);

} // namespace aviary::harness
