// The general evaluator's steps that the compiled form hands its work to when a guard fails, the
// code changed or a trace started: each does exactly what the general evaluator does at that
// point, with the data stack laid out as it expects it.
#pragma once
#include <vector>

#include "evaluator/interp.hpp"

namespace zel::interp {

// The refinement list of a native or action called without refinements.
extern const i32* const unused_refinements;

// Evaluates a block without looking for its compiled form (see evaluate_block).
void evaluate_generally(const cell* block, bool pass_result);

// The blocks being evaluated, kept marked (a block may lose its last other reference while it
// runs); a block evaluated by compiled code is held the same way.
extern std::vector<u32> running_blocks;
struct running_block {
    explicit running_block(u32 node) { running_blocks.push_back(node); }
    ~running_block() { running_blocks.pop_back(); }
    running_block(const running_block&) = delete;
    running_block& operator=(const running_block&) = delete;
};
// One value other than the simple ones, without the operators after it; pushed at `start`
// (the stack's top) with step_mode::push, a function value not called with step_mode::no_call.
// Answers the index after it.
u32 step_general(u32 node, u32 index, u32 mode, cell* start);
// The operators from `index` on, the value at `start` (pushed) being the left operand of the
// first. Answers the index after the last.
u32 operators(u32 node, u32 index, bool push, cell* start);
// The operator applied to the operands at `left` and just above it, in a frame of its own unless
// its inline case takes them; the result at `left`.
void apply_operator(const cell* op, const cell* name, i32 fast, cell* left);
// An operator of a native or an action called in parts, as an infix call by the word `name`
// calls it: its frame opened over the left operand at `left` (the top just above it, or above
// the right operand already in place), whose type is checked (false when the native does not
// take it: the error posted, the frame closed); then, the right operand placed above it, the
// right one checked and the native called, its frame closed and its value at `left`.
bool open_native_operator(const cell* op, const cell* name, cell* left);
void finish_native_operator(const cell* op, const cell* name, cell* left);
// An operator of a function of two evaluated arguments (op_call), called in parts as an infix
// call by the word `name` calls it: its frame opened over the left operand at `left`, whose type
// is checked (false when the function does not take it: the error posted, the frame closed);
// then, the right operand placed above it, the right one checked and the call made, its frame
// closed and its value at `left`. Code `node` holds the call.
bool open_operator_call(const cell* fn, const cell* name, cell* left);
void finish_operator_call(const cell* fn, const cell* name, cell* left, u32 node);
// Fetches one argument described by (typeset, word) at `index`, pushed; answers the index after.
// `mode` as a call's (call_mode): infix takes no operators after the argument.
u32 fetch_argument(const cell* name, const cell* typeset, const cell* arg_word, u32 node, u32 index,
                   u32 mode = 0);
// The rest of a call whose frame is open, the callable at `out` and its first `done` arguments
// (the positional ones, then those of the refinements the path names, in the order it names
// them) in place after it: the other arguments from (node, index) on, the refinements the path
// names from its element `refinements` on, and the call; the frame closed, the value on top
// unless an exit is pending. Answers the index after the arguments.
u32 finish_call(cell* out, const cell* name, u32 node, u32 index, u32 done, const cell* path,
                u32 refinements);
// `expect-arg` of the value given for the argument: raised, or posted (the caller then returns
// as from a pending exit).
[[noreturn]] void raise_expect_arg(const cell* name, const cell* value, const cell* arg_word);
void post_expect_arg(const cell* name, const cell* value, const cell* arg_word);
// Calls a native's or action's entry.
void call_native(const cell* fn, const i32* refs);
// A routine's code (null when the table has none), and a call of it with its arguments in place.
using routine_fn = void (*)();
routine_fn routine_code(const cell* r);
// The type a type predicate's code tests, or -1 for any other routine's code.
i32 tested_type(routine_fn fn);
// The global context's slot of the typeset word a typeset's predicate tests (`any-string?`
// tests `any-string!`), or -1.
i32 tested_typeset(routine_fn fn);
void call_routine(const cell* r);
// The assignment of a set-word from the current frame's second cell.
void assign_word(const cell* word);
// A function's body has run: a return or exit meant for it ends there.
void take_return();
// A value that stands for itself, or a word whose value does; null otherwise.
const cell* simple_value(const cell* code);

} // namespace zel::interp
