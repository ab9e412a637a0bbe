// Argument descriptors: a callable's spec turned once into a compact block that the interpreter
// walks on every call, cached in cell 1 of the callable's side series. Layout: each argument is
// two cells, a typeset! (argument kind in header bits 20-21) and the spec word; each refinement
// but /local is its refinement! cell (word 1 its slot for functions, word 3 its ordinal) followed
// by its arguments; the last cell is an integer!: the count of /local and its words (functions
// and routines) or of the refinements (natives and actions).
#pragma once
#include "runtime/cell.hpp"
#include "runtime/memory.hpp"

namespace zel::descriptor {

// A refinement entry: word 1 its slot (functions), word 3 its ordinal among the refinements.
ZEL_CELL_ACCESSORS(u32, refinement_slot, set_refinement_slot, w1, is_type_id<type_id::refinement>);
ZEL_CELL_ACCESSORS(u32, refinement_ordinal, set_refinement_ordinal, w3,
                   is_type_id<type_id::refinement>);

namespace kind {
constexpr u32 normal = 0, get = 1, literal = 2, return_ = 3;
}
constexpr u32 kind_shift = 20;
inline u32 kind_of(const cell* typeset) {
    ZEL_ASSERT(is(typeset, type_id::typeset));
    return (typeset->header >> kind_shift) & 3;
}

// The descriptor of a function!, routine!, native! or action! (built on first use, kept in the
// callable's side series; a kept block with index 1 is provisional, see `of`). The block's
// buffer may move at the next allocation; callers re-read it through the returned node.
u32 of(const cell* callable);
// The descriptor of a function! whose interface block holds the very cells of one of the last
// few described that name no types (a method's copies share their block, and functions made by
// one piece of code mostly hold the same cells), which depends on those cells alone: kept in the
// function's side series and answered, or 0 where it must be built. Allocates nothing.
u32 shared_of(const cell* fn);

// The one walk of a call's arguments, shared by the general evaluator's calls and compiled code's.
// Cells are read through the node at each use: evaluating an argument may move the buffer, so a
// cell read must be copied before anything runs.
inline const cell* cells(u32 desc) {
    // A descriptor is a cell series.
    ZEL_ASSERT(unit_of(buffer_of(desc)) == sizeof(cell));
    return head_cell(buffer_of(desc));
}
inline u32 length(u32 desc) {
    return used_bytes(buffer_of(desc)) / static_cast<u32>(sizeof(cell));
}
// The last cell's count: the locals' slots of a function or routine, the refinements of a
// native or action.
inline u32 last_count(u32 desc) {
    // Every descriptor ends with its count cell.
    ZEL_ASSERT(length(desc) >= 1 && is(cells(desc) + length(desc) - 1, type_id::integer));
    return static_cast<u32>(int_of(cells(desc) + length(desc) - 1));
}

// One run of arguments in order, the positional ones (from 0) or a refinement's (from the cell
// after it), with the return: specs among them stepped over.
struct argument_run {
    u32 desc;
    u32 pos; // the next cell; at the run's end, the refinement or the count cell after the run
    u32 n = length(desc);
    // The next argument's typeset (its word follows it), or null at the run's end.
    const cell* next() {
        while (pos + 1 < n) {
            const cell* d = cells(desc) + pos;
            if (type_of(d) != type_id::typeset) return nullptr;
            // An argument's typeset is followed by its word.
            ZEL_ASSERT(is_any_word_type(type_of(d + 1)));
            pos += 2;
            if (kind_of(d) != kind::return_) return d;
        }
        return nullptr;
    }
};

// The position of the refinement `symbol`, or the length when it has none.
u32 refinement_at(u32 desc, u32 symbol);
// The position after the positional arguments: the first refinement, or the count cell.
u32 positional_end(u32 desc);
// A function's or routine's frame after its positional arguments (which end at `from`), as a
// call by a word lays it out: a flag (false) and a slot (none) per argument of every refinement,
// then the locals' slots (see function::push_local_slots).
void push_refinement_slots(u32 desc, u32 from);
// How many cells those are.
u32 refinement_slots(u32 desc, u32 from);

// The typeset of a type block: datatypes and typesets named by its words (every type but unset!
// without a block). A type name without a value lets every type through and sets `*unresolved`.
cell typeset_of_block(const cell* types, bool* unresolved = nullptr);

} // namespace zel::descriptor
