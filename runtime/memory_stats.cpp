// Memory statistics read from the memory manager's lists.
#include "runtime/memory_stats.hpp"

#include "runtime/memory.hpp"

namespace zel::memory {

// Walks the node-frame list, the series-frame list and the big-series list by arena offset; an
// offset of 0 ends each list.
snapshot take_snapshot() {
    snapshot s;
    for (u32 f = mem.first_node_frame; f; f = arena::at<node_frame>(f)->next) {
        node_frame* nf = arena::at<node_frame>(f);
        // A frame of 64 nodes with 10 used gives {54, 10, 64}; in_use then gains 40 bytes, and
        // all_bytes gains the header plus 256.
        s.node_frames.push_back({nf->node_count - nf->used, nf->used, nf->node_count});
        s.in_use += 4 * u64(nf->used);
        s.all_bytes += sizeof(node_frame) + 4 * u64(nf->node_count);
    }
    for (u32 f = mem.first_series_frame; f; f = arena::at<series_frame>(f)->next) {
        series_frame* sf = arena::at<series_frame>(f);
        // Series bytes start right after the frame header; free is the fill point and end the
        // limit, so used is free - data and total is end - data.
        u32 data = f + sizeof(series_frame);
        s.series_frames.push_back({sf->end - sf->free, sf->free - data, sf->end - data});
        s.in_use += sf->free - data;
        s.all_bytes += sf->size; // the size counts the frame's header
    }
    for (u32 b = mem.big_list; b; b = arena::at<big_series>(b)->next) {
        u32 size = arena::at<big_series>(b)->size;
        s.big_sizes.push_back(size);
        s.in_use += size;
        s.all_bytes += size + sizeof(big_series);
    }
    // Each tracked allocation is counted with 16 bytes beyond its own size.
    s.tracked = tracked_bytes() + 16 * tracked_count();
    s.all_bytes += s.tracked;
    return s;
}

} // namespace zel::memory
