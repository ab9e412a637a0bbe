// handle!: cell makers, registry checks, form, mold and compare.
#include "datatypes/handle.hpp"

#include <string>

#include "datatypes/registry.hpp"
#include "datatypes/string_buffer.hpp"
#include "datatypes/text_out.hpp"
#include "runtime/assert.hpp"
#include "runtime/stack.hpp"
#include "runtime/ext_res.hpp"
#include "runtime/memory.hpp"

namespace zel::handle {

namespace {
// Kind names from kind 1 on; the table's first entry is read by no kind.
constexpr const char* kind_names[] = {"null", "fd", "monitor", "window", "font", "rich-text"};
constexpr u32 kind_count = sizeof(kind_names) / sizeof(kind_names[0]);
} // namespace

// Makes a plain handle: word 3 is `plain`, so is_registered answers false for it and is_live true,
// whatever the value.
cell* init_cell(cell* target, u32 value, u32 kind) {
    *target = cell{type_id::handle, kind, value, plain};
    return target;
}

void set_result(u32 value, u32 kind) {
    init_cell(stack::result(), value, kind);
}

cell* push_new(u32 value, u32 kind) {
    return init_cell(stack::reserve_slot(), value, kind);
}

cell* push_null() {
    return push_new(0, kind::none);
}

void append_to_block(cell* block, u32 value, u32 kind) {
    cell h{};
    init_cell(&h, value, kind);
    *memory::append_cell_slot(block) = h;
}

// The generation is copied from the record as it is now; if no record is found at that index, word
// 3 becomes `plain` and the handle reads as unregistered.
cell* init_registered(cell* target, i32 record, u32 kind) {
    const ext_res::record* r = ext_res::at(record);
    *target = cell{type_id::handle, kind, static_cast<u32>(record), r ? r->generation : plain};
    return target;
}

bool is_registered(const cell* h) {
    return generation_of(h) != plain;
}

// A plain handle counts as live; a registered one asks the registry whether the record at its
// index still carries the stored generation.
bool is_live(const cell* h) {
    return !is_registered(h) || ext_res::is_live(static_cast<i32>(value_of(h)), generation_of(h));
}

void* object_of(const cell* h) {
    ZEL_ASSERT(is(h, type_id::handle));
    // Plain handles answer null too, since only registry records hold an object.
    if (!is_registered(h) || !is_live(h)) return nullptr;
    return ext_res::at(static_cast<i32>(value_of(h)))->object;
}

namespace {
i32 form(cell* value, cell* buffer, cell*, i32 limit) {
    // The value's hex text followed by 'h'; the kind is not shown.
    std::string text(string::int_hex_text(static_cast<i32>(value_of(value)), false).view());
    text += 'h';
    return out::text(buffer, text, limit);
}

i32 mold(cell* value, cell* buffer, const act::mold_flags& flags, cell* part, i32 limit, i32) {
    if (!flags.all) return out::text(buffer, "handle!", limit);
    limit = out::text(buffer, "#[handle! ", limit);
    limit = form(value, buffer, part, limit);
    // With kind_count at 6, only kinds 1 through 5 are named; kind 0 (none) and larger kinds get
    // no name.
    if (kind_of(value) > 0 && kind_of(value) < kind_count) {
        limit = out::text(buffer, " ", limit);
        limit = out::text(buffer, kind_names[kind_of(value)], limit);
    }
    return out::text(buffer, "]", limit);
}

// Only the values are compared; kind and generation are ignored, so a plain 3 and a registered
// record 3 are equal. A non-handle b answers 1; values 3 and 7 give 0 - 1 = -1.
i32 compare(cell* a, cell* b, i32) {
    if (type_of(b) != type_id::handle) return 1;
    i32 x = static_cast<i32>(value_of(a)), y = static_cast<i32>(value_of(b));
    return (x > y) - (x < y);
}
} // namespace

void register_type() {
    action_row row = action_row::bare(type_id::handle, type_id::integer, "handle!");
    row.form = form;
    row.mold = mold;
    row.compare = compare;
    datatype::register_row(row);
}

} // namespace zel::handle
