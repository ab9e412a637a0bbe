// Helpers shared by the string! handlers. Every allocation may move buffers, so each helper reads
// the buffer through the node after it allocates.
#include "datatypes/string_common.hpp"

#include <algorithm>

#include "datatypes/series.hpp"
#include "runtime/memory.hpp"
#include "runtime/owner.hpp"

namespace zel::string_type {

using namespace text_units;

// The index is clamped to the used length and n to what lies after it, so an index of 7 in a
// 5-unit buffer reads nothing; each unit is read at the buffer's own width.
std::u32string codepoints_at(u32 node, u32 index, u32 n) {
    series_buffer* b = buffer_of(node);
    u32 u = checked_unit(b);
    u32 length = used_units(b);
    if (index > length) index = length;
    n = std::min(n, length - index);
    std::u32string out(n, U'\0');
    const u8* p = head_ptr(b) + std::size_t(index) * u;
    for (u32 i = 0; i < n; i++) out[i] = read(p + std::size_t(i) * u, u);
    return out;
}

// view clamps the head (rewriting one past the tail), so from_head never underflows.
std::u32string codepoints_of(cell* s) {
    text_view v = view(s);
    return codepoints_at(v.node, v.head, v.from_head());
}

// Answers the largest code point, 0 when empty, so the caller can pick a unit wide enough for all
// of them.
u32 widest_of(const std::u32string& cps) {
    u32 w = 0;
    for (char32_t c : cps) w = std::max<u32>(w, c);
    return w;
}

// An empty list returns before the buffer is read; otherwise it is a splice at the tail that
// removes nothing and inserts one copy.
void append_codepoints(cell* target, const std::u32string& cps) {
    if (cps.empty()) return;
    series_buffer* b = buffer_of(node_of(target));
    splice(target, used_units(b), 0, cps, unit_for_append(widest_of(cps)), 1);
}

// The clamps keep at + removed within the text: a length of 10 with at 12 and removed 3 becomes at
// 10 and removed 0.
void splice(cell* s, u32 at, u32 removed, const std::u32string& cps, u32 unit, u64 dup) {
    u32 length = series::length_of(s);
    at = std::min(at, length);
    removed = std::min(removed, length - at);
    room r = open_room(node_of(s), at, removed, u64(cps.size()) * dup,
                       std::max(unit, unit_for_write(widest_of(cps))));
    // The room holds cps.size() * dup units; only the first copy is written unit by unit, and
    // replicate_bytes is given its byte size and the count dup.
    for (std::size_t i = 0; i < cps.size(); i++) write(r.start + i * r.unit, r.unit, cps[i]);
    if (dup > 1 && !cps.empty())
        memory::replicate_bytes(r.start, static_cast<u32>(cps.size() * r.unit),
                                static_cast<u32>(dup));
}

room open_room(u32 node, u32 at, u32 removed, u64 total, u32 unit) {
    series_buffer* b = buffer_of(node);
    // Fast path with no allocation: a length of 8, at 3, removed 2 and total 4 need 10 bytes, and
    // the 3 bytes after the removed ones move from base+5 to base+7.
    if (unit_of(b) == 1 && unit == 1) [[likely]] {
        // Narrow into narrow within the room the buffer has: most inserts and appends.
        u32 length = used_bytes(b);
        u64 need = u64(length) - removed + total;
        if (need <= u64(data_end(b) - head_ptr(b)) && need <= text_units::max_units) {
            u8* base = head_ptr(b);
            if (u32 rest = length - at - removed)
                text_units::move_bytes(base + at + total, base + at + removed, rest);
            b->tail = b->head + static_cast<u32>(need);
            return {base + at, 1};
        }
    }
    // Limits are checked before widening or growing, so an oversized request raises with the
    // buffer unchanged.
    u32 u = std::max(checked_unit(b), unit);
    u32 length = used_units(b);
    u64 new_length = u64(length) - removed + total;
    if (new_length > max_units || new_length * u > 0xF0000000u) raise_no_memory();
    // widen_to answers the buffer to continue with, so b is reassigned before the capacity is
    // checked.
    if (u > unit_of(b)) b = text_units::widen_to(b, u); // a text of this very series widens with it
    u64 need = new_length * u;
    if (u64(data_end(b) - head_ptr(b)) < need) {
        u64 grown = std::max<u64>(u64(b->size) * 2, need);
        b = memory::grow_series(b, static_cast<u32>(std::min<u64>(grown, 0xF0000000u)));
    }
    u8* base = head_ptr(b);
    u32 rest = length - at - removed;
    // The source and destination may overlap, hence memmove.
    if (rest) // none after a splice at the tail, the appends'
        std::memmove(base + (at + total) * u, base + std::size_t(at + removed) * u,
                     std::size_t(rest) * u);
    b->tail = b->head + static_cast<u32>(need);
    return {base + std::size_t(at) * u, u};
}

void truncate_to(u32 node, u32 n) {
    series_buffer* b = buffer_of(node);
    // Only shortens; a longer n leaves the buffer as it is.
    if (used_units(b) > n) b->tail = b->head + n * checked_unit(b);
}

// The slot is reserved and set to none before the node is allocated; the finished cell has head 0
// and cache word 0.
cell* push_new_string(u32 bytes) {
    cell* slot = init_none(stack::reserve_slot());
    u32 node = memory::new_byte_series(bytes);
    *slot = cell{type_id::string, 0, node, 0};
    return slot;
}

void init_series(cell* out, u32 type, u32 units, u32 unit) {
    // A request for 0 units allocates room for 1.
    u32 node = memory::new_series(units ? units : 1, unit, 0);
    *out = cell{type, 0, node, 0};
}

void notify_owner_slow(const cell* series, const char* action, u32 index, i32 part) {
    std::string_view name(action);
    // An action whose name matches no event sends nothing.
    for (u32 e = 0; e < owner::event::count; ++e)
        if (owner::event_name(e) == name) {
            owner::notify_change(series, e, nullptr, static_cast<i32>(index), part);
            return;
        }
}

i64 part_count(const cell* series, const cell* part, u32 head) {
    if (is(part, type_id::integer)) return int_of(part);
    if (type_of(part) == type_of(series) && node_of(part) == node_of(series)) {
        // Copied because view may rewrite the head of the cell it reads; a part at 7 with head 3
        // gives 4, and one before the head gives a negative count.
        cell other = *part;
        return i64(view(&other).head) - head;
    }
    raise_invalid_refine("part", part);
}

void raise_invalid_refine(std::string_view refinement, const cell* value) {
    series::raise_refine_arg(refinement, value);
}
void raise_invalid_arg(const cell* value) {
    error::raise(err::E("script", "invalid-arg"), value);
}
void raise_out_of_range(const cell* value) {
    error::raise(err::E("script", "out-of-range"), value);
}
void raise_not_done() {
    error::raise(err::E("internal", "not-done"));
}
void raise_no_memory() {
    error::raise(err::E("internal", "no-memory"));
}

} // namespace zel::string_type
