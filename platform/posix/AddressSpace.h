// The process's address space under a limit (`ulimit -v`): how much the limit is, and whether
// a given amount can be had now. Libraries that end the process when an allocation of theirs
// fails (libjxl, libheif's decoders, the graphics driver's loader) are asked for room before
// they start.
#pragma once

#include <sys/mman.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstdint>

namespace lumora::posix {

// Whether `bytes` of address space can be had now: a reservation of that size is tried and
// given back at once. It fails exactly when the process's address-space limit leaves too little
// room; it never touches memory, so it costs nothing where room is plenty.
inline bool AddressSpaceFor(uint64_t bytes) {
    if (bytes == 0) return true;
    if (bytes > (uint64_t(1) << 46)) return false;
    void* p = ::mmap(nullptr, size_t(bytes), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                     -1, 0);
    if (p == MAP_FAILED) return false;
    ::munmap(p, size_t(bytes));
    return true;
}

// The process's address-space limit in bytes, 0 when there is none. Only under a limit can
// another thread's allocations take the room a library was promised between its check and its
// own allocations; without one the system's memory and overcommit decide, as for every program.
inline uint64_t AddressSpaceLimit() {
    rlimit r{};
    if (::getrlimit(RLIMIT_AS, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return 0;
    return uint64_t(r.rlim_cur);
}

}  // namespace lumora::posix
