// bitset!: making from specs, membership, change, the logic operations, comparison and mold.
// Every operation works on membership: the stored bytes padded with the tail byte (0, or 255 for
// a negated set), so that the same set stored at two sizes behaves, compares and combines alike.
#include "datatypes/bitset.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "datatypes/basic.hpp"
#include "datatypes/op_codes.hpp"
#include "datatypes/registry.hpp"
#include "datatypes/series.hpp"
#include "datatypes/string_buffer.hpp"
#include "datatypes/text_out.hpp"
#include "datatypes/actions.hpp"
#include "runtime/stack.hpp"
#include "runtime/errors.hpp"
#include "runtime/hash_index.hpp"
#include "runtime/memory.hpp"
#include "runtime/owner.hpp"

namespace zel::bitset {

namespace {
series_buffer* buf(const cell* bits) {
    return buffer_of(node_of(bits));
}
u32 byte_count(const cell* bits) {
    return used_bytes(buf(bits));
}
u8 tail_byte(const cell* bits) {
    return is_negated(bits) ? 0xFF : 0x00;
}
// Reads byte i of the membership rather than of the storage: an index past the stored bytes
// answers the tail byte, so a negated set of 2 stored bytes answers 0xFF for byte 5, and a plain
// one answers 0.
u8 byte_at(const cell* bits, u32 i) {
    return i < byte_count(bits) ? head_ptr(buf(bits))[i] : tail_byte(bits);
}

// A new bitset of `n` bytes, all `fill`, in `out`.
cell* init_bits(cell* out, u32 n, u8 fill, bool negated) {
    // A zero count still allocates room for 16 bytes but leaves the series empty (tail equal to
    // head). The negated flag lives in the buffer's flags, not in the cell, so every cell that
    // shares the node sees it.
    u32 node = memory::new_byte_series(n ? n : 16);
    series_buffer* b = buffer_of(node);
    if (n) std::memset(head_ptr(b), fill, n);
    b->tail = b->head + n;
    if (negated) b->flags |= negated_flag;
    *out = cell{type_id::bitset, 0, node, 0};
    return out;
}

// The series is first filled with zeros and then overwritten with the given bytes; an empty vector
// gives an empty set whose members are only its tail.
cell* init_from_bytes(cell* out, const std::vector<u8>& bytes, bool negated) {
    init_bits(out, static_cast<u32>(bytes.size()), 0, negated);
    if (!bytes.empty()) std::memcpy(head_ptr(buf(out)), bytes.data(), bytes.size());
    return out;
}

// Extends the stored bytes to `n` with the tail byte (the members do not change).
void ensure_bytes(const cell* bits, u32 n) {
    series_buffer* b = buf(bits);
    u32 have = used_bytes(b);
    if (have >= n) return;
    // The fill is read before any growth. Example: a negated set of 1 byte extended to 3 gets
    // bytes 1 and 2 set to 0xFF, so bits 8..23 stay members as they were.
    u8 fill = tail_byte(bits);
    // Growth goes to at least double the used size, so repeated one-byte extensions do not
    // reallocate each time. The buffer pointer returned by the growth replaces the old one, which
    // must not be used afterwards.
    if (u32(data_end(b) - head_ptr(b)) < n) b = memory::grow_series(b, std::max(n, have * 2));
    std::memset(head_ptr(b) + have, fill, n - have);
    b->tail = b->head + n;
}

[[noreturn]] void raise_out_of_range(const cell* value) {
    error::raise(err::E("script", "out-of-range"), value);
}

// How a spec value that is not allowed is reported: while making, with the target and the
// whole spec; otherwise with the value.
struct spec_context {
    const cell* spec = nullptr; // the argument of make / to, or null
    bool to = false;
};

// Without a spec the offending value is reported as `invalid-arg`. When making or converting, the
// error names the bitset! datatype and the whole spec, not the single element that failed.
[[noreturn]] void raise_bad_value(const cell* value, const spec_context& ctx) {
    if (!ctx.spec) error::raise(err::E("script", "invalid-arg"), value);
    cell t{};
    init_datatype(&t, type_id::bitset);
    if (ctx.to) error::raise(err::E("script", "bad-to-arg"), &t, ctx.spec);
    error::raise(err::E("script", "bad-make-arg"), &t, ctx.spec);
}

// Only chars and integers reach this function. A char gives its code point with no bound checked
// here. An integer must lie in 0..max_bit, else `out-of-range`.
u32 bit_number(const cell* value) {
    u32 t = type_of(value);
    if (t == type_id::char_) return code_point_of(value);
    i32 n = int_of(value);
    if (n < 0 || static_cast<u32>(n) > max_bit) raise_out_of_range(value);
    return static_cast<u32>(n);
}

// Matches the word `-` through canonical symbols. When the name `-` has no symbol (name_symbol
// answers 0), no word can be a range word.
bool is_range_word(const cell* c) {
    if (type_of(c) != type_id::word) return false;
    u32 minus = series::name_symbol("-");
    return minus &&
           hash_index::canonical_symbol(symbol_of(c)) == hash_index::canonical_symbol(minus);
}

// Calls f(lo, hi) for every inclusive run of bits the value names; f answers false to stop.
// Answers false when it was stopped.
template <class F> bool each_range(const cell* value, const spec_context& ctx, F&& f);

template <class F> bool each_in_block(const cell* block, const spec_context& ctx, F&& f) {
    // The block is read through its node at each step: nothing here runs code, but setting bits
    // may allocate.
    u32 head = head_index(block);
    // The bound is re-read on every pass rather than cached, so the loop follows the block's
    // current length.
    for (u32 i = head; i < used_units(buffer_of(node_of(block))); i++) {
        cell item = head_cell(buffer_of(node_of(block)))[i];
        u32 t = type_of(&item);
        u32 n = used_units(buffer_of(node_of(block)));
        // A range is a char or integer, the word `-`, and an end of the same type: [#"a" - #"c"]
        // calls f(97, 99). The i + 2 < n test needs both the word and the end to exist. A trailing
        // `1 -` is read element by element instead, and the lone `-` word then fails in
        // each_range.
        if ((t == type_id::char_ || t == type_id::integer) && i + 2 < n &&
            is_range_word(head_cell(buffer_of(node_of(block))) + i + 1)) {
            cell last = head_cell(buffer_of(node_of(block)))[i + 2];
            if (type_of(&last) != t) raise_bad_value(&last, ctx);
            u32 lo = bit_number(&item), hi = bit_number(&last);
            // A range written backwards names nothing sensible: refuse it rather than guess.
            if (hi < lo) raise_bad_value(&last, ctx);
            if (!f(lo, hi)) return false;
            // Together with the loop's own increment, this steps past all three cells of the
            // range.
            i += 2;
            continue;
        }
        // Any other element, including a nested block, goes through each_range, so blocks may nest
        // to any depth.
        if (!each_range(&item, ctx, f)) return false;
    }
    return true;
}

template <class F> bool each_range(const cell* value, const spec_context& ctx, F&& f) {
    u32 t = type_of(value);
    switch (t) {
    case type_id::char_:
    case type_id::integer: {
        u32 n = bit_number(value);
        return f(n, n);
    }
    case type_id::block:
        return each_in_block(value, ctx, f);
    // Each byte or character names one bit: #{0102} names bits 1 and 2, and "AB" names bits 65 and
    // 66. Compare make with a binary spec, which takes the bytes as the bit array itself.
    case type_id::binary:
    case ZEL_ANY_STRING_TYPES: {
        series_buffer* b = buffer_of(node_of(value));
        u32 unit = unit_of(b);
        u32 total = used_units(b);
        for (u32 i = std::min(head_index(value), total); i < total; i++) {
            // The buffer is fetched again on each step, and the loop stops early if the series has
            // become shorter than the count taken at the start.
            series_buffer* now = buffer_of(node_of(value));
            if (i >= used_units(now)) break;
            const u8* p = head_ptr(now) + std::size_t(i) * unit;
            u32 n = t == type_id::binary ? *p : string::read_unit(p, unit);
            if (!f(n, n)) return false;
        }
        return true;
    }
    default:
        raise_bad_value(value, ctx);
    }
}

// Sets (on) or clears the bits lo..hi. Bits past the stored bytes that already read as wanted
// are left alone, so a negated set is not grown to add what it holds.
void write_range(const cell* bits, u32 lo, u32 hi, bool on) {
    // When the wanted state differs from the tail's, the bits must be stored, so the bytes are
    // extended up to byte hi / 8. Otherwise the range is cut to the stored bits. Example: removing
    // bits 20..30 from a plain 2-byte set returns at once, since bit 20 already lies past the 16
    // stored bits.
    if (is_negated(bits) != on) {
        ensure_bytes(bits, hi / 8 + 1);
    } else {
        u64 have = u64(byte_count(bits)) * 8;
        if (lo >= have) return;
        hi = static_cast<u32>(std::min<u64>(hi, have - 1));
    }
    u8* p = head_ptr(buf(bits));
    u32 i = lo;
    // Bits up to the next byte boundary are written one at a time, then whole bytes, then the
    // remaining bits. For lo = 5 and hi = 20: bits 5..7 singly, byte 1 (bits 8..15) whole, then
    // bits 16..20 singly. The comparisons are made in 64 bits so that i + 7 cannot wrap.
    for (; i <= hi && (i & 7); i++) {
        u8 mask = static_cast<u8>(0x80u >> (i & 7));
        p[i >> 3] = on ? (p[i >> 3] | mask) : (p[i >> 3] & ~mask);
    }
    for (; u64(i) + 7 <= hi; i += 8) p[i >> 3] = on ? 0xFF : 0x00;
    for (; u64(i) <= hi; i++) {
        u8 mask = static_cast<u8>(0x80u >> (i & 7));
        p[i >> 3] = on ? (p[i >> 3] | mask) : (p[i >> 3] & ~mask);
    }
}

void write_value(const cell* bits, const cell* value, bool on) {
    // With an empty context, a value that names no bits is reported as `invalid-arg` with the
    // value itself.
    spec_context ctx;
    each_range(value, ctx, [&](u32 lo, u32 hi) {
        write_range(bits, lo, hi, on);
        return true;
    });
}

// Whether every bit the value names is a member.
bool test_value(const cell* bits, const cell* value) {
    spec_context ctx;
    return each_range(value, ctx, [&](u32 lo, u32 hi) {
        // Bits past the stored bytes answer the negated flag for the whole rest of the range. A
        // false answer stops the walk, and each_range then answers false. A value that names no
        // bits, such as an empty block or string, answers true.
        u64 stored = u64(byte_count(bits)) * 8;
        for (u64 i = lo; i <= hi; i++) {
            if (i >= stored) return is_negated(bits);
            if (!has_bit(bits, i)) return false;
        }
        return true;
    });
}

// ---- make and to ---------------------------------------------------------------------------

cell* make_bits(cell* proto, cell* spec, bool to) {
    spec_context ctx{spec, to};
    u32 t = type_of(spec);
    cell made{};
    switch (t) {
    case type_id::integer:
    case type_id::float_: {
        // `to` accepts no number. For make, a number is a size in bits, rounded up to whole bytes:
        // 10 gives 2 zero bytes, and 9.5 is cut to 9 bits, which also gives 2 bytes.
        if (to) raise_bad_value(spec, ctx);
        double n = t == type_id::integer ? int_of(spec) : float_of(spec);
        // The negated comparison also refuses NaN, for which every comparison is false.
        if (!(n >= 0)) raise_out_of_range(spec);
        if (n > double(max_bit) + 1) raise_out_of_range(spec);
        u32 bits = static_cast<u32>(n);
        init_bits(&made, (bits + 7) / 8, 0, false);
        *proto = made;
        return proto;
    }
    case type_id::binary: {
        series_buffer* b = buffer_of(node_of(spec));
        u32 total = used_bytes(b);
        u32 head = std::min(head_index(spec), total);
        // The bytes from the head are taken as the bit array itself: #{80} makes bit 0 a member.
        // By contrast, [#{80}] makes bit 128 a member. The bytes are copied into a vector before
        // the new series is allocated.
        std::vector<u8> bytes(head_ptr(b) + head, head_ptr(b) + total);
        init_from_bytes(&made, bytes, false);
        *proto = made;
        return proto;
    }
    case type_id::bitset: {
        u32 node = memory::clone_series(buf(spec));
        *proto = cell{type_id::bitset, 0, node, 0};
        return proto;
    }
    // Chars, strings and blocks fall through to the two-pass walk below; every type not listed in
    // this switch is refused.
    case type_id::char_:
    case type_id::string:
    case type_id::block:
        break;
    default:
        raise_bad_value(spec, ctx);
    }
    // The walk uses a copy of the spec, so skipping a leading `not` moves only this copy's head
    // and not the caller's cell.
    cell rest = *spec;
    bool negated = false;
    if (t == type_id::block) {
        u32 n = used_units(buffer_of(node_of(&rest)));
        if (head_index(&rest) < n) {
            const cell* first = head_cell(buffer_of(node_of(&rest))) + head_index(&rest);
            u32 not_symbol = series::name_symbol("not");
            if (type_of(first) == type_id::word && not_symbol &&
                hash_index::canonical_symbol(symbol_of(first)) ==
                    hash_index::canonical_symbol(not_symbol)) {
                negated = true;
                set_head_index(&rest, head_index(&rest) + 1);
                if (head_index(&rest) < n &&
                    is(head_cell(buffer_of(node_of(&rest))) + head_index(&rest), type_id::binary)) {
                    cell pattern = head_cell(buffer_of(node_of(&rest)))[head_index(&rest)];
                    series_buffer* b = buffer_of(node_of(&pattern));
                    u32 total = used_bytes(b);
                    u32 head = std::min(head_index(&pattern), total);
                    std::vector<u8> bytes(head_ptr(b) + head, head_ptr(b) + total);
                    // In [not #{...}] the binary's set bits name the non-members, so the bytes are
                    // stored inverted and the set is marked negated. Example: [not #{80}] stores
                    // 0x7F: bit 0 is out, and bits 1..7 and every bit past them are in. Mold
                    // prints the inverted bytes again, so the text it writes makes the same set.
                    for (u8& byte : bytes) byte = static_cast<u8>(~byte);
                    init_from_bytes(&made, bytes, true);
                    *proto = made;
                    return proto;
                }
            }
        }
    }
    // Two passes: the highest bit sizes the buffer once, then the bits are written.
    i64 highest = -1;
    each_range(&rest, ctx, [&](u32, u32 hi) {
        highest = std::max<i64>(highest, hi);
        return true;
    });
    // An empty spec leaves highest at -1, which gives (−1 + 8) / 8 = 0 bytes. A highest bit of 9
    // gives 2 bytes.
    u32 bytes = static_cast<u32>((highest + 8) / 8);
    // The new set is held on the data stack during the second pass. Because the first pass already
    // sized it, write_range never needs to extend it. A negated set starts all ones, and the named
    // bits are cleared.
    cell* slot = stack::push_value(init_bits(&made, bytes, negated ? 0xFF : 0x00, negated));
    each_range(&rest, ctx, [&](u32 lo, u32 hi) {
        write_range(slot, lo, hi, !negated);
        return true;
    });
    *proto = *slot;
    stack::drop_values(1);
    return proto;
}

cell* make(cell* proto, cell* spec, u32) {
    return make_bits(proto, spec, false);
}
cell* to(cell* proto, cell* spec, u32) {
    return make_bits(proto, spec, true);
}

// ---- form and mold -------------------------------------------------------------------------

i32 mold(cell* value, cell* buffer, const act::mold_flags&, cell* part, i32 limit, i32) {
    bool negated = is_negated(value);
    // Writes `make bitset! #{..}`, or `make bitset! [not #{..}]` with the bytes inverted back.
    // Each byte charges two characters against the limit, and when a part is given, the loop stops
    // once the limit goes negative.
    limit = out::text(buffer, "make bitset! ", limit);
    if (negated) limit = out::text(buffer, "[not ", limit);
    limit = out::text(buffer, "#{", limit);
    std::string digits;
    u32 n = byte_count(value);
    for (u32 i = 0; i < n; i++) {
        if (part && limit < 0) break;
        u8 byte = head_ptr(buf(value))[i];
        if (negated) byte = static_cast<u8>(~byte);
        digits += string::byte_hex_text(byte).view();
        limit -= 2;
    }
    string::append_c_text(buffer, digits);
    limit = out::text(buffer, "}", limit);
    if (negated) limit = out::text(buffer, "]", limit);
    return limit;
}

i32 form(cell* value, cell* buffer, cell* part, i32 limit) {
    return mold(value, buffer, {}, part, limit, 0);
}

// ---- comparison ----------------------------------------------------------------------------

i32 compare(cell* value1, cell* value2, i32 op) {
    // -2 means the two values cannot be compared. The `same` test compares nodes only.
    if (!is(value2, type_id::bitset)) return -2;
    if (op == compare_op::same) return node_of(value1) == node_of(value2) ? 0 : -1;
    bool n1 = is_negated(value1), n2 = is_negated(value2);
    // A negated set orders after any plain one. Sets of the same kind are compared byte by byte
    // over the padded membership, so #{80} and #{8000} are equal.
    if (n1 != n2) return n1 ? 1 : -1;
    u32 n = std::max(byte_count(value1), byte_count(value2));
    for (u32 i = 0; i < n; i++) {
        u8 a = byte_at(value1, i), b = byte_at(value2, i);
        if (a != b) return a < b ? -1 : 1;
    }
    return 0;
}

// ---- logic ---------------------------------------------------------------------------------

u8 combine(u32 code, u8 a, u8 b) {
    switch (code) {
    case op_code::and_:
    case op_code::intersect:
        return a & b;
    case op_code::or_:
    case op_code::union_:
        return a | b;
    case op_code::xor_:
    case op_code::difference:
        return a ^ b;
    case op_code::exclude:
        return a & static_cast<u8>(~b);
    // Any other code leaves the left byte unchanged.
    default: return a;
    }
}

template <u32 Code> void logic_action() {
    // The result is built in a separate cell and then written over the first argument, which is
    // where the action's result is read.
    cell result{};
    logic_op(stack::arg(0), stack::arg(1), Code, &result);
    *stack::arg(0) = result;
}

// complement and negate: the complement set.
void complement(cell* value) {
    // The original is left unchanged. The copy has every stored byte inverted and its negated flag
    // toggled, so every bit, including the infinite tail, changes membership.
    u32 node = memory::clone_series(buf(value));
    series_buffer* b = buffer_of(node);
    for (u8* p = head_ptr(b); p < tail_ptr(b); p++) *p = static_cast<u8>(~*p);
    b->flags ^= negated_flag;
    *value = cell{type_id::bitset, 0, node, 0};
}

// ---- change --------------------------------------------------------------------------------

void insert(cell* series, cell* value, const act::insert_options& options) {
    // The after-notice is sent only when the before-notice answered true. Append and insert behave
    // alike, since a set has no position: both make the named bits members.
    bool told = owner::notify_change(
        series, options.append ? owner::event::append : owner::event::insert, value, 0, 0);
    write_value(series, value, true);
    if (told)
        owner::notify_change(
            series, options.append ? owner::event::appended : owner::event::inserted, value, 0, 0);
}

void remove(cell* series, cell*, cell* key) {
    if (!key) error::raise(err::E("script", "missing-arg"));
    bool told = owner::notify_change(series, owner::event::remove, key, 0, 0);
    // The value's bits stop being members, in a negated set as in a plain one.
    write_value(series, key, false);
    if (told) owner::notify_change(series, owner::event::removed, key, 0, 0);
}

// The values that make poke remove a bit: none, false, and a zero integer or float. Any other
// value adds it, so poking 65 with 0 clears bit 65.
bool clears(const cell* value) {
    switch (type_of(value)) {
    case type_id::none: return true;
    case type_id::logic:
        return !logic_of(value);
    case type_id::integer: return int_of(value) == 0;
    case type_id::float_: return float_of(value) == 0.0;
    default: return false;
    }
}

void poke(cell* series, i32, cell* value, cell* index_cell) {
    // After the write, the poked value is left in the series argument cell, replacing the bitset
    // there.
    cell v = *value;
    bool told = owner::notify_change(series, owner::event::poke, &v, 0, 0);
    write_value(series, index_cell, !clears(&v));
    if (told) owner::notify_change(series, owner::event::poked, &v, 0, 0);
    *series = v;
}

// Pick answers a pointer to this single shared cell; the next pick overwrites it, so callers must
// read it at once.
cell logic_cell{type_id::logic, 0, 0, 0};

cell* pick(cell* series, i32, cell* index_cell) {
    init_logic(&logic_cell, test_value(series, index_cell));
    return &logic_cell;
}

// The answer, true or none, is written over the series cell.
cell* find(cell* series, cell* value, const act::search_options&) {
    if (test_value(series, value)) init_logic(series, true);
    else init_none(series);
    return series;
}

cell* eval_path(cell* parent, cell* element, cell* value, const path_step&) {
    u32 t = type_of(element);
    if (t != type_id::integer && t != type_id::char_) {
        cell type{};
        init_datatype(&type, t);
        error::raise(err::E("script", "invalid-type"), &type);
    }
    if (!value) return pick(parent, 0, element);
    // The poke goes through a copy of the parent, so poke's overwrite of its series cell does not
    // reach the parent. The value poked is left in `value`.
    cell bits = *parent;
    cell v = *value;
    poke(&bits, 0, &v, element);
    *value = v;
    return value;
}

void clear(cell* value) {
    bool told = owner::notify_change(value, owner::event::clear, nullptr, 0, 0);
    // The stored bytes are dropped and the negated flag is cleared, so the set has no members at
    // all; the buffer itself is kept.
    series_buffer* b = buf(value);
    b->tail = b->head;
    b->flags &= ~negated_flag;
    if (told) owner::notify_change(value, owner::event::cleared, nullptr, 0, 0);
}

cell* copy(cell* value, cell* out, cell*, bool, cell*) {
    // Part, deep and types are ignored: the copy is always the whole set, flag included.
    u32 node = memory::clone_series(buf(value));
    *out = cell{type_id::bitset, 0, node, 0};
    return out;
}

i32 length(cell* series) {
    // Counts the stored bits only, capped at the largest i32; the infinite tail of a negated set
    // is not counted. Three stored bytes give 24.
    return static_cast<i32>(std::min<u64>(u64(byte_count(series)) * 8, 0x7FFFFFFF));
}
} // namespace

bool is_negated(const cell* bits) {
    return buffer_of(node_of(bits))->flags & negated_flag;
}

bool has_bit(const cell* bits, u64 n) {
    if (n >= u64(byte_count(bits)) * 8) return is_negated(bits);
    // Bit 0 is the most significant bit of byte 0. For n = 10 the mask is 0x20 in byte 1.
    return head_ptr(buf(bits))[n >> 3] & (0x80u >> (n & 7));
}

void logic_op(const cell* left, const cell* right, u32 code, cell* out) {
    if (!is(right, type_id::bitset)) {
        cell type{};
        init_datatype(&type, type_of(right));
        error::raise(err::E("script", "invalid-type"), &type);
    }
    // For code 8 the result is a copy of the left set, and the right operand is not read.
    if (code == 8) {
        u32 node = memory::clone_series(buf(left));
        *out = cell{type_id::bitset, 0, node, 0};
        return;
    }
    // The infinite tails combine as their bytes do; the shorter operand is read padded with its
    // own tail byte, so no member is lost or invented past it.
    u8 tail = combine(code, tail_byte(left), tail_byte(right));
    u32 n = std::max(byte_count(left), byte_count(right));
    std::vector<u8> bytes(n);
    for (u32 i = 0; i < n; i++) bytes[i] = combine(code, byte_at(left, i), byte_at(right, i));
    init_from_bytes(out, bytes, tail == 0xFF);
}

void register_type() {
    // Reflect and modify are borrowed from the series type's row. Negate and complement share one
    // handler, as do append and insert.
    auto series_reflect = act::handler<act::slot::reflect>(type_id::series);
    auto series_modify = act::handler<act::slot::modify>(type_id::series);
    datatype::register_row(action_row{.type = type_id::bitset,
                                      .parent = 0,
                                      .name = "bitset!",
                                      .make = make,
                                      .reflect = series_reflect,
                                      .to = to,
                                      .form = form,
                                      .mold = mold,
                                      .eval_path = eval_path,
                                      .compare = compare,
                                      .negate = complement,
                                      .and_t = logic_action<op_code::and_>,
                                      .complement = complement,
                                      .or_t = logic_action<op_code::or_>,
                                      .xor_t = logic_action<op_code::xor_>,
                                      .append = insert,
                                      .clear = clear,
                                      .copy = copy,
                                      .find = find,
                                      .insert = insert,
                                      .length_q = length,
                                      .pick = pick,
                                      .poke = poke,
                                      .remove = remove,
                                      .modify = series_modify});
}

} // namespace zel::bitset
