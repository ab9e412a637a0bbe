// Comparator functions of `sort/compare`, called through the interpreter.
#include "datatypes/sort_comparator.hpp"

#include <algorithm>

#include "datatypes/context.hpp"
#include "datatypes/evaluation.hpp"
#include "datatypes/object.hpp"
#include "datatypes/series.hpp"
#include "datatypes/words_rt.hpp"
#include "runtime/errors.hpp"
#include "runtime/stack.hpp"

namespace zel::sort_comparator {

namespace {

// traced_callbacks tests this mask with a bitwise and against the integer at
// system/state/callbacks/bits, so any bits value that has this bit set lets a trace step into the
// comparator, whatever its other bits are.
constexpr u32 sort_kind_bit = 4; // the sort's bit of system/state/callbacks/bits

// Answers null for a null or non-object value, so the chained lookups in traced_callbacks stop
// quietly at the first missing or non-object step instead of raising.
const cell* field(const cell* object, u32 symbol) {
    if (!object || !is(object, type_id::object)) return nullptr;
    return object::field_value(object, symbol);
}

bool traced_callbacks() {
    cell w = context::global_word(sym::system);
    // A missing step anywhere along system, state, callbacks, bits gives null here, and the test
    // below then answers false.
    const cell* bits =
        field(field(field(context::word_value_address(&w), sym::state), sym::callbacks), sym::bits);
    return bits && is(bits, type_id::integer) && (int_of(bits) & sort_kind_bit);
}

} // namespace

cell call(const cell* function, const cell* a, const cell* b) {
    // Copies are pushed rather than the originals because the values may lie in a buffer or stack
    // area that the pushes and the call can move.
    cell fn = *function, x = *a, y = *b;
    stack::top_scope scope;
    stack::push_value(&fn);
    stack::push_value(&x);
    stack::push_value(&y);
    cell name{type_id::word, 0, sym::compare_callback, context::unbound};
    // Tracing is off for the call unless the user asked to step into sort callbacks.
    bool untraced = evaluation::tracing() && !traced_callbacks();
    // The 2 is the argument count: the function cell was pushed first and its two values after it.
    if (!evaluation::call(&fn, 2, &name, untraced)) throw abandoned{};
    // The answer is copied out of the top slot into the return value, which C++ initializes before
    // the scope object is destroyed.
    return stack::top[-1];
}

unit_plan plan_units(cell* series, i64 head, i64 from_head, const i64* part, const cell* skip,
                     const cell* compare, bool all) {
    unit_plan plan{head, from_head};
    if (part) {
        // A negative count reaches back from the head. For example, head 5 and part -3 give start
        // 2 and count 3, and the head moves to 2. Head 2 and part -3 reach past 0, so the head is
        // set to 0 and nothing is sorted.
        if (*part < 0) {
            if (head + *part < 0) {
                set_head_index(series, 0);
                return unit_plan{};
            }
            plan.start = head + *part;
            plan.count = -*part;
            set_head_index(series, static_cast<u32>(plan.start));
        } else {
            // A positive part only shortens the range: from_head 10 with part 4 sorts 4 units.
            plan.count = std::min(plan.count, *part);
        }
    }
    if (all && !skip) error::raise(err::E("script", "bad-refines"));
    if (compare) {
        if (is(compare, type_id::integer)) {
            if (!skip || all) error::raise(err::E("script", "bad-refines"));
        } else if (is(compare, type_id::function)) {
            plan.by_function = true;
        } else {
            series::raise_refine_arg("compare", compare);
        }
    }
    // An empty range returns before /skip is checked, so the skip value and the offset of an
    // integer /compare are never validated when there is nothing to sort.
    if (plan.count == 0) return plan;
    if (skip) {
        // The record size must fit the range whole. With count 10, skip 3 raises and skip 5 gives
        // records of 5 units.
        if (!is(skip, type_id::integer) || int_of(skip) < 1 || int_of(skip) > plan.count ||
            plan.count % int_of(skip) != 0)
            series::raise_refine_arg("skip", skip);
        plan.size = static_cast<u32>(int_of(skip));
    }
    if (compare && !plan.by_function) {
        // The compare index is 1-based within a record. Skip 4 with compare 2 gives offset 1, and
        // compare 5 raises.
        if (int_of(compare) < 1 || static_cast<u32>(int_of(compare)) > plan.size)
            error::raise(err::E("script", "out-of-range"), compare);
        plan.offset = static_cast<u32>(int_of(compare)) - 1;
    }
    return plan;
}

i32 answer_order(const cell* answer) {
    switch (type_of(answer)) {
    case type_id::logic:
        return logic_of(answer) ? 1 : -1;
    case type_id::integer:
        // The sign is reversed from a plain comparison. An answer of 5 gives -1 and keeps a before
        // b, while -2 gives 1 and puts a after b.
        return int_of(answer) > 0 ? -1 : int_of(answer) < 0 ? 1 : 0;
    case type_id::float_: {
        double d = float_of(answer);
        return d > 0 ? -1 : d < 0 ? 1 : 0; // NaN compares as equal
    }
    // none orders like false or a positive number. Any other type orders like true.
    case type_id::none:
        return -1;
    default:
        return 1;
    }
}

} // namespace zel::sort_comparator
