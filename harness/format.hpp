#pragma once
// Exact "%f" formatting (six decimals) for the log's hot path.

namespace aviary::harness {

// Longest text formatFixed6 writes: sign, 309 integer digits, point, six decimals.
inline constexpr int kMaxFixed6Length = 1 + 309 + 1 + 6;

// Writes value exactly as printf("%f") would and returns the end of the text (no terminator).
char* formatFixed6(char* out, double value);

// Writes value as printf("%d") would.
char* formatInt(char* out, int value);

} // namespace aviary::harness
