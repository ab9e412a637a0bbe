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
// (the stack's top) with `push`. Answers the index after it.
u32 step_general(u32 node, u32 index, bool push, bool no_call, cell* start);
// The operators from `index` on, the value at `start` (pushed) being the left operand of the
// first. Answers the index after the last.
u32 operators(u32 node, u32 index, bool push, cell* start);
// The operator applied to the operands at `left` and just above it, in a frame of its own unless
// its inline case takes them; the result at `left`.
void apply_operator(const cell* op, const cell* name, i32 fast, cell* left);
// Fetches one argument described by (typeset, word) at `index`, pushed; answers the index after.
u32 fetch_argument(const cell* name, const cell* typeset, const cell* arg_word, u32 node, u32 index,
                   bool no_infix, bool as_values = false, bool check = true);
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
