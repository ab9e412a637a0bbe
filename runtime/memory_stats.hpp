// Memory statistics: the bytes the language uses and a description of every frame, read from the
// memory manager's lists. Reading them allocates nothing in the arena.
#pragma once
#include <vector>

#include "runtime/cell.hpp"

namespace zel::memory {

struct usage {
    u64 free, used, total;
};

struct snapshot {
    std::vector<usage> node_frames;   // in nodes
    std::vector<usage> series_frames; // in bytes, in address order
    std::vector<u64> big_sizes;
    // 4 per used node, the used bytes of every series frame and the size of every big series.
    u64 in_use = 0;
    u64 all_bytes = 0; // frames, blocks and the tracked allocator
    u64 tracked = 0;
};
snapshot take_snapshot();

} // namespace zel::memory
