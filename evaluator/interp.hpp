// The interpreter: evaluates blocks one expression at a time on the data stack. Code positions
// are (series node, index) pairs re-read at every step, since a code block may move or change
// while it runs. Non-local exits other than errors (break, continue, return, exit, throw) travel
// as a pending status that every evaluating loop checks after each step; errors, halt and quit
// travel as C++ exceptions.
#pragma once
#include "datatypes/context.hpp"
#include "datatypes/words_rt.hpp"
#include "evaluator/slow_path.hpp"
#include "runtime/cell.hpp"

namespace zel::interp {

// The pending non-local exit (a throw code, 0 for none) and the value it carries.
inline u32& pending = slow.pending;
cell* pending_value();
cell* pending_name(); // the /name of a throw, or none

// The block being evaluated (for the `near` of errors): node and index of the expression; or
// walk_position, while the expressions of a block a native walks through its compiled form name
// the position of the native's call (see compiled::walk).
extern u32 code_node;
extern u32 code_index;
constexpr u32 walk_position = 0xFFFFFFFF;
cell current_code();

void start_up();

// Evaluates a whole block in a block frame. The result stays on top of the caller's data stack;
// with pass_result it is also copied into the caller's result slot.
void evaluate_block(const cell* block, bool pass_result);
// How step_expression evaluates, as bits.
namespace step_mode {
constexpr u32 push = 1;     // the value pushed, else made the current frame's result
constexpr u32 no_infix = 2; // an operator that follows is left to the caller
constexpr u32 no_call = 4;  // a function value is given as it is, not called
} // namespace step_mode
// Evaluates one expression at (node, index) as `mode` says; answers the index after it.
u32 step_expression(u32 node, u32 index, u32 mode);
// The word that names the frame of a block or expression evaluated on its own.
inline cell body_word() {
    return cell{type_id::word, 0, sym::body, context::unbound};
}
// One expression in a frame of its own (`reduce`, `any`, `all`, `case`).
u32 reduce_one(const cell* block, u32 index, bool push);
// reduce's values that need no frame (see reduce_one), appended to the block `target` while it
// has room; answers the index of the first expression it did not take. Before a compiled walk
// of the block, it takes values only (an operator is the walk's, which computes it as fast),
// and they count as compiled ones in the fall-back statistics, as the walk's would.
enum class quick_mode { general, before_walk };
u32 reduce_plain(const cell* block, u32 index, const cell* target,
                 quick_mode mode = quick_mode::general);
// `do/next`.
u32 step_for_do_next(const cell* block);

// How a call takes its arguments and gives its value.
namespace call_mode {
constexpr u32 push = 1;      // its value pushed, else made the current frame's result
constexpr u32 infix = 2;     // an operator's: its left operand lies in the first argument's cell
                             // already, and its other arguments take no operators after them
constexpr u32 values = 4;    // arguments are taken as they stand, not evaluated; missing ones none
constexpr u32 unchecked = 8; // with `values`: the arguments' types are not checked
} // namespace call_mode

// Calls a function!, native!, action! or routine! whose arguments follow at (node, index); the
// refinements are those of the path from position `refinements` on (or none). Answers the index
// after the arguments.
u32 gather_arguments(const cell* callable, u32 node, u32 index, const cell* name, const cell* path,
                     u32 refinements, u32 mode);

// Runs a function! whose arguments are in place in the current (function) frame; `name` is the
// cell that named the call (for the trace), or null. `ended`, when given, takes what the first
// `ended_count` argument slots hold when the body ends, before a `return` drops them.
void invoke_function(const cell* fn, const cell* name = nullptr, cell* ended = nullptr,
                     u32 ended_count = 0);

// What a path evaluation does.
namespace path_mode {
constexpr u32 set = 1;   // stores `set_value` at the path's end
constexpr u32 get = 2;   // a get-path: a callable reached is the value, not called
constexpr u32 push = 4;  // the value pushed, else made the current frame's result
constexpr u32 case_ = 8; // keys compared case-sensitively
} // namespace path_mode

// Evaluates a path; answers the index after it (and after the arguments of a call it makes).
u32 evaluate_path(const cell* path, u32 node, u32 index, u32 mode, const cell* set_value = nullptr);

// Calls a callable with arguments already pushed after it on the data stack by C++ code (sort
// comparators, change handlers, callbacks): a copy of the callable, then its arguments; the
// result replaces them. The call's frame is named by `name` (a word), `<anon>` when null.
// Without `check_types` the arguments are passed whatever their types (the tracer's events).
void call_with_arguments(const cell* callable, u32 argument_count, const cell* name = nullptr,
                         bool check_types = true);

} // namespace zel::interp
