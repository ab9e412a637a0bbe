// Natives' blocks in compiled code: any, all, case and switch called by their words with literal
// blocks run those blocks' nodes in line, in the frames the natives open and with the values the
// natives leave. Where something does not fit (the word names another value now, an operator
// follows the call, an expression ends elsewhere than compiled) the native's own walk takes the
// rest from where the node got to (evaluator/native_walks.hpp).
#include "datatypes/basic.hpp"
#include "datatypes/words_rt.hpp"
#include "evaluator/compiled/steps.hpp"
#include "evaluator/interp_steps.hpp"
#include "evaluator/native_walks.hpp"
#include "evaluator/natives_common.hpp"
#include "runtime/errors.hpp"
#include "runtime/memory.hpp"
#include "runtime/process.hpp"

namespace zel::compiled {

namespace {

// any and all with every expression pure: nothing in them can be seen, so no frame opens.
u32 conditions_in_place(const conditions_node* c, cell* out, activation& a) {
    // Without a frame: nothing in it may be seen, so every expression is pure.
    ZEL_ASSERT(c->pure);
    const seq* s = c->body;
    for (u32 i = 0; s && i < s->count; i++) {
        const node* e = s->exprs[i];
        ZEL_ASSERT(e->pure);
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

const cell* native_through(const block_native_node* n, const cell* v) {
    for (u32 i = 0; i < n->step_count && v; i++) v = field_value(v, n->steps[i]);
    return v;
}

void open_native(const block_native_node* n, cell* out) {
    set_near(n);
    runtime::check_stack();
    out[0] = n->callable;
    stack::top = out + 1;
    stack::open_frame_at(out + 1, frame_header::interpreted_native | n->symbol,
                         context_node(&n->name));
}

u32 run_nested(const seq* s, cell* start, activation& a, bool pass) {
    ZEL_ASSERT(stack::arguments <= start && start < stack::end);
    stack::top = start;
    u32 r = run_block(s, start, a, pass);
    if (r != redo) return r;
    note_redo(a, s->block, s->start);
    fallback::next(redone);
    stack::top = start;
    cell block{type_id::block, s->start, s->block, 0};
    interp::evaluate_generally(&block, pass);
    return interp::pending ? exiting : settle(s->end, a);
}

bool knows_types(const block_native_node* n, u32 i, u64* mask, cell* out, activation& a) {
    if (*mask) [[likely]]
        return true;
    // Finding the types may allocate (the descriptor): the program must still be current.
    stack::top = out;
    cell callable = n->callable;
    const cell* d = argument_typeset(&callable, i);
    if (!d || (!current(a) && !check(a.p))) return false;
    *mask = type_mask(d) | 1; // the none_ type never occurs: the bit says it is known
    return true;
}

u32 native_argument(const block_native_node* n, const node* arg, u32 i, u64 mask, cell* out,
                    activation& a) {
    cell* slot = out + 1 + i;
    stack::top = slot;
    // The native's frame is open over its arguments, the earlier ones in place.
    ZEL_ASSERT(stack::arguments == out + 1 && (mask & 1));
    u32 r = arg->go(arg, slot, a);
    if (r != arg->end) [[unlikely]] {
        if (r == exiting) return exit_native();
        if (r == redo) {
            note_redo(a, n->block, arg->start);
            stack::top = slot;
            r = settle(interp::step_expression(n->block, arg->start, interp::step_mode::push), a);
            if (r == exiting) return exit_native();
        }
        if (r != arg->end) {
            stack::top = slot + 1;
            u32 q = rest_of_call(n, &n->name, i + 1, r & ~general, out, a);
            return q == exiting ? exiting : then_operators(n, q | (r & general), out, a);
        }
    }
    if (!((mask >> (type_of(slot) & 63)) & 1)) [[unlikely]] {
        cell callable = n->callable;
        wrong_argument(n, &callable, &n->name, i, slot);
    }
    stack::top = slot + 1;
    return 0;
}

u32 native_whole(const block_native_node* n, cell* out, activation& a) {
    // The native's frame is open over its arguments, all in place.
    ZEL_ASSERT(stack::arguments == out + 1 && stack::top > out + 1);
    handed_part(n, "a native's call with arguments its compiled form does not take");
    set_near(n);
    interp::call_native(&n->callable, interp::unused_refinements);
    if (interp::pending) return exit_native();
    return close_placed(n, out, a, 0);
}

u32 run_conditions(const node* n, cell* out, activation& a) {
    auto* c = static_cast<const conditions_node*>(n);
    ZEL_ASSERT(n->kind == kind::conditions);
    if (!site_holds(c, a)) [[unlikely]]
        return c->pure ? redo : primary_generally(n, out, a, native_site_changed);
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
        // The native's frame is still the innermost.
        ZEL_ASSERT(r == exiting || stack::arguments == out + 1);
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
            set_near(c);
            handed_part(c, native_walk_rest);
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
    ZEL_ASSERT(n->kind == kind::case_of);
    if (!site_holds(c, a)) [[unlikely]]
        return primary_generally(n, out, a, native_site_changed);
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
        // case's own frame is the innermost, above the call's.
        ZEL_ASSERT(stack::arguments == out + 2 && (arm.block != nullptr) != (arm.value != nullptr));
        u32 r = native_expression(arm.cond, base, a);
        if (r == exiting) break;
        if (r != arm.cond->end) [[unlikely]] {
            set_near(c);
            handed_part(c, native_walk_rest);
            natives::case_from(&c->argument, r & ~general, {.evaluated = true});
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
    ZEL_ASSERT(stack::arguments == out + 2 &&
               frame_kind_of(stack::current_frame()) == frame_kind::native);
    stack::close_frame_pass_result();
    natives::keep_result();
    return close_placed(c, out, a, flag);
}

u32 run_compose(const node* n, cell* out, activation& a) {
    auto* c = static_cast<const compose_node*>(n);
    ZEL_ASSERT(n->kind == kind::compose);
    if (!site_holds(c, a)) [[unlikely]]
        return primary_generally(n, out, a, native_site_changed);
    // The frame holds the block; the new block is kept above it while the parens run.
    open_native(c, out);
    out[1] = c->argument;
    stack::top = out + 2; // the block held for the collector while the new one is made
    u32 len = used_units(buffer_of(node_of(&c->argument))), from = head_index(&c->argument);
    cell fresh{type_id::block, 0, memory::new_cell_series(from < len ? len - from : 0), 0};
    out[2] = fresh;
    stack::top = out + 3; // both held for the collector
    cell* value = out + 3;
    u32 flag = 0, next = 0;
    for (u32 i = from; i < len; i++) {
        // The new block may have been made by a collection, which moves the code epoch.
        if (!current(a) && (settle_slow(0, a) & general)) [[unlikely]] {
            cell rest{type_id::block, i, node_of(&c->argument), 0};
            handed_part(c, native_walk_rest);
            set_near(c);
            natives::compose_rest(out + 2, &rest);
            if (interp::pending) return exit_native();
            flag = general;
            break;
        }
        if (next < c->count && c->at[next] == i) {
            const seq* s = c->parens[next++];
            if (!s) continue; // an empty paren gives nothing
            u32 r = run_nested(s, value, a, false);
            set_near(c);
            if (r == exiting) return exit_native();
            natives::compose_value(out + 2, value);
            flag |= r & general;
            if (flag) {
                cell rest{type_id::block, i + 1, node_of(&c->argument), 0};
                handed_part(c, native_walk_rest);
                natives::compose_rest(out + 2, &rest);
                if (interp::pending) return exit_native();
                break;
            }
            continue;
        }
        // A paren's place is never copied as a cell.
        ZEL_ASSERT(next >= c->count || c->at[next] > i);
        cell e = head_cell(buffer_of(node_of(&c->argument)))[i];
        *memory::append_cell_slot(out + 2) = e;
    }
    out[1] = out[2];
    stack::top = out + 2;
    return close_placed(c, out, a, flag);
}

u32 run_switch(const node* n, cell* out, activation& a) {
    auto* c = static_cast<const switch_node*>(n);
    ZEL_ASSERT(n->kind == kind::switch_of);
    if (!site_holds(c, a) || !knows_types(c, 0, c->mask, out, a)) [[unlikely]]
        return primary_generally(n, out, a, native_site_changed);
    open_native(c, out);
    cell* value = out + 1;
    if (u32 r = native_argument(c, c->value, 0, *c->mask, out, a)) return r;
    out[2] = c->cases;
    stack::top = out + 3;
    u32 found = natives::switch_branch(value, &c->cases);
    if (found == natives::no_branch) {
        init_none(value);
        natives::keep_result();
        return close_placed(c, out, a, 0);
    }
    // The block found lies in the cases, at or after their position.
    ZEL_ASSERT(found >= head_index(&c->cases) && found < used_units(buffer_of(node_of(&c->cases))));
    const seq* s = c->blocks[found - head_index(&c->cases)];
    u32 flag = 0;
    if (s && current(a)) {
        u32 r = run_nested(s, out + 3, a, true);
        if (r == exiting) return exit_native();
        flag = r & general;
    } else {
        cell branch = head_cell(buffer_of(node_of(&c->cases)))[found];
        fallback::next(changed_while_running);
        interp::evaluate_block(&branch, true);
        if (interp::pending) return exit_native();
        flag = settle(0, a) & general;
    }
    set_near(c);
    natives::keep_result();
    return close_placed(c, out, a, flag);
}

} // namespace zel::compiled
