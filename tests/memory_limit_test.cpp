// The control group's memory limit as the programs read it, over small trees of control files:
// both hierarchies, a container's view of its own group, the groups above, the swap the group
// may use.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "harness/memory.hpp"
#include "support.hpp"

namespace aviary::test {
namespace {

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

struct CgroupCase {
    const char* name;
    const char* cgroup;                                     // the process's /proc/self/cgroup
    const char* mountInfo;                                  // its /proc/self/mountinfo
    std::vector<std::pair<std::string, std::string>> files; // control files below the root
    double swap;                                            // the machine's swap
    double expected;                                        // +infinity: no limit
};

void PrintTo(const CgroupCase& c, std::ostream* os) { *os << c.name; }

const char* const kUnifiedMount =
    "30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
const char* const kHybridMounts =
    "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
    "37 32 0:34 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
    "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
const char* const kHybridGroups = "9:name=systemd:/ci/job\n"
                                  "4:memory:/ci/job\n"
                                  "3:cpu,cpuacct:/ci/job\n"
                                  "0::/ci/job\n";

const double kNone = INFINITY;

// clang-format off
const CgroupCase kCases[] = {
    {"NoControlGroups", "", "", {}, 0, kNone},
    {"UnifiedEveryGroupUnlimited", "0::/user.slice/session-1.scope\n", kUnifiedMount,
     {{"/sys/fs/cgroup/user.slice/memory.max", "max\n"},
      {"/sys/fs/cgroup/user.slice/session-1.scope/memory.max", "max\n"},
      {"/sys/fs/cgroup/user.slice/session-1.scope/memory.swap.max", "max\n"}},
     kGiB, kNone},
    // The job's group has no limit of its own; the one above it has.
    {"UnifiedLimitOfAGroupAbove", "0::/ci/job\n", kUnifiedMount,
     {{"/sys/fs/cgroup/ci/memory.max", "2147483648\n"},
      {"/sys/fs/cgroup/ci/memory.swap.max", "0\n"},
      {"/sys/fs/cgroup/ci/job/memory.max", "max\n"},
      {"/sys/fs/cgroup/ci/job/memory.swap.max", "max\n"}},
     4 * kGiB, 2 * kGiB},
    {"UnifiedSwapUpToTheMachinesSwap", "0::/job\n", kUnifiedMount,
     {{"/sys/fs/cgroup/job/memory.max", "1073741824\n"},
      {"/sys/fs/cgroup/job/memory.swap.max", "max\n"}},
     0.5 * kGiB, 1.5 * kGiB},
    {"UnifiedSwapUpToTheGroupsSwap", "0::/job\n", kUnifiedMount,
     {{"/sys/fs/cgroup/job/memory.max", "1073741824\n"},
      {"/sys/fs/cgroup/job/memory.swap.max", "268435456\n"}},
     4 * kGiB, 1.25 * kGiB},
    // A container sees its own group at the mount point: the path in /proc/self/cgroup is the
    // host's, the mount's root says which part of it is shown.
    {"UnifiedContainerView", "0::/docker/abc\n",
     "1200 1100 0:26 /docker/abc /sys/fs/cgroup ro,nosuid - cgroup2 cgroup rw\n",
     {{"/sys/fs/cgroup/memory.max", "3221225472\n"},
      {"/sys/fs/cgroup/memory.swap.max", "0\n"}},
     kGiB, 3 * kGiB},
    {"UnifiedMountPointWithABlank", "0::/job\n",
     "30 23 0:26 / /cg\\040root rw - cgroup2 cgroup2 rw\n",
     {{"/cg root/job/memory.max", "1073741824\n"}, {"/cg root/job/memory.swap.max", "0\n"}},
     0, kGiB},
    // A group whose path only begins with the mount's root lies outside what the mount shows:
    // the mount's own group counts, not the files where the rest of its path would lead.
    {"UnifiedGroupBesideTheContainersView", "0::/docker/abcdef\n",
     "1200 1100 0:26 /docker/abc /sys/fs/cgroup ro,nosuid - cgroup2 cgroup rw\n",
     {{"/sys/fs/cgroup/memory.max", "3221225472\n"},
      {"/sys/fs/cgroup/memory.swap.max", "0\n"},
      {"/sys/fs/cgroupdef/memory.max", "1073741824\n"},
      {"/sys/fs/cgroupdef/memory.swap.max", "0\n"}},
     kGiB, 3 * kGiB},
    {"UnifiedMountPointEndingInAnEscape", "0::/job\n",
     "30 23 0:26 / /cg\\040 rw - cgroup2 cgroup2 rw\n",
     {{"/cg /job/memory.max", "1073741824\n"}, {"/cg /job/memory.swap.max", "0\n"}},
     0, kGiB},
    // Version 1's memory controller beside an unused version 2 tree, swap not accounted.
    {"MemoryControllerWithoutSwapAccounting", kHybridGroups, kHybridMounts,
     {{"/sys/fs/cgroup/memory/ci/job/memory.stat",
       "cache 0\nrss 4096\nhierarchical_memory_limit 1073741824\ntotal_rss 4096\n"}},
     kGiB, 2 * kGiB},
    {"MemoryControllerMemoryAndSwap", kHybridGroups, kHybridMounts,
     {{"/sys/fs/cgroup/memory/ci/job/memory.stat",
       "hierarchical_memory_limit 1073741824\nhierarchical_memsw_limit 1610612736\n"}},
     4 * kGiB, 1.5 * kGiB},
    // Both hierarchies limit the process: the lesser counts.
    {"BothHierarchies", kHybridGroups, kHybridMounts,
     {{"/sys/fs/cgroup/memory/ci/job/memory.stat", "hierarchical_memory_limit 3221225472\n"},
      {"/sys/fs/cgroup/unified/ci/job/memory.max", "2147483648\n"},
      {"/sys/fs/cgroup/unified/ci/job/memory.swap.max", "0\n"}},
     0, 2 * kGiB},
};
// clang-format on

class CgroupLimit : public ::testing::TestWithParam<CgroupCase> {};

TEST_P(CgroupLimit, IsTheLeastLimitOnTheWayUpWithItsSwap) {
    const CgroupCase& c = GetParam();
    ScratchDir dir;
    writeFile("proc/cgroup", c.cgroup);
    writeFile("proc/mountinfo", c.mountInfo);
    for (const auto& [path, text] : c.files) {
        writeFile("root" + path, text);
    }
    const harness::CgroupFiles files{dir.path() + "/proc/cgroup", dir.path() + "/proc/mountinfo",
                                     dir.path() + "/root"};
    EXPECT_EQ(harness::cgroupMemoryLimit(files, c.swap), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Memory, CgroupLimit, ::testing::ValuesIn(kCases),
                         [](const auto& tested) { return std::string(tested.param.name); });

// Version 1 writes "no limit" as a number near 2^63; it limits nothing a program can ask for.
TEST(CgroupLimit, VersionOnesUnlimitedIsNoBound) {
    ScratchDir dir;
    writeFile("proc/cgroup", kHybridGroups);
    writeFile("proc/mountinfo", kHybridMounts);
    writeFile("root/sys/fs/cgroup/memory/ci/job/memory.stat",
              "hierarchical_memory_limit 9223372036854771712\n"
              "hierarchical_memsw_limit 9223372036854771712\n");
    const harness::CgroupFiles files{dir.path() + "/proc/cgroup", dir.path() + "/proc/mountinfo",
                                     dir.path() + "/root"};
    EXPECT_GT(harness::cgroupMemoryLimit(files, kGiB), 1e18);
}

} // namespace
} // namespace aviary::test
