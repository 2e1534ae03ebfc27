/*
 * Reads memory use from /proc and sets an address-space limit relative to it.
 */
#include "Memory.h"

#include <cstdio>

#include <sys/resource.h>
#include <unistd.h>

namespace tztest {

MemoryUse CurrentMemoryUse()
{
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            pages = resident = 0;
        std::fclose(statm);
    }
    // The counts in statm are in pages, hence the scaling to bytes.
    const int64_t page = ::sysconf(_SC_PAGESIZE);
    return {pages * page, resident * page};
}

bool LimitAddressSpace(int64_t Headroom)
{
    int64_t used = CurrentMemoryUse().AddressSpace;
    rlimit bound;
    if (used == 0 || ::getrlimit(RLIMIT_AS, &bound) != 0)
        return false;
    // Only the soft limit changes; the hard one goes back as getrlimit returned it.
    bound.rlim_cur = rlim_t(used + Headroom);
    return ::setrlimit(RLIMIT_AS, &bound) == 0;
}

}  // namespace tztest
