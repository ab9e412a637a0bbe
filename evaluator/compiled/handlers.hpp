// The handlers of the compiled form's nodes (compiled/run.cpp), named for the compiler.
#pragma once
#include "datatypes/series.hpp"
#include "evaluator/compiled/nodes.hpp"
#include "evaluator/fallback_stats.hpp"
#include "runtime/stack.hpp"

namespace zel::compiled {

u32 run_literal(const node* n, cell* out, activation& a);
u32 run_word(const node* n, cell* out, activation& a);
u32 run_local(const node* n, cell* out, activation& a);
u32 run_value(const node* n, cell* out, activation& a);
u32 run_get_word(const node* n, cell* out, activation& a);
u32 run_paren(const node* n, cell* out, activation& a);
u32 run_paren_one(const node* n, cell* out, activation& a);  // a paren of one expression
u32 run_paren_call(const node* n, cell* out, activation& a); // ... that is a call
u32 run_paren_held_call(const node* n, cell* out, activation& a); // ... of a held word's value
u32 run_chain(const node* n, cell* out, activation& a);
// The handler of a chain of one operator `fast` (no tail) whose operands are not read in place.
handler chain_one_handler(u32 fast);
u32 run_set_word(const node* n, cell* out, activation& a);
u32 run_set_local(const node* n, cell* out, activation& a);
u32 run_set_local_framed(const node* n, cell* out, activation& a); // its value runs code
u32 run_set_value(const node* n, cell* out, activation& a);
u32 run_set_field_word(const node* n, cell* out, activation& a);   // a word of an object
u32 run_set_field_framed(const node* n, cell* out, activation& a); // a set-path that may run code
// A block's cell stored into by a set-path (`cells/:i: v`), by a pure value or by one that may run
// code.
u32 run_set_pick(const node* n, cell* out, activation& a);
u32 run_set_pick_framed(const node* n, cell* out, activation& a);
u32 run_set_deep_path(const node* n, cell* out, activation& a);
u32 run_set_deep_path_framed(const node* n, cell* out, activation& a);
u32 run_call(const node* n, cell* out, activation& a);
u32 run_held_call(const node* n, cell* out, activation& a); // ... of a held word's value
// run_held_call for a call of `count` arguments (its own handler where the count is small).
handler held_call_handler(u32 count);
// The handler of a paren whose one expression is a call run by `call` (run_paren_one where the
// call has none of its own).
handler paren_call_handler(handler call);
// run_call for a native or an action: short, where the callee turns out to be one.
u32 run_native_call(const node* n, cell* out, activation& a);
// run_native_call for a call of `count` arguments (its own handler where the count is small).
handler native_call_handler(u32 count);
// ... the handler of one whose arguments are all read in place (call_node::reads made), also
// of a word's native whose path names refinements (a path_call_node).
handler native_reads_handler(const call_node* c);
// The handler of a call of the `append` action `value` whose two arguments are read in place
// (call_node::reads made) or pure: its common case taken in line, the others as run_native_call
// takes them. Null for any other call.
handler append_handler(const call_node* c, const cell* value);
// A call site of `return` whose argument may run code, or null for any other call.
handler return_handler(const call_node* c, const cell* value);
u32 run_path_call(const node* n, cell* out, activation& a);
// run_path_call for a call of `count` arguments (its own handler where the count is small).
handler path_call_handler(u32 count);
u32 run_refined_call(const node* n, cell* out, activation& a); // ... naming refinements
// ... a path of a word and its refinements alone (`pad/left`), whose callable the word holds; the
// second where it was a native's or an action's when compiled.
u32 run_refined_word_call(const node* n, cell* out, activation& a);
u32 run_refined_native_call(const node* n, cell* out, activation& a);
// ... the handler of one of `count` arguments (all its refinements' included), of a callable
// of the kind it was when compiled.
enum class refined_callee : u8 { function, native };
handler refined_word_call_handler(u32 count, refined_callee callee);
u32 run_general_call(const node* n, cell* out, activation& a);
u32 run_branch(const node* n, cell* out, activation& a);
u32 run_branch_tested(const node* n, cell* out, activation& a); // its condition has a test
u32 run_either_tested(const node* n, cell* out, activation& a); // ... an either's
u32 run_general(const node* n, cell* out, activation& a);
u32 run_native(const node* n, cell* out, activation& a);
// The handler of a native taken in line: run_native, or one for its common case.
handler native_handler(const native_node* n);
// `pick` of a local block by a literal index (`first s`, `second s`): the cell read where it is,
// without copying the arguments up. false where run_native must take it (nothing happened).
u32 run_pick_in_place(const node* n, cell* out, activation& a);
// `pick` of a block, a paren or a text at an integer index, as the series actions read them (a
// text's character, none past either end); false for a series of another kind.
bool pick_element(const cell* s, i32 index, cell* out);
// ... its work, `pick` the value of its word and `s` the block's cell.
[[gnu::always_inline]] inline bool pick_from(const native_node* c, const cell* v, const cell* s,
                                             cell* out) {
    // native_handler chose it for a local block picked by a literal integer.
    ZEL_ASSERT(c->args[0]->kind == kind::word && c->args[1]->kind == kind::literal);
    if (!v || identity_of(v) != c->guard || type_of(s) != type_id::block) [[unlikely]]
        return false;
    const cell* e =
        series::pick_cell(s, int_of(&static_cast<const literal_node*>(c->args[1])->value));
    if (e)
        *out = *e;
    else
        init_none(out);
    return true;
}
[[gnu::always_inline]] inline bool pick_in_place(const native_node* c, cell* out, activation& a) {
    return pick_from(c, held_value(c->target, a),
                     a.base + static_cast<const word_node*>(c->args[0])->ref.index, out);
}
// ... pick_from's work for a block or a text, out of line.
bool pick_any_from(const native_node* c, const cell* v, const cell* s, cell* out);
// The value cell of the step's field in the object (learning its slot), or null when the general
// path must take it.
cell* field_value(const cell* object, field_step& s);
// The handler of a field read or set whose path starts with a word that lives `where`.
handler field_handler(u8 where, bool set);
// A pair's x or y stored by a set-path of words in the pair's own cell (a word's, or an object's
// field without change handlers); false where the general store must take it.
bool store_pair_component(const set_field_node* f, activation& a, const cell* value);
// ... of a get-path's (`:word/field`), which takes a function's value without calling it.
handler get_field_handler(u8 where);
u32 run_pick_path(const node* n, cell* out, activation& a);
u32 run_pick_at_path(const node* n, cell* out, activation& a);
u32 run_select_path(const node* n, cell* out, activation& a);
u32 run_deep_path(const node* n, cell* out, activation& a);
// The value a deep path's step takes out of `v` (an object's field, a block's cell, a map's value),
// or null where the general path must take it; the step's get-word found again (after code ran),
// its paren computed at `scratch`.
const cell* deep_step_value(const cell* v, deep_step& s, activation& a, cell* scratch);
// Whether a path's key is looked up in `v` in place: any key in a map, an integer or a word in a
// block.
bool keyed(const cell* v, const cell* key);
// The cell the key finds there as the path evaluation finds it (a block's at the index or after
// the word, a map's value of the key), null where it finds none.
cell* key_slot(const cell* v, const cell* key);
u32 run_exit(const node* n, cell* out, activation& a);
// Whether a receiver of the exit `code` is on the frame stack, as the exit's native finds it from
// below its own frame (a try/all frame stops the search).
bool exit_receiver(u32 code);
// The exit `code` started as its native starts it, `value` its value: the exit's value (unset)
// at `out`, the answer `exiting`.
u32 start_exit(u32 code, const cell* value, cell* out);
u32 run_reduce(const node* n, cell* out, activation& a);
// Natives' blocks in line (compiled/blocks.cpp): any and all, case, switch.
u32 run_conditions(const node* n, cell* out, activation& a);
u32 run_case(const node* n, cell* out, activation& a);
u32 run_switch(const node* n, cell* out, activation& a);
u32 run_compose(const node* n, cell* out, activation& a);
// Loops in line (compiled/loops.cpp).
u32 run_repeat(const node* n, cell* out, activation& a);
u32 run_foreach(const node* n, cell* out, activation& a);
u32 run_loop(const node* n, cell* out, activation& a);
u32 run_while(const node* n, cell* out, activation& a);
u32 run_until(const node* n, cell* out, activation& a);
// A call whose arguments are pure: a function whose body is a leaf runs without a frame of its
// own, any other call as run_call runs it.
u32 run_leaf_call(const node* n, cell* out, activation& a);
// A leaf call taken in place or not at all: a pure node, which answers redo where run_leaf_call
// would go as run_call (its callee learned and its body found first, for the next time).
u32 run_leaf_only(const node* n, cell* out, activation& a);
// What a call taken only in place (a leaf call, a type test) needs: what its callee takes and a
// function's body's program, as a call of it would find them, and the same for a leaf call that
// a type test takes as its argument. True when it found any of that and the program may go on
// (the call may be tried in place again); it may have allocated (the values below the call's
// place `out` kept), so a caller that answers false answers redo.
bool prepare_in_place(const call_node* c, cell* out, activation& a);
inline bool is_leaf_call(const node* n) {
    return n->go == run_leaf_call || n->go == run_leaf_only;
}
// A call of a type predicate (call_node::tested) whose argument is pure or a leaf call.
u32 run_type_test(const node* n, cell* out, activation& a);
// The truth of such a call as a condition: -1 when it must run as a call (nothing happened).
int test_type(const node* cond, cell* slot, activation& a);
// A type test in place (type_test_node), and its truth as a condition (-1: it must redo).
u32 run_type_check(const node* n, cell* out, activation& a);
int test_type_check(const node* cond, cell* slot, activation& a);
// Whether a program's body is one expression of reads, operators and natives taken in line:
// nothing in it can raise, allocate, store, exit or look at the frames.
bool leaf_body(const seq* root);

// The natives taken in line: the function of a native or action value with `count` arguments,
// or null. `exit_code` answers break, continue, return and exit (0 for the others).
inline_fn inline_native(const cell* value, u32 count);
u32 exit_code(const cell* value, u32 count);
// The test of a condition that is a pure call of a native taken in line whose value is a logic!
// (`not done`, `even? n`), or null for the others.
tester native_tester(const node* cond);

// An operand read in place by a chain of one inline operator.
namespace operand {
enum : u8 { literal, local, values, pure, count };
}
// The handler of a chain of one inline operator `fast` over two such operands; the test of one
// whose operator compares (null for the others).
handler binary_handler(u8 left, u8 right, u32 fast);
tester binary_tester(u8 left, u8 right, u32 fast);
// The test of a condition that is a word read in place (operand::local or operand::values).
tester flag_tester(u8 word);
// The handler of a chain of no operator over such an operand (not a pure one): the word after it
// may come to name an operator.
handler lone_handler(u8 left);

// A part of the node's expression (or the whole) goes to the general evaluator for the reason
// `why`: counted where the switch is on (see fallback_stats.hpp); the detail is the type of the
// node's first cell when none is given.
void count_handover(const node* n, std::string_view why, std::string_view detail);
inline void handed_over(const node* n, std::string_view why, std::string_view detail = {}) {
    if (fallback::on) [[unlikely]]
        count_handover(n, why, detail);
}
// The general evaluator goes on with the rest of the node's work (the node itself ran compiled).
void count_part(const node* n, std::string_view why, std::string_view detail);
inline void handed_part(const node* n, std::string_view why, std::string_view detail = {}) {
    if (fallback::on) [[unlikely]]
        count_part(n, why, detail);
}
// An operator the chain `n` hands over: the word `name`, applied to the operands at `left` and
// after it (null: the operator and the rest of the chain, not yet applied).
void count_operator(const node* n, const cell* name, const cell* left);

// Where the switch of the counts is on, every expression of a block runs through run_counted,
// which counts it and runs its own handler: the handlers of the program's blocks' expressions are
// swapped for it once the program is made, so that nothing else pays for the counts.
u32 run_counted(const node* n, cell* out, activation& a);
void count_expressions(const seq* s);

// The rest of a block whose expression `i` answered `r` (compiled/run.cpp).
u32 seq_slow(const seq* s, u32 i, u32 r, cell* out, activation& a, bool pass);
// ... where an exit leaves the block at once, without the call (`return` in a branch).
[[gnu::always_inline]] inline u32 seq_rest(const seq* s, u32 i, u32 r, cell* out, activation& a,
                                           bool pass) {
    if (r == exiting) {
        stack::top = out + 1;
        return exiting;
    }
    return seq_slow(s, i, r, out, a, pass);
}

// run_seq, with a block of one or two expressions (a branch, a paren, a short body) taken in
// line.
[[gnu::always_inline]] inline u32 run_block(const seq* s, cell* out, activation& a, bool pass) {
    // An empty block has no seq: a seq holds one expression at least.
    ZEL_ASSERT(s->kind == kind::seq && s->count >= 1);
    if (s->count <= 2) {
        const node* e = s->exprs[0];
        u32 r = e->go(e, out, a);
        if (r != e->end) [[unlikely]]
            return seq_rest(s, 0, r, out, a, pass);
        if (s->count == 2) {
            e = s->exprs[1];
            r = e->go(e, out, a);
            if (r != e->end) [[unlikely]]
                return seq_rest(s, 1, r, out, a, pass);
        }
        if (pass) *stack::arguments = *out;
        stack::top = out + 1;
        return s->end;
    }
    return run_seq(s, out, a, pass);
}

// run_block for a caller that places the value (at `out`) itself: a block of one expression
// leaves the stack's top as the expression left it.
[[gnu::always_inline]] inline u32 run_placed(const seq* s, cell* out, activation& a) {
    ZEL_ASSERT(s->kind == kind::seq && s->count >= 1);
    ZEL_ASSERT(s->one == (s->count == 1 ? s->exprs[0] : nullptr));
    if (const node* e = s->one) {
        u32 r = e->go(e, out, a);
        if (r != e->end) [[unlikely]]
            return seq_rest(s, 0, r, out, a, false);
        return s->end;
    }
    return run_block(s, out, a, false);
}

// The key or index a deep path's step names now: the integer or word the path holds, the value
// its get-word holds (read through the word's held cell with `Held`, found again without), or its
// paren's value, computed at `scratch`; null where there is none.
template <bool Held>
[[gnu::always_inline]] inline const cell* step_key(const deep_step& s, activation& a,
                                                   cell* scratch) {
    if (s.paren) {
        // It only reads and computes: nothing it does allocates or can be seen.
        if (run_placed(s.paren, scratch, a) != s.paren->end) [[unlikely]]
            return nullptr;
        return scratch;
    }
    if (s.at.where == where::none) return &s.key;
    return Held ? held_value(s.at, a) : value_of(s.at, a);
}

} // namespace zel::compiled
