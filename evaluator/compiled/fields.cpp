// Object fields in compiled code: `obj/field` read and `obj/field: value` set through paths of
// words, each word's slot kept from the last object it was found in and taken again while the key
// in that slot is the same (see field_step). Reads, and sets of objects without change handlers,
// are what the general path evaluation does for them; anything else (another kind of value, a
// missing or unset field, a function to call, change handlers) goes the general way.
#include "evaluator/compiled/fields.hpp"
#include "datatypes/block.hpp"
#include "datatypes/context.hpp"
#include "datatypes/map.hpp"
#include "datatypes/object.hpp"
#include "datatypes/pair.hpp"
#include "datatypes/scalar_common.hpp"
#include "datatypes/series.hpp"
#include "evaluator/compiled/steps.hpp"
#include "evaluator/fast_ops.hpp"
#include "evaluator/interp_steps.hpp"
#include "runtime/code_epoch.hpp"
#include "runtime/stack.hpp"

namespace zel::compiled {

namespace {

// The object whose field the last step names: the head's value and every field but the last.
template <u8 W, bool Learn = true>
[[gnu::always_inline]] inline const cell* owner_of(const field_node* f, activation& a) {
    const cell* v;
    if constexpr (W == where::local) {
        v = a.base + f->target.index;
    } else if constexpr (W == where::values) {
        v = f->target.held;
    } else {
        v = value_of(f->target, a);
        if (!v) return nullptr;
    }
    ZEL_ASSERT(f->count >= 1 && (W != where::values || f->target.held));
    for (u32 i = 0; i + 1 < f->count && v; i++) v = field_of<Learn>(v, f->steps[i]);
    return v;
}

// The general path evaluation of the whole path (nothing observable happened yet).
[[gnu::noinline]] u32 path_generally(const node* n, cell* out, activation& a) {
    if (n->pure) return redo;
    handed_over(n, "a path compiled field access does not take");
    set_near(n);
    stack::top = out;
    u32 r = n->infix ? interp::step_expression(n->block, n->start, interp::step_mode::push)
                     : interp::step_general(n->block, n->start, interp::step_mode::push, out);
    if (interp::pending) return exiting;
    if (interp::off_compiled_path() || a.p->epoch != code_epoch::now) {
        if (interp::off_compiled_path() || !check(a.p)) return r | general;
    }
    return r;
}

} // namespace

namespace {
// An unset field is an error, a function one is called: both go the general way.
inline bool plain_value(const cell* v) {
    return !((interp::not_plain >> (type_of(v) & 63)) & 1);
}

template <u8 W> [[gnu::noinline]] u32 read_field_learning(const node* n, cell* out, activation& a) {
    ZEL_ASSERT(n->kind == kind::field);
    auto* f = static_cast<const field_node*>(n);
    const cell* object = owner_of<W>(f, a);
    cell* v = object ? field_of(object, f->steps[f->count - 1]) : nullptr;
    if (!v || !plain_value(v)) [[unlikely]]
        return path_generally(n, out, a);
    *out = *v;
    return n->end;
}

// `word/field` with every key where it was last found (in this object or another one made alike):
// without a call, so without saving registers; everything else goes the learning way.
template <u8 W> u32 read_field(const node* n, cell* out, activation& a) {
    ZEL_ASSERT(n->kind == kind::field && static_cast<const field_node*>(n)->target.where == W);
    auto* f = static_cast<const field_node*>(n);
    const cell* object = owner_of<W, false>(f, a);
    cell* v = object ? field_of<false>(object, f->steps[f->count - 1]) : nullptr;
    if (!v || !plain_value(v)) [[unlikely]]
        return read_field_learning<W>(n, out, a);
    *out = *v;
    return n->end;
}

} // namespace

// A pair's x or y stored by a set-path of words (`p/x: 5`, `face/offset/y: v`) where the pair is
// a word's (not an object's) or the field of an object without change handlers: the pair changed
// in its cell, as the path's store writes it back to the word or the field; false where the
// general store must take it (another value, an object's word, which the object must hear of).
bool store_pair_component(const set_field_node* f, activation& a, const cell* value) {
    if (type_of(value) != type_id::integer || f->count > 2) return false;
    cell* holder = value_of(f->target, a);
    if (f->count == 1) {
        // An object's word: the store marks its key and tells its handlers.
        if (f->target.object) return false;
    } else {
        if (!holder || type_of(holder) != type_id::object || object::changes_of(holder))
            return false;
        holder = field_of(holder, f->steps[0]);
    }
    if (!holder || type_of(holder) != type_id::pair) return false;
    cell name{type_id::word, 0, f->steps[f->count - 1].symbol, 0};
    u32 axis = scalar::axis_of(&name, 2);
    if (axis == 1)
        pair::set_x(holder, int_of(value));
    else if (axis == 2)
        pair::set_y(holder, int_of(value));
    return axis != 0;
}

namespace {
// `:word/field` (a get-path): the field's value as it is, a function's too; an unset or missing
// field, or another kind of value on the way, goes the general way.
template <u8 W> u32 get_field(const node* n, cell* out, activation& a) {
    ZEL_ASSERT(n->kind == kind::field && static_cast<const field_node*>(n)->target.where == W);
    auto* f = static_cast<const field_node*>(n);
    const cell* object = owner_of<W>(f, a);
    cell* v = object ? field_of(object, f->steps[f->count - 1]) : nullptr;
    if (!v || type_of(v) == type_id::unset) [[unlikely]]
        return path_generally(n, out, a);
    *out = *v;
    return n->end;
}

template <u8 W> u32 set_field(const node* n, cell* out, activation& a) {
    // Its value is pure: a value that may run code is run_set_field_framed's.
    ZEL_ASSERT(n->kind == kind::set_field && static_cast<const set_field_node*>(n)->value->pure);
    auto* f = static_cast<const set_field_node*>(n);
    u32 r = f->value->go(f->value, out, a);
    if (r != f->value->end) [[unlikely]]
        return r == exiting ? exiting : redo;
    const cell* object = owner_of<W>(f, a);
    if (!object || type_of(object) != type_id::object || object::changes_of(object) ||
        type_of(out) == type_id::unset) [[unlikely]]
        return store_pair_component(f, a, out) ? n->end : redo;
    cell* slot = field_of(object, f->steps[f->count - 1]);
    if (!slot) [[unlikely]]
        return redo;
    *slot = *out;
    return n->end;
}
} // namespace

cell* field_value(const cell* object, field_step& s) {
    return field_of(object, s);
}

namespace {
// A text's character (never a value to call), out of line; any other value as the general path
// takes it.
[[gnu::noinline]] u32 pick_text_path(const node* n, const cell* v, i32 index, cell* out,
                                     activation& a) {
    if (!v || !is_any_string_type(type_of(v)) || !pick_element(v, index, out))
        return path_generally(n, out, a);
    return n->end;
}

// The cell at `index` of the block `v` picked, or the text's character.
[[gnu::always_inline]] inline u32 pick_at(const node* n, const cell* v, i32 index, cell* out,
                                          activation& a) {
    if (!v || type_of(v) != type_id::block) [[unlikely]]
        return pick_text_path(n, v, index, out, a);
    const cell* e = series::pick_cell(v, index);
    if (!e) {
        init_none(out);
        return n->end;
    }
    // An element to call (or one of the kinds a word's read leaves to the general evaluator):
    // the general evaluation.
    if ((interp::not_plain >> (type_of(e) & 63)) & 1) [[unlikely]]
        return path_generally(n, out, a);
    *out = *e;
    return n->end;
}

// The value found (none where there is none), or the general path for one to call.
[[gnu::always_inline]] inline u32 selected(const node* n, const cell& e, cell* out, activation& a) {
    if ((interp::not_plain >> (type_of(&e) & 63)) & 1) [[unlikely]]
        return path_generally(n, out, a);
    *out = e;
    return n->end;
}
} // namespace

u32 run_pick_path(const node* n, cell* out, activation& a) {
    auto* p = static_cast<const pick_path_node*>(n);
    ZEL_ASSERT(n->kind == kind::pick_path);
    return pick_at(n, held_value(p->target, a), p->index, out, a);
}

bool keyed(const cell* v, const cell* key) {
    u32 t = type_of(v), k = type_of(key);
    return t == type_id::map ||
           (t == type_id::block && (k == type_id::integer || k == type_id::word));
}

cell* key_slot(const cell* v, const cell* key) {
    ZEL_ASSERT(keyed(v, key));
    if (type_of(v) == type_id::map) return map::value_of_key(v, key);
    if (type_of(key) == type_id::integer) return series::pick_cell(v, int_of(key));
    return block::cell_after_word(v, key, false);
}

namespace {
const cell none_found{type_id::none, 0, 0, 0};

// What a key finds in `v` as the path evaluation finds it (none where it finds nothing); null
// where the general path must take it.
[[gnu::noinline]] const cell* found_by_key(const cell* v, const cell* key) {
    if (!keyed(v, key)) [[unlikely]]
        return nullptr;
    const cell* c = key_slot(v, key);
    return c ? c : &none_found;
}

template <bool Held>
[[gnu::always_inline]] inline const cell* step_value(const cell* v, deep_step& s, activation& a,
                                                     cell* scratch) {
    if (s.field && type_of(v) == type_id::object) {
        const cell* f = field_of(v, *s.field);
        return f && plain_value(f) ? f : nullptr;
    }
    const cell* key = step_key<Held>(s, a, scratch);
    if (!key) [[unlikely]]
        return nullptr;
    if (type_of(key) == type_id::integer && type_of(v) == type_id::block) [[likely]]
        return series::pick_cell(v, int_of(key));
    return found_by_key(v, key);
}
} // namespace

const cell* deep_step_value(const cell* v, deep_step& s, activation& a, cell* scratch) {
    return step_value<false>(v, s, a, scratch);
}

namespace {
// The path from its step `i` on, `v` the value the steps before it found: every kind of step. A
// paren's index or key is computed just above `out`, where its expression was compiled to run.
[[gnu::noinline]] u32 deep_path_from(const deep_path_node* p, u32 i, const cell* v, cell* out,
                                     activation& a) {
    const node* n = p;
    for (; i + 1 < p->count; i++) {
        if (!v || !(v = step_value<true>(v, p->steps[i], a, out + 1))) [[unlikely]]
            return path_generally(n, out, a);
    }
    deep_step& last = p->steps[p->count - 1];
    if (!v) [[unlikely]]
        return path_generally(n, out, a);
    if (last.field && type_of(v) == type_id::object) {
        const cell* f = step_value<true>(v, last, a, out + 1);
        if (!f) [[unlikely]]
            return path_generally(n, out, a);
        *out = *f;
        return n->end;
    }
    const cell* key = step_key<true>(last, a, out + 1);
    if (!key) [[unlikely]]
        return path_generally(n, out, a);
    // An index picks a block's value or a text's character; a key is looked up.
    if (type_of(key) == type_id::integer && type_of(v) != type_id::map &&
        type_of(v) != type_id::pair) [[likely]]
        return pick_at(n, v, int_of(key), out, a);
    if (type_of(v) == type_id::pair) {
        // A pair's x or y (`face/size/x`).
        u32 axis = scalar::axis_of(key, 2);
        if (!axis) return path_generally(n, out, a);
        init_integer(out, axis == 1 ? pair::x_of(v) : pair::y_of(v));
        return n->end;
    }
    const cell* e = found_by_key(v, key);
    if (!e) [[unlikely]]
        return path_generally(n, out, a);
    return selected(n, *e, out, a);
}
} // namespace

// Indexes through blocks and objects' fields (`rows/:i/:j`, `grid/2/1`, `o/items/:j`), the usual
// paths, in a loop that calls nothing; the first step of another kind and the rest of the path go
// the way that takes every kind.
u32 run_deep_path(const node* n, cell* out, activation& a) {
    auto* p = static_cast<const deep_path_node*>(n);
    ZEL_ASSERT(n->kind == kind::pick_path && p->count >= 1);
    const cell* v = held_value(p->target, a);
    for (u32 i = 0; i < p->count; i++) {
        deep_step& s = p->steps[i];
        if (!v || type_of(v) != type_id::block || s.paren || s.field) [[unlikely]] {
            // An object's field where it was last found (`o/items/:j`); anything else, the field
            // learned, goes the way that takes every kind.
            const cell* f = v && s.field ? field_of<false>(v, *s.field) : nullptr;
            if (!f || !plain_value(f)) return deep_path_from(p, i, v, out, a);
            v = f;
            continue;
        }
        const cell* key = s.at.where == where::none ? &s.key : held_value(s.at, a);
        if (!key || type_of(key) != type_id::integer) [[unlikely]]
            return deep_path_from(p, i, v, out, a);
        const cell* e = series::pick_cell(v, int_of(key));
        if (!e && i + 1 == p->count) {
            init_none(out); // past either end
            return n->end;
        }
        v = e;
    }
    if (!v || ((interp::not_plain >> (type_of(v) & 63)) & 1)) [[unlikely]]
        return path_generally(n, out, a);
    *out = *v;
    return n->end;
}

namespace {
// A key in a map, or a word in a block (a get-word's value that is not an index, or a map's word),
// found as the path's step finds it, none where it is not there; a value to call, or anything
// else, as the general path takes it.
[[gnu::noinline]] u32 pick_by_key(const pick_path_node* p, const cell* key, cell* out,
                                  activation& a) {
    const cell* v = held_value(p->target, a);
    const cell* e = v ? found_by_key(v, key) : nullptr;
    return e ? selected(p, *e, out, a) : path_generally(p, out, a);
}
} // namespace

u32 run_pick_at_path(const node* n, cell* out, activation& a) {
    auto* p = static_cast<const pick_path_node*>(n);
    ZEL_ASSERT(n->kind == kind::pick_path && p->at.where != where::none);
    const cell* at = held_value(p->at, a);
    if (!at) [[unlikely]]
        return path_generally(n, out, a);
    if (type_of(at) != type_id::integer) [[unlikely]]
        return pick_by_key(p, at, out, a);
    return pick_at(n, held_value(p->target, a), int_of(at), out, a);
}

u32 run_select_path(const node* n, cell* out, activation& a) {
    auto* p = static_cast<const pick_path_node*>(n);
    ZEL_ASSERT(n->kind == kind::pick_path && type_of(&p->key) == type_id::word);
    const cell* v = held_value(p->target, a);
    if (!v || type_of(v) != type_id::block) [[unlikely]] {
        if (v && type_of(v) == type_id::map) {
            const cell* found = map::value_of_key(v, &p->key);
            return selected(n, found ? *found : cell{type_id::none, 0, 0, 0}, out, a);
        }
        return pick_by_key(p, &p->key, out, a);
    }
    const cell* e = block::cell_after_word(v, &p->key, false);
    if (!e) {
        init_none(out);
        return n->end;
    }
    return selected(n, *e, out, a);
}

handler get_field_handler(u8 where) {
    switch (where) {
    case where::local:
        return get_field<where::local>;
    case where::values:
        return get_field<where::values>;
    default:
        return get_field<where::stack>;
    }
}

handler field_handler(u8 where, bool set) {
    switch (where) {
    case where::local:
        return set ? set_field<where::local> : read_field<where::local>;
    case where::values:
        return set ? set_field<where::values> : read_field<where::values>;
    default:
        return set ? set_field<where::stack> : read_field<where::stack>;
    }
}

} // namespace zel::compiled
