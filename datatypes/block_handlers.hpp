// The block! handlers as the block units share them among themselves (block.cpp binds them to
// block!'s row by name), and the search core that find, select, put and path access use.
#pragma once
#include <vector>

#include "datatypes/registry.hpp"
#include "runtime/memory.hpp"

namespace zel::block {
// The buffer of a block-kind value.
inline series_buffer* buf(const cell* b) {
    return buffer_of(node_of(b));
}
} // namespace zel::block

namespace zel::block {

// The handlers, each named after its action slot. The path kinds, paren! and hash! inherit them
// or bind some of them again. `insert` honours the caller's `append` (the row binds append and
// insert to wrappers that set it).
struct handlers {
    static act::make_handler make, to;
    static act::form_handler form;
    static act::mold_handler mold;
    static act::eval_path_handler eval_path;
    static act::compare_handler compare;
    static act::insert_handler insert;
    static act::change_handler change;
    static act::copy_handler copy;
    static act::find_handler find;
    static act::put_handler put;
    static act::select_handler select;
    static act::sort_handler sort;
    static act::swap_handler swap;
    static act::take_handler take;
    static act::trim_handler trim;
};

} // namespace zel::block

namespace zel::block::search {

struct request {
    bool only = false, case_ = false, same = false;
    bool last = false, reverse = false, match = false;
    cell* part = nullptr;
    cell* skip = nullptr;
};
struct result {
    i64 position = -1; // the matching cell, or -1
    u32 span = 1;      // cells matched (a sequence's length)
    u32 step = 1;      // the /skip size
    bool backward = false;
};
// The search of `find` on a block-kind series; the value is copied first.
result run(const cell* series, const cell* value, const request& r);

} // namespace zel::block::search

namespace zel::block {
// The cells of a block from its head, copied out of the buffer.
std::vector<cell> cells_of(const cell* b);

// The cells of a block from its head, read where they lie: `first()` is valid until the next
// allocation. When they lie in `target`'s own buffer, whose cells move, they are first copied
// into a block pushed on the data stack (the caller drops it). Nothing is copied to the heap, so
// a long block costs no memory outside the arena.
struct cell_run {
    u32 node = 0;
    u32 head = 0;
    u32 count = 0;
    const cell* first() const { return head_cell(buffer_of(node)) + head; }
};
cell_run cells_in_place(const cell* b, u32 target_node);
// Grows the block's buffer so that n more cells fit (twice the need with `spare`).
series_buffer* make_room(const cell* b, u64 n, bool spare);
} // namespace zel::block
