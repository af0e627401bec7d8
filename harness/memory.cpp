#include "harness/memory.hpp"

#include <sys/resource.h>
#include <unistd.h>

namespace aviary::harness {

namespace {

void lower(MemoryLimit& limit, int resource, const char* name) {
    struct rlimit value {};
    if (::getrlimit(resource, &value) == 0 && value.rlim_cur != RLIM_INFINITY &&
        static_cast<double>(value.rlim_cur) < limit.bytes) {
        limit = {static_cast<double>(value.rlim_cur), name};
    }
}

} // namespace

MemoryLimit memoryLimit() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    MemoryLimit limit{1e300, "no limit"};
    if (pages > 0 && pageSize > 0) {
        limit = {static_cast<double>(pages) * static_cast<double>(pageSize), "physical memory"};
    }
    lower(limit, RLIMIT_AS, "RLIMIT_AS");
    lower(limit, RLIMIT_DATA, "RLIMIT_DATA");
    return limit;
}

} // namespace aviary::harness
