// Generic actions: the handler lookup in the action row of the first argument's type, the typed
// stubs through which other units call an action with explicit values, and the comparison
// protocol shared by `compare`, the comparison natives, sorting and hashing.
#pragma once
#include "datatypes/registry.hpp"
#include "runtime/compare_op.hpp"

namespace zel::actions {

// Raises `expect-arg` (the running action, the value's datatype, the first argument word) for a
// type without a handler in the slot.
[[noreturn]] void raise_no_handler(const cell* value, u32 slot);
// Raises `expect-arg` for a value that the running call refuses: the innermost call's word, the
// value's datatype and the word of the call's spec entry `argument` (0-based, refinements
// counted).
[[noreturn]] void raise_not_allowed(const cell* value, u32 argument);
// The same for a type that is not a value's own (the type that `make` and `to` name).
[[noreturn]] void raise_type_not_allowed(u32 type, u32 argument);

template <u32 S> inline typename act::slot_type<S>::fn handler_of_value(const cell* value) {
    auto h = act::handler<S>(type_of(value));
    if (!h) raise_no_handler(value, S);
    return h;
}

// Typed stubs.
i32 form_typed(cell* value, cell* buffer, cell* part, i32 limit);
i32 mold_typed(cell* value, cell* buffer, const act::mold_flags& flags, cell* part, i32 limit,
               i32 indent);

// Pushes the copy of `count` units of the series from index `from` (the copy action with /part:
// the same type as the series).
cell* push_copy_part(const cell* series, u32 from, u32 count);

// Three-way comparison: -1, 0, 1, or -2 when the values cannot be compared.
i32 compare_three_way(cell* a, cell* b, i32 op);
// The truth of a comparison op between two values; orderings of incomparable values raise
// `invalid-compare`.
bool compare(cell* a, cell* b, i32 op);

} // namespace zel::actions
