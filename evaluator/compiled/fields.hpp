// Fields of objects as compiled code reads them: a path's word finds its slot where it was last
// found (in this object or another one made alike) while the key there is the same (see
// field_step).
#pragma once
#include "datatypes/context.hpp"
#include "datatypes/object.hpp"
#include "evaluator/compiled/nodes.hpp"
#include "runtime/hash_index.hpp"

namespace zel::compiled {

// Whether the step's key is at its slot in the keys of the context cell `c`.
[[gnu::always_inline]] inline bool key_in_slot(const cell* c, const field_step& s) {
    series_buffer* keys = buffer_of(hash_index::record_of(context_keys(c))->values);
    return s.slot < used_bytes(keys) / sizeof(cell) &&
           symbol_of(head_cell(keys) + s.slot) == s.key_symbol;
}

// The value cell of the step's field in the object, or null when the general path must take it.
// Without `Learn`, a slot that no longer holds the step's key answers null too: the caller then
// makes no call on its way, so it keeps its registers to itself, and takes the learning way after.
template <bool Learn = true>
[[gnu::always_inline]] inline cell* field_of(const cell* object, field_step& s) {
    if (type_of(object) != type_id::object) [[unlikely]]
        return nullptr;
    u32 ctx = object::context_of(object);
    const cell* c = head_cell(buffer_of(ctx));
    if (ctx != s.context) {
        if (!key_in_slot(c, s)) [[unlikely]] {
            if constexpr (!Learn) return nullptr;
            i32 slot = context::find_symbol_index(ctx, s.symbol, true);
            if (slot < 0) return nullptr;
            s.slot = static_cast<u32>(slot);
            s.key_symbol = symbol_of(context::key_word(ctx, s.slot));
            c = head_cell(buffer_of(ctx));
        }
        s.context = ctx;
    }
    return reinterpret_cast<cell*>(data_start(buffer_of(context_values(c)))) + s.slot;
}

} // namespace zel::compiled
