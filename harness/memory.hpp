#pragma once
// How much memory a process may have, so that a swarm that cannot fit is refused before it
// is allocated. Linux grants a large request at once and then kills the process (the OOM
// killer) while the arrays are filled; only a request that can fit is allowed to start.

#include <cstddef>

namespace aviary::harness {

struct MemoryLimit {
    double bytes;      // the least of the limits below that is set
    const char* which; // its name, for the hint
};

// The least of physical memory (sysconf), RLIMIT_AS and RLIMIT_DATA (soft limits; an
// unlimited one does not count).
MemoryLimit memoryLimit();

} // namespace aviary::harness
