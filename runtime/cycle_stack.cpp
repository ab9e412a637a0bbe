// The cycle stack.
#include "runtime/cycle_stack.hpp"

#include "runtime/errors.hpp"

namespace zel::cycle_stack {

using detail::count;
using detail::entries;

void detail::too_deep() {
    // The stack is emptied before raising, so the guards being unwound find depth 0 and drop
    // nothing.
    count = 0;
    error::raise(err::E("internal", "too-deep"));
}

void set_up() {
    count = 0;
}

void pop_node() {
    // Popping an empty stack does nothing.
    if (count) count--;
}

void clear() {
    count = 0;
}

void forward_nodes(u32 (*forward)(u32 node)) {
    for (u32 i = 0; i < count; i++) entries[i] = forward(entries[i]);
}

u32 key_of(const cell* value) {
    return type_of(value) == type_id::object ? context_node(value) : node_of(value);
}

std::string_view cycle_mark(const cell* value, bool mold) {
    // Without mold every value gets the same mark; with it, the mark echoes the value's type:
    // `[...]`, `(...)`, `#[...]` or `make object! [...]`.
    if (!mold) return "...";
    switch (type_of(value)) {
    case type_id::block:
    case type_id::hash: return "[...]";
    case type_id::paren: return "(...)";
    case type_id::map: return "#[...]";
    case type_id::object: return "make object! [...]";
    default: return "...";
    }
}

} // namespace zel::cycle_stack
