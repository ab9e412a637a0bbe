// hash!: the maker, make and to, and mold.
#include "datatypes/hash.hpp"

#include <cstring>

#include "datatypes/actions.hpp"
#include "datatypes/block.hpp"
#include "datatypes/block_handlers.hpp"
#include "datatypes/integer.hpp"
#include "datatypes/registry.hpp"
#include "datatypes/series.hpp"
#include "datatypes/text_out.hpp"
#include "runtime/errors.hpp"
#include "runtime/hash_index.hpp"
#include "runtime/memory.hpp"
#include "runtime/stack.hpp"

namespace zel::hash {

namespace {
u32 cells_from_head(const cell* block) {
    u32 total = used_units(buffer_of(node_of(block)));
    i32 head = static_cast<i32>(head_index(block));
    if (head < 0) return total;
    return static_cast<u32>(head) < total ? total - static_cast<u32>(head) : 0;
}

// A new block holding the cells of `block` from its head.
u32 copy_cells_from_head(const cell* block) {
    u32 n = cells_from_head(block);
    u32 total = used_units(buffer_of(node_of(block)));
    u32 node = memory::new_cell_series(n);
    series_buffer* source = buffer_of(node_of(block));
    series_buffer* copy = buffer_of(node);
    std::memcpy(head_ptr(copy), head_ptr(source) + std::size_t(total - n) * sizeof(cell),
                std::size_t(n) * sizeof(cell));
    copy->tail = copy->head + n * static_cast<u32>(sizeof(cell));
    return node;
}

[[noreturn]] void bad_to(const cell* spec) {
    cell t{};
    init_datatype(&t, type_id::hash);
    error::raise(err::E("script", "bad-to-arg"), &t, spec);
}

// A copy of a hash! from its head: at head 0 the index is cloned, otherwise built anew.
cell* copy_hash(cell* proto, const cell* spec) {
    u32 node = copy_cells_from_head(spec);
    cell made{type_id::hash, 0, node, 0};
    if (static_cast<i32>(head_index(spec)) <= 0) {
        set_lookup_index(&made, hash_index::clone(lookup_index_of(spec), node));
        *proto = made;
        return proto;
    }
    init_cell(&made, node, used_units(buffer_of(node)));
    *proto = made;
    return proto;
}

i32 size_of_number(const cell* spec) {
    if (type_of(spec) == type_id::integer) return int_of(spec);
    if (integer::float_out_of_range(spec)) {
        cell it{};
        init_datatype(&it, type_id::integer);
        error::raise(err::E("script", "type-limit"), &it);
    }
    return static_cast<i32>(float_of(spec));
}

cell* to(cell* proto, cell* spec, u32);

cell* make(cell* proto, cell* spec, u32) {
    switch (type_of(spec)) {
    case type_id::integer:
    case type_id::float_: {
        i32 size = size_of_number(spec);
        cell made{type_id::hash, 0, 0, 0};
        init_cell(&made, 0, size < 1 ? 1 : static_cast<u32>(size));
        *proto = made;
        return proto;
    }
    case type_id::block:
    case type_id::paren: {
        u32 node = copy_cells_from_head(spec);
        cell made{type_id::hash, 0, 0, 0};
        init_cell(&made, node, used_units(buffer_of(node)));
        *proto = made;
        return proto;
    }
    case type_id::hash:
        return copy_hash(proto, spec);
    default:
        return to(proto, spec, type_id::hash);
    }
}

cell* to(cell* proto, cell* spec, u32) {
    u32 t = type_of(spec);
    if (t == type_id::hash) return copy_hash(proto, spec);
    cell block{};
    if (is_any_block_type(t)) {
        block = {type_id::block, 0, copy_cells_from_head(spec), 0};
    } else {
        auto block_to = act::handler<act::slot::to>(type_id::block);
        if (!block_to) bad_to(spec);
        // The block is made on the data stack: the conversion grows it as it goes (a typeset's
        // words, a text's values), and a collection in that growth must see it.
        cell* base = stack::top;
        cell* slot = stack::push_value(spec);
        block_to(slot, spec, type_id::block);
        block = *slot;
        stack::top = base;
        if (type_of(&block) != type_id::block) bad_to(spec);
    }
    cell made{};
    init_cell(&made, node_of(&block), cells_from_head(&block));
    set_head_index(&made, head_index(&block));
    *proto = made;
    return proto;
}

// "make hash! " and the cells as a block molds them.
i32 mold(cell* value, cell* buffer, const act::mold_flags& flags, cell* part, i32 limit,
         i32 indent) {
    if (!flags.only) limit = out::text(buffer, "make hash! ", limit);
    auto block_mold = act::handler<act::slot::mold>(type_id::block);
    if (!block_mold) actions::raise_no_handler(value, act::slot::mold);
    return block_mold(value, buffer, flags, part, limit, indent);
}
// block!'s copy of the cells; at head 0 with no refinement the index is cloned (no rehashing),
// otherwise built anew over the copied cells.
cell* copy(cell* value, cell* out, cell* part, bool deep, cell* types) {
    bool whole = static_cast<i32>(head_index(value)) <= 0 && !part && !deep && !types;
    u32 index = lookup_index_of(value);
    cell* result = block::handlers::copy(value, out, part, deep, types);
    // The copy stays in `out` (on the data stack) while the index is made.
    *out = *result;
    out->header = type_id::hash;
    set_lookup_index(out, 0);
    if (whole) {
        u32 copied = hash_index::clone(index, node_of(out));
        set_lookup_index(out, copied);
    } else {
        u32 head = head_index(out);
        init_cell(out, node_of(out), cells_from_head(out));
        set_head_index(out, head);
    }
    return out;
}

// block!'s sort and trim move cells anywhere after the head: the index is built again.
cell* sort(cell* series, const act::sort_options& options) {
    auto block_sort = act::handler<act::slot::sort>(type_id::block);
    cell* result = block_sort(series, options);
    series::index_sync::rebuild(series);
    return result;
}

void trim(cell* series, const act::trim_options& options) {
    auto block_trim = act::handler<act::slot::trim>(type_id::block);
    block_trim(series, options);
    series::index_sync::rebuild(series);
}
} // namespace

cell* init_cell(cell* slot, u32 block_node, u32 size) {
    if (size < 1) size = 1;
    if (!block_node) block_node = memory::new_cell_series(size);
    cell source{type_id::block, 0, block_node, 0};
    u32 index = hash_index::make_index(size, &source, hash_index::kind::hash, 0);
    *slot = cell{type_id::hash, 0, block_node, index};
    return slot;
}

void register_type() {
    action_row row = action_row::inheriting(type_id::hash, type_id::block, "hash!");
    row.make = make;
    row.to = to;
    row.mold = mold;
    row.copy = copy;
    row.sort = sort;
    row.trim = trim;
    datatype::register_row(row);
}

} // namespace zel::hash
