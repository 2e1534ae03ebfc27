// The process's memory: what it maps and holds, and a limit on what it may
// map.
#pragma once

#include <cstdint>

// Set when the build runs under AddressSanitizer, whose shadow memory does
// not mix with an address-space limit.
#if defined(__SANITIZE_ADDRESS__)
#define TZLIB_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TZLIB_UNDER_ASAN 1
#endif
#endif

namespace tztest {

// The process's mapped address space and resident memory, in bytes; zeros
// when /proc cannot tell.
struct MemoryUse {
    int64_t AddressSpace;
    int64_t Resident;
};
MemoryUse CurrentMemoryUse();

// Lowers the soft address-space limit (RLIMIT_AS) to what the process maps
// now plus Headroom; false when that cannot be done.
bool LimitAddressSpace(int64_t Headroom);

}  // namespace tztest
