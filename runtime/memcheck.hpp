// What valgrind's memcheck is told about the program's own memory. The program hands out and takes
// back memory that it reuses (series buffers, data stack slots, call frames) without the system
// allocator, so memcheck would take bits left there by an earlier use as written. In a memcheck
// build (ZEL_MEMCHECK) such a region is marked unwritten whenever it is handed out fresh or given
// back, and a read of it before a write is reported. Other builds compile this to nothing.
#pragma once
#include <cstddef>

#ifdef ZEL_MEMCHECK
#include <valgrind/memcheck.h>
#endif

namespace zel::memcheck {

#ifdef ZEL_MEMCHECK
constexpr bool enabled = true;
#else
constexpr bool enabled = false;
#endif

// The bytes hold nothing written any more: reading them before a write is a fault.
inline void forget(const void* start, std::size_t bytes) {
#ifdef ZEL_MEMCHECK
    VALGRIND_MAKE_MEM_UNDEFINED(start, bytes);
#else
    (void)start;
    (void)bytes;
#endif
}

// Whether every bit of the (at most 16) bytes was written; true when not run under memcheck.
inline bool written(const void* start, std::size_t bytes) {
#ifdef ZEL_MEMCHECK
    unsigned char bits[16] = {};
    if (bytes > sizeof bits || VALGRIND_GET_VBITS(start, bits, bytes) != 1) return true;
    for (std::size_t i = 0; i < bytes; i++)
        if (bits[i]) return false;
#else
    (void)start;
    (void)bytes;
#endif
    return true;
}

// The same for the range [start, end) when it is not empty.
inline void forget_range(const void* start, const void* end) {
    if (end > start)
        forget(start, static_cast<std::size_t>(static_cast<const char*>(end) -
                                               static_cast<const char*>(start)));
}

} // namespace zel::memcheck
