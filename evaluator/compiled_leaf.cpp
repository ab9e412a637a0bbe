// Calls of leaf functions: a function whose body is one expression that only reads and computes
// (`first`, `second`, an accessor) runs its body over its arguments in place, without the frame
// the call would open. Nothing in such a body can raise, allocate, exit or look at the frames,
// so the frame could not be seen; where anything does not fit (another callable, an argument of
// another type, a body that answers `redo`) nothing observable has happened yet, and the call
// goes as run_call takes it.
#include "evaluator/compiled_handlers.hpp"
#include "evaluator/interp.hpp"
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
    default:
        return false;
    }
}
} // namespace

bool leaf_body(const seq* root) {
    return root->count == 1 && leaf_node(root->exprs[0]);
}

u32 run_leaf_call(const node* n, cell* out, activation& a) {
    auto* c = static_cast<const call_node*>(n);
    const callee* k = c->seen;
    const cell* v = held_value(c->target, a);
    const program* p = k->body;
    if (!v || identity_of(v) != k->identity || v->w3 != k->w3 || !p || !p->leaf || k->refinements ||
        k->locals || p->epoch != code_epoch::now || trace::active ||
        stack::frame_top >= stack::frame_end || out + 1 + c->count + p->max_depth >= stack::end)
        [[unlikely]]
        return run_call(n, out, a);
    // The arguments where the call would put them: the body reads its words there.
    cell* base = out + 1;
    for (u32 i = 0; i < c->count; i++) {
        const node* arg = c->args[i];
        if (arg->go(arg, base + i, a) != arg->end ||
            !((k->masks[i] >> (type_of(base + i) & 63)) & 1)) [[unlikely]]
            return run_call(n, out, a);
    }
    verify(const_cast<program*>(p));
    const node* e = p->root->exprs[0];
    activation inner{base, const_cast<program*>(p)};
    cell* slot = base + c->count;
    if (e->go(e, slot, inner) != e->end) [[unlikely]]
        return run_call(n, out, a);
    if (n->user) {
        interp::code_node = n->block;
        interp::code_index = n->near;
    }
    *out = *slot;
    stack::top = out + 1;
    return c->end;
}

} // namespace zel::compiled
