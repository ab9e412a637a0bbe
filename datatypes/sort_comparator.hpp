// Comparator functions of `sort/compare`: the block and string sorts call the function through
// the interpreter, in a frame of its own named <compare-callback>. A non-local exit that the
// function starts (break, throw ...) ends the sort at once: the call throws `abandoned`, the sort
// leaves its series as it was, and the exit stays pending for the evaluator to carry on.
#pragma once
#include "runtime/cell.hpp"

namespace zel::sort_comparator {

struct abandoned {};

// Calls the function with the two values (copied first, so they may lie anywhere) and answers
// what it returned. A trace steps into the call only when system/state/callbacks/sort? is set.
cell call(const cell* function, const cell* a, const cell* b);

// What a sort of units (text code points, vector elements) covers, from its refinements, checked
// before anything changes. A negative /part count sorts the units before the head and moves the
// series' head back to the first of them.
struct unit_plan {
    i64 start = 0, count = 0; // the range; a count of 0 sorts nothing
    u32 size = 1;             // units per record (/skip)
    u32 offset = 0;           // the unit of a record that decides (/compare k), from 0
    bool by_function = false;
};
// `part` is the /part count already read from its argument, or null.
unit_plan plan_units(cell* series, i64 head, i64 from_head, const i64* part, const cell* skip,
                     const cell* compare, bool all);

// How the answer of a function asked about (b, a) orders a and b in the sorts of texts and
// vectors: 1 or more puts a after b. true puts b first; a positive number puts b after a.
i32 answer_order(const cell* answer);

} // namespace zel::sort_comparator
