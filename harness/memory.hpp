#pragma once
// How much memory a process may have, so that a swarm that cannot fit is refused before it
// is allocated. Linux grants a large request at once and then kills the process (the OOM
// killer) while the arrays are filled; only a request that can fit is allowed to start.
//
// "May have" is an upper bound, never a guess at what is free now: a run is refused only when
// no state of the machine could hold it, so a run that fits is never refused, however busy
// the machine, and the same command line is refused or run alike from one moment to the next.
// The bound is the least of
//   - physical memory and swap together (a machine of 2 GB with 4 GB of swap runs a 3 GB
//     swarm, slowly; the kernel's own overcommit heuristic refuses one request beyond the same
//     sum);
//   - the memory limit of the process's control group (a container's), with the swap that the
//     group may use besides: the kernel kills a group that passes it, whatever the machine
//     has;
//   - RLIMIT_AS and RLIMIT_DATA (`ulimit -v`; soft limits), beyond which every allocation
//     fails.
// A limit that is not set, or cannot be read, does not count. A request below the bound that
// fails all the same (memory taken by the program itself, by other processes) ends as any
// failed allocation does.

#include <string>

namespace aviary::harness {

struct MemoryLimit {
    double bytes;      // the least of the limits above that is set
    const char* which; // its name, for the hint
};

// Where the control group's limit is read: the process's cgroup and mountinfo files, and a
// prefix for every mount point found there (empty but in tests, which build a tree of their
// own).
struct CgroupFiles {
    std::string cgroup = "/proc/self/cgroup";
    std::string mountInfo = "/proc/self/mountinfo";
    std::string root;
};

// The control group's limit on memory and swap together, swapBytes being the swap the machine
// has; +infinity where no group limits the process. Both hierarchies count: version 2
// (memory.max and memory.swap.max of the group and every group above it) and version 1's
// memory controller (its hierarchical limits in memory.stat).
double cgroupMemoryLimit(const CgroupFiles& files, double swapBytes);

MemoryLimit memoryLimit();

} // namespace aviary::harness
