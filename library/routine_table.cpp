// Making routine! values from interface texts and binding them to their words.
#include "library/routine_table.hpp"

#include "datatypes/context.hpp"
#include "datatypes/symbol.hpp"
#include "evaluator/load_text.hpp"
#include "runtime/stack.hpp"
#include "runtime/errors.hpp"

namespace zel::routines {

namespace {
// Raised before each build, so the first routine made is numbered 1.
u32 routine_count = 0;
}

// The parsed spec is pushed so it stays on the stack while the routine is built. That stack cell
// is then overwritten with the routine. The routine is left on the stack for the caller, which
// must reset stack::top itself. A spec that fails to load raises an internal error.
cell* push_routine(std::string_view spec_text, routine::entry fn) {
    cell spec{};
    if (!load_text::spec_from_text(spec_text, &spec)) error::raise(err::E("internal", "not-done"));
    cell* held = stack::push_value(&spec);
    cell* made =
        routine::build_value(held, nullptr, routine::add_entry(fn), ++routine_count, false);
    *held = *made;
    // Drops anything build_value left above the held cell.
    stack::top = held + 1;
    return held;
}

// stack::top is restored after each definition, so binding a long table does not grow the stack.
void bind_globals(std::span<const definition> table) {
    for (const definition& d : table) {
        cell* base = stack::top;
        cell* value = push_routine(d.interface, d.fn);
        cell word = context::global_word(symbol::intern_text(d.name));
        context::set_word_value(&word, value);
        stack::top = base;
    }
}

void answer(const cell& value) {
    cell v = value;
    stack::set_single_result(&v);
}
void answer_logic(bool value) {
    cell v{};
    answer(*init_logic(&v, value));
}
void answer_integer(i32 value) {
    cell v{};
    answer(*init_integer(&v, value));
}
void answer_none() {
    cell v{};
    answer(*init_none(&v));
}
void answer_unset() {
    cell v{};
    answer(*init_unset(&v));
}

// An unbound word naming the current frame, with symbol 0 when no frame is running.
cell running_word() {
    const call_frame* f = stack::current_frame();
    return cell{type_id::word, 0, f ? frame_symbol(f) : 0, context::unbound};
}

void raise_expect_arg(const cell* value, std::string_view argument) {
    cell fn = running_word();
    cell type{};
    init_datatype(&type, type_of(value));
    cell name{type_id::word, 0, symbol::intern_text(argument), context::unbound};
    // The error carries the running routine's word, the argument's actual datatype and the
    // expected argument name.
    error::raise(err::E("script", "expect-arg"), &fn, &type, &name);
}

} // namespace zel::routines
