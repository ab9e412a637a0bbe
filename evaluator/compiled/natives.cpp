// Natives the compiled form takes in line: a few whose common cases cannot fail or run code
// (parity, `not`, `pick` and `length?` of a block or a text, the positions of one (`next`,
// `back`, `head`, `tail`, `head?`, `tail?`), `absolute`, `negate` and `square-root` of a
// number), and the exits
// (break, continue, return, exit) once a receiver is known to be there. Each answers what the
// native answers for those cases; any other case goes the general way, with the native's frame.
#include <cmath>

#include "datatypes/actions.hpp"
#include "datatypes/basic.hpp"
#include "datatypes/native.hpp"
#include "datatypes/series.hpp"
#include "datatypes/string_buffer.hpp"
#include "evaluator/compiled/handlers.hpp"
#include "evaluator/fast_ops.hpp"
#include "evaluator/interp.hpp"
#include "runtime/errors.hpp"
#include "runtime/stack.hpp"

namespace zel::compiled {

namespace {

bool even(cell* out, const cell* args) {
    if (type_of(args) != type_id::integer) return false;
    interp::put_logic(out, !(int_of(args) & 1));
    return true;
}
bool odd(cell* out, const cell* args) {
    if (type_of(args) != type_id::integer) return false;
    interp::put_logic(out, int_of(args) & 1);
    return true;
}
bool not_(cell* out, const cell* args) {
    if (type_of(args) == type_id::unset) return false;
    interp::put_logic(out, !is_truthy(args));
    return true;
}
// `pick` of a block or a text at an integer index (a block's cell read in line).
bool pick(cell* out, const cell* args) {
    u32 t = type_of(args);
    if (type_of(args + 1) != type_id::integer) return false;
    if (t == type_id::block || t == type_id::paren) {
        const cell* c = series::pick_cell(args, int_of(args + 1));
        if (c)
            *out = *c;
        else
            init_none(out);
        return true;
    }
    return pick_element(args, int_of(args + 1), out);
}
// The series whose length and positions the series actions count and move as below: a block, a
// paren, a text, a binary.
bool positioned(const cell* s) {
    u32 t = type_of(s);
    return t == type_id::block || t == type_id::paren || is_any_string_type(t) ||
           t == type_id::binary;
}
// `length?` of one: the units of its buffer after its position (the length the series action
// counts for them).
bool length(cell* out, const cell* args) {
    if (!positioned(args)) return false;
    u32 n = used_units(buffer_of(node_of(args)));
    i32 h = static_cast<i32>(head_index(args));
    init_integer(out, h < 0                     ? static_cast<i32>(n)
                      : h > static_cast<i32>(n) ? 0
                                                : static_cast<i32>(n) - h);
    return true;
}
// Each position keeps the argument's cell but for its index, read as signed as the actions read
// it.
i64 position(const cell* s) {
    return static_cast<i32>(head_index(s));
}
bool next(cell* out, const cell* args) {
    if (!positioned(args)) return false;
    *out = *args;
    if (position(out) + 1 <= series::length_of(out)) set_head_index(out, head_index(out) + 1);
    return true;
}
bool back(cell* out, const cell* args) {
    if (!positioned(args)) return false;
    *out = *args;
    if (position(out) > 0) set_head_index(out, head_index(out) - 1);
    return true;
}
bool head(cell* out, const cell* args) {
    if (!positioned(args)) return false;
    *out = *args;
    set_head_index(out, 0);
    return true;
}
bool tail(cell* out, const cell* args) {
    if (!positioned(args)) return false;
    *out = *args;
    set_head_index(out, series::length_of(out));
    return true;
}
bool head_q(cell* out, const cell* args) {
    if (!positioned(args)) return false;
    interp::put_logic(out, position(args) == 0);
    return true;
}
bool tail_q(cell* out, const cell* args) {
    if (!positioned(args)) return false;
    interp::put_logic(out, position(args) >= i64(series::length_of(args)));
    return true;
}
// An integer's other words kept, as the integer! action keeps them; the float! action's negation
// is a subtraction from zero (the negation of zero is zero).
bool absolute(cell* out, const cell* args) {
    if (type_of(args) == type_id::integer) {
        i32 n = int_of(args);
        if (n == INT32_MIN) return false; // the action's overflow
        interp::put_integer_from(out, args, n < 0 ? -n : n);
        return true;
    }
    if (type_of(args) != type_id::float_) return false;
    *out = *args;
    set_float_payload(out, std::fabs(float_of(args)));
    return true;
}
bool negate(cell* out, const cell* args) {
    if (type_of(args) == type_id::integer) {
        i32 n = int_of(args);
        if (n == INT32_MIN) return false;
        interp::put_integer_from(out, args, -n);
        return true;
    }
    if (type_of(args) != type_id::float_) return false;
    *out = *args;
    set_float_payload(out, 0.0 - float_of(args));
    return true;
}
bool square_root(cell* out, const cell* args) {
    double d;
    if (type_of(args) == type_id::integer)
        d = int_of(args);
    else if (type_of(args) == type_id::float_)
        d = float_of(args);
    else
        return false;
    interp::put_float(out, std::sqrt(d));
    return true;
}

} // namespace

inline_fn inline_native(const cell* value, u32 count) {
    static const natives::native_fn not_entry = natives::entry(natives::native_slot::not_);
    static const natives::native_fn root_entry = natives::entry(natives::native_slot::square_root);
    if (type_of(value) == type_id::action) {
        switch (native_value::index_of(value) + 1) {
        case act::slot::even_q:
            return count == 1 ? even : nullptr;
        case act::slot::odd_q:
            return count == 1 ? odd : nullptr;
        case act::slot::pick:
            return count == 2 ? pick : nullptr;
        case act::slot::length_q:
            return count == 1 ? length : nullptr;
        case act::slot::next:
            return count == 1 ? next : nullptr;
        case act::slot::back:
            return count == 1 ? back : nullptr;
        case act::slot::head:
            return count == 1 ? head : nullptr;
        case act::slot::tail:
            return count == 1 ? tail : nullptr;
        case act::slot::head_q:
            return count == 1 ? head_q : nullptr;
        case act::slot::tail_q:
            return count == 1 ? tail_q : nullptr;
        case act::slot::absolute:
            return count == 1 ? absolute : nullptr;
        case act::slot::negate:
            return count == 1 ? negate : nullptr;
        default:
            return nullptr;
        }
    }
    if (type_of(value) != type_id::native) return nullptr;
    natives::native_fn f = natives::entry(native_value::index_of(value) + 1);
    if (f == not_entry && count == 1) return not_;
    if (f == root_entry && count == 1) return square_root;
    return nullptr;
}

namespace {
// The truth of such a call: its node run in place (where it does not end there, nothing happened).
int test_native(const node* cond, cell* slot, activation& a) {
    ZEL_ASSERT(cond->kind == kind::native && cond->pure);
    if (cond->go(cond, slot, a) != cond->end) return -1;
    return type_of(slot) == type_id::logic ? int(logic_of(slot)) : -1;
}
} // namespace

tester native_tester(const node* cond) {
    if (cond->kind != kind::native || !cond->pure) return nullptr;
    inline_fn fn = static_cast<const native_node*>(cond)->fn;
    return fn == not_ || fn == even || fn == odd || fn == head_q || fn == tail_q ? test_native
                                                                                 : nullptr;
}

u32 exit_code(const cell* value, u32 count) {
    static const natives::native_fn break_entry = natives::entry(natives::native_slot::break_);
    static const natives::native_fn continue_entry =
        natives::entry(natives::native_slot::continue_);
    static const natives::native_fn return_entry = natives::entry(natives::native_slot::return_);
    static const natives::native_fn exit_entry = natives::entry(natives::native_slot::exit);
    if (type_of(value) != type_id::native) return 0;
    natives::native_fn f = natives::entry(native_value::index_of(value) + 1);
    if (f == break_entry && count == 0) return throw_code::break_;
    if (f == continue_entry && count == 0) return throw_code::continue_;
    if (f == exit_entry && count == 0) return throw_code::exit_;
    if (f == return_entry && count == 1) return throw_code::return_;
    return 0;
}

namespace {
// `Count` arguments (-1: the node's count, up to two).
template <i32 Count> u32 run_native_of(const node* n, cell* out, activation& a) {
    auto* c = static_cast<const native_node*>(n);
    const cell* v = held_value(c->target, a);
    if (!v || identity_of(v) != c->guard) [[unlikely]]
        return redo;
    u32 count = Count >= 0 ? static_cast<u32>(Count) : c->count;
    // Taken in line: at most two arguments, every one pure.
    ZEL_ASSERT(n->kind == kind::native && c->fn && count == c->count && count <= 2);
    for (u32 i = 0; i < count; i++) {
        const node* arg = c->args[i];
        ZEL_ASSERT(arg->pure);
        u32 r = arg->go(arg, out + 1 + i, a);
        if (r != arg->end) [[unlikely]]
            return redo;
    }
    if (!c->fn(out, out + 1)) [[unlikely]]
        return redo;
    return c->end;
}
} // namespace

u32 run_native(const node* n, cell* out, activation& a) {
    return run_native_of<-1>(n, out, a);
}

namespace {
// `Count` arguments read in place (native_node::reads); where one is not plain, or the word after
// them names an operator now, nothing has happened yet and run_native takes the call.
template <u32 Count> u32 run_native_read(const node* n, cell* out, activation& a) {
    auto* c = static_cast<const native_node*>(n);
    const cell* v = held_value(c->target, a);
    if (!v || identity_of(v) != c->guard) [[unlikely]]
        return redo;
    for (u32 i = 0; i < Count; i++) {
        const cell* x = read_cell(c->reads[i], a);
        if ((interp::not_plain >> (type_of(x) & 63)) & 1) [[unlikely]]
            return run_native(n, out, a);
        out[1 + i] = *x;
    }
    if (!no_operator_after(c->reads, Count, a) || !c->fn(out, out + 1)) [[unlikely]]
        return run_native(n, out, a);
    return c->end;
}
} // namespace

bool pick_element(const cell* s, i32 index, cell* out) {
    u32 t = type_of(s);
    if (t == type_id::block || t == type_id::paren) {
        const cell* e = series::pick_cell(s, index);
        if (e)
            *out = *e;
        else
            init_none(out);
        return true;
    }
    if (!is_any_string_type(t)) return false;
    i64 p = i64(static_cast<i32>(head_index(s))) + (index > 0 ? index - 1 : index);
    if (index == 0 || p < 0 || p >= used_units(buffer_of(node_of(s))))
        init_none(out);
    else
        init_char(out, string::char_at_index(s, static_cast<u32>(p)));
    return true;
}

bool pick_any_from(const native_node* c, const cell* v, const cell* s, cell* out) {
    if (!v || identity_of(v) != c->guard) return false;
    return pick_element(s, int_of(&static_cast<const literal_node*>(c->args[1])->value), out);
}

u32 run_pick_in_place(const node* n, cell* out, activation& a) {
    if (!pick_in_place(static_cast<const native_node*>(n), out, a)) [[unlikely]]
        return run_native(n, out, a);
    return n->end;
}

handler native_handler(const native_node* n) {
    if (n->fn == pick && n->args[0]->go == run_local && n->args[1]->kind == kind::literal &&
        type_of(&static_cast<const literal_node*>(n->args[1])->value) == type_id::integer)
        return run_pick_in_place;
    ZEL_ASSERT(n->kind == kind::native && n->count <= 2);
    if (n->count == 1) return n->reads ? run_native_read<1> : run_native_of<1>;
    if (n->count == 2) return n->reads ? run_native_read<2> : run_native_of<2>;
    return run_native;
}

bool exit_receiver(u32 code) {
    for (call_frame* f = stack::frame_top; f > stack::frame_bottom;) {
        --f;
        u32 kind = frame_kind_of(f);
        if (kind == frame_kind::try_all) return false;
        if (code == throw_code::break_ || code == throw_code::continue_) {
            if (kind == frame_kind::loop) return true;
        } else if (f->header & frame_header::return_target) {
            return true;
        }
    }
    return false;
}

u32 start_exit(u32 code, const cell* value, cell* out) {
    // Nothing else is pending: what ran before the exit ended as compiled.
    ZEL_ASSERT(!interp::pending && code != 0);
    *interp::pending_value() = *value;
    init_unset(interp::pending_name());
    interp::pending = code;
    init_unset(out);
    stack::top = out + 1;
    return exiting;
}

// An exit whose receiver is there: the native's value (unset) at `out`, the exit pending.
u32 run_exit(const node* n, cell* out, activation& a) {
    auto* c = static_cast<const native_node*>(n);
    const cell* v = held_value(c->target, a);
    if (!v || identity_of(v) != c->guard) [[unlikely]]
        return redo;
    ZEL_ASSERT(n->kind == kind::exit && c->code != 0 && c->count <= 1);
    cell value{type_id::unset, 0, 0, 0};
    if (c->count) {
        const node* arg = c->args[0];
        u32 r = arg->go(arg, out + 1, a);
        if (r != arg->end) [[unlikely]]
            return redo;
        value = out[1];
    }
    if (!exit_receiver(c->code)) [[unlikely]]
        return redo;
    return start_exit(c->code, &value, out);
}

} // namespace zel::compiled
