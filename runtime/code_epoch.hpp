// The code epoch: a counter that moves whenever cells that compiled code was made from may have
// changed. Such buffers carry buffer_flag::has_code, and every path that writes the cells of a
// block-like series calls `written` once its change is made; every collection moves it too
// (nodes may be evacuated, the nodes of dead blocks reused), and so does the replacement of a
// buffer marked buffer_flag::cells_held (a values series whose cells compiled code keeps the
// addresses of). Compiled code compares the epoch it was last checked at with this one instead
// of comparing its cells with their copies: a write path that does not call `written` lets stale
// code run.
#pragma once
#include "runtime/memory.hpp"

namespace zel::code_epoch {

extern u32 now;

inline void written(const series_buffer* b) {
    if (b->flags & buffer_flag::has_code) now++;
}
// The series of a cell (a block, paren, path...) was written.
inline void written(const cell* series) {
    written(buffer_of(node_of(series)));
}
inline void moved() {
    now++;
}

} // namespace zel::code_epoch
