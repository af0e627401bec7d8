#include "harness/format.hpp"

#include <charconv>

namespace aviary::harness {

char* formatFixed6(char* out, double value) {
    return std::to_chars(out, out + kMaxFixed6Length, value, std::chars_format::fixed, 6).ptr;
}

char* formatInt(char* out, int value) { return std::to_chars(out, out + 12, value).ptr; }

} // namespace aviary::harness
