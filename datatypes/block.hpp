// block!: the series of cells that holds the language's code and data, the helpers every unit
// builds and walks blocks with, and the block! handlers (make, convert, form, mold, compare, copy,
// path access, search, modification, sorting and the set operations). paren!, the path kinds and
// hash! inherit them. Helpers that answer a cell address answer one inside a buffer: it is valid
// only until the next allocation.
#pragma once
#include "datatypes/op_codes.hpp"
#include "datatypes/registry.hpp"
#include "runtime/memory.hpp"

namespace zel::block {

// Positions.
u32 cells_from_head(const cell* b);
cell* head_address(cell* b);
cell* tail_address(const cell* b);
bool head_at_tail(const cell* b);
cell* cell_address(const cell* b, u32 index);
void set_tail_index(const cell* b, u32 index);

// Building.
cell* append_value_copy(const cell* b, const cell* value);
void drop_last(cell* b);
// Makes the cell an empty block! with room for n cells (below 1 becomes 1).
void init_cell(cell* c, i32 n);
void init_cell_alloc(cell* c, i32 n, bool outside);
// A new empty block in a fresh cell at the tail of the parent (of the root block when null).
cell* append_new_sized(const cell* parent, i32 n);
cell* push_new(i32 n);
// Where insert_one puts its cell: at the head, or at index 0 with `at_start`; with `advance` the
// head moves past it.
struct one_place {
    bool at_start = false;
    bool advance = false;
};
void insert_one(cell* b, const cell* value, one_place place);
// `append b value` of one value (not a block to splice) to a block! with room at its tail, in the
// common case of the block's insert handler (no index, owner or compiled code to tell): done,
// the block's head set to 0 as append answers it; false, with nothing done, for any other case.
// It neither allocates nor raises.
bool append_in_room(cell* s, const cell* value);
// Inserts every cell of source from its head at the head of target, target's head advancing.
void insert_cells_of(cell* target, const cell* source);
// Lookups (compare op 12 unless stated). Each answers a copy of the cell, none! when absent.
cell select_value(const cell* b, const cell* value);
bool remove_first_match(cell* b, const cell* value, bool from_start);
cell value_after_word(const cell* b, const cell* word, bool exact);
// The cell after the first word of the word's spelling (of any kind of word), null where there is
// none or it ends the block.
cell* cell_after_word(const cell* b, const cell* word, bool exact);

// Copies. push_duplicate pushes a new block of the same type holding the cells from the head;
// the nested values it duplicates too: none, block! values, or those and paren! and the path
// kinds.
enum class nesting { shallow, blocks, all_kinds };
cell* push_duplicate(const cell* b, nesting depth);
// Replaces each cell of the block in [from, to) by steps whose type is in `types` (a typeset! or
// datatype!) and that is a series kind, bitset!, object!, error! or map! by its copy.
void copy_matching_types(cell* b, u32 from, u32 to, u32 step, bool deep, const cell* types);

// The set operations of the natives `unique`, `union`, `intersect`, `exclude` and `difference`
// (op_codes.hpp); the result replaces `first`. `skip` is the /skip argument or null.
void set_operation(cell* first, cell* second, bool case_, cell* skip, u32 code);

void register_type();

// The element loop of mold: the cells from the head, new-line marks and indentation honoured.
i32 mold_cells(cell* value, cell* buffer, const act::mold_flags& flags, cell* part, i32 limit,
               i32 indent);

} // namespace zel::block
