// Heap blocks for compiled code: made and dropped by the thousand (a program for each copy of a
// method in each object), and read again and again while they run. They are carved from regions
// the system is asked to back with huge pages (all but a first small one): glibc's heap has pages
// of 4 KiB, and compiled code spread over them costs a page fault on first touch and a TLB miss
// on every later one. A block
// given back waits in a list by its size for the next block of that size; the regions stay with
// the process. Sanitized and memcheck builds take plain heap blocks, which their checkers watch.
// Only the interpreter's thread takes and gives blocks.
#pragma once
#include <cstddef>

namespace zel::block_pool {

// A block of at least `bytes` bytes (not zeroed).
void* take(std::size_t bytes);
// Gives back a block `take` made with the same `bytes`.
void give(void* block, std::size_t bytes) noexcept;

} // namespace zel::block_pool
