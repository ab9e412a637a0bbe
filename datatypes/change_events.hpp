// Object change events: the `on-change*` and `on-deep-change*` handlers of an object, the
// information that lets them be called without a lookup, and `set` on an object. The handlers run
// language code: callers hold no buffer address across a notification and re-read afterwards.
#pragma once
#include "runtime/cell.hpp"

namespace zel::object {

// The change-handler information: two cells behind word 3 of the object cell, for `on-change*`
// and `on-deep-change*`; word 2 packs the field index (upper 16 bits, 0xFFFF for none) and the
// handler's local slot count, word 3 the spec node the count was taken from.
constexpr u32 no_handler = 0xFFFF;
u32 handler_index(const cell* object, u32 which); // 0 on-change*, 1 on-deep-change*
u32 handler_locals(const cell* object, u32 which);

// Builds the information from the object's fields (or clears it when there is no handler),
// updates `object` and its self cell, and registers an object with `on-deep-change*` as the
// owner of its series.
void build_change_info(cell* object);
// The same for the object on the data-stack top, with indexes known in advance (-1: absent).
void finish_on_top(i32 change_index, i32 change_locals, i32 deep_index, i32 deep_locals);

// Gives an object read back from serialized data the handler information it was saved with: the
// packed words of the two cells. The local counts are taken again at the first call. The object's
// series are claimed by `claim_for_deep_change` once its fields hold their values.
void restore_change_info(cell* object, u32 change_packed, u32 deep_packed);
void claim_for_deep_change(const cell* object);

// The local slot count of a function!'s spec: 1 for /local and 1 per word after it.
u32 local_slot_count(const cell* function);

// Fires `on-change*` with the word, the old and the new value.
void notify_change(const cell* object, const cell* word, const cell* old_value,
                   const cell* new_value);
// Fires `on-deep-change*` before (or after) a series owned by the object changes.
void notify_deep_change(const cell* object, const cell* word, const cell* target,
                        const cell* action, const cell* new_value, i32 index, i32 part);

// `set` with an object as target: spreads a block (by position) or an object (by word) over
// the fields, or gives every field the source itself.
void assign_from(cell* object, const cell* source, bool any, bool only, bool some);

} // namespace zel::object
