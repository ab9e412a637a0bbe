// Object change events. A handler call runs language code that may allocate, move any buffer and
// change the object itself: every argument is copied onto the data stack before the call and
// nothing read before it is trusted after it.
#include "datatypes/change_events.hpp"

#include <initializer_list>

#include "datatypes/context.hpp"
#include "datatypes/evaluation.hpp"
#include "datatypes/object.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/words_rt.hpp"
#include "runtime/errors.hpp"
#include "runtime/memory.hpp"
#include "runtime/owner.hpp"
#include "runtime/stack.hpp"

namespace zel::object {

namespace {
// A none! value: the filler for block positions past the tail and for a missing new value, and the
// last argument of each owner claim.
const cell none_cell{type_id::none, 0, 0, 0};

// The two information cells at the head of the object's information series: index 0 for
// `on-change*`, index 1 for `on-deep-change*`.
cell* info_cells(u32 info) {
    return head_cell(buffer_of(info));
}
// An information cell: the packed handler index and local count (word 2), the node of the
// function's interface block the count was taken from (word 3).
u32 packed_of(const cell* info) {
    return info->w2;
}
u32 handler_spec_of(const cell* info) {
    return info->w3;
}
void set_info(cell* info, u32 packed, u32 spec) {
    info->w2 = packed;
    info->w3 = spec;
}
// A negative index becomes no_handler, so an absent handler still has a packed word. For example,
// index 3 with 2 locals packs to 0x00030002, and index -1 with 0 locals packs to 0xFFFF0000.
u32 pack(i32 index, u32 locals) {
    u32 i = index < 0 ? no_handler : static_cast<u32>(index);
    return (i << 16) | (locals & 0xFFFF);
}
// A change handler runs in a frame made from its spec block: a function or a routine.
bool can_handle_changes(const cell* v) {
    return type_of(v) == type_id::function || type_of(v) == type_id::routine;
}

// Writes the information series for the two handlers (index -1: absent) into the object, and
// with `claim` makes an object with `on-deep-change*` the owner of the series its fields hold.
void store_info(cell* object, const i32 index[2], const u32 locals[2], const u32 spec[2],
                bool claim = true) {
    // The object cell is copied and pushed below, so its context stays reachable while the
    // information series is allocated.
    cell obj = *object;
    u32 ctx = context_node(&obj);
    for (u32 k = 0; k < 2; k++) {
        if (index[k] < 0) continue;
        // The packed word keeps 16 bits for each part.
        if (index[k] >= static_cast<i32>(no_handler) || locals[k] > 0xFFFF) {
            // The key is copied and retyped as a plain word! so the error shows the field's name
            // without its key flags.
            cell word = *context::key_word(ctx, static_cast<u32>(index[k]));
            word.header = type_id::word;
            error::raise(err::E("script", "size-limit"), &word);
        }
    }
    cell* base = stack::push_value(&obj);
    u32 node = 0;
    // The series exists only when one handler or both are present. An absent handler's cell keeps
    // index 0xFFFF and spec 0.
    if (index[0] >= 0 || index[1] >= 0) {
        node = memory::new_cell_series(2);
        series_buffer* b = buffer_of(node);
        b->tail = b->head + 2 * sizeof(cell);
        for (u32 k = 0; k < 2; k++)
            head_cell(b)[k] = cell{type_id::pair, 0, pack(index[k], locals[k]), spec[k]};
    }
    // A node of 0 clears the information. The self cell gets the updated object cell so both
    // copies carry the same node.
    object::set_changes(object, node);
    cell updated = *object;
    *context::self_cell(ctx) = updated;
    stack::top = base;
    // The claim makes the object the owner of the series in its fields, so their changes reach
    // `on-deep-change*`. restore_change_info passes false and leaves this to
    // claim_for_deep_change.
    if (claim && index[1] >= 0) owner::claim_and_mark_owner(&updated, &updated, &none_cell);
}

// Takes the local count again when the handler field holds another function than the one the
// count was taken from.
void refresh(u32 info, u32 which, const cell* function) {
    cell* c = info_cells(info) + which;
    // The count is kept while the handler field still holds the function whose spec node was
    // recorded.
    if (handler_spec_of(c) == spec_node(function)) return;
    u32 locals = local_slot_count(function);
    // The cell address is fetched again after counting: no buffer address is held across the call.
    c = info_cells(info) + which;
    // The upper 16 bits (the field index) are kept. Only the count and the recorded spec node
    // change.
    set_info(c, (packed_of(c) & 0xFFFF0000u) | (locals & 0xFFFF), spec_node(function));
}

// Calls the handler in a function frame named after it: the arguments, then the local slots
// (logic! false for /local, none! for each local word).
void call_handler(const cell& object, const cell& function, u32 name_symbol,
                  std::initializer_list<cell> args, u32 locals) {
    cell* base = stack::top;
    cell fn = function;
    // The function and the object go on the data stack, so both stay reachable while the handler's
    // code allocates.
    stack::push_value(&fn);
    stack::push_value(&object);
    u32 ctx = context_node(&object);
    // The frame name is the object's field of the same name when one exists, and an unbound word
    // otherwise.
    i32 slot = context::find_symbol_index(ctx, name_symbol, true);
    cell name{type_id::word, ctx, name_symbol,
              slot < 0 ? context::unbound : static_cast<u32>(slot)};
    stack::open_function_frame(&name, context_node(&fn));
    for (const cell& a : args) stack::push_value(&a);
    // A count above zero means the spec has /local. Its first slot holds the refinement's false,
    // and each later word holds none. For example, `/local a b` gives 3 slots: false, none, none.
    if (locals > 0) {
        cell flag{};
        stack::push_value(init_logic(&flag, false));
        for (u32 i = 1; i < locals; i++) stack::push_value(&none_cell);
    }
    evaluation::invoke_function(&fn);
    stack::close_function_frame_drop();
    // The frame has been closed; resetting to base also drops the function and object pushed
    // above.
    stack::top = base;
}

} // namespace

u32 handler_index(const cell* object, u32 which) {
    if (!object::changes_of(object)) return no_handler;
    return packed_of(info_cells(object::changes_of(object)) + which) >> 16;
}

u32 handler_locals(const cell* object, u32 which) {
    if (!object::changes_of(object)) return 0;
    return packed_of(info_cells(object::changes_of(object)) + which) & 0xFFFF;
}

// The whole spec is scanned from its first cell. Nothing counts until a /local refinement, matched
// letter-case-insensitively through canonical ids. After it, each word! adds one, and other cells
// are skipped. For example, [a b /local x "note" y] gives 3.
u32 local_slot_count(const cell* function) {
    series_buffer* b = buffer_of(spec_node(function));
    u32 n = used_units(b);
    u32 local = symbol::canonical_id(sym::local);
    u32 count = 0;
    for (u32 i = 0; i < n; i++) {
        const cell* c = head_cell(b) + i;
        if (count == 0) {
            if (type_of(c) == type_id::refinement && symbol::canonical_id(symbol_of(c)) == local)
                count = 1;
        } else if (type_of(c) == type_id::word) {
            count++;
        }
    }
    return count;
}

// For each handler name, the first key whose canonical id matches is chosen. A later letter-case
// variant of the same name is ignored.
void build_change_info(cell* object) {
    u32 ctx = context_node(object);
    u32 targets[2] = {symbol::canonical_id(sym::on_change),
                      symbol::canonical_id(sym::on_deep_change)};
    i32 index[2] = {-1, -1};
    u32 keys = context::key_count(ctx);
    for (u32 i = 0; i < keys; i++) {
        u32 s = symbol::canonical_id(symbol_of(context::key_word(ctx, i)));
        for (u32 k = 0; k < 2; k++)
            if (s == targets[k] && index[k] < 0) index[k] = static_cast<i32>(i);
    }
    // This is the most common case.
    if (index[0] < 0 && index[1] < 0) {
        // No handler (most objects): no information series, nothing to claim.
        object::set_changes(object, 0);
        *context::self_cell(ctx) = *object;
        return;
    }
    u32 locals[2] = {0, 0}, spec[2] = {0, 0};
    for (u32 k = 0; k < 2; k++) {
        if (index[k] < 0) continue;
        cell v = context::values_base(ctx)[index[k]];
        // A handler field holding anything but a function or routine raises bad-field-set with the
        // field word and the value's datatype.
        if (!can_handle_changes(&v)) {
            cell word = *context::key_word(ctx, static_cast<u32>(index[k]));
            word.header = type_id::word;
            cell type{};
            init_datatype(&type, type_of(&v));
            error::raise(err::E("script", "bad-field-set"), &word, &type);
        }
        locals[k] = local_slot_count(&v);
        spec[k] = spec_node(&v);
    }
    store_info(object, index, locals, spec);
}

// The counts are taken as given, with negatives clamped to 0. A spec node is recorded only for a
// function or routine field; otherwise it stays 0. The field's type is not checked here, unlike in
// build_change_info.
void finish_on_top(i32 change_index, i32 change_locals, i32 deep_index, i32 deep_locals) {
    cell* object = stack::top_value();
    i32 index[2] = {change_index, deep_index};
    u32 locals[2] = {static_cast<u32>(change_locals < 0 ? 0 : change_locals),
                     static_cast<u32>(deep_locals < 0 ? 0 : deep_locals)};
    u32 spec[2] = {0, 0};
    for (u32 k = 0; k < 2; k++) {
        if (index[k] < 0) continue;
        const cell* v = context::values_base(context_node(object)) + index[k];
        if (can_handle_changes(v)) spec[k] = spec_node(v);
    }
    store_info(object, index, locals, spec);
}

// Each packed word is split back into index and count. For example, 0x00050003 gives field 5 with
// 3 locals, and 0xFFFF0000 gives an absent handler.
void restore_change_info(cell* object, u32 change_packed, u32 deep_packed) {
    u32 packed[2] = {change_packed, deep_packed};
    i32 index[2];
    u32 locals[2], spec[2] = {0, 0}; // no spec node: the counts are taken again when first used
    for (u32 k = 0; k < 2; k++) {
        u32 i = packed[k] >> 16;
        index[k] = i == no_handler ? -1 : static_cast<i32>(i);
        locals[k] = packed[k] & 0xFFFF;
    }
    store_info(object, index, locals, spec, false);
}

// Only an object with `on-deep-change*` is made an owner. For one with just `on-change*`, nothing
// happens.
void claim_for_deep_change(const cell* object) {
    cell obj = *object;
    if (handler_index(&obj, 1) != no_handler) owner::claim_and_mark_owner(&obj, &obj, &none_cell);
}

void notify_change(const cell* object, const cell* word, const cell* old_value,
                   const cell* new_value) {
    cell obj = *object;
    // An object without information, or without `on-change*`, ignores the change.
    if (!object::changes_of(&obj)) return;
    u32 index = packed_of(info_cells(object::changes_of(&obj))) >> 16;
    if (index == no_handler) return;
    u32 ctx = context_node(&obj);
    cell fn = context::values_base(ctx)[index];
    // Only a function! is called here. Any other value in the handler field raises invalid-obj-evt
    // with that value.
    if (type_of(&fn) != type_id::function) error::raise(err::E("script", "invalid-obj-evt"), &fn);
    cell* base = stack::push_value(&fn);
    refresh(object::changes_of(&obj), 0, &fn);
    // The count is read after refresh, which may have replaced it.
    u32 locals = packed_of(info_cells(object::changes_of(&obj))) & 0xFFFF;
    cell w = *word;
    // A word bound elsewhere is rebound to this object's slot of the same symbol, or left unbound
    // in this context if the object lacks it. The handler thus always receives a word of its own
    // object.
    if (context_node(&w) != ctx) {
        i32 slot = context::find_symbol_index(ctx, symbol_of(&w), true);
        set_context_node(&w, ctx);
        set_slot_index(&w, slot < 0 ? context::unbound : static_cast<u32>(slot));
    }
    call_handler(obj, fn, sym::on_change, {w, *old_value, *new_value}, locals);
    stack::top = base;
}

void notify_deep_change(const cell* object, const cell* word, const cell* target,
                        const cell* action, const cell* new_value, i32 index, i32 part) {
    cell obj = *object;
    // A deep change is reported only for a claimed owner, so missing information raises an error.
    // A handler field no longer holding a function! is skipped silently.
    if (!object::changes_of(&obj)) error::raise(err::E("script", "invalid-obj-evt"), &obj);
    u32 handler = packed_of(info_cells(object::changes_of(&obj)) + 1) >> 16;
    if (handler == no_handler) return;
    cell fn = context::values_base(context_node(&obj))[handler];
    if (type_of(&fn) != type_id::function) return;
    cell* base = stack::push_value(&fn);
    refresh(object::changes_of(&obj), 1, &fn);
    u32 locals = packed_of(info_cells(object::changes_of(&obj)) + 1) & 0xFFFF;
    cell i{}, p{};
    init_integer(&i, index);
    init_integer(&p, part);
    // The seven arguments are: the object, the field word, the changed series, the action word,
    // the new value (none when null), and the index and part as integer!.
    call_handler(obj, fn, sym::on_deep_change,
                 {obj, *word, *target, *action, new_value ? *new_value : none_cell, i, p}, locals);
    stack::top = base;
}

// With /only, a block or object source is treated as a single value given to every field.
void assign_from(cell* object, const cell* source, bool any, bool only, bool some) {
    cell obj = *object;
    cell src = *source;
    cell* base = stack::push_value(&obj);
    stack::push_value(&src);
    u32 ctx = context_node(&obj);
    u32 n = context::key_count(ctx);
    bool from_block = !only && type_of(&src) == type_id::block;
    bool from_object = !only && is_object_type(type_of(&src));
    // The value field i receives; false when the field is left alone.
    auto value_for = [&](u32 i, cell* out) {
        if (from_block) {
            series_buffer* b = buffer_of(node_of(&src));
            u32 p = head_index(&src) + i;
            *out = p < used_units(b) ? head_cell(b)[p] : none_cell;
            return true;
        }
        if (from_object) {
            i32 s = context::find_symbol_index(context_node(&src),
                                               symbol_of(context::key_word(ctx, i)), true);
            if (s < 0) return false;
            *out = context::values_base(context_node(&src))[s];
            return true;
        }
        *out = src;
        return true;
    };
    // Without /any, /only or /some, every value is checked before any field is written, so an
    // unset value raises need-value and leaves the object unchanged.
    if (!only && !some && !any) {
        for (u32 i = 0; i < n; i++) {
            cell v{};
            if (value_for(i, &v) && is_unset(&v)) {
                cell word = *context::key_word(ctx, i);
                word.header = type_id::word;
                error::raise(err::E("script", "need-value"), &word);
            }
        }
    }
    // The indexes are read once; no_handler (0xFFFF) matches no field below it.
    u32 change = handler_index(&obj, 0), deep = handler_index(&obj, 1);
    for (u32 i = 0; i < n; i++) {
        cell v{};
        if (!value_for(i, &v)) continue;
        // With /some, a none taken from a block or object leaves the field as it is.
        if (some && (from_block || from_object) && is_none(&v)) continue;
        // The mark is set before the handler check, so handler fields are marked even though they
        // are skipped below.
        context::key_word(ctx, i)->header |= cell_flag::changed_key;
        if (!object::changes_of(&obj)) {
            context::values_base(ctx)[i] = v;
            continue;
        }
        // The handlers themselves are never overwritten by a spread.
        if (i == change || i == deep) continue;
        // The old and new values are copied onto the stack before the store, so the handler gets
        // copies that the store does not change.
        cell* old_value = stack::push_value(context::values_base(ctx) + i);
        cell* new_value = stack::push_value(&v);
        context::values_base(ctx)[i] = v;
        cell word = *context::key_word(ctx, i);
        word.header = type_id::word;
        notify_change(&obj, &word, old_value, new_value);
        stack::drop_values(2);
    }
    stack::top = base;
}

} // namespace zel::object

namespace zel {

void owner::deep_change(cell* owner_cell, cell* field, cell* target, u32 event, cell* new_value,
                        i32 index, i32 count) {
    // The event's name is interned and bound in the global context to serve as the action word.
    // The count becomes the handler's part argument.
    cell action = context::global_word(symbol::intern_text(owner::event_name(event)));
    object::notify_deep_change(owner_cell, field, target, &action, new_value, index, count);
}

} // namespace zel
