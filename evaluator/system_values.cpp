// Values that describe the process and the machine, made from what the OS layer reads: the
// environment as a map!, the OS as an object!, the memory manager's figures as numbers and blocks.
#include "evaluator/system_values.hpp"

#include <vector>

#include "datatypes/block.hpp"
#include "datatypes/context.hpp"
#include "datatypes/map.hpp"
#include "datatypes/object.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/text_codec.hpp"
#include "datatypes/tuple.hpp"
#include "runtime/collector.hpp"
#include "runtime/environment.hpp"
#include "runtime/memory.hpp"
#include "runtime/memory_stats.hpp"
#include "runtime/stack.hpp"

namespace zel::system_values {

namespace {
// A new string! of OS text on the data stack.
cell* push_os_string(std::string_view text) {
    // The slot holds none until the string is decoded into a local cell and copied in, so it never
    // holds an unset cell meanwhile.
    cell* slot = stack::reserve_slot();
    init_none(slot);
    cell made{};
    utf8::decode_to_new_string(&made, reinterpret_cast<const u8*>(text.data()),
                               static_cast<u32>(text.size()), utf8::flag::lossless);
    *slot = made;
    return slot;
}

void put_field(cell* object, std::string_view name, const cell* value) {
    // The field name becomes an unbound word! key, and the value is set in the object's own
    // context.
    cell key{type_id::word, 0, symbol::intern_text(name), context::unbound};
    context::put_word_value(object::context_of(object), &key, value);
}

// Appends a copy of the cell to the block with the new-line mark.
void append_on_new_line(cell* block, cell value) {
    // The flag is set on the local copy, so the caller's cell keeps its header.
    value.header |= cell_flag::newline;
    block::append_value_copy(block, &value);
}

// Each row block stays on the data stack until it is appended to the group, and the group stays
// there until it is appended to the parent.
void append_usage_blocks(cell* parent, const std::vector<memory::usage>& rows) {
    cell* group = block::push_new(static_cast<i32>(rows.size()));
    for (const memory::usage& u : rows) {
        cell* row = block::push_new(3);
        for (u64 n : {u.free, u.used, u.total}) {
            cell c = number_cell(n);
            block::append_value_copy(row, &c);
        }
        append_on_new_line(group, *row);
        // Only once the row is in the group is stack::top moved back over its slot, dropping it.
        stack::top = row;
    }
    block::append_value_copy(parent, group);
    stack::top = group;
}

// Automatic collection stays off while the statistics are built.
struct collector_hold {
    bool was = gc::active;
    collector_hold() { gc::active = false; }
    ~collector_hold() { gc::active = was; }
};

} // namespace

// Values up to 2147483647 stay integer!, and 2147483648 and above become float!, so 3000000000
// gives 3e9; above 2^53 the double rounds.
cell number_cell(u64 n) {
    cell c{};
    if (n > 2147483647u)
        init_float(&c, static_cast<double>(n));
    else
        init_integer(&c, static_cast<i32>(n));
    return c;
}

cell usage_stats(cell* parent, u32 mode) {
    collector_hold hold;
    memory::snapshot s = memory::take_snapshot();
    // Modes 0 and 1 both take this branch, so the parent is left untouched.
    if (mode <= 1) return number_cell(s.in_use);
    // Everything pushed below is dropped at the end by going back to this top, while the values
    // live on in the parent.
    cell* base = stack::top;
    append_usage_blocks(parent, s.node_frames);
    append_usage_blocks(parent, s.series_frames);
    cell* bigs = block::push_new(static_cast<i32>(s.big_sizes.size()));
    for (u64 size : s.big_sizes) append_on_new_line(bigs, number_cell(size));
    block::append_value_copy(parent, bigs);
    for (u64 n : {s.all_bytes, s.tracked}) {
        cell c = number_cell(n);
        block::append_value_copy(parent, &c);
    }
    stack::top = base;
    return *parent;
}

cell* push_env_map() {
    cell* result = stack::reserve_slot();
    init_none(result);
    cell* pairs = block::push_new(100);
    for (const auto& [name, value] : os::env_entries()) {
        cell* name_cell = push_os_string(name);
        block::append_value_copy(pairs, name_cell);
        cell* value_cell = push_os_string(value);
        block::append_value_copy(pairs, value_cell);
        // Drops the two strings just pushed, which are in the block now; the pair block itself
        // stays on the stack while the loop runs.
        stack::top = pairs + 1;
    }
    cell made{};
    map::init_cell(&made, node_of(pairs), 0);
    *result = made;
    // Drops the pair block now that the map holds its node, leaving only the result slot.
    stack::top = result + 1;
    return result;
}

cell* push_os_description() {
    os::os_description os = os::describe_os();
    cell* object = stack::reserve_slot();
    object::init_cell_empty(object, 4);
    // The object's context keeps a copy of the object cell as its self value.
    object::set_class(object, object::next_class_id());
    *context::self_cell(object::context_of(object)) = *object;
    // push_os_string leaves its own slot above this one, and both are dropped at the end.
    cell* value = stack::reserve_slot();
    *value = *push_os_string(os.name);
    put_field(object, "name", value);
    *value = cell{type_id::word, 0, symbol::intern_text(os.arch), context::unbound};
    put_field(object, "arch", value);
    value->header = 0;
    tuple::init_cell(value, os.release.version, 3);
    put_field(object, "version", value);
    init_integer(value, os.release.build);
    put_field(object, "build", value);
    // Drops the value slot and the string's slot, leaving only the object.
    stack::top = object + 1;
    return object;
}

} // namespace zel::system_values
