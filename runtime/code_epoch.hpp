// The code epoch: a counter that moves whenever cells that compiled code was made from may have
// changed. Such buffers carry buffer_flag::has_code, and every path that writes the cells of a
// block-like series calls `written` once its change is made; every collection moves it too
// (nodes may be evacuated, the nodes of dead blocks reused), and so does the replacement of a
// buffer marked buffer_flag::cells_held (a values series whose cells compiled code keeps the
// addresses of). Compiled code compares the epoch it was last checked at with this one instead
// of comparing its cells with their copies: a write path that does not call `written` lets stale
// code run.
//
// The last moves are logged with their cause: the block written, where compiled code was made
// from its cells only as a program of its own (it is no other program's nested block: no
// buffer_flag::code_within), else 0. A program whose epoch is behind only by moves of other
// blocks' own writes is then current without comparing its cells (`only_others_written`): a loop
// that makes objects, each `make` binding the block it is given again, does not have every program
// compare its cells after each object.
#pragma once
#include "runtime/memory.hpp"

namespace zel::code_epoch {

extern u32 now;

// The cause of each of the last `log_size` moves, at its epoch's place (epoch % log_size).
constexpr u32 log_size = 16;
extern u32 causes[log_size];

inline void moved_by(u32 node) {
    now++;
    causes[now % log_size] = node;
}
inline void moved() {
    moved_by(0);
}

inline void written(const series_buffer* b) {
    if (b->flags & buffer_flag::has_code) [[unlikely]]
        moved_by(b->flags & buffer_flag::code_within ? 0 : b->node);
}
// The series of a cell (a block, paren, path...) was written.
inline void written(const cell* series) {
    written(buffer_of(node_of(series)));
}

// Whether every move since `epoch` was a write of a block other than `node` that no program
// holds as a nested block (and the log still covers them all).
inline bool only_others_written(u32 epoch, u32 node) {
    if (now - epoch >= log_size) return false;
    for (u32 e = epoch + 1; e != now + 1; e++) {
        u32 cause = causes[e % log_size];
        if (!cause || cause == node) return false;
    }
    return true;
}

} // namespace zel::code_epoch
