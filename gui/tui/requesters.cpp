// The requesters call TUI-helpers' script functions of the same name with the routine's five
// arguments, in order, and answer what the script answers.
#include "gui/tui/requesters.hpp"

#include "gui/tui/gui_words.hpp"

#include <string_view>

#include "datatypes/context.hpp"
#include "datatypes/object.hpp"
#include "datatypes/symbol.hpp"
#include "evaluator/interp.hpp"
#include "runtime/stack.hpp"
#include "library/routine_table.hpp"
#include "runtime/errors.hpp"

namespace zel::requesters {

namespace {

void call_helper(u32 sym) {
    cell word = context::global_word(gsym::tui_helpers);
    cell helpers = *context::word_value_address(&word);
    if (!is(&helpers, type_id::object) || object::find_field(&helpers, sym) < 0)
        return routines::answer_none();
    cell fn = *object::field_value(&helpers, sym);
    cell* base = stack::top;
    stack::push_value(&fn);
    for (u32 i = 0; i < 5; ++i) stack::push_value(stack::arg(i));
    cell label{type_id::word, 0, sym, context::unbound};
    interp::call_with_arguments(base, 5, &label);
    cell answer = *base;
    stack::top = base;
    routines::answer(answer);
}

} // namespace

void request_file() {
    call_helper(gsym::request_file);
}

void request_dir() {
    call_helper(gsym::request_dir);
}

} // namespace zel::requesters
