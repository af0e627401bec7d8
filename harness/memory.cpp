#include "harness/memory.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <vector>

namespace aviary::harness {

namespace {

constexpr double kUnlimited = std::numeric_limits<double>::infinity();

void lower(MemoryLimit& limit, double bytes, const char* name) {
    if (bytes < limit.bytes) {
        limit = {bytes, name};
    }
}

void lowerByRlimit(MemoryLimit& limit, int resource, const char* name) {
    struct rlimit value {};
    if (::getrlimit(resource, &value) == 0 && value.rlim_cur != RLIM_INFINITY) {
        lower(limit, static_cast<double>(value.rlim_cur), name);
    }
}

// The number that a control file holds: "max" and anything unreadable are no limit.
double limitFile(const std::string& path) {
    std::ifstream file(path);
    std::string word;
    if (!(file >> word) || word == "max") {
        return kUnlimited;
    }
    char* end = nullptr;
    const double value = std::strtod(word.c_str(), &end);
    return end != word.c_str() && *end == '\0' && value >= 0 ? value : kUnlimited;
}

// Mount points in mountinfo write a blank, tab, newline or backslash as an octal escape.
std::string unescape(const std::string& field) {
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        const bool octal = field[i] == '\\' && i + 3 < field.size() &&
                           std::all_of(field.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                       field.begin() + static_cast<std::ptrdiff_t>(i) + 4,
                                       [](char c) { return c >= '0' && c <= '7'; });
        if (octal) {
            text.push_back(static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8)));
            i += 3;
        } else {
            text.push_back(field[i]);
        }
    }
    return text;
}

// Whether a comma-separated list (mount options, a cgroup line's controllers) holds word.
bool listHolds(const std::string& list, const std::string& word) {
    std::istringstream items(list);
    for (std::string item; std::getline(items, item, ',');) {
        if (item == word) {
            return true;
        }
    }
    return false;
}

struct Mount {
    std::string root;  // the group that the mount shows at its mount point
    std::string point; // where it is mounted
    std::string type;  // cgroup2, or cgroup for version 1
    bool memory;       // version 1: the memory controller is mounted here
};

std::vector<Mount> cgroupMounts(const std::string& mountInfo) {
    std::vector<Mount> mounts;
    std::ifstream file(mountInfo);
    for (std::string line; std::getline(file, line);) {
        const std::size_t separator = line.find(" - ");
        if (separator == std::string::npos) {
            continue;
        }
        std::istringstream before(line.substr(0, separator));
        std::istringstream after(line.substr(separator + 3));
        std::string id, parent, device, root, point, type, source, options;
        before >> id >> parent >> device >> root >> point;
        after >> type >> source >> options;
        if (type != "cgroup2" && type != "cgroup") {
            continue;
        }
        mounts.push_back({unescape(root), unescape(point), type, listHolds(options, "memory")});
    }
    return mounts;
}

// The process's group in each hierarchy: version 2's line "0::PATH", version 1's memory line
// "N:...,memory,...:PATH".
struct Groups {
    std::string unified;
    std::string memory;
    bool hasUnified = false;
    bool hasMemory = false;
};

Groups processGroups(const std::string& cgroup) {
    Groups groups;
    std::ifstream file(cgroup);
    for (std::string line; std::getline(file, line);) {
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) {
            continue;
        }
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            groups.unified = path;
            groups.hasUnified = true;
        } else if (listHolds(controllers, "memory")) {
            groups.memory = path;
            groups.hasMemory = true;
        }
    }
    return groups;
}

// The group's path below the mount point. A mount shows the hierarchy from its root down (a
// container's, or the whole one); a group outside what the mount shows leaves the mount's own
// group, the nearest one that can be read.
std::string below(const std::string& group, const std::string& mountRoot) {
    if (mountRoot == "/") {
        return group == "/" ? "" : group;
    }
    if (group.compare(0, mountRoot.size(), mountRoot) == 0 &&
        (group.size() == mountRoot.size() || group[mountRoot.size()] == '/')) {
        return group.substr(mountRoot.size());
    }
    return "";
}

// Version 2: every group on the way up limits memory and swap on its own.
double unifiedLimit(const std::string& point, std::string path, double swapBytes) {
    double memory = kUnlimited;
    double swap = kUnlimited;
    for (;;) {
        const std::string dir = point + path;
        memory = std::min(memory, limitFile(dir + "/memory.max"));
        swap = std::min(swap, limitFile(dir + "/memory.swap.max"));
        if (path.empty()) {
            break;
        }
        const std::size_t slash = path.rfind('/');
        path.erase(slash == std::string::npos ? 0 : slash);
    }
    return memory + std::min(swap, swapBytes);
}

// Version 1: memory.stat holds the least limit of the group and the groups above it, the
// memory and swap limit beside it where swap is accounted.
double memoryControllerLimit(const std::string& dir, double swapBytes) {
    double memory = kUnlimited;
    double memoryAndSwap = kUnlimited;
    std::ifstream stat(dir + "/memory.stat");
    for (std::string name; stat >> name;) {
        double value = 0;
        if (!(stat >> value)) {
            break;
        }
        if (name == "hierarchical_memory_limit") {
            memory = value;
        } else if (name == "hierarchical_memsw_limit") {
            memoryAndSwap = value;
        }
    }
    return std::min(memory + swapBytes, memoryAndSwap);
}

} // namespace

double cgroupMemoryLimit(const CgroupFiles& files, double swapBytes) {
    const Groups groups = processGroups(files.cgroup);
    double limit = kUnlimited;
    for (const Mount& mount : cgroupMounts(files.mountInfo)) {
        const std::string point = files.root + mount.point;
        if (mount.type == "cgroup2" && groups.hasUnified) {
            limit =
                std::min(limit, unifiedLimit(point, below(groups.unified, mount.root), swapBytes));
        } else if (mount.type == "cgroup" && mount.memory && groups.hasMemory) {
            limit = std::min(
                limit, memoryControllerLimit(point + below(groups.memory, mount.root), swapBytes));
        }
    }
    return limit;
}

MemoryLimit memoryLimit() {
    MemoryLimit limit{kUnlimited, "no limit"};
    double swap = 0;
    struct sysinfo system {};
    if (::sysinfo(&system) == 0) {
        const double unit = system.mem_unit;
        swap = static_cast<double>(system.totalswap) * unit;
        lower(limit, static_cast<double>(system.totalram) * unit + swap,
              "physical memory and swap");
    }
    lower(limit, cgroupMemoryLimit(CgroupFiles{}, swap), "the control group's memory limit");
    lowerByRlimit(limit, RLIMIT_AS, "RLIMIT_AS");
    lowerByRlimit(limit, RLIMIT_DATA, "RLIMIT_DATA");
    return limit;
}

} // namespace aviary::harness
