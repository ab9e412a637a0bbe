// Running the compiled form: the handlers of the nodes. Each fast path does what the general
// evaluator does for the case it takes, step for step; the slow paths beside them hand the node's
// work, as far as it got, to the general evaluator (see compiled/nodes.hpp).
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <utility>

#include "datatypes/basic.hpp"
#include "datatypes/block.hpp"
#include "datatypes/context.hpp"
#include "datatypes/function.hpp"
#include "datatypes/map.hpp"
#include "datatypes/native.hpp"
#include "datatypes/object.hpp"
#include "datatypes/series.hpp"
#include "datatypes/string_buffer.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/words_rt.hpp"
#include "evaluator/compiled/fields.hpp"
#include "evaluator/compiled/handlers.hpp"
#include "evaluator/compiled/steps.hpp"
#include "evaluator/descriptor.hpp"
#include "evaluator/error_transport.hpp"
#include "evaluator/fallback_stats.hpp"
#include "evaluator/fast_ops.hpp"
#include "evaluator/interp_steps.hpp"
#include "evaluator/trace.hpp"
#include "runtime/code_epoch.hpp"
#include "runtime/errors.hpp"
#include "runtime/hash_index.hpp"
#include "runtime/process.hpp"
#include "runtime/stack.hpp"

namespace zel::compiled {

using interp::fast_operator;
using interp::not_plain;
using interp::number_op;

namespace {

using series::length_of;

// What the counts of the fall-backs call the reasons met in several places.
constexpr std::string_view word_not_read = "a word whose value compiled code does not read";

inline bool plain(const cell* v) {
    return !((not_plain >> (type_of(v) & 63)) & 1);
}

} // namespace

[[gnu::noinline]] u32 settle_slow(u32 r, activation& a) {
    if (interp::pending) return exiting;
    if (interp::off_compiled_path() || !check(a.p)) return r | general;
    return r;
}

[[gnu::noinline]] u32 primary_generally(const node* n, cell* out, activation& a,
                                        std::string_view why, std::string_view detail) {
    ZEL_ASSERT(n->start < length_of(n->block) && stack::in_order());
    handed_over(n, why, detail);
    set_near(n);
    stack::top = out;
    u32 r = n->infix ? interp::step_expression(n->block, n->start, interp::step_mode::push)
                     : interp::step_general(n->block, n->start, interp::step_mode::push, out);
    return settle(r, a);
}

namespace {
// settled's case where the compiled form may not go on: out of line, so that a node still
// current (a call whose callee's frame took a return) is settled without saving registers.
[[gnu::noinline]] u32 settled_off_path(const node* n, u32 end, cell* out, activation& a) {
    ZEL_ASSERT(!(end & general) && end != redo && !current(a));
    u32 r = settle_slow(end, a);
    if (r == exiting || !(r & general)) return r;
    return then_operators(n, r, out, a);
}
} // namespace

[[gnu::noinline]] u32 settled(const node* n, u32 end, cell* out, activation& a) {
    ZEL_ASSERT(!(end & general) && end != redo);
    // A program still current needs no check: a body that ended with `return` comes here too.
    if (current(a)) return end;
    return settled_off_path(n, end, out, a);
}

// The general evaluator takes the operators from `at` on, the left operand at `out`.
[[gnu::noinline]] u32 operators_generally(const node* n, u32 at, cell* out, activation& a,
                                          u32 flag) {
    // `flag` is the general flag or nothing. (`at` may lie past the block's end: a node's end
    // is the compiler's estimate where its code lacks a value.)
    ZEL_ASSERT(!(flag & ~general));
    set_near(n);
    stack::top = out + 1;
    u32 r = settle(interp::operators(n->block, at, true, out), a);
    return r == exiting ? exiting : r | flag;
}

u32 run_literal(const node* n, cell* out, activation&) {
    ZEL_ASSERT(n->kind == kind::literal);
    *out = static_cast<const literal_node*>(n)->value;
    return n->end;
}

u32 run_word(const node* n, cell* out, activation& a) {
    ZEL_ASSERT(n->kind == kind::word);
    const cell* v = held_value(static_cast<const word_node*>(n)->ref, a);
    if (v && plain(v)) [[likely]] {
        *out = *v;
        return n->end;
    }
    return n->pure ? redo : primary_generally(n, out, a, word_not_read);
}

u32 run_local(const node* n, cell* out, activation& a) {
    ZEL_ASSERT(n->kind == kind::word &&
               static_cast<const word_node*>(n)->ref.where == where::local);
    const cell* v = a.base + static_cast<const word_node*>(n)->ref.index;
    if (plain(v)) [[likely]] {
        *out = *v;
        return n->end;
    }
    return n->pure ? redo : primary_generally(n, out, a, word_not_read);
}

u32 run_value(const node* n, cell* out, activation& a) {
    ZEL_ASSERT(n->kind == kind::word &&
               static_cast<const word_node*>(n)->ref.where == where::values);
    ZEL_ASSERT(holds_current(static_cast<const word_node*>(n)->ref));
    const cell* v = static_cast<const word_node*>(n)->ref.held;
    if (plain(v)) [[likely]] {
        *out = *v;
        return n->end;
    }
    return n->pure ? redo : primary_generally(n, out, a, word_not_read);
}

u32 run_get_word(const node* n, cell* out, activation& a) {
    ZEL_ASSERT(n->kind == kind::get_word);
    const cell* v = held_value(static_cast<const word_node*>(n)->ref, a);
    if (v) [[likely]] {
        *out = *v;
        return n->end;
    }
    return n->pure ? redo : primary_generally(n, out, a, word_not_read);
}

u32 run_general(const node* n, cell* out, activation& a) {
    ZEL_ASSERT(n->kind == kind::general_primary);
    return primary_generally(n, out, a, "a value the compiler left to the general evaluator");
}

u32 run_general_call(const node* n, cell* out, activation& a) {
    ZEL_ASSERT(n->kind == kind::call || n->kind == kind::path_call);
    return primary_generally(n, out, a, "a call with an argument missing");
}

// ---- blocks -------------------------------------------------------------------------------

namespace {
inline u32 seq_done(cell* out, bool pass, u32 answer) {
    ZEL_ASSERT(answer != redo && answer != exiting && out < stack::end);
    if (pass) *stack::arguments = *out;
    stack::top = out + 1;
    return answer;
}
} // namespace

u32 run_seq(const seq* s, cell* out, activation& a, bool pass) {
    ZEL_ASSERT(s->kind == kind::seq && stack::bottom <= out && out < stack::end);
    [[maybe_unused]] const u32 depth = stack::frame_depth();
    for (u32 i = 0; i < s->count; i++) {
        const node* e = s->exprs[i];
        u32 r = e->go(e, out, a);
        // Every node closes the frames it opened, on every way out; only a pure one answers
        // redo (it did nothing observable), and an exit it answers is pending.
        ZEL_ASSERT(stack::frame_depth() == depth);
        ZEL_ASSERT(r != redo || e->pure);
        ZEL_ASSERT(r != exiting || interp::pending);
        if (r != e->end) [[unlikely]]
            return seq_rest(s, i, r, out, a, pass);
    }
    return seq_done(out, pass, s->end);
}

[[gnu::noinline]] u32 seq_slow(const seq* s, u32 i, u32 r, cell* out, activation& a, bool pass) {
    ZEL_ASSERT(i < s->count);
    for (;;) {
        if (r == exiting) {
            stack::top = out + 1;
            return exiting;
        }
        const node* e = s->exprs[i];
        if (r == redo) {
            if (!s->exact) {
                // An ancestor takes it again: not run by compiled code after all.
                if (fallback::on) [[unlikely]]
                    fallback::compiled--;
                return redo;
            }
            note_redo(a, e->block, e->start);
            handed_over(e, redone);
            set_near(e);
            stack::top = out;
            r = settle(interp::step_expression(s->block, e->start, interp::step_mode::push), a);
            if (r == e->end) goto next;
            continue;
        }
        {
            u32 flag = r & general;
            u32 at = r & ~general;
            if (!flag) {
                // The general evaluator may have ended where a compiled expression starts.
                u32 k = i + 1;
                while (k < s->count && s->exprs[k]->start < at) k++;
                if (k < s->count && s->exprs[k]->start == at) {
                    i = k;
                    goto resume;
                }
                if (k == s->count && at == s->end) return seq_done(out, pass, s->end);
            }
            if (at < length_of(s->block)) {
                fallback::next(flag ? changed_while_running
                                    : "the rest of a block after an expression ended elsewhere");
                stack::top = out;
                cell rest{s->type, at, s->block, 0};
                interp::evaluate_generally(&rest, false);
                if (interp::pending) {
                    stack::top = out + 1;
                    return exiting;
                }
            }
            if (!flag) flag = settle(0, a) & general;
            return seq_done(out, pass, s->end | flag);
        }
    next:
        i++;
    resume:
        for (; i < s->count; i++) {
            e = s->exprs[i];
            r = e->go(e, out, a);
            if (r != e->end) break;
        }
        if (i == s->count) return seq_done(out, pass, s->end);
    }
}

namespace {
// The rest of a paren of one expression that answered `r`.
[[gnu::noinline]] u32 paren_one_slow(const node* n, u32 r, cell* out, activation& a) {
    const seq* body = static_cast<const paren_node*>(n)->body;
    r = seq_slow(body, 0, r, out, a, false);
    if (r == body->end) return n->end;
    if (r == exiting || r == redo) return r;
    return then_operators(n, n->end | general, out, a);
}
} // namespace

u32 run_paren_one(const node* n, cell* out, activation& a) {
    ZEL_ASSERT(n->kind == kind::paren && static_cast<const paren_node*>(n)->body->count == 1);
    const node* e = static_cast<const paren_node*>(n)->first;
    u32 r = e->go(e, out, a);
    if (r == e->end) [[likely]]
        return n->end;
    return paren_one_slow(n, r, out, a);
}

u32 run_paren(const node* n, cell* out, activation& a) {
    const seq* body = static_cast<const paren_node*>(n)->body;
    ZEL_ASSERT(n->kind == kind::paren);
    if (body->count == 1) return run_paren_one(n, out, a);
    u32 r = run_block(body, out, a, false);
    if (r == body->end) [[likely]]
        return n->end;
    if (r == exiting || r == redo) return r;
    return then_operators(n, n->end | general, out, a);
}

// ---- operators ----------------------------------------------------------------------------

namespace {
u32 chain_from(const chain_node* c, u32 i, cell* out, activation& a);

// The operator applied by the general path (its inline cases did not take the operands).
[[gnu::noinline]] u32 apply_generally(const chain_node* c, const op_step& s, cell* out,
                                      activation& a) {
    if (fallback::on) [[unlikely]]
        count_operator(c, &s.name, out);
    set_near(c);
    stack::top = out + 2;
    // The operands lie at `out` and just above it.
    ZEL_ASSERT(stack::arguments <= out && s.fast < interp::op_call);
    interp::apply_operator(&s.callable, &s.name, s.fast, out);
    return settle(0, a);
}

// The operator after the operand at `out + 1`, then the rest of the chain from `at`.
[[gnu::noinline]] u32 chain_after_operand(const chain_node* c, u32 i, u32 at, cell* out,
                                          activation& a, u32 flag) {
    const op_step& s = c->ops[i];
    if (!number_op(s.fast, out, out + 1) && !interp::comparison_op(s.fast, out, out + 1)) {
        u32 r = apply_generally(c, s, out, a);
        if (r == exiting) return exiting;
        flag |= r;
    }
    if (at == s.right->end && !flag) return chain_from(c, i + 1, out, a);
    return operators_generally(c, at, out, a, flag);
}

[[gnu::noinline]] u32 chain_right_slow(const chain_node* c, u32 i, u32 r, cell* out,
                                       activation& a) {
    if (r == exiting) return exiting;
    const op_step& s = c->ops[i];
    if (r == redo) {
        if (c->pure) return redo;
        note_redo(a, c->block, s.right->start);
        handed_over(s.right, redone);
        set_near(c);
        stack::top = out + 1;
        r = settle(interp::step_expression(c->block, s.right->start,
                                           interp::step_mode::no_infix | interp::step_mode::push),
                   a);
        if (r == exiting) return exiting;
    }
    return chain_after_operand(c, i, r & ~general, out, a, r & general);
}

[[gnu::noinline]] u32 chain_left_slow(const chain_node* c, u32 r, cell* out, activation& a) {
    if (r == exiting) return exiting;
    if (r == redo) {
        if (c->pure) return redo;
        note_redo(a, c->block, c->left->start);
        r = primary_generally(c->left, out, a, redone);
        if (r == exiting) return exiting;
        if (r == c->left->end) return chain_from(c, 0, out, a);
    }
    return operators_generally(c, r & ~general, out, a, r & general);
}

[[gnu::noinline]] u32 chain_changed(const chain_node* c, u32 at, cell* out, activation& a) {
    if (c->pure) return redo;
    handed_part(c, "an operator word that names another value now, or an operator after it");
    return operators_generally(c, at, out, a, 0);
}

// Operands the numbers' cases do not take: comparisons of plain values and texts, else the general
// path.
[[gnu::noinline]] u32 chain_apply_slow(const chain_node* c, u32 i, cell* out, activation& a) {
    if (interp::comparison_op(c->ops[i].fast, out, out + 1)) return chain_from(c, i + 1, out, a);
    if (c->pure) return redo;
    u32 r = apply_generally(c, c->ops[i], out, a);
    if (r == exiting) return exiting;
    if (r) return operators_generally(c, c->ops[i].right->end, out, a, r);
    return chain_from(c, i + 1, out, a);
}

// The operators the chain leaves to the general evaluator.
[[gnu::noinline]] u32 chain_tail(const chain_node* c, cell* out, activation& a) {
    if (fallback::on) [[unlikely]]
        count_operator(c, head_cell(buffer_of(c->block)) + c->tail, nullptr);
    return operators_generally(c, c->tail, out, a, 0);
}

// The call of an operator's function, its two operands in place in its frame: false where the
// general call must take it.
bool run_operator_body(const op_step& s, cell* out, activation& a);

// An operator of a function (op_call) or of a native not computed in line (op_native), `i`,
// called as the general evaluator's infix call calls it: its frame opened over the left
// operand, whose type is checked before the right operand runs in the frame; then the call,
// and the rest of the chain.
[[gnu::noinline]] u32 chain_call(const chain_node* c, u32 i, cell* out, activation& a) {
    const op_step& s = c->ops[i];
    set_near(c);
    const bool native = s.fast == interp::op_native;
    ZEL_ASSERT(native || (s.fast == interp::op_call && is(&s.callable, type_id::function)));
    if (native) stack::top = out + 1;
    if (!(native ? interp::open_native_operator(&s.callable, &s.name, out)
                 : interp::open_operator_call(&s.callable, &s.name, out)))
        return settle(0, a);
    cell* right = out + 1;
    u32 r = s.right->go(s.right, right, a);
    if (r == redo) {
        note_redo(a, c->block, s.right->start);
        handed_over(s.right, redone);
        set_near(c);
        stack::top = right;
        r = settle(interp::step_expression(c->block, s.right->start,
                                           interp::step_mode::no_infix | interp::step_mode::push),
                   a);
    }
    if (r == exiting) {
        native ? stack::close_frame() : stack::close_function_frame();
        return exiting;
    }
    u32 flag = r & general;
    r &= ~general;
    set_near(c); // the right operand may have named a position of its own
    stack::top = right + 1;
    // The operator's frame is still the innermost, over its two operands.
    ZEL_ASSERT(stack::arguments == out);
    if (native)
        interp::finish_native_operator(&s.callable, &s.name, out);
    else if (!run_operator_body(s, out, a))
        interp::finish_operator_call(&s.callable, &s.name, out, c->block);
    u32 q = settle(0, a);
    if (q == exiting) return exiting;
    flag |= q;
    if (!flag && r == s.right->end) return chain_from(c, i + 1, out, a);
    return operators_generally(c, r, out, a, flag);
}

// The operators from `i` on (`F`: the chain has one, that operator, whose word the program
// holds, and no tail; -1: any chain).
template <i32 F>
[[gnu::always_inline]] inline u32 chain_steps(const chain_node* c, u32 i, cell* out,
                                              activation& a) {
    // A chain of one operator is run by that operator's own handler.
    ZEL_ASSERT(c->kind == kind::chain && (F < 0 || (c->count == 1 && c->ops[0].fast == F)));
    ZEL_ASSERT(F < 0 || (c->ops[0].op.where == where::values && !c->tail));
    for (; i < (F >= 0 ? 1 : c->count); i++) {
        const op_step& s = c->ops[i];
        const cell* op = F >= 0 ? never_null(s.op.held) : held_value(s.op, a);
        if (!op || identity_of(op) != s.guard) [[unlikely]]
            return chain_changed(c, s.at, out, a);
        if (F < 0 && s.fast >= interp::op_call) [[unlikely]]
            return chain_call(c, i, out, a);
        u32 r = s.right->go(s.right, out + 1, a);
        if (r != s.right->end) [[unlikely]]
            return chain_right_slow(c, i, r, out, a);
        if (!number_op(F >= 0 ? static_cast<u32>(F) : s.fast, out, out + 1)) [[unlikely]]
            return chain_apply_slow(c, i, out, a);
    }
    if (F < 0 && c->tail) [[unlikely]]
        return chain_tail(c, out, a);
    if (c->after.where != where::none) {
        const cell* v = held_value(c->after, a);
        if (v && type_of(v) == type_id::op) [[unlikely]]
            return chain_changed(c, c->end, out, a);
    }
    return c->end;
}

u32 chain_from(const chain_node* c, u32 i, cell* out, activation& a) {
    return chain_steps<-1>(c, i, out, a);
}
} // namespace

u32 run_chain(const node* n, cell* out, activation& a) {
    auto* c = static_cast<const chain_node*>(n);
    u32 r = c->left->go(c->left, out, a);
    if (r != c->left->end) [[unlikely]]
        return chain_left_slow(c, r, out, a);
    return chain_from(c, 0, out, a);
}

namespace {
template <u32 F> u32 run_chain_one(const node* n, cell* out, activation& a) {
    auto* c = static_cast<const chain_node*>(n);
    u32 r = c->left->go(c->left, out, a);
    if (r != c->left->end) [[unlikely]]
        return chain_left_slow(c, r, out, a);
    return chain_steps<static_cast<i32>(F)>(c, 0, out, a);
}
template <u32... F>
constexpr std::array<handler, sizeof...(F)> chain_one_handlers(std::integer_sequence<u32, F...>) {
    return {run_chain_one<F>...};
}
constexpr auto chains_of_one =
    chain_one_handlers(std::make_integer_sequence<u32, interp::op_greater_or_equal + 1>{});
} // namespace

handler chain_one_handler(u32 fast) {
    return chains_of_one[fast];
}

// ---- one operator over operands read in place ---------------------------------------------

namespace {
// The operands these read are never null: the handlers' tests of them go.
struct from_literal {
    static const cell* read(const node* n, cell*, activation&) {
        return never_null(&static_cast<const literal_node*>(n)->value);
    }
};
struct from_local {
    static const cell* read(const node* n, cell*, activation& a) {
        return never_null(a.base + static_cast<const word_node*>(n)->ref.index);
    }
};
struct from_values {
    static const cell* read(const node* n, cell*, activation&) {
        ZEL_ASSERT(holds_current(static_cast<const word_node*>(n)->ref));
        return never_null(static_cast<const word_node*>(n)->ref.held);
    }
};
// A pure operand without stores (a paren, a native taken in line): run into its slot; null when
// it did not end as compiled (the chain's own handler runs it again).
struct from_pure {
    static const cell* read(const node* n, cell* slot, activation& a) {
        return n->go(n, slot, a) == n->end ? slot : nullptr;
    }
};

// The operator's inline case, its result at `out`; false when it does not take the operands.
template <u32 F>
[[gnu::always_inline]] inline bool compute(cell* out, const cell* l, const cell* r) {
    if (type_of(l) == type_id::integer && type_of(r) == type_id::integer)
        return interp::integer_op(F, out, l, r);
    // (A float's remainder is the chain's own handler's: the integers' stays small.)
    if constexpr (F == interp::op_remainder) return false;
    *out = *l;
    return interp::float_op(F, out, r) || interp::other_op(F, out, r);
}

// run_binary's and test_binary's ways for a comparison the inline cases do not take, the left
// operand's value at `out`: of values whose comparison raises nothing and runs no code (none,
// logic values, words, texts of one type), compared as the chain's own handler compares them.
// They are taken as last calls, so that the comparisons' own code saves no more registers.
[[gnu::noinline]] u32 binary_compared(const node* n, cell* out, const cell* right, activation& a);
[[gnu::noinline]] int test_compared(u32 fast, cell* out, const cell* right) {
    return interp::comparison_op(fast, out, right) ? int(logic_of(out)) : -1;
}

// The operator word still names what it named, and no operator follows.
[[gnu::always_inline]] inline bool still_binary(const chain_node* c, activation& a) {
    const op_step& s = c->ops[0];
    if (identity_of(s.op.held) != s.guard) return false;
    if (c->after.where == where::none) return true;
    const cell* v = held_value(c->after, a);
    return !v || type_of(v) != type_id::op;
}

// Reads only until it writes its value: where anything does not fit, the chain's own handler
// takes the whole expression again.
template <class L, class R, u32 F> u32 run_binary(const node* n, cell* out, activation& a) {
    ZEL_ASSERT(n->kind == kind::chain && static_cast<const chain_node*>(n)->count == 1);
    auto* c = static_cast<const chain_node*>(n);
    const cell* l = L::read(c->left, out, a);
    if (!l) [[unlikely]]
        return run_chain(n, out, a);
    const cell* r = R::read(c->ops[0].right, out + 1, a);
    if (r) [[likely]] {
        if (compute<F>(out, l, r)) [[likely]]
            return still_binary(c, a) ? c->end : run_chain(n, out, a);
        if constexpr (F >= interp::op_equal) return binary_compared(n, out, r, a);
    }
    return run_chain(n, out, a);
}

// A comparison compute did not take, the left operand's value at `out`.
u32 binary_compared(const node* n, cell* out, const cell* right, activation& a) {
    auto* c = static_cast<const chain_node*>(n);
    if (interp::comparison_op(c->ops[0].fast, out, right) && still_binary(c, a)) return c->end;
    return run_chain(n, out, a);
}

// A lone operand read in place: its value when plain and no operator follows it now, else the
// chain's own handler takes it.
template <class L> u32 run_lone(const node* n, cell* out, activation& a) {
    ZEL_ASSERT(n->kind == kind::chain);
    auto* c = static_cast<const chain_node*>(n);
    const cell* v = L::read(c->left, out, a);
    if (!plain(v)) [[unlikely]]
        return run_chain(n, out, a);
    if (c->after.where != where::none) {
        const cell* next = held_value(c->after, a);
        if (next && type_of(next) == type_id::op) [[unlikely]]
            return run_chain(n, out, a);
    }
    *out = *v;
    return c->end;
}

// Floats, an integer and a float, characters, or values compared plainly: the comparison's
// value, made at `slot` and read.
template <u32 F> [[gnu::noinline]] int test_other(cell* slot, const cell* l, const cell* r) {
    cell* out = slot;
    *out = *l;
    if (!number_op(F, out, r)) [[unlikely]]
        return test_compared(F, out, r);
    return logic_of(out);
}

template <class L, class R, u32 F> int test_binary(const node* n, cell* slot, activation& a) {
    ZEL_ASSERT(n->kind == kind::chain && static_cast<const chain_node*>(n)->count == 1);
    auto* c = static_cast<const chain_node*>(n);
    const cell* l = L::read(c->left, slot, a);
    if (!l) [[unlikely]]
        return -1;
    const cell* r = R::read(c->ops[0].right, slot + 1, a);
    if (!r || !still_binary(c, a)) [[unlikely]]
        return -1;
    if (type_of(l) != type_id::integer || type_of(r) != type_id::integer)
        return test_other<F>(slot, l, r);
    return interp::compared(F, int_of(l), int_of(r));
}

// The truth of a condition that is one word read in place whose value is a logic! (a flag, a
// refinement's): -1 for any other value, which the branch then reads as the word's node reads it.
template <class W> int test_flag(const node* n, cell* slot, activation& a) {
    ZEL_ASSERT(n->kind == kind::word || n->kind == kind::get_word);
    const cell* v = W::read(n, slot, a);
    return type_of(v) == type_id::logic ? int(logic_of(v)) : -1;
}

template <class L, class R, u32... F>
constexpr std::array<handler, sizeof...(F)> handlers_of(std::integer_sequence<u32, F...>) {
    return {run_binary<L, R, F>...};
}
template <class L, class R, u32... F>
constexpr std::array<tester, sizeof...(F)> testers_of(std::integer_sequence<u32, F...>) {
    return {(F >= interp::op_equal ? test_binary<L, R, F> : nullptr)...};
}
using operators = std::make_integer_sequence<u32, interp::op_greater_or_equal + 1>;
template <class L> constexpr auto handler_rows() {
    return std::array{
        handlers_of<L, from_literal>(operators{}), handlers_of<L, from_local>(operators{}),
        handlers_of<L, from_values>(operators{}), handlers_of<L, from_pure>(operators{})};
}
template <class L> constexpr auto tester_rows() {
    return std::array{
        testers_of<L, from_literal>(operators{}), testers_of<L, from_local>(operators{}),
        testers_of<L, from_values>(operators{}), testers_of<L, from_pure>(operators{})};
}
constexpr auto binary_handlers =
    std::array{handler_rows<from_literal>(), handler_rows<from_local>(),
               handler_rows<from_values>(), handler_rows<from_pure>()};
constexpr auto binary_testers = std::array{tester_rows<from_literal>(), tester_rows<from_local>(),
                                           tester_rows<from_values>(), tester_rows<from_pure>()};
} // namespace

handler binary_handler(u8 left, u8 right, u32 fast) {
    return binary_handlers[left][right][fast];
}
handler lone_handler(u8 left) {
    static constexpr handler lone[] = {run_lone<from_literal>, run_lone<from_local>,
                                       run_lone<from_values>};
    return lone[left];
}
tester binary_tester(u8 left, u8 right, u32 fast) {
    return binary_testers[left][right][fast];
}
tester flag_tester(u8 word) {
    ZEL_ASSERT(word == operand::local || word == operand::values);
    return word == operand::local ? test_flag<from_local> : test_flag<from_values>;
}

// ---- set-words ----------------------------------------------------------------------------

namespace {
// The value of the node `owner`'s part `value` at `at`, in a frame open below it: what the node
// answered, or where it answered `redo` what the general evaluator did in its place; `exiting`
// once the frame is closed.
[[gnu::always_inline]] inline u32 framed_value(const node* owner, const node* value, cell* at,
                                               activation& a) {
    // The owner's frame is open below the value's place.
    ZEL_ASSERT(stack::frame_depth() > 0 && stack::arguments <= at);
    u32 r = value->go(value, at, a);
    if (r == redo) {
        note_redo(a, owner->block, value->start);
        handed_over(value, redone);
        set_near(owner);
        stack::top = at;
        r = settle(interp::step_expression(owner->block, value->start, interp::step_mode::push), a);
    }
    if (r == exiting) stack::close_frame();
    return r;
}

// The cell a set-word of an object's field stores into as the general assignment does (the
// field's key marked as assigned), or null where the object has change handlers to tell: the
// general assignment takes those.
[[gnu::always_inline]] inline cell* field_word_slot(const set_word_node* s, cell* slot) {
    const cell* c = head_cell(buffer_of(context_node(&s->word)));
    const cell* self = c + 1;
    ZEL_ASSERT(s->target.object && type_of(c) == type_id::context);
    if (is_object_type(type_of(self)) && object::changes_of(self)) [[unlikely]]
        return nullptr;
    series_buffer* keys = buffer_of(hash_index::record_of(context_keys(c))->values);
    if (s->target.index < used_bytes(keys) / sizeof(cell))
        head_cell(keys)[s->target.index].header |= cell_flag::changed_key;
    return slot;
}

// A set-word whose value may run code: in its frame, as the general evaluator has it (the word
// at `out`, the value above it). `Local`: the word is a local of the function, whose slot in the
// frame nothing watches.
template <bool Local>
[[gnu::always_inline]] inline u32 set_word_framed(const set_word_node* s, cell* out,
                                                  activation& a) {
    ZEL_ASSERT(!Local || s->target.where == where::local);
    stack::top = out;
    stack::open_frame(&s->word, frame_header::interpreted_native);
    stack::push_value(&s->word);
    u32 r = framed_value(s, s->value, out + 1, a);
    if (r == exiting) return exiting;
    // The set-word's frame: the word at `out`, the value above it.
    ZEL_ASSERT(stack::arguments == out);
    cell* slot = nullptr;
    if (type_of(out + 1) != type_id::unset) {
        if constexpr (Local) {
            slot = a.base + s->target.index;
        } else {
            slot = value_of(s->target, a);
            if (slot && s->target.object) slot = field_word_slot(s, slot);
        }
    }
    stack::top = out + 2;
    if (slot) {
        *slot = out[1];
        out[0] = out[1];
        stack::close_frame();
        if (r & general) return then_operators(s, r, out, a);
        return r == s->value->end ? s->end : r;
    }
    // An object's field: the store tells its change handlers, which may run any code.
    set_near(s);
    interp::assign_word(&s->word);
    stack::close_frame();
    u32 flag = r & general;
    r = settle(r == s->value->end ? s->end : r & ~general, a);
    if (r == exiting) return exiting;
    r |= flag;
    return r & general ? then_operators(s, r, out, a) : r;
}
} // namespace

namespace {
// The frame of a set-path open, its value at `out` (a redone value taken by the general
// evaluator): the index after it, with `general`, or exiting.
u32 set_path_value(const node* n, const node* value, cell* out, activation& a) {
    stack::top = out;
    cell frame_word{type_id::word, 0, sym::set_path, context::unbound};
    stack::open_frame(&frame_word, frame_header::interpreted_native);
    u32 r = framed_value(n, value, out, a);
    if (r != exiting) stack::top = out + 1;
    return r;
}

// A store of a set-path's value that its node's own way did not take (`why`), made by the general
// path evaluation from the index `at` after the value, and the set-path's frame closed; `end`,
// the value's end as compiled.
[[gnu::noinline]] u32 set_path_generally(const node* n, const cell* set_path, u32 end, u32 r,
                                         cell* out, activation& a, std::string_view why) {
    const u32 flag = r & general, at = r & ~general;
    handed_part(n, why);
    set_near(n);
    cell path = *set_path, assigned = *out;
    interp::evaluate_path(&path, n->block, at, interp::path_mode::set | interp::path_mode::push,
                          &assigned);
    *out = assigned;
    stack::top = out + 1;
    stack::close_frame();
    r = settle(at == end ? n->end : at, a);
    if (r == exiting) return exiting;
    r |= flag;
    return r & general ? then_operators(n, r, out, a) : r;
}

// After a set-path's store of its own: the frame closed, the index after the set-path.
u32 set_path_stored(const node* n, u32 end, u32 r, cell* out, activation& a) {
    stack::close_frame();
    if (r & general) return then_operators(n, r, out, a);
    return r == end ? n->end : r;
}

// The cell a block's set-path stores into in place, or null where the general store must take
// it: a block! without owners to tell, no compiled code made from it (no index to keep either),
// and the index in range; or the value cell of a key a map has.
inline bool plain_store(const cell* b) {
    return !(buffer_of(node_of(b))->flags & (buffer_flag::owned | buffer_flag::has_code));
}
// The index of a store of a word and one step: its integer, or its get-word's (false for
// another value).
inline bool store_index(const set_pick_node* s, activation& a, i32* index) {
    *index = s->index;
    if (s->at.where == where::none) return true;
    const cell* i = value_of(s->at, a);
    if (!i || type_of(i) != type_id::integer) return false;
    *index = int_of(i);
    return true;
}
// The cell a key or an index stores into in `b`, where it is there: a block's cell at an index or
// after a word, a map's value of a key; null for no key.
[[gnu::noinline]] cell* keyed_store_slot(const cell* b, const cell* key) {
    if (!key || !keyed(b, key) || (type_of(b) == type_id::block && !plain_store(b))) return nullptr;
    return key_slot(b, key);
}
// ... of a word's key or a get-word's in a block or a map (none for an integer's node, which a
// map takes as a key only by the general store).
[[gnu::noinline]] cell* keyed_pick_slot(const set_pick_node* s, const cell* b, activation& a) {
    const cell* key = type_of(&s->key) == type_id::word ? &s->key
                      : s->at.where != where::none      ? value_of(s->at, a)
                                                        : nullptr;
    return keyed_store_slot(b, key);
}
cell* pick_slot(const set_pick_node* s, activation& a) {
    const cell* b = value_of(s->target, a);
    if (!b) [[unlikely]]
        return nullptr;
    i32 index;
    // (A word's node has the index 0, which picks no cell.)
    if (type_of(b) == type_id::block && store_index(s, a, &index)) [[likely]] {
        cell* c = plain_store(b) ? series::pick_cell(b, index) : nullptr;
        if (c || type_of(&s->key) != type_id::word) return c;
    }
    // A map's word key (`table/key: v`), the usual keyed store.
    if (type_of(b) == type_id::map && type_of(&s->key) == type_id::word)
        return map::value_of_key(b, &s->key);
    return keyed_pick_slot(s, b, a);
}

// ... of a deep path's (`rows/:i/:j: v`, `o/counts/(k): v`) from its step `i` on, `b` the value
// the steps before it found: the value its steps but the last find, indexed or keyed by the last
// (an object's field where it has no change handlers); its parens computed at `scratch`.
[[gnu::noinline]] cell* deep_slot_from(const set_pick_node* s, u32 i, const cell* b, activation& a,
                                       cell* scratch) {
    for (; i < s->leading && b; i++) b = deep_step_value(b, s->chain[i], a, scratch);
    if (!b) return nullptr;
    deep_step& last = s->chain[s->leading];
    if (last.field && type_of(b) == type_id::object)
        return object::changes_of(b) ? nullptr : field_value(b, *last.field);
    return keyed_store_slot(b, step_key<false>(last, a, scratch));
}
// ... the whole deep path's: indexes through blocks (`rows/:i/:j: v`), the usual path, in a loop
// that calls nothing, and the first step of another kind on the way that takes every kind.
cell* deep_pick_slot(const set_pick_node* s, activation& a, cell* scratch) {
    const cell* b = value_of(s->target, a);
    u32 i = 0;
    for (; i <= s->leading; i++) {
        const deep_step& step = s->chain[i];
        if (!b || type_of(b) != type_id::block || step.paren || step.field) break;
        const cell* key = step.at.where == where::none ? &step.key : value_of(step.at, a);
        if (!key || type_of(key) != type_id::integer) break;
        cell* e = series::pick_cell(b, int_of(key));
        if (i == s->leading) return plain_store(b) ? e : nullptr;
        b = e;
    }
    return deep_slot_from(s, i, b, a, scratch);
}

// A text's character stored by a set-path of a word and an index (`s/:i: #"x"`) as poke stores
// it, where nothing else must hear of the store and the character fits the text's units (so
// that nothing is allocated); false where the general store must take it.
bool store_char(const set_pick_node* s, activation& a, const cell* value) {
    if (type_of(value) != type_id::char_ || type_of(&s->key) == type_id::word) return false;
    const cell* t = value_of(s->target, a);
    if (!t || type_of(t) != type_id::string) return false;
    series_buffer* b = buffer_of(node_of(t));
    u32 cp = code_point_of(value);
    if (b->flags & buffer_flag::owned || text_units::unit_for_write(cp) > unit_of(b)) return false;
    i32 index;
    if (!store_index(s, a, &index)) return false;
    i64 p = series::picked_position(t, index, used_units(b));
    if (p < 0) return false;
    string::store_codepoint(b, head_ptr(b) + p * unit_of(b), cp);
    return true;
}

// The slot of a block's or a deep path's store (`Deep`), above `out` its scratch.
template <bool Deep> cell* store_slot(const set_pick_node* s, activation& a, cell* out) {
    if constexpr (Deep)
        return deep_pick_slot(s, a, out + 1);
    else
        return pick_slot(s, a);
}
} // namespace

// A set-path of words through objects whose value may run code: in its frame, as the general
// evaluator has it (the value at `out`); the field is stored into as the pure set-path does,
// where the program is still current and the object has no change handlers, and by the general
// path evaluation otherwise.
u32 run_set_field_framed(const node* n, cell* out, activation& a) {
    auto* f = static_cast<const set_field_node*>(n);
    ZEL_ASSERT(n->kind == kind::set_field && f->count >= 1);
    u32 r = set_path_value(f, f->value, out, a);
    if (r == exiting) return exiting;
    cell* slot = nullptr;
    if (current(a) && type_of(out) != type_id::unset) {
        const cell* object = value_of(f->target, a);
        for (u32 i = 0; i + 1 < f->count && object; i++) object = field_of(object, f->steps[i]);
        if (object && type_of(object) == type_id::object && !object::changes_of(object))
            slot = field_of(object, f->steps[f->count - 1]);
    }
    if (!slot && current(a) && store_pair_component(f, a, out))
        return set_path_stored(f, f->value->end, r, out, a);
    if (!slot)
        // Change handlers, another kind of value, a missing field: the general store.
        return set_path_generally(f, &f->path, f->value->end, r, out, a,
                                  "a set-path compiled field access does not take");
    *slot = *out;
    return set_path_stored(f, f->value->end, r, out, a);
}

namespace {
// A block's cell stored into by a pure value: where the store is not the block's plain one,
// nothing has happened yet (redo).
template <bool Deep> u32 set_pick(const node* n, cell* out, activation& a) {
    auto* s = static_cast<const set_pick_node*>(n);
    ZEL_ASSERT(n->kind == kind::set_pick && s->value->pure && Deep == bool(s->chain));
    u32 r = s->value->go(s->value, out, a);
    if (r != s->value->end) [[unlikely]]
        return r == exiting ? exiting : redo;
    cell* slot = type_of(out) != type_id::unset ? store_slot<Deep>(s, a, out) : nullptr;
    if (!slot) [[unlikely]]
        return !Deep && store_char(s, a, out) ? n->end : redo;
    *slot = *out;
    return n->end;
}

// ... by a value that may run code: in the set-path's frame, the general store taking any other
// case.
template <bool Deep> u32 set_pick_framed(const node* n, cell* out, activation& a) {
    auto* s = static_cast<const set_pick_node*>(n);
    ZEL_ASSERT(n->kind == kind::set_pick && Deep == bool(s->chain));
    u32 r = set_path_value(s, s->value, out, a);
    if (r == exiting) return exiting;
    cell* slot =
        current(a) && type_of(out) != type_id::unset ? store_slot<Deep>(s, a, out) : nullptr;
    if (!slot && !(!Deep && current(a) && store_char(s, a, out)))
        return set_path_generally(s, &s->path, s->value->end, r, out, a,
                                  "a set-path compiled block store does not take");
    if (slot) *slot = *out;
    return set_path_stored(s, s->value->end, r, out, a);
}
} // namespace

u32 run_set_pick(const node* n, cell* out, activation& a) {
    return set_pick<false>(n, out, a);
}
u32 run_set_pick_framed(const node* n, cell* out, activation& a) {
    return set_pick_framed<false>(n, out, a);
}
u32 run_set_deep_path(const node* n, cell* out, activation& a) {
    return set_pick<true>(n, out, a);
}
u32 run_set_deep_path_framed(const node* n, cell* out, activation& a) {
    return set_pick_framed<true>(n, out, a);
}

// A pure set-word: its value, then the store in the place its target names (a local's slot in
// the frame, or the values series' cell held for a global's or an object's word).
template <u8 Place> u32 run_set_word_at(const node* n, cell* out, activation& a) {
    auto* s = static_cast<const set_word_node*>(n);
    ZEL_ASSERT(n->kind == kind::set_word && n->pure && s->target.where == Place);
    u32 r = s->value->go(s->value, out, a);
    if (r != s->value->end || type_of(out) == type_id::unset) [[unlikely]]
        return r == exiting ? exiting : redo;
    if constexpr (Place == where::local)
        a.base[s->target.index] = *out;
    else
        *s->target.held = *out;
    return n->end;
}

u32 run_set_local(const node* n, cell* out, activation& a) {
    return run_set_word_at<where::local>(n, out, a);
}

u32 run_set_value(const node* n, cell* out, activation& a) {
    return run_set_word_at<where::values>(n, out, a);
}

u32 run_set_field_word(const node* n, cell* out, activation& a) {
    ZEL_ASSERT(n->kind == kind::set_word && n->pure &&
               static_cast<const set_word_node*>(n)->target.object);
    auto* s = static_cast<const set_word_node*>(n);
    u32 r = s->value->go(s->value, out, a);
    if (r != s->value->end || type_of(out) == type_id::unset) [[unlikely]]
        return r == exiting ? exiting : redo;
    cell* slot = field_word_slot(s, s->target.held);
    if (!slot) [[unlikely]]
        return redo;
    *slot = *out;
    return n->end;
}

u32 run_set_local_framed(const node* n, cell* out, activation& a) {
    ZEL_ASSERT(n->kind == kind::set_word && !n->pure);
    return set_word_framed<true>(static_cast<const set_word_node*>(n), out, a);
}

namespace {
[[gnu::noinline]] u32 set_word_framed_other(const set_word_node* s, cell* out, activation& a) {
    return set_word_framed<false>(s, out, a);
}
} // namespace

u32 run_set_word(const node* n, cell* out, activation& a) {
    ZEL_ASSERT(n->kind == kind::set_word);
    auto* s = static_cast<const set_word_node*>(n);
    if (!n->pure) return set_word_framed_other(s, out, a);
    u32 r = s->value->go(s->value, out, a);
    if (r != s->value->end) [[unlikely]]
        return r == exiting ? exiting : redo;
    cell* slot = held_value(s->target, a);
    if (!slot || type_of(out) == type_id::unset) [[unlikely]]
        return redo;
    *slot = *out;
    return n->end;
}

// ---- calls --------------------------------------------------------------------------------

const cell* argument_typeset(const cell* callable, u32 i) {
    descriptor::argument_run run{descriptor::of(callable), 0};
    while (const cell* d = run.next())
        if (i-- == 0) return d;
    return nullptr;
}

// The descriptor cell of argument `i` of a call: a positional one, or where its path names
// refinements, one of their arguments in the order the path names them.
const cell* call_argument_typeset(const call_node* c, const cell* callable, u32 i) {
    auto* m = static_cast<const path_call_node*>(c);
    ZEL_ASSERT(i < c->count);
    if (c->kind != kind::path_call || i < m->positional) return argument_typeset(callable, i);
    i -= m->positional;
    u32 desc = descriptor::of(callable);
    for (u32 j = 0; j < m->refinement_count; j++) {
        descriptor::argument_run run{desc,
                                     descriptor::refinement_at(desc, m->refinement_symbols[j]) + 1};
        while (const cell* d = run.next())
            if (i-- == 0) return d;
    }
    return nullptr;
}

void wrong_argument(const node* n, const cell* callable, const cell* name, u32 i, cell* slot) {
    set_near(n);
    cell word = argument_typeset(callable, i)[1];
    interp::raise_expect_arg(name, slot, &word);
}

// The types below 64 of a typeset as bits of a word (a typeset keeps each byte's types from
// its high bit down).
u64 type_mask(const cell* typeset) {
    static const auto reversed = [] {
        std::array<u8, 256> t{};
        for (u32 b = 0; b < 256; b++)
            for (u32 i = 0; i < 8; i++)
                if (b & (1u << i)) t[b] |= static_cast<u8>(0x80u >> i);
        return t;
    }();
    // Types 0-63 are in words 1 and 2, byte by byte in memory order.
    u64 words = u64(typeset_word(typeset, 0)) | u64(typeset_word(typeset, 1)) << 32;
    u64 mask = 0;
    for (u32 i = 0; i < 8; i++) mask |= u64(reversed[(words >> (8 * i)) & 0xFF]) << (8 * i);
    return mask;
}

namespace {
// Finds out what a callable takes, for a call site compiled for `count` plain arguments; false
// when it takes others (the general evaluator then takes the call). May allocate (the
// descriptor).
bool learn_refinements(callee* k, const path_call_node* m, u32 desc, u32 type);

// Which of a function's slots after its positional arguments (which end at `from`) are flags: a
// refinement's and the first local's (see descriptor::push_refinement_slots), for the first 64.
u64 slot_flags(u32 desc, u32 from, u32 refinement_slots) {
    u64 flags = 0;
    u32 slot = 0;
    for (u32 k = from; k + 1 < descriptor::length(desc) && slot < 64; k++) {
        const cell* d = descriptor::cells(desc) + k;
        if (type_of(d) == type_id::refinement) {
            flags |= u64(1) << slot++;
        } else if (type_of(d) == type_id::typeset) {
            if (descriptor::kind_of(d) != descriptor::kind::return_) slot++;
            k++;
        }
    }
    if (refinement_slots < 64 && descriptor::last_count(desc)) flags |= u64(1) << refinement_slots;
    return flags;
}

// The slots of a function's or routine's frame after its positional arguments (which end at
// `from`): its refinements' and its locals'; false where they are more than a callee keeps.
bool learn_slots(callee* k, u32 desc, u32 from) {
    u32 locals = descriptor::last_count(desc);
    u32 fill = descriptor::refinement_slots(desc, from) - locals;
    if (fill > 255 || locals > 0xFFFF) return false;
    k->slot_flags = slot_flags(desc, from, fill);
    k->refinements = static_cast<u8>(fill);
    k->locals = static_cast<u16>(locals);
    return true;
}

// The callee's first `total` slots after its positional arguments at `s`, as a call that names
// no refinement has them: every slot none, then the flags among them false (at most 64).
[[gnu::always_inline]] inline void lay_unused_slots(const callee* k, cell* s, u32 total) {
    ZEL_ASSERT(total <= 64);
    for (u32 i = 0; i < total; i++) init_none(s + i);
    u64 flags = total < 64 ? k->slot_flags & ((u64(1) << total) - 1) : k->slot_flags;
    for (; flags; flags &= flags - 1) init_logic(s + std::countr_zero(flags), false);
}

// Whether a quoted argument of `kind` takes the site's literal as it stands: a lit-word's
// argument evaluates a paren, a get-word or a get-path there (the general evaluator's case).
bool takes_as_it_stands(u32 kind, const node* arg) {
    ZEL_ASSERT(arg->kind == kind::literal);
    if (kind == descriptor::kind::get) return true;
    u32 t = type_of(&static_cast<const literal_node*>(arg)->value);
    return kind == descriptor::kind::literal && t != type_id::paren && t != type_id::get_word &&
           t != type_id::get_path;
}

bool learn(callee* k, const call_node* c, const cell* value) {
    const path_call_node* m =
        c->kind == kind::path_call && static_cast<const path_call_node*>(c)->refinement_count
            ? static_cast<const path_call_node*>(c)
            : nullptr;
    u32 count = m ? m->positional : c->count;
    // Until it is learned whole, the callee stands for no callable: a learning that fails half
    // way leaves it none whose types or entry it has half overwritten.
    k->identity = 0;
    cell v = *value;
    u32 t = type_of(&v);
    if (t != type_id::native && t != type_id::action && t != type_id::function &&
        t != type_id::routine)
        return false;
    u32 desc = descriptor::of(&v);
    u32 n = descriptor::length(desc);
    if (n == 0 || type_of(descriptor::cells(desc) + n - 1) != type_id::integer) return false;
    u32 args = 0;
    descriptor::argument_run run{desc, 0};
    while (const cell* d = run.next()) {
        if (args >= count) return false;
        u32 kind = descriptor::kind_of(d);
        // A site compiled its first argument as the value after the name as it stands: it calls
        // only a callable that takes that argument so, and no other one.
        bool quoted = kind != descriptor::kind::normal;
        if (quoted != (args == 0 && c->quoted_first)) return false;
        if (quoted && !takes_as_it_stands(kind, c->args[0])) return false;
        k->masks[args++] = type_mask(d);
    }
    if (args != count) return false;
    k->refinements = 0;
    k->locals = 0;
    k->entry = nullptr;
    k->routine_entry = nullptr;
    if (t == type_id::function || t == type_id::routine) {
        if (!learn_slots(k, desc, run.pos)) return false;
        if (t == type_id::routine) {
            k->routine_entry = interp::routine_code(&v);
            if (!k->routine_entry) return false;
        }
    } else {
        k->entry = t == type_id::action ? actions::entry(native_value::index_of(&v) + 1)
                                        : natives::entry(native_value::index_of(&v) + 1);
        if (!k->entry) return false;
    }
    k->type = static_cast<u8>(t);
    k->identity = identity_of(&v);
    k->side = side_node(&v);
    k->body = nullptr;
    k->body_epoch = 0;
    if (m && !learn_refinements(k, m, desc, t)) {
        k->identity = 0;
        return false;
    }
    k->spec = spec_node(&v);
    // A provisional descriptor may yet be completed in place: not one to share.
    const cell* kept = head_cell(buffer_of(side_node(&v))) + function::side::descriptor;
    k->descriptor = type_of(kept) == type_id::block && head_index(kept) == 0 ? node_of(kept) : 0;
    return true;
}

// The refinements a path names, found in the callable's descriptor (as the general evaluator
// finds them): the types of their arguments, which follow the positional ones, and where they go
// (see callee::refs); false where the refinements or their arguments are not those compiled.
bool learn_refinements(callee* k, const path_call_node* m, u32 desc, u32 type) {
    bool function = type == type_id::function;
    u32 ref_count = descriptor::last_count(desc);
    if (!function) {
        if (ref_count > max_refinements) return false;
        for (u32 i = 0; i < ref_count; i++) k->refs[i] = -1;
    } else {
        // The slots as a call by the function's word lays them (see push_slots).
        u32 total = k->refinements + k->locals;
        if (total > m->image_room || total > 64) return false;
        lay_unused_slots(k, k->image, total);
    }
    u32 argument = m->positional;
    for (u32 j = 0; j < m->refinement_count; j++) {
        u32 at = descriptor::refinement_at(desc, m->refinement_symbols[j]);
        if (at == descriptor::length(desc)) return false;
        i32 position = static_cast<i32>(argument);
        u32 count = 0;
        descriptor::argument_run run{desc, at + 1};
        while (const cell* d = run.next()) {
            if (descriptor::kind_of(d) != descriptor::kind::normal || argument >= m->count)
                return false;
            k->masks[argument++] = type_mask(d);
            count++;
        }
        if (count != m->refinement_arguments[j]) return false;
        const cell* r = descriptor::cells(desc) + at;
        if (function) {
            // The flag's slot among those after the positional arguments, its arguments' slots
            // just after it.
            u32 slot = descriptor::refinement_slot(r);
            ZEL_ASSERT(slot >= m->positional &&
                       slot + count < m->positional + k->refinements + k->locals);
            init_logic(k->image + slot - m->positional, true);
            for (u32 i = 0; i < count; i++)
                k->refs[position - static_cast<i32>(m->positional) + i] =
                    static_cast<i32>(slot + 1 + i);
        } else {
            u32 ordinal = descriptor::refinement_ordinal(r);
            if (ordinal < 1 || ordinal > ref_count) return false;
            k->refs[ordinal - 1] = position;
        }
    }
    return true;
}

// Whether the function `v` takes what the callee learned of another function of the same spec
// (another object's copy of a method): the same header and a descriptor made alike, which the
// function then shares (a descriptor is never changed once complete), so that the next time
// tells it at once. A callee whose identity was forgotten may name nodes that have died since.
bool alike(const callee* k, const cell* v) {
    if (!k->identity || !k->descriptor || k->type != type_id::function ||
        type_of(v) != type_id::function || spec_node(v) != k->spec ||
        v->header != static_cast<u32>(k->identity))
        return false;
    cell* kept = head_cell(buffer_of(side_node(v))) + function::side::descriptor;
    if (type_of(kept) != type_id::block && descriptor::shared_of(v))
        kept = head_cell(buffer_of(side_node(v))) + function::side::descriptor;
    if (type_of(kept) != type_id::block || head_index(kept) != 0)
        return false; // not made, provisional
    if (node_of(kept) == k->descriptor) return true;
    series_buffer* mine = buffer_of(node_of(kept));
    series_buffer* learned = buffer_of(k->descriptor);
    if (used_bytes(mine) != used_bytes(learned) ||
        std::memcmp(head_cell(mine), head_cell(learned), used_bytes(mine)) != 0)
        return false;
    set_node(kept, k->descriptor);
    return true;
}

// The word that names a call's frame, as the general evaluator has it: a method's is bound to
// the object its path found it in.
cell call_name(const call_node* c) {
    cell name = c->name;
    auto* m = static_cast<const path_call_node*>(c);
    if (c->kind == kind::path_call && m->steps_count) {
        const field_step& s = m->steps[m->steps_count - 1];
        set_context_node(&name, s.context);
        set_slot_index(&name, s.slot);
    }
    return name;
}

// The refinement flags and arguments of a function called by its word (false and none), then
// its locals, as the general evaluator pushes them; from what the callee learned where the
// slots are few.
void push_unused_refinements(const cell* callable) {
    u32 desc = descriptor::of(callable);
    descriptor::push_refinement_slots(desc, descriptor::positional_end(desc));
}
[[gnu::always_inline]] inline void push_slots(const callee* k, const cell* callable) {
    u32 total = k->refinements + k->locals;
    if (total > 64) [[unlikely]] {
        push_unused_refinements(callable);
        return;
    }
    cell* s = stack::top;
    if (s + total >= stack::end) stack::overflow();
    lay_unused_slots(k, s, total);
    stack::top = s + total;
}

inline void close_call(u8 type) {
    if (type == type_id::function)
        stack::close_function_frame();
    else
        stack::close_frame();
}

// A call's argument `i` at `slot` is not of a type the callable takes: the error is posted
// from the call whose frame is open, the frame closes and the call answers `exiting`.
[[gnu::noinline]] u32 call_with_wrong_argument(const call_node* c, u8 type, const cell* callable,
                                               u32 i, cell* slot) {
    // The call's frame is open, the argument in its slot.
    ZEL_ASSERT(i < c->count && stack::arguments <= slot);
    set_near(c);
    cell name = call_name(c);
    cell word = call_argument_typeset(c, callable, i)[1];
    interp::post_expect_arg(&name, slot, &word);
    close_call(type);
    return exiting;
}

// The body of a function the call site runs, the general way or through a program it finds
// (and keeps, with the epoch it was found current at); the value is the frame's result.
// `name()` gives the call's name, which only a trace shows.
template <class Name>
[[gnu::noinline]] void run_body_slow(callee* k, const cell* callable, Name name, activation& a) {
    if (trace::active) {
        cell called = name();
        interp::invoke_function(callable, &called);
        return;
    }
    // The function's frame is open, its arguments and slots in place.
    ZEL_ASSERT(is(callable, type_id::function) && stack::current_frame());
    ZEL_ASSERT(frame_kind_of(stack::current_frame()) == frame_kind::function);
    cell body = *function::side_cell(callable, function::side::body);
    program* p = nullptr;
    // A body that runs generally here counts this run as one of its evaluations: found with the
    // same look-up (a body of no values, or a pending exit, goes as evaluate_block takes it).
    bool counted = false;
    if (a.p->epoch == code_epoch::now || check(a.p)) {
        counted =
            !interp::off_fast_path() && head_index(&body) < used_units(buffer_of(node_of(&body)));
        p = counted ? counted_body_program(&body, context_node(callable))
                    : body_program(&body, context_node(callable));
        k->body = p;
        k->body_epoch = p && p->epoch == code_epoch::now ? code_epoch::now : 0;
    }
    cell* start = stack::top;
    if (p && start + p->max_depth < stack::end) {
        verify(p);
        running r(p);
        activation inner{stack::arguments, p};
        run_block(p->root, start, inner, true);
    } else if (counted) {
        interp::evaluate_generally(&body, true);
    } else {
        interp::evaluate_block(&body, true);
    }
}

// if and either (evaluator/compiled/run.cpp, below): a function's body of one branch is taken
// in line by the calls of its word.
namespace branch_form {
enum : u8 { is_if, is_either, any };
}
template <bool Tested, u8 Either, bool Root = false>
[[gnu::always_inline]] inline u32 branch(const node* n, cell* out, activation& a);

// A body's program run at `out`; with `Branch`, a body of one tested branch (the shape of most
// recursive functions) runs without a call of the branch's handler.
template <bool Branch>
[[gnu::always_inline]] inline void run_body(const program* p, cell* out, activation& a) {
    const seq* s = p->root;
    if constexpr (Branch) {
        if (const node* e = p->either_root) {
            ZEL_ASSERT(s->count == 1 && e == s->exprs[0] && e->go == run_either_tested);
            ZEL_ASSERT(static_cast<const branch_node*>(e)->target.where == where::values);
            u32 r = branch<true, branch_form::is_either, true>(e, out, a);
            if (r != e->end) [[unlikely]]
                seq_rest(s, 0, r, out, a, false);
            return;
        }
    }
    run_placed(s, out, a);
}

// A function's value and whether the evaluator was off the compiled path when its body ended
// (a non-local exit, a trace), which the caller tells on to the node's ancestors.
struct body_result {
    const cell* value;
    bool off_path;
};

// Runs the body of the function `fn` in its frame, open over `args` with every slot in place,
// and closes the frame: the body's program as the call site last found it, while nothing moved
// the epoch since (so neither this program nor the body's changed, and no collection freed it),
// else the slow way under the name `name()` gives. `OnPath`: the call's own node and every
// argument ended as compiled, which leaves the evaluator on the compiled path.
template <bool Branch = false, bool OnPath = false, class Name>
[[gnu::always_inline]] inline body_result run_function_body(callee* k, const cell* fn, cell* args,
                                                            activation& a, Name name) {
    ZEL_ASSERT(!OnPath || !interp::off_compiled_path());
    set_context_values(head_cell(buffer_of(context_node(fn))), arena::offset_of(args));
    call_frame* f = stack::frame_top - 1;
    f->header |= frame_header::return_target;
    ZEL_ASSERT(frame_kind_of(f) == frame_kind::function &&
               f->function_context == context_node(fn));
    // A body the call site has not found its program for since the epoch moved (a function made
    // since, another object's copy of a method) goes the slow way, which finds it and keeps it
    // for the next calls: one look-up, which counts the run where the body has no program yet.
    const cell* result;
    if (k->body_epoch != code_epoch::now) [[unlikely]] {
        run_body_slow(k, fn, name, a);
        result = args;
    } else if (program* p = k->body; (OnPath || !interp::off_compiled_path()) &&
                                     stack::top + p->max_depth < stack::end) [[likely]] {
        cell* start = stack::top;
        verify(p);
        running r(p);
        activation inner{args, p};
        run_body<Branch>(p, start, inner);
        result = start;
    } else {
        run_body_slow(k, fn, name, a);
        result = args;
    }
    // One test for a pending exit and a trace: closing the frame changes neither.
    bool off_path = interp::off_compiled_path();
    if (off_path && interp::pending) [[unlikely]] {
        interp::take_return();
        result = args;
    }
    // The body closed every frame it opened: the function's is the innermost.
    ZEL_ASSERT(stack::frame_top == f + 1);
    // The frame closed: the function's context gets back the values it had.
    stack::arguments = arena::at<cell>(f->saved_arguments);
    stack::frame_top = f;
    set_context_values(head_cell(buffer_of(f->function_context)), f->saved_values);
    return {result, off_path};
}

// What an operator's step knows of its function (learned now where it knows another): the
// types of its two arguments and the slots after them. The descriptor is made already: the
// frame's opening read it.
bool knows_operator(callee* k, const cell* fn) {
    if (identity_of(fn) == k->identity && side_node(fn) == k->side) return true;
    k->identity = 0;
    u32 desc = descriptor::of(fn);
    descriptor::argument_run run{desc, 0};
    for (u32 i = 0; i < 2; i++) {
        const cell* d = run.next();
        if (!d || descriptor::kind_of(d) != descriptor::kind::normal) return false;
        k->masks[i] = type_mask(d);
    }
    if (run.next() || !learn_slots(k, desc, run.pos)) return false;
    k->type = type_id::function;
    k->side = side_node(fn);
    k->body = nullptr;
    k->body_epoch = 0;
    k->identity = identity_of(fn);
    return true;
}

// The body run as a call site runs a function's (see invoke): its program as the step last
// found it while the epoch stands; the frame closed and the value at `out`.
bool run_operator_body(const op_step& s, cell* out, activation& a) {
    callee* k = s.known;
    if (!k || trace::on) return false;
    const cell* fn = &s.callable;
    if (!knows_operator(k, fn) || !current(a)) return false;
    // A right operand of a type the function does not take: the general call posts the error.
    if (!((k->masks[1] >> (type_of(out + 1) & 63)) & 1)) return false;
    if (k->refinements || k->locals) push_slots(k, fn);
    const cell* result = run_function_body(k, fn, out, a, [&] { return s.name; }).value;
    *out = *result;
    stack::top = out + 1;
    return true;
}

} // namespace

namespace {
bool learn_condition(const branch_node* b);

// The types the condition of a leaf body's branch takes, found before the body runs in place
// (finding them may allocate): whether they were found now.
bool learn_leaf_branch(const program* p) {
    const node* e = p->root->exprs[0];
    if (!p->leaf || e->kind != kind::branch) return false;
    auto* b = static_cast<const branch_node*>(e);
    return !*b->cond_mask && learn_condition(b);
}
} // namespace

bool prepare_in_place(const call_node* c, cell* out, activation& a) {
    bool found = false;
    if (c->go == run_type_test && is_leaf_call(c->args[0]))
        found = prepare_in_place(static_cast<const call_node*>(c->args[0]), out + 1, a);
    stack::top = out; // learning may push (the descriptor): the values below stay
    callee* k = c->seen;
    const cell* v = held_value(c->target, a);
    if (!v) return false;
    // A site that met another callable before may be calling a new function at each pass (one
    // made in the loop): its body is not compiled for the site, which stops taking calls in
    // place when the body has no program yet.
    bool met_another = false;
    if (identity_of(v) != k->identity || side_node(v) != k->side) {
        met_another = k->identity != 0;
        if (!learn(k, c, v)) return false;
        // Learning may have allocated, and a collection have made the program forget it.
        if (!current(a)) return false;
        found = true;
    }
    if (k->type != type_id::function) return found;
    if (k->body && k->body->epoch == code_epoch::now) {
        // Found current by another way since the call site last looked.
        if (k->body_epoch != code_epoch::now) found = true;
        k->body_epoch = code_epoch::now;
        return learn_leaf_branch(k->body) ? current(a) : found;
    }
    const cell* body = function::side_cell(v, function::side::body);
    program* p = met_another ? body_program(body, context_node(v))
                             : body_program_now(body, context_node(v));
    k->body = p;
    k->body_epoch = p && p->epoch == code_epoch::now ? code_epoch::now : 0;
    if (p) learn_leaf_branch(p);
    if (!p && met_another) {
        demote_now(a, c->block, c->start);
        return false;
    }
    if (p && !p->leaf && is_leaf_call(c)) {
        // A body that does more than read and compute is never taken in place: the call goes as
        // any other from the next compiling on.
        demote_now(a, c->block, c->start);
        return false;
    }
    return p && current(a);
}

namespace {
// A routine, out of line (the calls of functions and natives stay short): as a function's, its
// refinements' slots and its locals after the arguments; its frame is a native's.
[[gnu::noinline]] void invoke_routine(callee* k, const cell* callable) {
    if (k->refinements || k->locals) push_slots(k, callable);
    error_transport::call_entry(k->routine_entry);
    stack::close_frame();
}

// After a call that ran code of any kind: `exiting`, or the node's end as settled tells.
[[gnu::noinline]] u32 after_call_slow(const call_node* c, cell* out, activation& a) {
    if (interp::pending) return exiting;
    return settled(c, c->end, out, a);
}

// The arguments of the refinements a path names, evaluated after the positional ones, moved to
// their slots among the refinements' flags and arguments of the function's frame, as the general
// evaluator places them: the slots after the positional arguments are the site's image of them,
// made when the callee was learned, and each argument goes to the slot learned for it.
[[gnu::always_inline]] inline void place_refinements(const path_call_node* m, const callee* k,
                                                     cell* out) {
    cell* args = out + 1;
    cell* base = args + m->positional;
    u32 extra = m->count - m->positional;
    u32 total = k->refinements + k->locals;
    ZEL_ASSERT(m->count >= m->positional && m->count <= max_call_arguments);
    // Each argument named has a slot of its own, after its refinement's flag.
    ZEL_ASSERT(total <= m->image_room && extra < total);
    // The arguments move above where the slots will end, where laying the slots leaves them
    // whole; mostly one or none, where a call of memcpy costs more than the moves.
    cell* named = base + total;
    if (named + extra >= stack::end) [[unlikely]]
        stack::overflow();
    for (u32 i = 0; i < extra; i++) named[i] = base[i];
    // Two cells at a time: most images are a few cells, where the loop's own steps count.
    const cell* image = k->image;
    u32 i = 0;
    for (; i + 2 <= total; i += 2) {
        base[i] = image[i];
        base[i + 1] = image[i + 1];
    }
    if (i < total) base[i] = image[i];
    const i32* to = k->refs;
    for (i = 0; i < extra; i++) {
        ZEL_ASSERT(to[i] > static_cast<i32>(m->positional) &&
                   to[i] < static_cast<i32>(m->positional + total));
        args[to[i]] = named[i];
    }
    stack::top = base + total;
}

// Invokes the callable at `out` whose arguments are all in place in its frame, closes the frame
// and places its value. `Refined`: a path_call_node's that names refinements; `Branch`: a body
// of one branch is taken in line (see run_body); `OnPath` as run_function_body has it.
template <bool Refined = false, bool Branch = false, bool OnPath = false>
[[gnu::always_inline]] inline u32 invoke(const call_node* c, callee* k, cell* out, activation& a,
                                         bool function_frame) {
    // The call's frame is open over its arguments, every one in place.
    ZEL_ASSERT(stack::arguments == out + 1 && stack::top == out + 1 + c->count);
    ZEL_ASSERT(!Refined || (k->refs && c->kind == kind::path_call));
    ZEL_ASSERT(function_frame == (frame_kind_of(stack::frame_top - 1) == frame_kind::function));
    if (c->renear) set_near(c); // its arguments may have named their own positions
    const cell* result;
    bool off_path;
    if (function_frame) {
        if (Refined) {
            place_refinements(static_cast<const path_call_node*>(c), k, out);
        } else if (shape_of(k) != type_id::function) [[unlikely]] {
            if (k->refinements || k->locals) push_slots(k, out);
        }
        body_result r =
            run_function_body<Branch, OnPath>(k, out, out + 1, a, [c] { return call_name(c); });
        result = r.value;
        off_path = r.off_path;
    } else {
        if (k->type == type_id::routine) [[unlikely]] {
            invoke_routine(k, out);
        } else {
            error_transport::call_entry(k->entry, Refined ? k->refs : interp::unused_refinements);
            stack::close_frame();
        }
        result = stack::top - 1;
        off_path = interp::off_compiled_path();
    }
    *out = *result;
    stack::top = out + 1;
    if (off_path || a.p->epoch != code_epoch::now) [[unlikely]]
        return after_call_slow(c, out, a);
    return c->end;
}

} // namespace

[[gnu::noinline]] u32 rest_of_call(const node* n, const cell* name, u32 i, u32 at, cell* out,
                                   activation& a, const cell* path, u32 refinements) {
    handed_part(n, "the rest of a call after an argument ended elsewhere");
    set_near(n);
    at = interp::finish_call(out, name, n->block, at, i, path, refinements);
    if (interp::pending) return exiting;
    placed(out);
    return settle(at, a);
}

namespace {

// Argument `i` did not end where compiled: it answered `r`.
[[gnu::noinline]] u32 call_argument_slow(const call_node* c, callee* k, u32 i, u32 r, cell* out,
                                         activation& a) {
    ZEL_ASSERT(i < c->count && r != c->args[i]->end);
    cell callable = *out;
    cell* slot = out + 1 + i;
    if (r == exiting) {
        close_call(k->type);
        return exiting;
    }
    if (r == redo) {
        note_redo(a, c->block, c->args[i]->start);
        handed_over(c->args[i], redone);
        set_near(c);
        stack::top = slot;
        r = settle(interp::step_expression(c->block, c->args[i]->start, interp::step_mode::push),
                   a);
        if (r == exiting) {
            close_call(k->type);
            return exiting;
        }
    }
    if (!((k->masks[i] >> (type_of(slot) & 63)) & 1))
        return call_with_wrong_argument(c, k->type, &callable, i, slot);
    stack::top = slot + 1;
    u32 flag = r & general;
    r &= ~general;
    if (!flag && r == c->args[i]->end) {
        // Back where compiled: the other arguments as compiled.
        for (u32 j = i + 1; j < c->count; j++) {
            cell* next = stack::top;
            const node* arg = c->args[j];
            u32 q = arg->go(arg, next, a);
            if (q != arg->end) return call_argument_slow(c, k, j, q, out, a);
            if (!((k->masks[j] >> (type_of(next) & 63)) & 1))
                return call_with_wrong_argument(c, k->type, &callable, j, next);
            stack::top = next + 1;
        }
        bool function_frame = frame_kind_of(stack::frame_top - 1) == frame_kind::function;
        return k->refs ? invoke<true>(c, k, out, a, function_frame)
                       : invoke(c, k, out, a, function_frame);
    }
    cell name = call_name(c);
    u32 q;
    if (k->refs) {
        // The path's refinements: the general evaluator takes them from where the compiled ones
        // stopped, as it takes a call's other arguments.
        auto* m = static_cast<const path_call_node*>(c);
        q = rest_of_call(c, &name, i + 1, r, out, a, &m->path, m->first_refinement);
    } else {
        q = rest_of_call(c, &name, i + 1, r, out, a);
    }
    return q == exiting ? exiting : then_operators(c, q | flag, out, a);
}
} // namespace

namespace {
// Where a call site finds its callable: `held` where nothing ran since the program was found
// current, `found` after code may have run (or to learn what `held` did not find).
struct word_site {
    static const cell* held(const call_node* c, activation& a) { return held_value(c->target, a); }
    static const cell* found(const call_node* c, activation& a) { return value_of(c->target, a); }
    static u32 context(const call_node* c) { return context_node(&c->name); }
};
// A word's whose value the program holds (a global's or an object's): its cell is never null.
struct held_site : word_site {
    static const cell* held(const call_node* c, activation&) {
        ZEL_ASSERT(c->target.where == where::values && holds_current(c->target));
        return c->target.held;
    }
};
// A method's: the field its path reaches.
struct path_site {
    template <bool Learn> static const cell* reach(const cell* v, const call_node* c) {
        auto* m = static_cast<const path_call_node*>(c);
        for (u32 i = 0; i < m->steps_count && v; i++) v = field_of<Learn>(v, m->steps[i]);
        return v;
    }
    static const cell* held(const call_node* c, activation& a) {
        return reach<false>(held_value(c->target, a), c);
    }
    static const cell* found(const call_node* c, activation& a) {
        return reach<true>(value_of(c->target, a), c);
    }
    // The object the callable was found in (where the call's frame finds its word), or the
    // head word's context.
    static u32 context(const call_node* c) {
        auto* m = static_cast<const path_call_node*>(c);
        return m->steps_count ? m->steps[m->steps_count - 1].context : context_node(&c->name);
    }
};

// A callee and the callable's cell it was found for.
struct found_callee {
    callee* k;
    const cell* v;
};

// Way `i` of a call site, or null where the ways after the first are not made yet.
inline callee* way_of(const call_node* c, u32 i) {
    if (i == 0) return c->seen;
    return c->later->others ? c->later->others + (i - 1) : nullptr;
}

// Whether `k` is one of the site's ways.
[[maybe_unused]] bool is_way(const call_node* c, const callee* k) {
    for (u32 i = 0; i < callee_ways; i++)
        if (k == way_of(c, i)) return true;
    return false;
}

// Makes the ways after the first, each with lists of its own as long as the first way's, and has
// the program forget them with its other callees when its cells are checked.
void make_later_ways(const call_node* c, program* p) {
    const callee& first = *c->seen;
    callee* others = make<callee>(p, callee_ways - 1);
    auto* m = static_cast<const path_call_node*>(c);
    for (u32 i = 0; i < callee_ways - 1; i++) {
        others[i].masks = make<u64>(p, c->count);
        if (first.refs) others[i].refs = make<i32>(p, max_refinements);
        if (first.image) others[i].image = make<cell>(p, m->image_room);
        p->later_callees.push_back(others + i);
    }
    c->later->others = others;
}

// The call site's knowledge of the callable `v` (not its last one): one of the others it knows,
// or learned into the next place; none when the general evaluator must take the call.
template <class Site>
[[gnu::noinline]] found_callee another_callee(const call_node* c, const cell* v, cell* out,
                                              activation& a) {
    if (!v) v = Site::found(c, a);
    if (!v) return {};
    if (callee* others = c->later->others) {
        for (u32 i = 0; i < callee_ways - 1; i++) {
            callee* k = others + i;
            if (identity_of(v) == k->identity && side_node(v) == k->side) return {k, v};
        }
    }
    // The first way when a check of the program made it forget its callable: a callable
    // learned into another way would meet the first way's miss at every call.
    u32 way = 0;
    if (c->seen->identity) {
        way = c->later->next;
        c->later->next = (way + 1) % callee_ways;
        if (way && !c->later->others) make_later_ways(c, a.p);
    }
    callee* k = way_of(c, way);
    // From the way to be taken on: a site that meets a new function of one kind at each call
    // (functions made at run time) fills its ways with the same learning, and the way to be
    // taken, mostly alike already, is taken in place with nothing copied.
    callee* others = c->later->others;
    for (u32 n = 0; n < (others ? callee_ways : 1); n++) {
        u32 i = (way + n) % callee_ways;
        const callee* learned = i ? others + (i - 1) : c->seen;
        if (!alike(learned, v)) continue;
        // What that way learned, for this function; its body's program is found when called.
        if (i != way) {
            i32* own = k->refs; // each way's own lists and image
            cell* own_image = k->image;
            u64* own_masks = k->masks;
            *k = *learned;
            std::memcpy(own_masks, k->masks, c->count * sizeof(u64));
            k->masks = own_masks;
            if (own) {
                std::memcpy(own, k->refs, max_refinements * sizeof(i32));
                k->refs = own;
            }
            if (own_image) {
                auto* m = static_cast<const path_call_node*>(c);
                std::memcpy(own_image, k->image, m->image_room * sizeof(cell));
                k->image = own_image;
            }
        }
        k->identity = identity_of(v);
        k->side = side_node(v);
        k->body = nullptr;
        k->body_epoch = 0;
        return {k, v};
    }
    stack::top = out; // learning may push (the descriptor): the values below stay
    ZEL_ASSERT(is_way(c, k));
    if (!learn(k, c, v)) {
        // A value no call takes (a function's word set to a number, say): the program is made
        // again at its next entry, where the word is read as the value it holds.
        if (!is_prefix_function_type(type_of(v))) make_again(a, c->block, c->start);
        return {};
    }
    // Learning may have allocated, and a collection have made the program forget it.
    v = Site::found(c, a);
    if (!current(a) && (!check(a.p) || !v || !learn(k, c, v))) return {};
    return {k, v};
}
} // namespace

namespace {
// Argument `i` of a call at `slot`, which then moves on: 0, or what the call answers when the
// argument did not end as compiled (an index after a call, never 0, or an answer).
[[gnu::always_inline]] inline u32 call_argument(const call_node* c, callee* k, u32 i, cell*& slot,
                                                cell* out, activation& a) {
    // Each argument goes to the slot just above the ones before it.
    ZEL_ASSERT(i < c->count && slot == out + 1 + i && stack::top == slot);
    const node* arg = c->args[i];
    u32 r = arg->go(arg, slot, a);
    if (r != arg->end) [[unlikely]]
        return call_argument_slow(c, k, i, r, out, a);
    if (!((k->masks[i] >> (type_of(slot) & 63)) & 1)) [[unlikely]]
        return call_with_wrong_argument(c, k->type, out, i, slot);
    stack::top = ++slot;
    return 0;
}

// The entry of the native whose frame is open over its arguments, every one in place above the
// callable's cell; the frame closes and the value takes the callable's place. That place is found
// again below the frame's arguments, so that fewer values stay alive across the entry.
[[gnu::always_inline]] inline u32 native_in_frame(const call_node* c, callee* k, activation& a,
                                                  const i32* refinements) {
    [[maybe_unused]] const u32 depth = stack::frame_depth();
    error_transport::call_entry(k->entry, refinements);
    // The native's frame is still the innermost: what it opened it closed.
    ZEL_ASSERT(stack::frame_depth() == depth);
    cell* out = stack::arguments - 1;
    stack::close_frame();
    *out = stack::top[-1];
    stack::top = out + 1;
    if (interp::off_compiled_path() || a.p->epoch != code_epoch::now) [[unlikely]]
        return after_call_slow(c, out, a);
    return c->end;
}

// A call through the call site's callee: the callable at `out`, its frame, its arguments above
// it.
// A native's or an action's call, its arguments in place: invoke's case for them; `refinements`
// the callee's list where the call site's path names refinements.
[[gnu::always_inline]] inline u32
invoke_native(const call_node* c, callee* k, [[maybe_unused]] cell* out, activation& a,
              const i32* refinements = interp::unused_refinements) {
    if (c->renear) set_near(c);
    ZEL_ASSERT((k->type == type_id::native || k->type == type_id::action) && k->entry);
    ZEL_ASSERT(refinements != nullptr && stack::arguments == out + 1);
    return native_in_frame(c, k, a, refinements);
}

// What a call site knows of its calls: `refined`, its path names refinements; `native_site`, it
// calls a native or an action, and keeps the other callables' invocation out of line.
namespace call_form {
enum : u8 { plain = 0, refined = 1, native_site = 2 };
}

// `Count`: the call's count of arguments where its handler knows it (any_count: the node's).
constexpr u32 any_count = ~0u;

template <class Site = word_site, u8 Form = call_form::plain, u32 Count = any_count>
[[gnu::always_inline]] inline u32 call_in_line(const call_node* c, cell* out, activation& a) {
    constexpr bool Refined = Form & call_form::refined, Native = Form & call_form::native_site;
    callee* k = c->seen;
    const cell* v = Site::held(c, a);
    if (!v || identity_of(v) != k->identity || side_node(v) != k->side) [[unlikely]] {
        found_callee f = another_callee<Site>(c, v, out, a);
        if (!f.k) return primary_generally(c, out, a, "a call its call site does not take");
        k = f.k;
        v = f.v;
    }
    if constexpr (Native) {
        // Another callable: nothing has happened yet, the call goes as any other.
        if (k->type != type_id::native && k->type != type_id::action) [[unlikely]]
            return Refined ? run_refined_word_call(c, out, a) : run_call(c, out, a);
    }
    set_near(c);
    runtime::check_stack();
    *out = *v;
    cell* slot = out + 1;
    stack::top = slot;
    // The frame's kind, which the invocation goes by (what the call site knows may be learned
    // again meanwhile, by a call of its own in an argument).
    const bool function_frame = !Native && k->type == type_id::function;
    if (function_frame)
        stack::open_frame_at(slot, frame_header::interpreted_function | c->symbol, Site::context(c),
                             context_node(out),
                             context_values(head_cell(buffer_of(context_node(out)))));
    else
        stack::open_frame_at(slot, frame_header::interpreted_native | c->symbol, Site::context(c));
    // The arguments' slots are below the program's depth, for which it found room on entry. The
    // first three are taken each from a place of its own in the code, from which the processor
    // predicts each one's handler.
    const u32 count = Count == any_count ? c->count : Count;
    ZEL_ASSERT(count == c->count);
    ZEL_ASSERT(count <= max_call_arguments && is_way(c, k));
    ZEL_ASSERT(is_prefix_function_type(k->type));
    // The room the program found on entry holds the arguments' slots.
    ZEL_ASSERT(slot + count < stack::end);
    if (count > 0) {
        if (u32 q = call_argument(c, k, 0, slot, out, a)) return q;
        if (count > 1) {
            if (u32 q = call_argument(c, k, 1, slot, out, a)) return q;
            if (count > 2) {
                if (u32 q = call_argument(c, k, 2, slot, out, a)) return q;
                for (u32 i = 3; i < count; i++)
                    if (u32 q = call_argument(c, k, i, slot, out, a)) return q;
            }
        }
    }
    if constexpr (Native)
        return invoke_native(c, k, out, a, Refined ? k->refs : interp::unused_refinements);
    // A word's callable: a body of one branch is taken in line.
    constexpr bool Branch = std::is_base_of_v<word_site, Site>;
    return invoke<Refined, Branch, true>(c, k, out, a, function_frame);
}
} // namespace

u32 run_call(const node* n, cell* out, activation& a) {
    return call_in_line(static_cast<const call_node*>(n), out, a);
}

u32 run_held_call(const node* n, cell* out, activation& a) {
    return call_in_line<held_site>(static_cast<const call_node*>(n), out, a);
}

namespace {
// A call's handler with its count of arguments known (up to counted_calls - 1), for calls of a
// held word, of a native's word and through a path: no tests of the count at each call.
constexpr u32 counted_calls = 4;
template <class Site, u8 Form, u32 Count>
u32 run_call_of(const node* n, cell* out, activation& a) {
    return call_in_line<Site, Form, Count>(static_cast<const call_node*>(n), out, a);
}
template <class Site, u8 Form>
constexpr handler calls_of[counted_calls] = {
    run_call_of<Site, Form, 0>, run_call_of<Site, Form, 1>, run_call_of<Site, Form, 2>,
    run_call_of<Site, Form, 3>};
// The handler of a call of `count` arguments: its own where the count is small, else `any`.
template <class Site, u8 Form> handler counted_call(u32 count, handler any) {
    return count < counted_calls ? calls_of<Site, Form>[count] : any;
}

// A held word's call as a paren's one expression.
template <u32 Count> u32 run_paren_held_call_of(const node* n, cell* out, activation& a) {
    auto* e = static_cast<const call_node*>(static_cast<const paren_node*>(n)->first);
    ZEL_ASSERT(n->kind == kind::paren && e->kind == kind::call);
    u32 r = call_in_line<held_site, call_form::plain, Count>(e, out, a);
    if (r == e->end) [[likely]]
        return n->end;
    return paren_one_slow(n, r, out, a);
}
constexpr handler paren_held_calls[counted_calls] = {
    run_paren_held_call_of<0>, run_paren_held_call_of<1>, run_paren_held_call_of<2>,
    run_paren_held_call_of<3>};
} // namespace

handler held_call_handler(u32 count) {
    return counted_call<held_site, call_form::plain>(count, run_held_call);
}

handler paren_call_handler(handler call) {
    if (call == run_call) return run_paren_call;
    for (u32 i = 0; i < counted_calls; i++)
        if (call == calls_of<held_site, call_form::plain>[i]) return paren_held_calls[i];
    return call == run_held_call ? run_paren_held_call : run_paren_one;
}

u32 run_native_call(const node* n, cell* out, activation& a) {
    return call_in_line<word_site, call_form::native_site>(static_cast<const call_node*>(n), out,
                                                           a);
}

handler native_call_handler(u32 count) {
    return counted_call<word_site, call_form::native_site>(count, run_native_call);
}

namespace {
// What a native's call site whose arguments are all read in place is known to be when compiled,
// as bits: its count of arguments (0: the node's), whether its word is a global's or an object's
// held by the program (where natives' words mostly are), whether its position is kept for errors
// (user code), and what follows its last argument (nothing, a word held by the program, or
// another word). Each shape has a handler of its own, with no tests of what it knows.
namespace reads_shape {
constexpr u32 count_mask = 3, held = 4, user = 8, after_shift = 4;
enum : u32 { after_none = 0, after_held = 1, after_other = 2 };
constexpr u32 all = 3 << after_shift;
} // namespace reads_shape

template <u32 Shape>
[[gnu::always_inline]] inline const cell* native_word(const call_node* c, activation& a) {
    if constexpr (Shape & reads_shape::held) {
        ZEL_ASSERT(c->target.where == where::values && holds_current(c->target));
        return c->target.held;
    }
    return held_value(c->target, a);
}

// The word after the last argument names no operator now.
template <u32 Shape>
[[gnu::always_inline]] inline bool no_operator_after_reads(const argument_read* reads, u32 count,
                                                           activation& a) {
    constexpr u32 after = Shape >> reads_shape::after_shift;
    if constexpr (after == reads_shape::after_none) {
        ZEL_ASSERT(reads[count].ref.where == where::none);
        return true;
    } else if constexpr (after == reads_shape::after_held) {
        const word_ref& w = reads[count].ref;
        ZEL_ASSERT(w.where == where::values && holds_current(w));
        return type_of(w.held) != type_id::op;
    } else {
        return no_operator_after(reads, count, a);
    }
}

// `append series value` of one value to a block with room at its tail, its arguments in place
// above `out` and their types checked: the value put there as the action would put it, which
// neither allocates nor raises (block::append_in_room), so that the call's frame could not be
// seen and is not opened. False for any other case, with nothing done; a target of another kind
// (a site that appends to a text, say) has the site call the native from then on, without
// testing for a block each time.
[[gnu::always_inline]] inline bool append_in_line(callee* k, cell* out) {
    static const natives::native_fn append_entry = actions::entry(act::slot::append);
    if (k->entry != append_entry) return false;
    if (!block::append_in_room(out + 1, out + 2)) [[unlikely]] {
        if (type_of(out + 1) != type_id::block) k->not_in_line = 1;
        return false;
    }
    *out = out[1];
    stack::top = out + 1;
    return true;
}

// The arguments are read and their types checked before the frame opens: where one does not fit
// (or the word after the call names an operator now) nothing has happened yet, and the call goes
// as run_native_call takes it. A word read takes only a plain value, which for the word after
// another argument also says that argument takes no operator. `Refined`: a word's native called
// through a path that names refinements (`append/only b x`), the arguments of the refinements
// after the positional ones. `Append`: a call site of `append` (append_handler), whose common
// case is taken in line.
template <u32 Shape, bool Refined = false, bool Append = false>
[[gnu::always_inline]] inline u32 native_reads(const node* n, cell* out, activation& a) {
    auto* c = static_cast<const call_node*>(n);
    callee* k = c->seen;
    const cell* v = native_word<Shape>(c, a);
    constexpr handler usual = Refined ? run_refined_native_call : run_native_call;
    constexpr bool held = Shape & reads_shape::held;
    // A callee with an entry is a native or an action (learn leaves none for the others).
    if ((!held && !v) || identity_of(v) != k->identity || side_node(v) != k->side || !k->entry)
        [[unlikely]]
        return usual(n, out, a);
    ZEL_ASSERT(k->type == type_id::native || k->type == type_id::action);
    cell* slot = out + 1;
    const argument_read* reads = c->reads;
    constexpr u32 known = Shape & reads_shape::count_mask;
    u32 count = known ? known : c->count;
    for (u32 i = 0; i < count; i++) {
        const cell* x = read_cell(reads[i], a);
        if (!(((k->masks[i] & ~not_plain) >> (type_of(x) & 63)) & 1)) [[unlikely]]
            return usual(n, out, a);
        slot[i] = *x;
    }
    if (!no_operator_after_reads<Shape>(reads, count, a)) [[unlikely]]
        return usual(n, out, a);
    if constexpr (Append) {
        if (append_in_line(k, out)) return c->end;
    }
    // No check of the machine stack here: the call runs no code of its own before the native,
    // and every way a native evaluates code checks it. Its arguments were read in place: none
    // named a position of its own.
    ZEL_ASSERT(!c->renear && bool(Shape & reads_shape::user) == bool(c->user));
    if constexpr (Shape & reads_shape::user) {
        interp::code_node = c->near_block;
        interp::code_index = c->near_at;
    }
    *out = *v;
    stack::top = slot + count;
    stack::open_frame_at(slot, frame_header::interpreted_native | c->symbol, word_site::context(c));
    return native_in_frame(c, k, a, Refined ? k->refs : interp::unused_refinements);
}

template <u32 Shape, bool Refined>
u32 run_native_reads_of(const node* n, cell* out, activation& a) {
    return native_reads<Shape, Refined>(n, out, a);
}
template <bool Refined, u32... S>
constexpr std::array<handler, sizeof...(S)> reads_handlers(std::integer_sequence<u32, S...>) {
    return {run_native_reads_of<S, Refined>...};
}
constexpr auto native_reads_handlers =
    reads_handlers<false>(std::make_integer_sequence<u32, reads_shape::all>{});
constexpr auto refined_reads_handlers =
    reads_handlers<true>(std::make_integer_sequence<u32, reads_shape::all>{});
} // namespace

namespace {
// The shape of a native's call site whose arguments are all read in place.
u32 reads_shape_of(const call_node* c) {
    const word_ref& after = c->reads[c->count].ref;
    return (c->count <= reads_shape::count_mask ? c->count : 0) |
           (c->target.where == where::values ? reads_shape::held : 0) |
           (c->user ? reads_shape::user : 0) |
           (after.where == where::none     ? reads_shape::after_none
            : after.where == where::values ? reads_shape::after_held
                                           : reads_shape::after_other)
               << reads_shape::after_shift;
}

// append's call sites of two arguments read in place, by their shapes' other bits.
// (The sites that met a target of another kind go to the native's own handlers in a jump: the
// test stays out of the handlers below, whose entries save registers first.)
template <u32 Rest> [[gnu::noinline]] u32 append_reads_of(const node* n, cell* out, activation& a) {
    return native_reads<Rest << 2 | 2, false, true>(n, out, a);
}
template <u32 Rest> u32 run_append_reads_of(const node* n, cell* out, activation& a) {
    if (static_cast<const call_node*>(n)->seen->not_in_line) [[unlikely]]
        return run_native_reads_of<Rest << 2 | 2, false>(n, out, a);
    return append_reads_of<Rest>(n, out, a);
}
template <u32... R>
constexpr std::array<handler, sizeof...(R)> append_reads(std::integer_sequence<u32, R...>) {
    return {run_append_reads_of<R>...};
}
constexpr auto append_reads_handlers =
    append_reads(std::make_integer_sequence<u32, (reads_shape::all >> 2)>{});

// ... and those whose arguments are pure nodes: they run before the frame opens, which a pure
// node cannot be seen doing, and the call goes on as native_reads takes it; where one does not
// end as compiled, or its value does not fit, nothing has happened yet and the call goes as the
// native's call sites take it.
[[gnu::noinline]] u32 append_in_frame(const call_node* c, callee* k, const cell* v, cell* out,
                                      activation& a) {
    if (!k->entry || !((k->masks[0] >> (type_of(out + 1) & 63)) & 1) ||
        !((k->masks[1] >> (type_of(out + 2) & 63)) & 1)) [[unlikely]]
        return run_call_of<word_site, call_form::native_site, 2>(c, out, a);
    set_near(c);
    *out = *v;
    stack::top = out + 3;
    stack::open_frame_at(out + 1, frame_header::interpreted_native | c->symbol,
                         word_site::context(c));
    return native_in_frame(c, k, a, interp::unused_refinements);
}

[[gnu::noinline]] u32 append_nodes(const node* n, cell* out, activation& a) {
    auto* c = static_cast<const call_node*>(n);
    callee* k = c->seen;
    const cell* v = held_value(c->target, a);
    const node* series = c->args[0];
    const node* value = c->args[1];
    ZEL_ASSERT(c->count == 2 && !c->renear && series->pure && value->pure);
    if (!v || identity_of(v) != k->identity || side_node(v) != k->side ||
        series->go(series, out + 1, a) != series->end ||
        value->go(value, out + 2, a) != value->end) [[unlikely]]
        return run_call_of<word_site, call_form::native_site, 2>(n, out, a);
    // The block the value goes to is a series, which append takes: the value's type is checked.
    if (((k->masks[1] >> (type_of(out + 2) & 63)) & 1) && append_in_line(k, out)) [[likely]]
        return c->end;
    return append_in_frame(c, k, v, out, a);
}

u32 run_append_nodes(const node* n, cell* out, activation& a) {
    if (static_cast<const call_node*>(n)->seen->not_in_line) [[unlikely]]
        return run_call_of<word_site, call_form::native_site, 2>(n, out, a);
    return append_nodes(n, out, a);
}

// `return` of a value that may run code (`return copy b`): the argument in the native's frame, as
// any call's, then the exit started as the native starts it, without its entry. Where the word
// names another value now or no function receives the return, the call goes as a native's.
u32 run_return_call(const node* n, cell* out, activation& a) {
    static const natives::native_fn return_entry = natives::entry(natives::native_slot::return_);
    auto* c = static_cast<const call_node*>(n);
    callee* k = c->seen;
    const cell* v = word_site::held(c, a);
    // The site may have learned another callable since (a word of an object given a function).
    if (!v || identity_of(v) != k->identity || side_node(v) != k->side ||
        k->type != type_id::native || k->entry != return_entry ||
        !exit_receiver(throw_code::return_)) [[unlikely]]
        return run_call_of<word_site, call_form::native_site, 1>(n, out, a);
    ZEL_ASSERT(c->count == 1);
    set_near(c);
    runtime::check_stack();
    *out = *v;
    cell* slot = out + 1;
    stack::top = slot;
    stack::open_frame_at(slot, frame_header::interpreted_native | c->symbol, word_site::context(c));
    // An argument that did not end as compiled: the call went on as any other.
    if (u32 q = call_argument(c, k, 0, slot, out, a)) return q;
    // The argument started a trace: the native takes its value as it takes any other.
    if (interp::off_compiled_path()) [[unlikely]]
        return invoke_native(c, k, out, a);
    cell value = out[1];
    stack::close_frame();
    return start_exit(throw_code::return_, &value, out);
}
} // namespace

handler native_reads_handler(const call_node* c) {
    u32 shape = reads_shape_of(c);
    bool refined = c->kind == kind::path_call;
    ZEL_ASSERT(!refined || static_cast<const path_call_node*>(c)->refinement_count);
    return refined ? refined_reads_handlers[shape] : native_reads_handlers[shape];
}

handler append_handler(const call_node* c, const cell* value) {
    if (c->kind != kind::call || type_of(value) != type_id::action ||
        native_value::index_of(value) + 1 != act::slot::append || c->count != 2 ||
        c->quoted_first || c->renear)
        return nullptr;
    if (c->reads) return append_reads_handlers[reads_shape_of(c) >> 2];
    return c->args[0]->pure && c->args[1]->pure ? run_append_nodes : nullptr;
}

handler return_handler(const call_node* c, const cell* value) {
    if (c->kind != kind::call || exit_code(value, c->count) != throw_code::return_) return nullptr;
    return run_return_call;
}

u32 run_path_call(const node* n, cell* out, activation& a) {
    return call_in_line<path_site>(static_cast<const call_node*>(n), out, a);
}

handler path_call_handler(u32 count) {
    return counted_call<path_site, call_form::plain>(count, run_path_call);
}

u32 run_refined_call(const node* n, cell* out, activation& a) {
    return call_in_line<path_site, call_form::refined>(static_cast<const call_node*>(n), out, a);
}

// A path of no fields: its word finds the callable, and names the frame, as a word's call's.
u32 run_refined_word_call(const node* n, cell* out, activation& a) {
    ZEL_ASSERT(static_cast<const path_call_node*>(n)->steps_count == 0);
    return call_in_line<word_site, call_form::refined>(static_cast<const call_node*>(n), out, a);
}

u32 run_refined_native_call(const node* n, cell* out, activation& a) {
    ZEL_ASSERT(static_cast<const path_call_node*>(n)->steps_count == 0);
    return call_in_line<word_site, call_form::refined | call_form::native_site>(
        static_cast<const call_node*>(n), out, a);
}

namespace {
// ... with its count of arguments known (up to counted_calls - 1).
template <u8 Form, u32 Count>
u32 run_refined_word_call_of(const node* n, cell* out, activation& a) {
    ZEL_ASSERT(static_cast<const path_call_node*>(n)->steps_count == 0);
    auto* c = static_cast<const call_node*>(n);
    return call_in_line<word_site, Form, Count>(c, out, a);
}
template <u8 Form>
constexpr handler refined_word_calls[counted_calls] = {
    run_refined_word_call_of<Form, 0>, run_refined_word_call_of<Form, 1>,
    run_refined_word_call_of<Form, 2>, run_refined_word_call_of<Form, 3>};
} // namespace

handler refined_word_call_handler(u32 count, refined_callee callee) {
    constexpr u8 native = call_form::refined | call_form::native_site;
    if (count >= counted_calls)
        return callee == refined_callee::native ? run_refined_native_call : run_refined_word_call;
    return callee == refined_callee::native ? refined_word_calls<native>[count]
                                            : refined_word_calls<call_form::refined>[count];
}

namespace {
template <class Site>
[[gnu::always_inline]] inline u32 paren_call(const node* n, cell* out, activation& a) {
    auto* e = static_cast<const call_node*>(static_cast<const paren_node*>(n)->first);
    ZEL_ASSERT(n->kind == kind::paren && e->kind == kind::call);
    u32 r = call_in_line<Site>(e, out, a);
    if (r == e->end) [[likely]]
        return n->end;
    return paren_one_slow(n, r, out, a);
}
} // namespace

u32 run_paren_call(const node* n, cell* out, activation& a) {
    return paren_call<word_site>(n, out, a);
}

u32 run_paren_held_call(const node* n, cell* out, activation& a) {
    return paren_call<held_site>(n, out, a);
}

// ---- if and either ------------------------------------------------------------------------

namespace {
// The general evaluator takes the whole call (nothing observable happened in it yet).
[[gnu::noinline]] u32 branch_generally(const branch_node* b, cell* out, activation& a,
                                       std::string_view why) {
    if (b->pure) return redo;
    return primary_generally(b, out, a, "an if or either compiled code does not take", why);
}

inline u32 argument_count(const branch_node* b) {
    return b->either ? 3u : 2u;
}

// The native's frame around the branch, its arguments in place: the callable at `out`, the
// condition above it, then the blocks.
[[gnu::always_inline]] inline void open_branch_frame(const branch_node* b, cell* out) {
    out[0] = b->callable;
    stack::top = out + 1;
    stack::open_frame_at(out + 1, frame_header::interpreted_native | b->symbol,
                         context_node(&b->name));
}
[[gnu::always_inline]] inline void push_blocks(const branch_node* b, cell* out, bool either) {
    // The branch's frame is open, the condition in its first slot.
    ZEL_ASSERT(stack::arguments == out + 1 && either == bool(b->either));
    out[2] = b->yes_block;
    if (either) out[3] = b->no_block;
    stack::top = out + (either ? 4 : 3);
    // The program found room on entry for the cells of its deepest node, which lie above these.
    ZEL_ASSERT(stack::top < stack::end);
}

// The chosen block run in the native's frame (open, with its arguments in place); its value is
// the call's. `Pure`: the block may be a pure one, which answers redo (an impure one redoes its
// parts itself).
template <bool Pure = true>
[[gnu::always_inline]] inline u32 branch_in_frame(const branch_node* b, const seq* s, cell* out,
                                                  activation& a, u32 flag) {
    cell* start = stack::top;
    // The native's frame is open, its arguments in place.
    ZEL_ASSERT(stack::arguments == out + 1 && start == out + 1 + argument_count(b));
    ZEL_ASSERT(Pure || (!s->pure && s->exact));
    const cell* result = start;
    u32 r = run_placed(s, start, a);
    if (Pure && r == redo) [[unlikely]] {
        // A pure block in a frame that is open: the general evaluator takes the block.
        note_redo(a, s->block, s->start);
        fallback::next(redone);
        stack::top = start;
        cell block = s == b->yes ? b->yes_block : b->no_block;
        interp::evaluate_generally(&block, true);
        r = settle(s->end, a);
        result = stack::arguments;
    }
    // The block closed every frame it opened: the native's is the innermost.
    ZEL_ASSERT(stack::arguments == out + 1 && stack::frame_depth() > 0);
    ZEL_ASSERT(frame_kind_of(stack::frame_top - 1) == frame_kind::native);
    call_frame* f = --stack::frame_top;
    stack::arguments = arena::at<cell>(f->saved_arguments);
    *out = *result;
    stack::top = out + 1;
    // An exit's answer has the flag `general` too: one test for both on the usual way.
    static_assert((exiting & general) != 0);
    if ((r & general) | flag | interp::pending) [[unlikely]] {
        if (r == exiting || interp::pending) return exiting;
        return then_operators(b, b->end | general, out, a);
    }
    return b->end;
}

// The condition may run code: the frame opens first, as the general evaluator has it.
[[gnu::noinline]] u32 branch_framed(const branch_node* b, cell* out, activation& a) {
    set_near(b);
    runtime::check_stack();
    open_branch_frame(b, out);
    cell* cond = out + 1;
    u32 r = framed_value(b, b->cond, cond, a);
    if (r == exiting) return exiting;
    u32 flag = 0;
    if (r != b->cond->end) {
        flag = r & general;
        if ((r & ~general) != b->cond->end) {
            stack::top = cond + 1;
            u32 q = rest_of_call(b, &b->name, 1, r & ~general, out, a);
            return q == exiting ? exiting : then_operators(b, q | flag, out, a);
        }
    }
    if (!((*b->cond_mask >> (type_of(cond) & 63)) & 1)) {
        cell callable = b->callable;
        wrong_argument(b, &callable, &b->name, 0, cond);
    }
    const cell* after = value_of(b->after, a);
    if (flag || (after && type_of(after) == type_id::op)) {
        stack::top = cond + 1;
        u32 q = rest_of_call(b, &b->name, 1, b->cond->end, out, a);
        return q == exiting ? exiting : then_operators(b, q | flag, out, a);
    }
    push_blocks(b, out, b->either);
    const seq* s = b->yes;
    if (b->either) {
        if (type_of(cond) == type_id::unset) {
            set_near(b);
            error::raise(err::E("script", "no-return"));
        }
        if (!is_truthy(cond)) s = b->no;
    } else if (is_truthy(cond) == b->negate) {
        init_none(cond);
        stack::top = cond + 1;
        stack::close_frame();
        placed(out);
        return b->end;
    }
    return branch_in_frame(b, s, out, a, 0);
}

[[gnu::noinline]] bool learn_condition(const branch_node* b) {
    cell callable = b->callable;
    const cell* d = argument_typeset(&callable, 0);
    if (!d) return false;
    *b->cond_mask = type_mask(d) | 1; // the none_ type never occurs: the bit says the mask is known
    return true;
}
} // namespace

namespace {
// `Tested`: the condition is a comparison with a test (and runs no code before the frame).
// `Either`: the node is an either's (is_either), an if's or unless's (is_if), or either's
// (branch_form::any).
// `Root`: a body's either_root, whose word is held by the program and which nothing follows.
template <bool Tested, u8 Either, bool Root>
[[gnu::always_inline]] inline u32 branch(const node* n, cell* out, activation& a) {
    auto* b = static_cast<const branch_node*>(n);
    ZEL_ASSERT(n->kind == kind::branch && b->yes && (!b->either || b->no));
    ZEL_ASSERT(!Tested || b->test);
    ZEL_ASSERT(Either == branch_form::any || b->either == (Either == branch_form::is_either));
    ZEL_ASSERT(!Root || (b->target.where == where::values && holds_current(b->target) &&
                         b->after.where == where::none));
    const cell* v = Root ? never_null(b->target.held) : held_value(b->target, a);
    if (!v || identity_of(v) != b->guard) [[unlikely]]
        return branch_generally(b, out, a, "its word names another value now");
    const bool either =
        Either == branch_form::any ? bool(b->either) : Either == branch_form::is_either;
    cell* cond = out + 1;
    bool truth;
    int t = -1;
    // A tested condition is taken by its truth alone where the native takes a logic! value
    // (which also says the condition's types are known): one test on the usual way. The test
    // reads in place and runs nothing, so that it may come before the types are learned.
    bool by_test = false;
    if constexpr (Tested) {
        t = b->test(b->cond, cond, a);
        by_test = t >= 0 && ((*b->cond_mask >> type_id::logic) & 1);
    }
    if (by_test) [[likely]] {
        truth = t; // the condition's value is made only where a frame shows it
    } else {
        if (!*b->cond_mask) [[unlikely]] {
            stack::top = out;
            if (!learn_condition(b) || (!current(a) && !check(a.p)))
                return branch_generally(b, out, a, "its condition's types not known");
        }
        if (!Tested && b->test) t = b->test(b->cond, cond, a);
        const bool takes_logic = (*b->cond_mask >> type_id::logic) & 1;
        if (!Tested && b->frame_first && (t < 0 || !takes_logic)) {
            if (b->pure_by_test) {
                // Its condition would go as a call: what it needs to be taken in place next
                // time.
                prepare_in_place(static_cast<const call_node*>(b->cond), out + 1, a);
                return redo;
            }
            return branch_framed(b, out, a);
        }
        if (t >= 0 && takes_logic) {
            truth = t;
        } else {
            t = -1;
            u32 r = b->cond->go(b->cond, cond, a);
            if (r != b->cond->end) [[unlikely]] {
                // A condition that keeps being redone is compiled impure (its frame opened
                // first).
                if (r == redo && !b->pure) note_redo(a, b->block, b->cond->start);
                return branch_generally(b, out, a, "its condition did not end as compiled");
            }
            if (!((*b->cond_mask >> (type_of(cond) & 63)) & 1)) [[unlikely]]
                return branch_generally(b, out, a, "its condition of a type it does not take");
            if (either && type_of(cond) == type_id::unset) [[unlikely]]
                return branch_generally(b, out, a, "an unset condition");
            truth = is_truthy(cond);
        }
    }
    if (!Root && b->after.where != where::none) {
        const cell* after = held_value(b->after, a);
        if (after && type_of(after) == type_id::op) [[unlikely]]
            return branch_generally(b, out, a, "an operator after it");
    }
    const seq* s = b->yes;
    if (either) {
        if (!truth) s = b->no;
    } else if (truth == b->negate) {
        init_none(out);
        return b->end;
    }
    if (s->pure) {
        u32 r = run_placed(s, out, a);
        if (r == s->end) [[likely]]
            return b->end;
        if (r == exiting) return exiting;
        // A block that keeps answering redo (`length?` of a string) is compiled impure at last:
        // the branch then runs it in its frame, where its parts redo alone.
        if (r == redo && !b->pure) note_redo(a, s->block, s->start);
        return branch_generally(b, out, a, "its block did not end as compiled");
    }
    // The calls in the block check the machine stack: a branch alone nests no deeper than its
    // code.
    set_near(b);
    if (t >= 0) init_logic(cond, truth);
    open_branch_frame(b, out);
    push_blocks(b, out, either);
    return branch_in_frame<false>(b, s, out, a, 0);
}
} // namespace

u32 run_branch(const node* n, cell* out, activation& a) {
    return branch<false, branch_form::any>(n, out, a);
}

u32 run_branch_tested(const node* n, cell* out, activation& a) {
    return branch<true, branch_form::is_if>(n, out, a);
}

u32 run_either_tested(const node* n, cell* out, activation& a) {
    return branch<true, branch_form::is_either>(n, out, a);
}

} // namespace zel::compiled

// ---- reduce -------------------------------------------------------------------------------

namespace zel::compiled {

namespace {
// The native's own loop over the rest of the block from `index` on: the block at base[-2], the
// new one at base[-1], each value taken at `base`.
[[gnu::noinline]] void reduce_generally(cell* base, u32 index) {
    ZEL_ASSERT(is(base - 2, type_id::block) && is(base - 1, type_id::block));
    while (index < length_of(node_of(&base[-2]))) {
        fallback::next("the rest of a reduce after an expression ended elsewhere");
        stack::top = base;
        index = interp::reduce_one(base - 2, index, true);
        if (interp::pending) return;
        cell v = *base;
        *memory::append_cell_slot(base - 1) = v;
    }
}

// The room of the new block of an empty reduce: the cells of its block, at least one.
u32 reduce_room(const cell* block) {
    u32 len = length_of(node_of(block)), from = head_index(block);
    return from < len ? len - from : 1;
}

} // namespace

u32 native_expression_redone(const node* e, cell* base, activation& a) {
    ZEL_ASSERT(e->start < length_of(e->block));
    note_redo(a, e->block, e->start);
    set_near(e);
    stack::top = base;
    if (e->pure) {
        if (fallback::on) [[unlikely]] {
            fallback::compiled--;
            fallback::next(redone);
        }
        u32 r = interp::reduce_one(base - 2, e->start, true);
        return interp::pending ? exiting : settle(r, a);
    }
    handed_over(e, redone);
    return settle(interp::step_expression(e->block, e->start, interp::step_mode::push), a);
}

u32 run_reduce(const node* n, cell* out, activation& a) {
    auto* c = static_cast<const reduce_node*>(n);
    ZEL_ASSERT(n->kind == kind::reduce);
    // Nothing has run yet: the program's cells are as it holds them.
    const cell* v = held_value(c->target, a);
    if (!v || v->header != c->guard_header || native_value::index_of(v) != c->guard_w1) [[unlikely]]
        return primary_generally(n, out, a, "a reduce whose word names another value now");
    if (c->after.where != where::none) {
        const cell* after = held_value(c->after, a);
        if (after && type_of(after) == type_id::op) [[unlikely]]
            return primary_generally(n, out, a, "a reduce with an operator after it");
    }
    // The call's frame with its argument, and the native's new block above it.
    set_near(n);
    runtime::check_stack();
    out[0] = c->callable;
    stack::top = out + 1;
    stack::open_frame_at(out + 1, frame_header::interpreted_native | c->symbol,
                         context_node(&c->name));
    // The program found room for its nodes' depth on entry, which counts these two and the
    // expressions' values above them.
    ZEL_ASSERT(out + 3 < stack::end);
    out[1] = c->argument;
    stack::top = out + 2; // the block held for the collector while the new one is made
    // One slot per compiled expression: sized by the block's cells, a node of two values would
    // carry room for eight, and the space a program keeps alive would grow fourfold.
    u32 room = c->body ? c->body->count : reduce_room(&c->argument);
    out[2] = cell{type_id::block, 0, memory::new_cell_series(room), 0};
    cell* base = out + 3;
    stack::top = base;
    // The reduce frame holds the block and the new block; each value is taken above them.
    ZEL_ASSERT(stack::arguments == out + 1 && stack::top == base);
    u32 flag = 0;
    if (c->body) {
        const seq* s = c->body;
        for (u32 i = 0; i < s->count; i++) {
            const node* e = s->exprs[i];
            // The new block may have been made by a collection, which moves the code epoch.
            if (!current(a) && (settle_slow(0, a) & general)) [[unlikely]] {
                flag = general;
                set_near(n);
                reduce_generally(base, e->start);
                if (interp::pending) {
                    stack::close_frame();
                    return exiting;
                }
                break;
            }
            u32 r = native_expression(e, base, a);
            if (r == exiting) [[unlikely]] {
                stack::close_frame();
                return exiting;
            }
            cell value = *base;
            *memory::append_cell_slot(out + 2) = value;
            if (r != e->end) [[unlikely]] {
                flag = r & general;
                set_near(n);
                reduce_generally(base, r & ~general);
                if (interp::pending) {
                    stack::close_frame();
                    return exiting;
                }
                break;
            }
        }
    }
    ZEL_ASSERT(stack::arguments == out + 1);
    out[1] = out[2];
    return close_placed(n, out, a, flag);
}

} // namespace zel::compiled
