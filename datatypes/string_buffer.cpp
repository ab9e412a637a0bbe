// String buffers: positions, code point writes with widening, text concatenation, comparison and
// the hexadecimal texts. Every allocation may move buffers, so buffers are re-read through their
// nodes after each one.
#include "datatypes/string_buffer.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "datatypes/text_codec.hpp"
#include "runtime/compare_op.hpp"
#include "runtime/errors.hpp"
#include "runtime/process.hpp"
#include "runtime/stack.hpp"

namespace zel::string {

using namespace text_units;

namespace {

// A bitset flag bit. A code point past the stored bits answers whether this flag is set. For
// example, a 16-byte bitset holds 128 bits, so code point 200 answers from this flag.
constexpr u32 bitset_complement = 0x80000;

[[noreturn]] void no_memory() {
    error::raise(err::E("internal", "no-memory"));
}

i32 head_of(const cell* s) {
    // The cast turns stored heads of 2^31 and above into negative values, which the clamps then
    // treat as 0.
    return static_cast<i32>(head_index(s));
}

// The head clamped to 0..units without rewriting the cell.
u32 clamped_head(const cell* s, u32 units) {
    i32 h = head_of(s);
    if (h < 0) return 0;
    return static_cast<u32>(h) > units ? units : static_cast<u32>(h);
}

u32 length_from_head(const cell* s) {
    // Unlike units_from_head, this never writes the cell, so it can read a const cell such as a
    // tag argument.
    u32 units = used_units(buffer_of_cell(s));
    return units - clamped_head(s, units);
}

// Reserves n bytes at the tail; answers the old tail and leaves `b` on the current buffer.
u8* reserve_tail(series_buffer*& b, u32 n) {
    // The check runs before reserving: the resulting byte count divided by the unit must stay
    // within max_units. The node is read first because the reserve may move the buffer, and b is
    // re-read through it.
    if ((u64(used_bytes(b)) + n) / unit_of(b) > max_units) no_memory();
    u32 node = b->node;
    u8* p = memory::reserve_tail_bytes(b, n);
    b = buffer_of(node);
    return p;
}

// Grows the buffer so that `bytes` fit from its head, to twice that.
series_buffer* ensure_room(series_buffer* b, u64 bytes) {
    // Room is measured from the head to the end of the data. When short, the buffer grows to twice
    // the need, so 100 needed bytes give 200. A doubled need above 0xF0000000 raises no-memory.
    if (u64(data_end(b) - head_ptr(b)) >= bytes) return b;
    if (bytes * 2 > 0xF0000000u) no_memory();
    return memory::grow_series(b, static_cast<u32>(bytes * 2));
}

bool is_text_like(u32 t) {
    // tag! is left out: equals_value handles it separately, since its text sits between angle
    // brackets.
    return t == type_id::string || t == type_id::file || t == type_id::url || t == type_id::email ||
           t == type_id::ref;
}

} // namespace

u32 units_from_head(cell* s) {
    u32 units = used_units(buffer_of_cell(s));
    i32 h = head_of(s);
    // A head past the tail is written back to the tail and answers 0. A negative head counts from
    // 0 without any write.
    if (h > 0 && static_cast<u32>(h) > units) {
        set_head_index(s, units);
        return 0;
    }
    return units - (h < 0 ? 0 : static_cast<u32>(h));
}

u8* head_address(cell* s) {
    series_buffer* b = buffer_of_cell(s);
    u32 u = checked_unit(b);
    u32 units = used_units(b);
    i32 h = head_of(s);
    // The same write-back as units_from_head, so later reads through this cell see a valid head.
    if (h > 0 && static_cast<u32>(h) > units) set_head_index(s, units);
    return head_ptr(b) + std::size_t(clamped_head(s, units)) * u;
}

u8* tail_address(const cell* s) {
    return tail_ptr(buffer_of_cell(s));
}

bool head_at_tail(const cell* s) {
    series_buffer* b = buffer_of_cell(s);
    // The comparison is done in bytes with a signed head. A negative head on an empty buffer
    // therefore answers false.
    return i64(head_of(s)) * checked_unit(b) >= i64(used_bytes(b));
}

// `index` counts from the buffer's start, not from the cell's head, and is not checked. Callers
// keep it below the length.
u32 char_at_index(const cell* s, u32 index) {
    series_buffer* b = buffer_of_cell(s);
    u32 u = checked_unit(b);
    return read(head_ptr(b) + std::size_t(index) * u, u);
}

// Answers the offset from the head of the first unit equal to cp, or -1. Units are compared raw,
// with no case folding.
i32 find_codepoint(cell* s, u32 cp) {
    u32 n = units_from_head(s);
    const u8* p = head_address(s);
    return with_unit(checked_unit(buffer_of_cell(s)), [&]<class U>() -> i32 {
        for (u32 i = 0; i < n; i++)
            if (load<U>(p + i * sizeof(U)) == cp) return static_cast<i32>(i);
        return -1;
    });
}

bool contains_codepoint(cell* s, u32 cp, u32 step, bool case_sensitive) {
    // A step of 0 would never advance the loop, so it counts as 1. Step 2 over "aBcD" tests only
    // 'a' and 'c'.
    if (step == 0) step = 1;
    u32 n = units_from_head(s);
    const u8* p = head_address(s);
    u32 want = case_sensitive ? cp : case_::to_upper(cp);
    return with_unit(checked_unit(buffer_of_cell(s)), [&]<class U>() {
        for (u32 i = 0; i < n; i += step) {
            u32 c = load<U>(p + std::size_t(i) * sizeof(U));
            if ((case_sensitive ? c : case_::to_upper(c)) == want) return true;
        }
        return false;
    });
}

bool head_matches_text(cell* s, std::string_view text) {
    // Each byte of `text` is compared as one code point, so the test only holds for texts that are
    // pure ASCII.
    if (units_from_head(s) < text.size()) return false;
    const u8* p = head_address(s);
    u32 u = checked_unit(buffer_of_cell(s));
    for (std::size_t i = 0; i < text.size(); i++)
        if (read(p + i * u, u) != static_cast<u8>(text[i])) return false;
    return true;
}

bool head_char_in_bitset(cell* s, const cell* bitset) {
    if (units_from_head(s) == 0) return false;
    u32 cp = read(head_address(s), checked_unit(buffer_of_cell(s)));
    series_buffer* bits = buffer_of(node_of(bitset));
    if (u64(cp) >= u64(used_bytes(bits)) * 8) return bits->flags & bitset_complement;
    // Bits run from the high bit down. Code point 9 tests byte 1 with mask 0x40.
    return head_ptr(bits)[cp >> 3] & (0x80u >> (cp & 7));
}

bool angle_enclosed(cell* s, const cell* tag) {
    u32 n = units_from_head(s);
    u32 t = length_from_head(tag);
    // The closing ">" must lie inside the text.
    if (u64(t) + 2 > n) return false;
    const u8* p = head_address(s);
    u32 u = checked_unit(buffer_of_cell(s));
    return read(p, u) == '<' && read(p + std::size_t(t + 1) * u, u) == '>';
}

bool equals_value(cell* s, const cell* value, u32 op) {
    u32 t = type_of(value);
    // Text values are matched as prefixes, so "abc" equals "ab" here. The value is copied because
    // compare_texts may rewrite its head.
    if (is_text_like(t)) {
        cell other = *value;
        return compare_texts(s, &other, op, true) == 0;
    }
    if (t == type_id::char_) {
        // A char! is compared with the first unit only. Both sides are upper-cased unless op is
        // strict_equal.
        if (units_from_head(s) == 0) return false;
        u32 a = read(head_address(s), checked_unit(buffer_of_cell(s)));
        u32 b = code_point_of(value);
        if (op != compare_op::strict_equal) {
            a = case_::to_upper(a);
            b = case_::to_upper(b);
        }
        return a == b;
    }
    if (t == type_id::tag) {
        if (!angle_enclosed(s, value)) return false;
        // The inner text starts one unit past the '<' and is prefix-matched against the tag's
        // text, so the trailing '>' is never compared.
        cell inner = *s;
        set_head_index(&inner, head_index(s) + 1);
        cell other = *value;
        return compare_texts(&inner, &other, op, true) == 0;
    }
    return false;
}

void init_cell_bytes(cell* s, u32 n) {
    // A request for 0 units still allocates room for one. The result is a narrow string! with head
    // 0.
    u32 node = memory::new_series(n ? n : 1, 1, 0);
    *s = cell{type_id::string, 0, node, 0};
}

void init_cell_unit(cell* s, u32 n, u32 unit) {
    if (unit != 1 && unit != 2 && unit != 4) bad_unit(unit);
    u32 node = memory::new_series(n ? n : 1, unit, 0);
    *s = cell{type_id::string, 0, node, 0};
}

cell* push_copy(const cell* s) {
    return stack::push_value(s);
}

void clear_to_narrow(cell* s) {
    series_buffer* b = buffer_of_cell(s);
    b->tail = b->head;
    // The width drops to one byte whatever it was before, since the text is now empty.
    b->flags = (b->flags & ~buffer_flag::unit_mask) | 1;
    set_head_index(s, 0);
}

void truncate_units(series_buffer* b, u32 n) {
    u64 at = u64(b->head) + u64(n) * checked_unit(b);
    // This only ever shortens. A count at or beyond the current length, or past the data end,
    // leaves the tail alone.
    if (at <= u64(arena::offset_of(data_end(b))) && at < b->tail) b->tail = static_cast<u32>(at);
}

series_buffer* append_codepoint(series_buffer* b, u32 cp) {
    // The buffer is widened before the reserve so that the reserved unit already has the final
    // width.
    b = text_units::widen_to(b, unit_for_append(cp));
    u32 u = unit_of(b);
    write(reserve_tail(b, u), u, cp);
    return b;
}

series_buffer* store_codepoint(series_buffer* b, u8* address, u32 cp) {
    u32 u = checked_unit(b);
    u32 need = unit_for_write(cp);
    // The address is turned into an index before widening, because widening may move the buffer
    // and rescale every offset. For example, byte 6 of a 2-byte text is index 3 and becomes byte
    // 12 at width 4.
    if (need > u) {
        std::size_t index = (address - head_ptr(b)) / u;
        b = text_units::widen_to(b, need);
        u = need;
        address = head_ptr(b) + index * u;
    }
    write(address, u, cp);
    return b;
}

series_buffer* write_char_at(series_buffer* b, u32 index, u32 cp) {
    b = text_units::widen_to(b, unit_for_write(cp));
    u32 u = unit_of(b);
    u64 end = (u64(index) + 1) * u;
    // The buffer doubles until the unit at `index` fits, which lets an index lie beyond the tail.
    while (u64(data_end(b) - head_ptr(b)) < end) {
        if (u64(b->size) * 2 > 0xF0000000u) no_memory();
        b = memory::grow_series(b, b->size * 2);
    }
    u64 used = used_bytes(b);
    if (end > used) {
        // Units between the old tail and the index read as NUL rather than as stale bytes.
        u64 at = end - u;
        // For example, with unit 1, 3 used bytes and index 5, bytes 3 and 4 are zeroed and the
        // tail moves to 6.
        if (at > used) std::memset(tail_ptr(b), 0, at - used);
        b->tail = b->head + static_cast<u32>(end);
    }
    write(head_ptr(b) + std::size_t(index) * u, u, cp);
    return b;
}

series_buffer* insert_char_at(series_buffer* b, u32 index, u32 cp) {
    b = text_units::widen_to(b, unit_for_write(cp));
    u32 u = unit_of(b);
    u32 n = used_units(b);
    // An index past the length clamps to an append at the tail.
    if (index > n) index = n;
    // One unit is reserved first; then the units from `index` shift up by one to open the slot.
    reserve_tail(b, u);
    u8* at = head_ptr(b) + std::size_t(index) * u;
    std::memmove(at + u, at, std::size_t(n - index) * u);
    write(at, u, cp);
    return b;
}

void remove_char_at(cell* s, u32 index) {
    remove_units_at(s, index, 1);
}

void remove_units_at(cell* s, u32 index, u32 n) {
    series_buffer* b = buffer_of_cell(s);
    u32 u = checked_unit(b);
    u32 units = used_units(b);
    // `index` counts from the buffer's start. An index at or past the length removes nothing, and
    // n is cut to the units that exist.
    if (index >= units) return;
    n = std::min(n, units - index);
    u8* at = head_ptr(b) + std::size_t(index) * u;
    std::memmove(at, at + std::size_t(n) * u, std::size_t(units - index - n) * u);
    b->tail -= n * u;
}

series_buffer* concat(cell* target, cell* source, i32 part, bool per_codepoint) {
    u32 tnode = node_of(target);
    u32 snode = node_of(source);
    // The common case at once: a whole narrow text onto another with room for it.
    series_buffer* tb = buffer_of(tnode);
    series_buffer* sb = buffer_of(snode);
    // The fast path needs the whole source, one-byte units on both sides, distinct nodes, a head
    // within the length, and room without growing. Anything else takes the general path.
    if (part < 0 && unit_of(tb) == 1 && unit_of(sb) == 1 && tnode != snode &&
        head_index(source) <= used_units(sb)) {
        u32 count = used_units(sb) - head_index(source);
        if (tail_ptr(tb) + count <= data_end(tb)) {
            std::memcpy(tail_ptr(tb), head_ptr(sb) + head_index(source), count);
            tb->tail += count;
            return tb;
        }
    }
    u32 tu = checked_unit(buffer_of(tnode));
    u32 su = checked_unit(buffer_of(snode));
    // The target widens to the source's unit. Otherwise the source widens to the target's unit,
    // which changes the source buffer in place, unless per_codepoint is set, in which case
    // convert_units converts each unit while copying.
    if (tu < su) {
        text_units::widen_to(buffer_of(tnode), su);
        tu = su;
    } else if (su < tu && !per_codepoint) {
        text_units::widen_to(buffer_of(snode), tu);
        su = tu;
    }
    u32 count = units_from_head(source);
    if (part >= 0 && static_cast<u32>(part) < count) count = static_cast<u32>(part);
    series_buffer* t = buffer_of(tnode);
    if (count == 0) return t;
    if (u64(used_units(t)) + count > max_units) no_memory();
    u64 bytes = u64(count) * tu;
    // The target may move here. The source is read only after this, through its node, because it
    // may be the same buffer.
    t = ensure_room(t, u64(used_bytes(t)) + bytes);
    series_buffer* s = buffer_of(snode);
    const u8* from = head_ptr(s) + std::size_t(clamped_head(source, used_units(s))) * su;
    u8* to = tail_ptr(t);
    if (su != tu)
        convert_units(from, su, to, tu, count);
    else if (tnode == snode)
        std::memmove(to, from, bytes);
    else
        std::memcpy(to, from, bytes);
    t->tail += static_cast<u32>(bytes);
    return t;
}

series_buffer* append_text_part(cell* target, cell* source, i32 part, bool per_codepoint) {
    return concat(target, source, part, per_codepoint);
}

series_buffer* append_c_text(cell* s, std::string_view text) {
    return append_bytes(s, reinterpret_cast<const u8*>(text.data()), static_cast<u32>(text.size()));
}

namespace {
// append_bytes but for its common case: the text grown, widened, or the bytes in the arena.
[[gnu::noinline]] series_buffer* append_bytes_slow(series_buffer* b, const u8* bytes, u32 n) {
    // Bytes inside the arena would move with the allocation below.
    std::vector<u8> copy;
    // Bytes inside the arena would move with the reserve below, so they are copied out first.
    if (arena::contains(bytes)) {
        copy.assign(bytes, bytes + n);
        bytes = copy.data();
    }
    // Each byte becomes one unit. Any byte above 0x7F needs more than a one-byte unit here, so the
    // text widens to 2.
    if (checked_unit(b) == 1 && std::any_of(bytes, bytes + n, [](u8 c) { return c > 0x7F; }))
        b = text_units::widen_to(b, 2);
    u32 u = unit_of(b);
    if (u64(n) * u > 0xF0000000u) no_memory();
    u8* to = reserve_tail(b, n * u);
    convert_units(bytes, 1, to, u, n);
    return b;
}
} // namespace

series_buffer* append_bytes(cell* s, const u8* bytes, u32 n) {
    series_buffer* b = buffer_of_cell(s);
    if (n == 0) return b;
    // The common case at once: a few ASCII bytes from outside the arena, room in a narrow text.
    if (unit_of(b) == 1 && tail_ptr(b) + n <= data_end(b) && !arena::contains(bytes)) {
        u8 high = 0;
        // OR-ing all the bytes gives a result of 0x7F or less only when every byte is ASCII.
        for (u32 i = 0; i < n; i++) high |= bytes[i];
        if (high <= 0x7F) {
            text_units::copy_bytes(tail_ptr(b), bytes, n);
            b->tail += n;
            return b;
        }
    }
    return append_bytes_slow(b, bytes, n);
}

void move_units(cell* source, cell* target, u32 n_bytes) {
    u32 su = checked_unit(buffer_of_cell(source));
    // For example, n_bytes 8 over 2-byte units moves at most 4 units.
    u32 n = std::min(n_bytes / su, units_from_head(source));
    u32 from = head_of(source) < 0 ? 0 : static_cast<u32>(head_of(source));
    u32 to = clamped_head(target, used_units(buffer_of_cell(target)));
    // Units move one at a time, so the target widens as needed. Every read goes back through the
    // cells, because inserts may move both buffers.
    for (u32 i = 0; i < n; i++) {
        u32 cp = char_at_index(source, from + i);
        insert_char_at(buffer_of_cell(target), to + i, cp);
    }
    remove_units_at(source, from, n);
}

void exchange_ranges(u8* p, u32 a, u8* q, u32 b, u32 g) {
    // The shorter range waits in a scratch copy while the longer one moves.
    if (b <= a) {
        std::unique_ptr<u8[]> keep(new u8[b ? b : 1]);
        std::memcpy(keep.get(), q, b);
        std::memmove(p + b + g, p, a);
        std::memcpy(p, keep.get(), b);
    } else {
        std::unique_ptr<u8[]> keep(new u8[a ? a : 1]);
        std::memcpy(keep.get(), p, a);
        std::memmove(p, q, b);
        std::memcpy(p + b + g, keep.get(), a);
    }
}

// The middle argument is ignored.
series_buffer* widen_buffer(series_buffer* b, u32, u32 target_unit) {
    return text_units::widen_to(b, target_unit);
}

series_buffer* copy_widened(series_buffer* source, series_buffer* target, u32 target_unit,
                            u32 source_offset, u32 byte_count, u32 target_offset, bool keep_tail,
                            u32 new_size) {
    u32 su = checked_unit(source);
    if (target_unit != 2 && target_unit != 4) bad_unit(target_unit);
    u32 used = used_bytes(source);
    // The offset and the count are clamped to the used bytes. A count of 0 means everything from
    // the offset.
    if (source_offset > used) source_offset = used;
    if (byte_count == 0 || byte_count > used - source_offset) byte_count = used - source_offset;
    u32 n = byte_count / su;
    const u8* from = head_ptr(source) + source_offset;
    std::vector<u8> copy;
    if (!target) {
        // The old units are kept aside: the new buffer replaces the old one under its node.
        copy.assign(from, from + byte_count);
        from = copy.data();
        // Without a target, the node's buffer is reallocated with room for every unit at the new
        // width, and at least new_size. Ten one-byte units widened to 2 need at least 20 bytes,
        // and an empty text gets 16.
        u64 least = u64(used / su) * target_unit;
        if (least > 0xF0000000u) no_memory();
        target = memory::reallocate_series(source, std::max<u32>(new_size, least ? least : 16));
    }
    u64 end = u64(target_offset) + u64(n) * target_unit;
    // A write past the target's data ends the process rather than raising.
    if (end > u64(data_end(target) - head_ptr(target)))
        runtime::fatal_error_exit(runtime::fatal::assertion_failed, __builtin_return_address(0));
    u8* to = head_ptr(target) + target_offset;
    convert_units(from, su, to, target_unit, n);
    // With keep_tail set, neither the tail nor the unit flags change, and the caller must set
    // them.
    if (!keep_tail) {
        target->tail = target->head + static_cast<u32>(end);
        target->flags = (target->flags & ~buffer_flag::unit_mask) | target_unit;
    }
    return target;
}

namespace {
[[noreturn]] void unsupported_encoding() {
    // Any other encoding prints to standard output and ends the process with status 1.
    std::fputs("*** Loading Error: input encoding unsupported\n", stdout);
    runtime::exit_process(1);
}
} // namespace

cell* decode_buffer(const u8* bytes, u32 byte_count, cell* out, i32 encoding) {
    if (encoding != encoding_utf8 && encoding != encoding_utf16le) unsupported_encoding();
    // Without `out`, the result stays in a new data-stack slot that the caller must drop, as
    // decode_into_cell does.
    if (!out) out = init_none(stack::reserve_slot());
    if (encoding == encoding_utf8) {
        utf8::decode_to_new_string(out, bytes, byte_count);
        return out;
    }
    // A byte left over is half a unit: invalid input, as an unpaired surrogate is.
    if (byte_count & 1) utf16::invalid_input();
    // The count passed is in 16-bit units, half the byte count.
    u32 node = utf16::decode_to_string(bytes, byte_count / 2, nullptr, false);
    *out = cell{type_id::string, 0, node, 0};
    return out;
}

void decode_into_cell(const u8* bytes, u32 byte_count, const cell* block, i32 encoding) {
    // Decoded on the data stack first: the block's buffer may move while the text is made.
    cell* slot = decode_new(bytes, byte_count, encoding);
    *memory::append_cell_slot(block) = *slot;
    stack::drop_values(1);
}

cell* decode_new(const u8* bytes, u32 byte_count, i32 encoding) {
    return decode_buffer(bytes, byte_count, nullptr, encoding);
}

i32 compare_texts(cell* a, cell* b, u32 op, bool match, i32 b_units) {
    bool equality = op == compare_op::equal || op == compare_op::not_equal ||
                    op == compare_op::strict_equal || op == compare_op::find;
    bool same = node_of(a) == node_of(b) && head_index(a) == head_index(b);
    // `same` answers only whether both cells share one node and one head: 0 if so, else -1.
    if (op == compare_op::same) return same ? 0 : -1;
    // One node at one head is equal to itself, so nothing is read.
    if (same && equality) return 0;
    // Both cells may have their heads written back here if they lie past the tail.
    u32 la = units_from_head(a);
    u32 lb = units_from_head(b);
    // A b_units of 0 or more caps b's length. For example, b_units 2 compares only "ab" of "abc".
    if (b_units >= 0 && static_cast<u32>(b_units) < lb) lb = static_cast<u32>(b_units);
    u32 n;
    if (match) {
        // With `match`, b is tested as a prefix of a. An empty b matches (0), except for find,
        // which answers 1. A b longer than a fails.
        if (lb == 0) return op == compare_op::find ? 1 : 0;
        if (lb > la) return 1;
        n = lb;
    } else {
        // Equality of different lengths fails at once. Otherwise an empty side orders first.
        if (la != lb && equality) return 1;
        if (la == 0 && lb == 0) return 0;
        if (lb == 0) return 1;
        if (la == 0) return -1;
        n = std::min(la, lb);
    }
    // Only strict_equal and case_sort compare case-sensitively.
    bool fold = op != compare_op::strict_equal && op != compare_op::case_sort;
    const u8* pa = head_address(a);
    const u8* pb = head_address(b);
    u32 ua = checked_unit(buffer_of_cell(a));
    u32 ub = checked_unit(buffer_of_cell(b));
    i32 order = compare_units(pa, ua, pb, ub, n, fold);
    if (order != 0 || match) return order;
    // Equal common units order by length, so "ab" comes before "abc" (-1).
    return la < lb ? -1 : la > lb ? 1 : 0;
}

i32 compare_units(const u8* pa, u32 ua, const u8* pb, u32 ub, u32 n, bool fold) {
    // The nested with_unit gives one loop for each pair of widths, so texts of different units
    // compare code point by code point.
    return with_unit(ua, [&]<class A>() {
        return with_unit(ub, [&]<class B>() -> i32 {
            for (u32 i = 0; i < n; i++) {
                u32 ca = load<A>(pa + std::size_t(i) * sizeof(A));
                u32 cb = load<B>(pb + std::size_t(i) * sizeof(B));
                if (ca == cb) continue;
                // Units are folded only after a raw mismatch. Folded, 'a' and 'B' order -1;
                // unfolded, 0x61 and 0x42 order 1.
                if (fold) {
                    ca = case_::to_upper(ca);
                    cb = case_::to_upper(cb);
                    if (ca == cb) continue;
                }
                return ca < cb ? -1 : 1;
            }
            return 0;
        });
    });
}

namespace {
constexpr char hex_digits[] = "0123456789ABCDEF";
}

hex_text byte_hex_text(u8 byte) {
    // The two digits sit in the last two of the eight chars, with length 2. For example, 0xAF
    // fills chars 6 and 7 with 'A' and 'F'.
    hex_text t{{'0', '0', '0', '0', '0', '0', '0', '0'}, 2};
    t.chars[6] = hex_digits[byte >> 4];
    t.chars[7] = hex_digits[byte & 15];
    return t;
}

hex_text int_hex_text(i32 value, bool trim) {
    hex_text t{{'0', '0', '0', '0', '0', '0', '0', '0'}, 0};
    // The shift below keeps the sign, so a negative value runs toward -1 rather than 0, and the
    // loop stops once only sign bits are left.
    i32 fill = value < 0 ? -1 : 0;
    i32 v = value;
    // Digits fill from the right. 255 gives "FF" with length 2, and -1 writes no digit at all.
    while (v != fill && t.length < 8) {
        t.chars[7 - t.length++] = hex_digits[v & 15];
        v >>= 4;
    }
    // A trimmed negative value keeps all eight digits: its leading F digits carry the sign.
    if (!trim || value < 0) {
        for (u32 i = t.length; i < 8; i++) t.chars[7 - i] = value < 0 ? 'F' : '0';
        t.length = 8;
    } else if (value == 0) {
        // Zero writes no digit in the loop, so a trimmed zero answers the two '0' chars already in
        // place. Untrimmed, 255 gives "000000FF".
        t.length = 2;
    }
    return t;
}

} // namespace zel::string
