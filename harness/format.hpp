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
char* formatFixed6(char* out, double value);

// Writes value as printf("%d") would.
char* formatInt(char* out, int value);

} // namespace aviary::harness
