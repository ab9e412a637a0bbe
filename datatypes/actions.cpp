// Generic actions: handler lookup, typed stubs and the comparison protocol.
#include "datatypes/actions.hpp"

#include "datatypes/basic.hpp"
#include "datatypes/error.hpp"
#include "datatypes/evaluation.hpp"
#include "runtime/errors.hpp"
#include "runtime/process.hpp"
#include "runtime/stack.hpp"

namespace zel::actions {

void raise_type_not_allowed(u32 type_id, u32 argument) {
    cell name = evaluation::innermost_call_word();
    cell type{};
    init_datatype(&type, type_id);
    cell word = error::spec_argument_word(argument);
    if (is_any_word_type(type_of(&word))) word.header = type_id::word;
    error::raise(err::E("script", "expect-arg"), &name, &type, &word);
}

void raise_not_allowed(const cell* value, u32 argument) {
    raise_type_not_allowed(type_of(value), argument);
}

void raise_no_handler(const cell* value, u32) {
    raise_not_allowed(value, 0);
}

// Forming and molding visit every value of nested series: shallow nesting can still mean
// exponential work (a path made of two copies of itself, again and again), so each value is a
// point where the user's interrupt is taken.
i32 form_typed(cell* value, cell* buffer, cell* part, i32 limit) {
    runtime::check_interrupt();
    return handler_of_value<act::slot::form>(value)(value, buffer, part, limit);
}

i32 mold_typed(cell* value, cell* buffer, const act::mold_flags& flags, cell* part, i32 limit,
               i32 indent) {
    runtime::check_interrupt();
    return handler_of_value<act::slot::mold>(value)(value, buffer, flags, part, limit, indent);
}

cell* push_copy_part(const cell* series, u32 from, u32 count) {
    cell* slot = stack::push_value(series);
    set_head_index(slot, from);
    cell part{};
    cell* part_slot = stack::push_value(init_integer(&part, static_cast<i32>(count)));
    cell* out = init_unset(stack::reserve_slot());
    cell* r = handler_of_value<act::slot::copy>(slot)(slot, out, part_slot, false, nullptr);
    *slot = *r;
    stack::top = slot + 1;
    return slot;
}

i32 compare_three_way(cell* a, cell* b, i32 op) {
    u32 ta = type_of(a);
    switch (ta) {
    case type_id::logic:
        if (type_of(b) != type_id::logic) break;
        return logic_of(a) == logic_of(b) ? 0 : (logic_of(a) < logic_of(b) ? -1 : 1);
    case type_id::native:
    case type_id::action:
    case type_id::op:
        if (type_of(b) != ta) break;
        return side_node(a) == side_node(b) ? 0 : (side_node(a) < side_node(b) ? -1 : 1);
    case type_id::function:
    case type_id::routine:
        if (type_of(b) != ta) break;
        return spec_node(a) == spec_node(b) ? 0 : (spec_node(a) < spec_node(b) ? -1 : 1);
    default: break;
    }
    auto h = act::handler<act::slot::compare>(ta);
    if (!h) return -2;
    return h(a, b, op);
}

namespace {
// The ops that ask whether two values are equal (not-equal, which asks the opposite, apart).
bool asks_equal(i32 op) { return compare_op::is_equality(op) && op != compare_op::not_equal; }
} // namespace

bool compare(cell* a, cell* b, i32 op) {
    auto h = act::handler<act::slot::compare>(type_of(a));
    i32 r = h ? h(a, b, op) : -2;
    // -2: the values do not compare. They are unequal; an order asked of them is an error.
    if (r == -2) {
        if (!compare_op::is_equality(op))
            error::raise(err::E("script", "invalid-compare"), a, b);
        r = 1;
    }
    if (asks_equal(op)) return r == 0;
    switch (op) {
    case compare_op::not_equal: return r != 0;
    case compare_op::lesser: return r < 0;
    case compare_op::lesser_or_equal: return r < 1;
    case compare_op::greater: return r >= 1;
    case compare_op::greater_or_equal: return r >= 0;
    default:
        runtime::fatal_error_exit(runtime::fatal::no_switch_match, __builtin_return_address(0));
    }
}

} // namespace zel::actions
