// The block! handlers as the block units share them among themselves (the row is assembled in
// block.cpp), and the search core that find, select, put and path access use.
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

namespace zel::block::handlers {

i32 form(cell* value, cell* buffer, cell* part, i32 limit);
i32 mold(cell* value, cell* buffer, const act::mold_flags& flags, cell* part, i32 limit,
         i32 indent);
cell* find(cell* series, cell* value, const act::search_options& options);
cell* select(cell* series, cell* value, const act::search_options& options);
cell* put(cell* series, cell* key, cell* value, bool case_);
void insert(cell* series, cell* value, const act::insert_options& options);
void change(cell* series, cell* value, const act::insert_options& options);
cell* take(cell* series, cell* part, const act::take_flags& flags);
void swap(cell* first, cell* second);
void trim(cell* series, const act::trim_options& options);
cell* sort(cell* series, const act::sort_options& options);

} // namespace zel::block::handlers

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
