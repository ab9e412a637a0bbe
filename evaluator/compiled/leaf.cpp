// Calls of leaf functions: a function whose body is one expression that only reads and computes
// (`first`, `second`, an accessor) runs its body over its arguments in place, without the frame
// the call would open. Nothing in such a body can raise, allocate, exit or look at the frames,
// so the frame could not be seen, nor the position errors name, which the general evaluator has
// back at the caller's once the call returns. Where anything does not fit (another callable, an
// argument of another type, a body that answers `redo`) nothing observable has happened yet: the
// call goes as run_call takes it, or (run_leaf_only, a pure node) answers redo.
#include "evaluator/compiled/steps.hpp"
#include "evaluator/fast_ops.hpp"
#include "evaluator/interp.hpp"
#include "evaluator/interp_steps.hpp"
#include "evaluator/trace.hpp"
#include "runtime/code_epoch.hpp"

namespace zel::compiled {

namespace {
bool leaf_node(const node* n) {
    if (!n->pure) return false;
    switch (n->kind) {
    case kind::literal:
    case kind::word:
    case kind::get_word:
        return true;
    case kind::native: {
        auto* c = static_cast<const native_node*>(n);
        for (u32 i = 0; i < c->count; i++)
            if (!leaf_node(c->args[i])) return false;
        return true;
    }
    case kind::chain: {
        auto* c = static_cast<const chain_node*>(n);
        if (!leaf_node(c->left)) return false;
        for (u32 i = 0; i < c->count; i++)
            if (!leaf_node(c->ops[i].right)) return false;
        return true;
    }
    case kind::paren:
        return leaf_body(static_cast<const paren_node*>(n)->body);
    case kind::type_test:
        return leaf_node(static_cast<const type_test_node*>(n)->arg);
    default:
        return false;
    }
}

// `either` or `if` whose condition (read and computed, or a type test in place) and blocks are
// leaves (`empty?`'s body, `either none? s [a] [b]`): the block chosen runs in place too.
bool leaf_branch(const node* n) {
    if (n->kind != kind::branch || !n->pure) return false;
    auto* b = static_cast<const branch_node*>(n);
    if (!b->pure_by_test && !leaf_node(b->cond)) return false;
    return leaf_body(b->yes) && (!b->either || leaf_body(b->no));
}
} // namespace

bool leaf_body(const seq* root) {
    return root->count == 1 && (leaf_node(root->exprs[0]) || leaf_branch(root->exprs[0]));
}

namespace {
// The program of a leaf call's body where its callee lets the call run in place, else null.
[[gnu::always_inline]] inline const program* leaf_program(const call_node* c, cell* out,
                                                         activation& a) {
    const callee* k = c->seen;
    const cell* v = held_value(c->target, a);
    // A function without refinements or locals, its body's program current as the call site
    // last found it (so there is one).
    if (!v || identity_of(v) != k->identity || side_node(v) != k->side ||
        shape_of(k) != type_id::function || k->body_epoch != code_epoch::now || trace::active)
        [[unlikely]]
        return nullptr;
    const program* p = k->body;
    ZEL_ASSERT(p && p->epoch == code_epoch::now);
    if (!p->leaf || stack::frame_top >= stack::frame_end ||
        out + 1 + c->count + p->max_depth >= stack::end) [[unlikely]]
        return nullptr;
    ZEL_ASSERT(c->count <= max_call_arguments && k->type == type_id::function);
    return p;
}

// `first s`, `second s` of a local block: the body picks the function's one argument, which is
// read where the caller keeps it instead of copied where the call would put it. False where the
// call is not of that form (nothing happened). A text's pick goes as a leaf call of any other
// form: a test for it on that way cost every other leaf call more than it saved the text's.
[[gnu::always_inline]] inline bool pick_in_caller(const call_node* c, const program* p, cell* out,
                                                  activation& a) {
    const node* e = p->root->exprs[0];
    if (e->go != run_pick_in_place || c->count != 1 || c->args[0]->go != run_local) return false;
    auto* pick = static_cast<const native_node*>(e);
    const cell* s = a.base + static_cast<const word_node*>(c->args[0])->ref.index;
    // The body's word is the argument's slot; its `pick` a global word, held while the body's
    // program is current.
    if (type_of(s) != type_id::block || !((c->seen->masks[0] >> type_id::block) & 1) ||
        static_cast<const word_node*>(pick->args[0])->ref.index != 0 ||
        pick->target.where != where::values) [[unlikely]]
        return false;
    ZEL_ASSERT(holds_current(pick->target));
    verify(const_cast<program*>(p));
    if (!pick_from(pick, pick->target.held, s, out)) [[unlikely]]
        return false;
    stack::top = out + 1;
    return true;
}

// The leaf call of any other form: its arguments where the call would put them, its body run
// over them.
inline bool leaf_with_arguments(const call_node* c, const program* p, cell* out,
                                           activation& a) {
    const callee* k = c->seen;
    const node* e = p->root->exprs[0];
    // The arguments where the call would put them: the body reads its words there.
    cell* base = out + 1;
    for (u32 i = 0; i < c->count; i++) {
        const node* arg = c->args[i];
        if (arg->go == run_local) {
            // A local read without the call of its handler (`first t`).
            const cell* v = a.base + static_cast<const word_node*>(arg)->ref.index;
            if ((interp::not_plain >> (type_of(v) & 63)) & 1) [[unlikely]]
                return false;
            base[i] = *v;
        } else if (arg->go(arg, base + i, a) != arg->end) [[unlikely]] {
            return false;
        }
        if (!((k->masks[i] >> (type_of(base + i) & 63)) & 1)) [[unlikely]]
            return false;
    }
    verify(const_cast<program*>(p));
    // A branch finds the types its condition takes on its first run, which may allocate: that
    // run is a call's.
    if (e->kind == kind::branch && !*static_cast<const branch_node*>(e)->cond_mask) [[unlikely]]
        return false;
    // Nothing in a leaf body allocates, raises, exits or opens a frame.
    [[maybe_unused]] const u64 carved = runtime::checked ? memory::carved_since_collection() : 0;
    [[maybe_unused]] const u32 depth = stack::frame_depth();
    activation inner{base, const_cast<program*>(p)};
    cell* slot = base + c->count;
    // `first` and `second` read their block or text in place, without the call of a handler.
    if (e->go == run_pick_in_place) {
        auto* pick = static_cast<const native_node*>(e);
        const cell* s = base + static_cast<const word_node*>(pick->args[0])->ref.index;
        if (!pick_any_from(pick, held_value(pick->target, inner), s, slot)) [[unlikely]]
            return false;
    } else if (e->go(e, slot, inner) != e->end) [[unlikely]] {
        return false;
    }
    ZEL_ASSERT(memory::carved_since_collection() == carved && p->epoch == code_epoch::now);
    ZEL_ASSERT(stack::frame_depth() == depth && !interp::pending);
    *out = *slot;
    stack::top = out + 1;
    return true;
}

// The leaf call run in place, its value at `out`; false when it cannot be (nothing observable
// happened: its arguments are pure), and the call must go as run_call takes it.
[[gnu::always_inline]] inline bool leaf_in_place(const call_node* c, cell* out, activation& a) {
    const program* p = leaf_program(c, out, a);
    if (!p) [[unlikely]]
        return false;
    return pick_in_caller(c, p, out, a) || leaf_with_arguments(c, p, out, a);
}
} // namespace

namespace {
// A pick in the caller's place, else nothing happened: the handlers below take the call then,
// out of line (with the body's program where the callee allowed it), so that this case saves no
// registers.
[[gnu::always_inline]] inline bool picked_in_caller(const call_node* c, cell* out, activation& a) {
    const program* p = leaf_program(c, out, a);
    return p && pick_in_caller(c, p, out, a);
}

[[gnu::noinline]] u32 leaf_call_other(const node* n, cell* out, activation& a, const program* p) {
    auto* c = static_cast<const call_node*>(n);
    if (!p || !leaf_with_arguments(c, p, out, a)) [[unlikely]]
        return run_call(n, out, a);
    return c->end;
}

[[gnu::noinline]] u32 leaf_only_other(const node* n, cell* out, activation& a, const program* p) {
    auto* c = static_cast<const call_node*>(n);
    if (!p || !leaf_with_arguments(c, p, out, a)) [[unlikely]] {
        if (!prepare_in_place(c, out, a) || !leaf_in_place(c, out, a)) return redo;
    }
    return c->end;
}
} // namespace

u32 run_leaf_call(const node* n, cell* out, activation& a) {
    ZEL_ASSERT(n->kind == kind::call);
    auto* c = static_cast<const call_node*>(n);
    const program* p = leaf_program(c, out, a);
    if (p && pick_in_caller(c, p, out, a)) [[likely]]
        return n->end;
    return leaf_call_other(n, out, a, p);
}

u32 run_leaf_only(const node* n, cell* out, activation& a) {
    ZEL_ASSERT(n->kind == kind::call && n->pure);
    auto* c = static_cast<const call_node*>(n);
    const program* p = leaf_program(c, out, a);
    if (p && pick_in_caller(c, p, out, a)) [[likely]]
        return n->end;
    return leaf_only_other(n, out, a, p);
}

namespace {
// A type predicate (`none?`) of a pure argument or a leaf call: the predicate's frame could be
// seen only while its argument runs code, so where the argument runs in place the type is
// tested without it, its argument above `out`: 1 or 0, or -1 when the call must go as run_call
// takes it (nothing observable has happened then).
[[gnu::always_inline]] inline int type_once(const call_node* c, cell* out, activation& a) {
    const callee* k = c->seen;
    const cell* v = held_value(c->target, a);
    if (!v || identity_of(v) != k->identity || side_node(v) != k->side ||
        k->type != type_id::routine || k->routine_entry != c->tested_code || k->refinements ||
        k->locals || trace::active) [[unlikely]]
        return -1;
    // A type test call takes one argument and knows the type it tests.
    ZEL_ASSERT(c->count == 1 && c->tested > 0);
    const node* arg = c->args[0];
    cell* slot = out + 1;
    if (is_leaf_call(arg)) {
        if (!leaf_in_place(static_cast<const call_node*>(arg), slot, a)) [[unlikely]]
            return -1;
    } else if (arg->go(arg, slot, a) != arg->end) [[unlikely]] {
        return -1;
    }
    if (!((k->masks[0] >> (type_of(slot) & 63)) & 1)) [[unlikely]]
        return -1;
    return type_of(slot) == c->tested - 1u;
}

// type_once, tried again where it failed for want of what it had not learned yet.
[[gnu::noinline]] int type_prepared(const call_node* c, cell* out, activation& a) {
    if (!prepare_in_place(c, out, a)) return -1;
    return type_once(c, out, a);
}

[[gnu::always_inline]] inline int type_in_place(const call_node* c, cell* out, activation& a) {
    int t = type_once(c, out, a);
    if (t < 0) [[unlikely]]
        return type_prepared(c, out, a);
    return t;
}
} // namespace

u32 run_type_test(const node* n, cell* out, activation& a) {
    auto* c = static_cast<const call_node*>(n);
    int t = type_in_place(c, out, a);
    if (t < 0) [[unlikely]]
        return run_call(n, out, a);
    interp::put_logic(out, t);
    stack::top = out + 1;
    return c->end;
}

int test_type(const node* cond, cell* slot, activation& a) {
    return type_in_place(static_cast<const call_node*>(cond), slot, a);
}

namespace {
// Another value of the predicate's word with the same code (a routine made again).
[[gnu::noinline]] bool same_code(const cell* v, void (*code)()) {
    return v && type_of(v) == type_id::routine && interp::routine_code(v) == code;
}

// 1 or 0, the argument's value at `slot`; -1 when the node must redo.
[[gnu::always_inline]] inline int type_check(const type_test_node* t, cell* slot, activation& a) {
    const cell* v = held_value(t->target, a);
    if (!v || identity_of(v) != t->guard) [[unlikely]]
        if (!same_code(v, t->code)) return -1;
    // A leaf call (`none? first t`) in line; where it cannot be, its handler prepares it.
    const node* arg = t->arg;
    bool done =
        arg->go == run_leaf_only && picked_in_caller(static_cast<const call_node*>(arg), slot, a);
    if (!done && arg->go(arg, slot, a) != arg->end) [[unlikely]]
        return -1;
    ZEL_ASSERT(t->kind == kind::type_test);
    u32 type = type_of(slot);
    if (t->typeset.where == where::none) return (t->types >> (type & 63)) & 1;
    const cell* ts = t->typeset.held;
    if (type_of(ts) != type_id::typeset) [[unlikely]]
        return -1;
    return typeset_has(ts, type);
}
} // namespace

u32 run_type_check(const node* n, cell* out, activation& a) {
    int t = type_check(static_cast<const type_test_node*>(n), out, a);
    if (t < 0) [[unlikely]]
        return redo;
    interp::put_logic(out, t);
    return n->end;
}

int test_type_check(const node* cond, cell* slot, activation& a) {
    return type_check(static_cast<const type_test_node*>(cond), slot, a);
}

} // namespace zel::compiled
