// Events to the engine. The event's fields are copied when it is made, so a script that keeps
// an event reads the same fields after its posting.
#include "gui/tui/posting.hpp"

#include <string>

#include "datatypes/context.hpp"
#include "datatypes/event.hpp"
#include "datatypes/object.hpp"
#include "datatypes/symbol.hpp"
#include "evaluator/interp.hpp"
#include "gui/tui/gui_words.hpp"
#include "gui/tui/input.hpp"
#include "runtime/stack.hpp"

namespace zel::tui {

namespace {

cell awake_function() {
    cell none{type_id::none, 0, 0, 0};
    cell word = context::global_word(gsym::system);
    cell system = *context::word_value_address(&word);
    // Without a system object or a view object there is no awake function, and none is answered.
    if (!is(&system, type_id::object)) return none;
    cell view = *object::field_value(&system, gsym::view);
    if (!is(&view, type_id::object)) return none;
    return *object::field_value(&view, gsym::awake);
}

// The word of a special key, or none.
cell key_word(i32 code) {
    // The table is ordered by code from up (-20) to page-down (-29), indexed by up - code, so -27
    // gives index 7, delete. F1 to F12 run from -31 to -42, indexed by f1 - code.
    static const u32* const names[] = {
        &gsym::up,   &gsym::down,   &gsym::right,   &gsym::left,    &gsym::end,
        &gsym::home, &gsym::insert, &gsym::delete_, &gsym::page_up, &gsym::page_down};
    static const u32* const function_keys[] = {&gsym::f1, &gsym::f2,  &gsym::f3,  &gsym::f4,
                                               &gsym::f5, &gsym::f6,  &gsym::f7,  &gsym::f8,
                                               &gsym::f9, &gsym::f10, &gsym::f11, &gsym::f12};
    u32 name = 0;
    if (code <= key_code::up && code >= key_code::page_down)
        name = *names[key_code::up - code];
    else if (code <= key_code::f1 && code >= key_code::f1 - 11)
        name = *function_keys[key_code::f1 - code];
    // Codes outside both ranges, such as -30, give none.
    if (!name) return cell{type_id::none, 0, 0, 0};
    return cell{type_id::word, 0, name, context::unbound};
}

} // namespace

bool post_event(u32 type, const cell& face, float x, float y, const cell& key, const cell& picked,
                u32 flags) {
    cell awake = awake_function();
    if (!is(&awake, type_id::function)) return false;
    // The base is saved so the function's answer can be read back from the base slot and the stack
    // restored to its prior height.
    cell* base = stack::top;
    cell* fn = stack::push_value(&awake);
    event::push_backend(type, face, x, y, key, picked, flags);
    cell name{type_id::word, 0, gsym::awake, context::unbound};
    interp::call_with_arguments(fn, 1, &name);
    cell answer = *base;
    stack::top = base;
    // Only the word `done` counts as handled; any other answer means not handled.
    return is(&answer, type_id::word) &&
           symbol::canonical_id(symbol_of(&answer)) == symbol::canonical_id(gsym::done);
}

bool post_key(const cell& face, i32 code, u32 flags) {
    // Code 0 is never posted.
    if (code == 0) return false;
    // A special code becomes a key word, which may be none; anything else becomes a char of that
    // code point. The picked field carries the raw code either way.
    cell key = flags & event_flag::special ? key_word(code)
                                           : cell{type_id::char_, 0, static_cast<u32>(code), 0};
    cell picked{type_id::integer, 0, static_cast<u32>(code), 0};
    // The `||` skips the `key` event when `key-down` was handled.
    return post_event(event_type::key_down, face, 0, 0, key, picked, flags) ||
           post_event(event_type::key, face, 0, 0, key, picked, flags);
}

} // namespace zel::tui
