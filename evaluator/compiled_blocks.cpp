// Natives' blocks in compiled code: any, all, case and switch called by their words with literal
// blocks run those blocks' nodes in line, in the frames the natives open and with the values the
// natives leave. Where something does not fit (the word names another value now, an operator
// follows the call, an expression ends elsewhere than compiled) the native's own walk takes the
// rest from where the node got to (evaluator/native_walks.hpp).
#include "datatypes/basic.hpp"
#include "datatypes/words_rt.hpp"
#include "evaluator/compiled_steps.hpp"
#include "evaluator/interp_steps.hpp"
#include "evaluator/native_walks.hpp"
#include "evaluator/natives_common.hpp"
#include "runtime/errors.hpp"
#include "runtime/process.hpp"

namespace zel::compiled {

namespace {

// The native's word still names what it named, and no operator follows the call.
[[gnu::always_inline]] inline bool site_holds(const block_native_node* n, activation& a) {
    const cell* v = held_value(n->target, a);
    if (!v || identity_of(v) != n->guard) return false;
    if (n->after.where != where::none) {
        const cell* after = held_value(n->after, a);
        if (after && type_of(after) == type_id::op) return false;
    }
    return true;
}

// Opens the native's frame as a call by its word does: the callable at `out`, its arguments
// from out + 1.
inline void open_native(const block_native_node* n, cell* out) {
    set_near(n);
    runtime::check_stack();
    out[0] = n->callable;
    stack::top = out + 1;
    stack::open_frame_at(out + 1, frame_header::interpreted_native | n->symbol, n->name.w1);
}

inline u32 exit_native() {
    stack::close_frame();
    return exiting;
}

// A block's nodes run where a native evaluates the block, the value at `start` (and, with
// `pass`, in the frame's result slot); a pure block that cannot go on is evaluated generally.
u32 run_nested(const seq* s, cell* start, activation& a, bool pass) {
    stack::top = start;
    u32 r = run_block(s, start, a, pass);
    if (r != redo) return r;
    note_redo(a, s->block, s->start);
    stack::top = start;
    cell block{type_id::block, s->start, s->block, 0};
    interp::evaluate_generally(&block, pass);
    return interp::pending ? exiting : settle(s->end, a);
}

// any and all with every expression pure: nothing in them can be seen, so no frame opens.
u32 conditions_in_place(const conditions_node* c, cell* out, activation& a) {
    const seq* s = c->body;
    for (u32 i = 0; s && i < s->count; i++) {
        const node* e = s->exprs[i];
        if (e->go(e, out, a) != e->end) [[unlikely]]
            return redo;
        if (is_truthy(out) == c->want) {
            if (!c->want) init_none(out);
            return c->end;
        }
    }
    if (c->want || !s) init_none(out);
    return c->end;
}

} // namespace

u32 run_conditions(const node* n, cell* out, activation& a) {
    auto* c = static_cast<const conditions_node*>(n);
    if (!site_holds(c, a)) [[unlikely]]
        return c->pure ? redo : primary_generally(n, out, a);
    if (c->pure) return conditions_in_place(c, out, a);
    // The frame holds the block and the value so far; each value is taken above them.
    open_native(c, out);
    out[1] = c->argument;
    init_none(out + 2);
    cell* base = out + 3;
    const seq* s = c->body;
    for (u32 i = 0; s && i < s->count; i++) {
        const node* e = s->exprs[i];
        u32 r = native_expression(e, base, a);
        if (r == exiting) return exit_native();
        if (is_truthy(base) == c->want) {
            if (c->want)
                out[1] = *base;
            else
                init_none(out + 1);
            return close_placed(c, out, a, r & general);
        }
        out[2] = *base;
        if (r != e->end) [[unlikely]] {
            natives::conditions_from(r & ~general, c->want);
            if (interp::pending) return exit_native();
            return close_placed(c, out, a, r & general);
        }
    }
    if (c->want) init_none(out + 2);
    out[1] = out[2];
    return close_placed(c, out, a, 0);
}

u32 run_case(const node* n, cell* out, activation& a) {
    auto* c = static_cast<const case_node*>(n);
    if (!site_holds(c, a)) [[unlikely]]
        return primary_generally(n, out, a);
    // The call's frame holds the block; case's own frame its result, each value taken above.
    open_native(c, out);
    out[1] = c->argument;
    stack::top = out + 2;
    cell name = natives::plain_word(sym::case_);
    stack::open_native_frame(&name);
    init_none(out + 2);
    cell* base = out + 3;
    u32 flag = 0;
    for (u32 i = 0; i < c->count; i++) {
        const case_arm& arm = c->arms[i];
        u32 r = native_expression(arm.cond, base, a);
        if (r == exiting) break;
        if (r != arm.cond->end) [[unlikely]] {
            natives::case_from(&c->argument, r & ~general, false, true);
            flag = r & general;
            break;
        }
        if (type_of(base) == type_id::unset) {
            set_near(c);
            error::raise(err::E("script", "no-return"));
        }
        if (!is_truthy(base)) continue;
        if (arm.block) {
            r = run_nested(arm.block, base, a, false);
            set_near(c);
        } else {
            r = native_expression(arm.value, base, a);
        }
        if (r == exiting) break;
        flag = r & general;
        out[2] = *base;
        break;
    }
    if (interp::pending) {
        stack::close_frame();
        return exit_native();
    }
    stack::close_frame_pass_result();
    natives::keep_result();
    return close_placed(c, out, a, flag);
}

u32 run_switch(const node* n, cell* out, activation& a) {
    auto* c = static_cast<const switch_node*>(n);
    if (!site_holds(c, a)) [[unlikely]]
        return primary_generally(n, out, a);
    if (!*c->mask) [[unlikely]] {
        // Finding the types may allocate (the descriptor): the program must still be current.
        stack::top = out;
        cell callable = c->callable;
        const cell* d = argument_typeset(&callable, 0);
        if (!d || (!current(a) && !check(a.p))) return primary_generally(n, out, a);
        *c->mask = type_mask(d) | 1; // the none_ type never occurs: the bit says it is known
    }
    open_native(c, out);
    cell* value = out + 1;
    u32 r = c->value->go(c->value, value, a);
    if (r != c->value->end) [[unlikely]] {
        if (r == exiting) return exit_native();
        if (r == redo) {
            note_redo(a, c->block, c->value->start);
            stack::top = value;
            r = settle(interp::step_expression(c->block, c->value->start, false, true), a);
            if (r == exiting) return exit_native();
        }
        if (r != c->value->end) {
            stack::top = value + 1;
            u32 q = rest_of_call(c, &c->name, &c->callable, 1, r & ~general, out, a);
            return q == exiting ? exiting : then_operators(c, q | (r & general), out, a);
        }
    }
    if (!((*c->mask >> (type_of(value) & 63)) & 1)) [[unlikely]] {
        cell callable = c->callable;
        wrong_argument(c, &callable, &c->name, 0, value);
    }
    out[2] = c->cases;
    stack::top = out + 3;
    u32 found = natives::switch_branch(value, &c->cases);
    if (found == natives::no_branch) {
        init_none(value);
        natives::keep_result();
        return close_placed(c, out, a, 0);
    }
    const seq* s = c->blocks[found - c->cases.w1];
    u32 flag = 0;
    if (s && current(a)) {
        r = run_nested(s, out + 3, a, true);
        if (r == exiting) return exit_native();
        flag = r & general;
    } else {
        cell branch = head_cell(buffer_of(c->cases.w2))[found];
        interp::evaluate_block(&branch, true);
        if (interp::pending) return exit_native();
        flag = settle(0, a) & general;
    }
    set_near(c);
    natives::keep_result();
    return close_placed(c, out, a, flag);
}

} // namespace zel::compiled
