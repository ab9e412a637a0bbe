// series!: the abstract parent of every value that is a position in a series buffer. Its
// handlers work on raw units (16-byte cells, or 1-, 2- and 4-byte text units) and switch on the
// type only for what an element is. A head index may lie outside 0..length after the buffer
// shrank through another value: every handler clamps it before use.
#pragma once
#include <string_view>

#include "datatypes/registry.hpp"
#include "runtime/memory.hpp"

namespace zel::series {

// A series' length in units, its head ignored: of a node's buffer, or of the node that a series
// cell names.
inline u32 length_of(u32 node) {
    return used_units(buffer_of(node));
}
inline u32 length_of(const cell* s) {
    return length_of(node_of(s));
}

// Whether the head position lies at or past the tail.
bool head_at_tail(const cell* s);
// Units from the head (or from 0) to the tail; a negative head counts as 0; a head past the tail
// is first set to the tail (the cell is written) and 0 answered.
u32 count_units(cell* s, bool from_start);

// The element at unit index `p` (below the length) as a value: the cell of a block, the char of
// a text, a byte's integer, a vector's number.
void element_value(const cell* s, u32 p, cell* out);

// The head index clamped to 0..length (the cell is not written).
u32 clamped_head(const cell* s);

// Whether the type keeps its values in a series buffer (block kinds, text kinds, binary!,
// vector!, image!).
bool is_series_type(u32 t);

// A new empty series of the type and unit with room for n units, head 0, in `out`.
cell* init_empty(cell* out, u32 type, u32 n, u32 unit);

// Grows the buffer of `node` so that `needed` more units fit after its tail; `spare` asks for
// twice the need. Answers the buffer (which may have moved).
series_buffer* ensure_room(u32 node, u64 needed, bool spare);

// Names the series units pass in errors and compare fields with. Until the symbol table exists a
// word is none! and a symbol 0.
cell* name_word(cell* out, std::string_view text);
u32 name_symbol(std::string_view text);
[[noreturn]] void raise_refine_arg(std::string_view refinement, const cell* value);

// Keeping a hash! block's index in step with its cells (nothing for a block without an index).
// Each is called once the cells are in their new places.
namespace index_sync {
// n cells were inserted at `at` into a block that had `old_length` cells.
void inserted(const cell* s, u32 at, u32 n, u32 old_length);
// n cells at `at` were cut out of a block that had `old_length` cells.
void removed(const cell* s, u32 at, u32 n, u32 old_length);
// The run of n cells at `from` moved before the cell that was at `to`.
void moved(const cell* s, u32 to, u32 from, u32 n);
// The cell at `at` is about to be replaced / was replaced.
void replace_before(const cell* s, u32 at);
void replace_after(const cell* s, u32 at);
void rebuild(const cell* s);
} // namespace index_sync

void register_type();

// Handlers that block! and the path kinds reuse.
cell* copy(cell* value, cell* out, cell* part, bool deep, cell* types);
cell* take(cell* series, cell* part, const act::take_flags& flags);
cell* pick(cell* series, i32 index, cell* index_cell);
// The position a 1-based index from the head names (back from it for an index below 1) in a
// series of `length` units, or -1 for 0 and past either end.
inline i64 picked_position(const cell* series, i32 index, u32 length) {
    i64 p = i64(static_cast<i32>(head_index(series))) + (index > 0 ? index - 1 : index);
    return index == 0 || p < 0 || p >= i64(length) ? -1 : p;
}
// pick's answer for a series of cells: the cell at such an index, or null.
inline cell* pick_cell(const cell* series, i32 index) {
    series_buffer* b = buffer_of(node_of(series));
    i64 p = picked_position(series, index, static_cast<u32>(used_bytes(b) / sizeof(cell)));
    return p < 0 ? nullptr : head_cell(b) + p;
}
void poke(cell* series, i32 index, cell* value, cell* index_cell);

} // namespace zel::series
