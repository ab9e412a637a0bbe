// Loops in compiled code: repeat and foreach of a word (foreach of a block of words too), loop,
// while and until called by their words with literal blocks run their passes in line, in the
// frames the natives open (the call's, then the loop frame that break and continue stop at),
// storing the loop's words and running the body's nodes with nothing looked up between passes.
// Once the program is no longer as compiled (a pass changed its cells, a trace began) the passes
// go on with the general evaluator.
#include "datatypes/basic.hpp"
#include "datatypes/context.hpp"
#include "datatypes/series.hpp"
#include "datatypes/words_rt.hpp"
#include "evaluator/compiled/steps.hpp"
#include "evaluator/interp_steps.hpp"
#include "evaluator/native_walks.hpp"
#include "evaluator/natives_common.hpp"
#include "runtime/errors.hpp"
#include "runtime/process.hpp"

namespace zel::compiled {

namespace {

// Whether the passes run the compiled nodes still, and the flag the node answers with (general
// once they stopped).
struct passes_state {
    bool compiled = true;
    u32 flag = 0;
};

// After code ran with no exit pending: the nodes go on only while the program is as compiled.
inline void still_compiled(passes_state& st, activation& a) {
    if (!st.compiled || current(a) || interp::pending) return;
    if (interp::off_compiled_path() || !check(a.p)) {
        st.compiled = false;
        st.flag = general;
    }
}

// Opens the loop frame as the natives do, none in its result slot; answers the cell above it.
inline cell* open_loop() {
    cell body = natives::plain_word(sym::body);
    stack::open_loop_frame(&body);
    init_none(stack::reserve_slot());
    return stack::top;
}

// Closes the loop frame and the native's, the loop's value placed at `out`.
inline u32 close_loops(const loop_node* l, cell* out, activation& a, const passes_state& st) {
    // The loop frame is the innermost, the native's just below it.
    ZEL_ASSERT(stack::current_frame() && frame_kind_of(stack::current_frame()) == frame_kind::loop);
    set_near(l);
    stack::close_frame_pass_result();
    natives::keep_result();
    if (interp::pending) return exit_native();
    return close_placed(l, out, a, st.flag);
}

// The compiled block answered `r`, not its end.
[[gnu::noinline]] void evaluated_slowly(const seq* s, const cell& block, cell* base, activation& a,
                                        bool pass, passes_state& st, u32 r) {
    ZEL_ASSERT(r != s->end && (r != exiting || interp::pending));
    if (r == exiting) return;
    if (r == redo) {
        // A pure block that could not go on (nothing happened): the general evaluator takes it.
        note_redo(a, s->block, s->start);
        fallback::next(redone);
        stack::top = base;
        cell b = block;
        interp::evaluate_generally(&b, pass);
        still_compiled(st, a);
        return;
    }
    // It went on generally: the program is no longer as compiled.
    st.compiled = false;
    st.flag = general;
}

[[gnu::noinline]] void evaluate_generally(const cell& block, bool pass) {
    fallback::next(changed_while_running);
    cell b = block;
    interp::evaluate_block(&b, pass);
}

// One evaluation of a block of the loop, its value at `base` (and, with `pass`, in the loop
// frame's result slot).
[[gnu::always_inline]] inline void evaluate(const seq* s, const cell& block, cell* base,
                                            activation& a, bool pass, passes_state& st) {
    runtime::check_interrupt();
    stack::top = base;
    if (st.compiled && s) [[likely]] {
        u32 r = run_block(s, base, a, pass);
        if (r != s->end) [[unlikely]]
            evaluated_slowly(s, block, base, a, pass, st, r);
    } else {
        evaluate_generally(block, pass);
    }
}

// Whether a loop's word takes its values straight into its cell while the passes run compiled:
// a local's, or a word's that no object's change handlers watch.
inline bool stored_in_place(const word_ref& slot) {
    return slot.where == where::local || (slot.where == where::values && !slot.object);
}

// The cell of such a word, while the program is current.
inline cell* place_of(const word_ref& slot, activation& a) {
    ZEL_ASSERT(stored_in_place(slot) && holds_current(slot));
    ZEL_ASSERT(slot.where != where::local || a.base != nullptr);
    return slot.where == where::local ? a.base + slot.index : slot.held;
}

// One pass of a loop whose word is stored in place, its value in the loop frame's result slot:
// true where it ended as compiled and left the program current, else false (its end taken as
// evaluate takes it, for the caller to take as any pass's).
[[gnu::always_inline]] inline bool pass_in_place(const loop_node* l, cell* base, activation& a,
                                                 passes_state& st) {
    runtime::check_interrupt();
    stack::top = base;
    const seq* s = l->body;
    u32 r = run_block(s, base, a, true);
    if (r != s->end) [[unlikely]] {
        evaluated_slowly(s, l->body_block, base, a, true, st, r);
        return false;
    }
    return current(a);
}

// A loop's word (`word`, its value living at `slot`) takes `value`: straight into its cell where
// nothing watches it, else as `set` would (an object's field tells its change handlers, which may
// run any code).
inline void store_word(const loop_node* l, const cell& word_cell, const word_ref& slot,
                       const cell* value, activation& a, passes_state& st) {
    if (st.compiled && stored_in_place(slot)) {
        *place_of(slot, a) = *value;
        return;
    }
    set_near(l);
    cell word = word_cell;
    if (cell* slot = context::quick_store(&word)) {
        *slot = *value;
        return;
    }
    natives::set_word(&word, value);
    still_compiled(st, a);
}

// ... the loop's one word.
inline void store(const loop_node* l, const cell* value, activation& a, passes_state& st) {
    store_word(l, l->word, l->slot, value, a, st);
}

bool checked_truth(const loop_node* l, const cell* value) {
    if (type_of(value) == type_id::unset) {
        set_near(l);
        error::raise(err::E("script", "no-return"));
    }
    return is_truthy(value);
}

// The frame of a loop with a word and an evaluated argument (repeat, foreach) or an evaluated
// argument alone (loop), its arguments in place: 0, or what the node answers when the general
// evaluator took the call.
inline u32 counted_arguments(const loop_node* l, cell* out, activation& a) {
    ZEL_ASSERT(l->kind == kind::loop && l->arg && l->arg_at < l->args);
    if (!site_holds(l, a) || !knows_types(l, l->arg_at, l->mask, out, a)) [[unlikely]]
        return primary_generally(l, out, a, native_site_changed);
    open_native(l, out);
    if (l->arg_at) out[1] = l->word;
    if (u32 r = native_argument(l, l->arg, l->arg_at, *l->mask, out, a)) return r;
    ZEL_ASSERT(stack::top == out + 2 + l->arg_at);
    out[l->args] = l->body_block;
    stack::top = out + 1 + l->args;
    set_near(l);
    return 0;
}

// A count below one: none, and no pass.
inline u32 no_passes(const loop_node* l, cell* out, activation& a) {
    init_none(out + 1);
    natives::keep_result();
    return close_placed(l, out, a, 0);
}

} // namespace

namespace {
// repeat's passes from `i` to `count` into a word stored in place, as passes_in_place takes
// foreach's: true when the last has run; false after a pass that did not end as compiled, `i`
// its number.
inline bool counted_in_place(const loop_node* l, i32& i, i32 count, cell* base, activation& a,
                             passes_state& st) {
    ZEL_ASSERT(l->body && st.compiled && current(a) && i <= count);
    cell* word = place_of(l->slot, a);
    for (;; i++) {
        init_integer(word, i);
        if (!pass_in_place(l, base, a, st)) [[unlikely]]
            return false;
        if (i == count) return true;
    }
}
} // namespace

u32 run_repeat(const node* n, cell* out, activation& a) {
    auto* l = static_cast<const loop_node*>(n);
    if (u32 r = counted_arguments(l, out, a)) return r;
    ZEL_ASSERT(l->arg_at == 1 && l->args == 3);
    i32 count = natives::loop_count(out + 2);
    if (count < 1) return no_passes(l, out, a);
    cell* base = open_loop();
    passes_state st;
    const bool in_place = l->body && stored_in_place(l->slot);
    for (i32 i = 1;; i++) {
        if (in_place && st.compiled && current(a)) {
            if (counted_in_place(l, i, count, base, a, st)) break;
            if (natives::loop_must_end()) break;
            still_compiled(st, a);
            if (i == count) break;
            continue;
        }
        cell counter{};
        init_integer(&counter, i);
        store(l, &counter, a, st);
        evaluate(l->body, l->body_block, base, a, true, st);
        if (natives::loop_must_end()) break;
        still_compiled(st, a);
        if (i == count) break;
    }
    return close_loops(l, out, a, st);
}

namespace {
// foreach's passes over a block's values into a word stored in place while each pass ends as
// compiled and leaves the program current: the pass's work alone, nothing of the loop read
// again. True at the tail; false after a pass that did not end so (its end taken as evaluate
// takes it), whose end the caller takes as any pass's.
inline bool passes_in_place(const loop_node* l, cell* series, cell* base, activation& a,
                            passes_state& st) {
    ZEL_ASSERT(l->body && st.compiled && current(a));
    cell* word = place_of(l->slot, a);
    for (;;) {
        u32 at = head_index(series);
        series_buffer* b = buffer_of(node_of(series));
        if (at >= used_bytes(b) / sizeof(cell)) return true;
        *word = head_cell(b)[at];
        set_head_index(series, at + 1);
        if (!pass_in_place(l, base, a, st)) [[unlikely]]
            return false;
    }
}

// foreach's passes over a block's values (`Cells`), or a text's chars or a binary's bytes as pick
// gives them; the position is kept below the loop frame.
template <bool Cells> u32 foreach_passes(const loop_node* l, cell* out, activation& a) {
    ZEL_ASSERT(l->arg_at == 1 && stack::top == out + 4);
    cell* series = stack::push_value(out + 2);
    cell* base = open_loop();
    passes_state st;
    const bool in_place = Cells && l->body && stored_in_place(l->slot);
    for (;;) {
        if (in_place && st.compiled && current(a)) {
            if (passes_in_place(l, series, base, a, st)) break;
            if (natives::loop_must_end()) break;
            still_compiled(st, a);
            continue;
        }
        u32 at = head_index(series);
        series_buffer* b = buffer_of(node_of(series));
        cell value;
        if constexpr (Cells) {
            if (at >= used_bytes(b) / sizeof(cell)) break;
            value = head_cell(b)[at];
        } else {
            if (at >= used_units(b)) break;
            series::element_value(series, at, &value);
        }
        set_head_index(series, at + 1);
        store(l, &value, a, st);
        evaluate(l->body, l->body_block, base, a, true, st);
        if (natives::loop_must_end()) break;
        still_compiled(st, a);
    }
    return close_loops(l, out, a, st);
}
} // namespace

namespace {
// ... over a block's values a group of words at a time, each pass's group from the position on
// (none past the tail), as foreach takes them: a group holding an unset value is set as a block
// of words is.
u32 foreach_groups(const loop_node* l, cell* out, activation& a) {
    ZEL_ASSERT(l->arg_at == 1 && stack::top == out + 4 && l->words > 1);
    cell* series = stack::push_value(out + 2);
    cell* base = open_loop();
    passes_state st;
    for (;;) {
        u32 at = head_index(series);
        if (at >= series::length_of(series)) break;
        set_head_index(series, at + l->words);
        bool plain = true;
        for (u32 i = 0; i < l->words && at + i < series::length_of(series); i++)
            plain &= !is_unset(head_cell(buffer_of(node_of(series))) + at + i);
        if (plain) {
            for (u32 i = 0; i < l->words; i++) {
                // Read again at each word: a change handler run by the one before may change the
                // block.
                cell value{};
                if (at + i < series::length_of(series))
                    value = head_cell(buffer_of(node_of(series)))[at + i];
                else
                    init_none(&value);
                store_word(l, l->word_cells[i], l->slots[i], &value, a, st);
            }
        } else {
            set_near(l);
            cell words = l->word, position = *series;
            set_head_index(&position, at);
            natives::assign_block(&words, &position, {});
            still_compiled(st, a);
        }
        evaluate(l->body, l->body_block, base, a, true, st);
        if (natives::loop_must_end()) break;
        still_compiled(st, a);
    }
    return close_loops(l, out, a, st);
}
} // namespace

u32 run_foreach(const node* n, cell* out, activation& a) {
    auto* l = static_cast<const loop_node*>(n);
    if (u32 r = counted_arguments(l, out, a)) return r;
    u32 t = type_of(out + 2);
    if (l->words > 1) {
        if (is_any_block_type(t) && t != type_id::hash) return foreach_groups(l, out, a);
        return native_whole(l, out, a);
    }
    if (is_any_block_type(t)) return foreach_passes<true>(l, out, a);
    if (is_any_string_type(t) || t == type_id::binary) return foreach_passes<false>(l, out, a);
    return native_whole(l, out, a);
}

u32 run_loop(const node* n, cell* out, activation& a) {
    auto* l = static_cast<const loop_node*>(n);
    if (u32 r = counted_arguments(l, out, a)) return r;
    ZEL_ASSERT(l->arg_at == 0 && l->args == 2);
    i32 count = natives::loop_count(out + 1);
    if (count < 1) return no_passes(l, out, a);
    cell* base = open_loop();
    passes_state st;
    for (i32 i = 0; i < count; i++) {
        if (l->body && st.compiled && current(a)) {
            while (i < count && pass_in_place(l, base, a, st)) i++;
            if (i == count) break;
            // Pass i did not end as compiled, or left the program changed.
            if (natives::loop_must_end()) break;
            still_compiled(st, a);
            continue;
        }
        evaluate(l->body, l->body_block, base, a, true, st);
        if (natives::loop_must_end()) break;
        still_compiled(st, a);
    }
    return close_loops(l, out, a, st);
}

u32 run_while(const node* n, cell* out, activation& a) {
    auto* l = static_cast<const loop_node*>(n);
    if (!site_holds(l, a)) [[unlikely]]
        return primary_generally(n, out, a, native_site_changed);
    open_native(l, out);
    out[1] = l->cond_block;
    out[2] = l->body_block;
    stack::top = out + 3;
    cell* base = open_loop();
    passes_state st;
    for (;;) {
        int truth = -1;
        if (st.compiled && l->test) {
            // One comparison of plain operands: its truth, without its value. The passes run in a
            // loop of their own while it tells it and they end as compiled.
            ZEL_ASSERT(l->cond != nullptr);
            const node* cond = l->cond->exprs[0];
            do {
                runtime::check_interrupt();
                stack::top = base;
                truth = l->test(cond, base, a);
            } while (truth > 0 && l->body && pass_in_place(l, base, a, st));
            if (truth > 0 && l->body) {
                // A pass that did not end as compiled, or left the program changed.
                if (natives::loop_must_end()) break;
                still_compiled(st, a);
                continue;
            }
        }
        if (truth < 0) {
            evaluate(l->cond, l->cond_block, base, a, false, st);
            if (u32 p = interp::pending) {
                if (p == throw_code::break_ || p == throw_code::continue_) {
                    interp::pending = 0;
                    set_near(l);
                    error::raise(err::E("throw", "while-cond"));
                }
                break;
            }
            still_compiled(st, a);
            truth = checked_truth(l, base);
        }
        if (!truth) {
            init_unset(stack::result());
            break;
        }
        evaluate(l->body, l->body_block, base, a, true, st);
        if (natives::loop_must_end()) break;
        still_compiled(st, a);
    }
    return close_loops(l, out, a, st);
}

u32 run_until(const node* n, cell* out, activation& a) {
    auto* l = static_cast<const loop_node*>(n);
    if (!site_holds(l, a)) [[unlikely]]
        return primary_generally(n, out, a, native_site_changed);
    open_native(l, out);
    out[1] = l->body_block;
    stack::top = out + 2;
    cell* base = open_loop();
    passes_state st;
    for (;;) {
        evaluate(l->body, l->body_block, base, a, true, st);
        if (interp::pending) {
            if (natives::loop_must_end()) break;
            still_compiled(st, a);
            continue; // a continued pass is not tested
        }
        still_compiled(st, a);
        if (checked_truth(l, stack::result())) break;
    }
    return close_loops(l, out, a, st);
}

} // namespace zel::compiled
