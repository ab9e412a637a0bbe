// The steps the handlers of every compiled unit share (compiled/run.cpp): the position errors
// name, settling after code of any kind ran, and handing a node's work, as far as it got, to the
// general evaluator.
#pragma once
#include <string_view>

#include "evaluator/compiled/handlers.hpp"
#include "evaluator/fallback_stats.hpp"
#include "evaluator/interp.hpp"
#include "runtime/code_epoch.hpp"

namespace zel::compiled {

// The position errors name: the expression of the node's block it belongs to, or in a block
// a native walks, the native's call (interp::walk_position).
inline void set_near(const node* n) {
    if (n->user) [[likely]] {
        interp::code_node = n->near_block;
        interp::code_index = n->near_at;
    }
}

// Whether the compiled form may go on after code of any kind ran: no exit pending, no trace,
// and the cells it was made from as they were.
inline bool current(activation& a) {
    ZEL_ASSERT(a.p != nullptr);
    return !interp::off_compiled_path() && a.p->epoch == code_epoch::now;
}

// After code of any kind ran: `exiting`, or the index with `general` when the compiled form may
// not go on (the cells it was made from changed, or a trace started).
u32 settle_slow(u32 r, activation& a);
inline u32 settle(u32 r, activation& a) {
    if (current(a)) return r;
    return settle_slow(r, a);
}

// A whole expression whose value went the general way and ended at `r` (with `general` or not):
// the operators after it are its own.
u32 operators_generally(const node* n, u32 at, cell* out, activation& a, u32 flag);
inline u32 then_operators(const node* n, u32 r, cell* out, activation& a) {
    if (!n->infix) return r;
    return operators_generally(n, r & ~general, out, a, r & general);
}

// The general evaluator takes the value at the node's cells (the node has done nothing yet),
// and the operators after it when the node is a whole expression; `why` is what the counts of
// the fall-backs call the reason, `detail` what it met (fallback_stats.hpp).
u32 primary_generally(const node* n, cell* out, activation& a, std::string_view why,
                      std::string_view detail = {});

// A node done after code of any kind ran: its end, or with `general` the operators after it,
// which the general evaluator reads from the cells as they are now when it is a whole
// expression.
u32 settled(const node* n, u32 end, cell* out, activation& a);

// The call's value at its place, after its frame closed.
inline u32 placed(cell* out) {
    // The frame closed over the callable's place: the value lies just above it.
    ZEL_ASSERT(stack::top == out + 2);
    *out = stack::top[-1];
    stack::top = out + 1;
    return 0;
}

// Closes a native's frame, its value in the frame's result slot, and places the value: the
// node's end, or what settling answers after code ran; `flag` says the node went on generally.
inline u32 close_placed(const node* n, cell* out, activation& a, u32 flag) {
    // The native's frame is the innermost, opened over its arguments after the callable.
    ZEL_ASSERT(stack::arguments == out + 1 && !(flag & ~general));
    stack::close_frame();
    placed(out);
    if (flag) return then_operators(n, n->end | general, out, a);
    if (!current(a)) [[unlikely]]
        return settled(n, n->end, out, a);
    return n->end;
}

// The rest of a call whose arguments from `i` on the general evaluator takes, from `at`; then
// the call itself (its frame is open, the callable at `out`, the arguments before `i` in place:
// the positional ones, then those of the refinements the path names from its element
// `refinements` on, in the order it names them).
u32 rest_of_call(const node* n, const cell* name, u32 i, u32 at, cell* out, activation& a,
                 const cell* path = nullptr, u32 refinements = 0);

// The descriptor cell of a callable's argument `i` (its typeset; the word follows it).
const cell* argument_typeset(const cell* callable, u32 i);
// The types below 64 of a typeset as bits of a word.
u64 type_mask(const cell* typeset);
// Raises the error of argument `i` of a call, whose value at `slot` it does not take.
[[noreturn]] void wrong_argument(const node* n, const cell* callable, const cell* name, u32 i,
                                 cell* slot);

// One expression of a block that a native evaluates one expression at a time (reduce, any,
// all), the block at base[-2] and its value at `base`: a pure one without a frame (nothing
// observable happens in it), any other in the frame the native gives it.
u32 native_expression_redone(const node* e, cell* base, activation& a); // it answered redo
inline u32 native_expression(const node* e, cell* base, activation& a) {
    // The native's walk keeps its block below the value's place.
    ZEL_ASSERT(stack::arguments < base && base < stack::end);
    stack::top = base;
    if (e->pure) {
        u32 r = e->go(e, base, a);
        if (r != redo) [[likely]]
            return r;
        return native_expression_redone(e, base, a);
    }
    cell body = interp::body_word();
    stack::open_frame(&body, frame_header::interpreted_native);
    u32 r = e->go(e, base, a);
    if (r == redo) [[unlikely]]
        r = native_expression_redone(e, base, a);
    // The expression closed every frame it opened: the one given it is innermost.
    ZEL_ASSERT(stack::arguments == base);
    stack::close_frame();
    return r;
}

// Natives called in line with the blocks they evaluate (compiled/blocks.cpp, compiled/loops.cpp).
// What the counts of the fall-backs call a pure expression done again generally.
constexpr std::string_view redone = "a compiled expression that met values it does not take";
// ... a block of a program that its run changed (or a trace that began meanwhile).
constexpr std::string_view changed_while_running =
    "the rest of a block whose code changed, or a trace started, while compiled code ran it";
// ... a native's call site that no longer holds.
constexpr std::string_view native_site_changed =
    "a native with blocks whose word names another value now, or an operator after it";
// ... and the rest of a native's walk over its block that its own loop takes.
constexpr std::string_view native_walk_rest =
    "the rest of a native's block after an expression ended elsewhere";

// The native a path names, from its first word's value `v`: null when it names none.
const cell* native_through(const block_native_node* n, const cell* v);
// The native's word (or path) still names what it named, and no operator follows the call.
[[gnu::always_inline]] inline bool site_holds(const block_native_node* n, activation& a) {
    const cell* v = held_value(n->target, a);
    if (n->steps && v) v = native_through(n, v);
    if (!v || identity_of(v) != n->guard) return false;
    if (n->after.where != where::none) {
        const cell* after = held_value(n->after, a);
        if (after && type_of(after) == type_id::op) return false;
    }
    return true;
}
// Opens the native's frame as a call by its word does: the callable at `out`, its arguments
// from out + 1.
void open_native(const block_native_node* n, cell* out);
// The types argument `i` takes are at `mask` (found first if need be, which may allocate);
// false when the general evaluator must take the call.
bool knows_types(const block_native_node* n, u32 i, u64* mask, cell* out, activation& a);
// Argument `i` evaluated into its slot of the open frame and its type checked: 0 when it is in
// place, else what the node answers (the general evaluator took the rest of the call).
u32 native_argument(const block_native_node* n, const node* arg, u32 i, u64 mask, cell* out,
                    activation& a);
// The native called as it stands, its arguments in place in its open frame.
u32 native_whole(const block_native_node* n, cell* out, activation& a);
// A block's nodes run where a native evaluates the block, the value at `start` (and, with
// `pass`, in the frame's result slot); a pure block that cannot go on is evaluated generally.
u32 run_nested(const seq* s, cell* start, activation& a, bool pass);
// A non-local exit leaves the native's frame.
inline u32 exit_native() {
    stack::close_frame();
    return exiting;
}

} // namespace zel::compiled
