// The walks of the natives that evaluate a block one expression at a time, from a position on:
// the natives run them whole, compiled code from where its own form of them handed over. Each
// runs in the frame the native opened, as the native left it at that position.
#pragma once
#include "runtime/cell.hpp"

namespace zel::natives {

// any (`want` true) and all (false) from the expression at `index`: the block is the frame's
// first argument, the value so far its second, and each value is taken in the third; the
// result is left in the frame's result slot.
void conditions_from(u32 index, bool want);

// How case_from walks: through every true condition (/all), and whether the condition before
// `index` has its value in place already.
struct case_walk {
    bool every = false;
    bool evaluated = false;
};
// case from the condition at `index`, in case's own frame (its result slot first, each value
// taken above it).
void case_from(const cell* cases, u32 index, case_walk how);

// The index of the block switch evaluates for `value` among `cases`, or no_branch.
constexpr u32 no_branch = 0xFFFFFFFF;
u32 switch_branch(const cell* value, const cell* cases);

// compose without refinements, into the new block `target`: the cells of `source` from its
// position on; and the value of one of its parens.
void compose_rest(cell* target, const cell* source);
void compose_value(cell* target, const cell* value);

// A count of a number! (repeat's, loop's, /dup's) as an integer: a float! or percent! is
// truncated toward zero and saturates at the limits of integer!; NaN raises `type-limit`.
i32 loop_count(const cell* count);

} // namespace zel::natives
