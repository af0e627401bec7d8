/*
 * Turns two extents into an element count, refusing negative ones, overflow and more than
 * PTRDIFF_MAX bytes of doubles.
 */
#include "harness/arrays.hpp"

#include <cstdint>
#include <new>

namespace aviary::harness {

std::size_t arraySize(long rows, long columns) {
    long count = 0;
    if (rows < 0 || columns < 0 || __builtin_mul_overflow(rows, columns, &count) ||
        count > static_cast<long>(PTRDIFF_MAX / sizeof(double))) {
        throw std::bad_alloc();
    }
    return static_cast<std::size_t>(count);
}

} // namespace aviary::harness
