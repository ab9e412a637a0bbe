// `transcode`: the refinements mapped onto the lexer's modes, and the result shaped for /next,
// /one, /into, /prescan and /scan.
#include "lexer/transcode.hpp"

#include "datatypes/basic.hpp"
#include "runtime/stack.hpp"
#include "runtime/errors.hpp"
#include "runtime/memory.hpp"

namespace zel::transcode {

namespace {

// Counts the used units of the series' whole buffer, whatever the series' index.
u32 units_of(const cell* series) {
    series_buffer* b = buffer_of(node_of(series));
    return used_units(b);
}

// The length /part allows from the source's index: a count, or a position in a series of the
// source's type.
i32 part_length(const cell* source, const cell* part) {
    // Both branches clamp the length to between 0 and the units left after the source's index:
    // with 10 units and the index at 4, a /part of 20 gives 6 and a /part of -3 gives 0.
    u32 available = units_of(source) - head_index(source);
    if (is(part, type_id::integer)) {
        i32 n = int_of(part);
        return n < 0 ? 0 : static_cast<u32>(n) > available ? static_cast<i32>(available) : n;
    }
    // A position is only accepted from a series of the source's own type; a binary or string of
    // the other type raises not-same-type, and anything else raises invalid-arg.
    if (type_of(part) != type_of(source)) {
        if (is(part, type_id::binary) || is(part, type_id::string))
            error::raise(err::E("script", "not-same-type"));
        error::raise(err::E("script", "invalid-arg"), part);
    }
    i32 index = static_cast<i32>(head_index(part));
    // The length is the distance between the two indexes: a source at 2 and a part at 7 give 5,
    // and a part before the source gives 0.
    i32 n = index - static_cast<i32>(head_index(source));
    return n < 0 ? 0 : static_cast<u32>(n) > available ? static_cast<i32>(available) : n;
}

} // namespace

void native(const i32* refinements) {
    std::unique_ptr<lexer::callback> made;
    if (refinements[refinement::trace] >= 0) {
        const cell* fn = stack::arg(static_cast<u32>(refinements[refinement::trace]));
        // The callback is held in `made` until the native returns, so it outlives the whole run.
        made = callback_for_value(fn);
    }
    // If the lexer abandons the scan, the stack goes back to this mark, dropping what `run`
    // pushed, and the native answers unset.
    stack::mark m = stack::save();
    try {
        run(refinements, made.get());
    } catch (const lexer::scan_abandoned&) {
        stack::restore(m);
        *stack::arg(0) = unset::value;
        stack::keep_result_only();
    }
}

void run(const i32* refinements, lexer::callback* cb) {
    auto present = [&](u32 r) { return refinements[r] >= 0; };
    cell* slot = stack::arg(0);
    u32 type = type_of(slot);
    if (type != type_id::binary && type != type_id::string)
        error::raise(err::E("script", "invalid-arg"), slot);
    // The index is clamped to the tail; a binary's byte-order mark is stepped over.
    u32 units = units_of(slot);
    if (static_cast<i32>(head_index(slot)) < 0) set_head_index(slot, 0);
    if (head_index(slot) > units) set_head_index(slot, units);
    // Requiring more than 2 units left ensures that the three bytes compared below exist.
    if (type == type_id::binary && units - head_index(slot) > 2) {
        const u8* p = head_ptr(buffer_of(node_of(slot))) + head_index(slot);
        if (p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
            set_head_index(slot, head_index(slot) + 3);
    }
    // A length of -1 leaves the scan unbounded by /part.
    i32 length = -1;
    if (present(refinement::part))
        length = part_length(slot, stack::arg(static_cast<u32>(refinements[refinement::part])));
    cell* into = nullptr;
    if (present(refinement::into)) {
        into = stack::arg(static_cast<u32>(refinements[refinement::into]));
        if (!is(into, type_id::block)) error::raise(err::E("script", "invalid-arg"), into);
    }
    bool next = present(refinement::next), one = present(refinement::one);
    bool prescan = present(refinement::prescan), scan = present(refinement::scan);
    u32 available = units_of(slot) - head_index(slot);
    // The source counts as empty when /part allows nothing or the index is already at the tail.
    bool empty = length == 0 || available == 0;

    // The source and the scan's result wait on the data stack.
    cell* source = stack::push_value(slot);
    cell* out = stack::push_value(&unset::value);
    lexer::scan_options o;
    // /next, /one and /scan read a single value, /prescan skips loading, and /scan skips building.
    o.one_value = next || one || scan;
    o.load = !prescan;
    o.build = !scan;
    o.cb = cb;
    o.output = into;
    u32 consumed = 0;
    i32 found = type == type_id::binary
                    ? lexer::transcode_binary(out, source, length, o, &consumed)
                    : lexer::transcode_string(out, source, length, o, &consumed);
    if (prescan || scan) {
        // For /prescan and /scan, the result is none when the source is empty or nothing was
        // found, error! for a negative answer, and otherwise the datatype found.
        if (empty || found == 0)
            init_none(out);
        else
            init_datatype(out, found < 0 ? u32(type_id::error) : static_cast<u32>(found));
    }
    // /next, unless it comes with /one but without /scan, answers a two-cell block: the result,
    // then the source advanced by the consumed units.
    if (next && !(one && !scan)) {
        cell pair{type_id::block, 0, memory::new_cell_series(2), 0};
        // The block is pushed so that it stays held while the appends, which may allocate, fill
        // it.
        cell* held = stack::push_value(&pair);
        *memory::append_cell_slot(held) = *out;
        cell rest = *source;
        set_head_index(&rest, head_index(&rest) + consumed);
        *memory::append_cell_slot(held) = rest;
        *out = *held;
    }
    stack::set_single_result(out);
}

} // namespace zel::transcode
