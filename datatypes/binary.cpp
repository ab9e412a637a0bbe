// binary!: makers, form and mold.
#include "datatypes/binary.hpp"

#include <cstring>
#include <string>
#include <vector>

#include "datatypes/actions.hpp"
#include "datatypes/base_codecs.hpp"
#include "datatypes/registry.hpp"
#include "datatypes/series.hpp"
#include "datatypes/string.hpp"
#include "datatypes/string_buffer.hpp"
#include "datatypes/string_common.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/text_codec.hpp"
#include "datatypes/tuple.hpp"
#include "runtime/cycle_stack.hpp"
#include "runtime/errors.hpp"
#include "runtime/memory.hpp"
#include "runtime/stack.hpp"

namespace zel::binary {

// A capacity of zero still reserves 16 bytes.
cell* init_cell_bytes(cell* slot, u32 capacity) {
    u32 node = memory::new_byte_series(capacity ? capacity : 16);
    return init_cell_series(slot, node);
}

cell* init_cell_series(cell* slot, u32 node) {
    *slot = {type_id::binary, 0, node, 0};
    return slot;
}

// Packs up to `count` bytes from the head into an integer, most significant first: from #{0102FF}
// with count 2 the result is 0x0102 = 258. A head past the tail reads no bytes and gives 0.
u64 leading_bytes(const cell* value, u32 count) {
    series_buffer* b = buffer_of(node_of(value));
    u32 length = used_bytes(b);
    u32 head = head_index(value) < length ? head_index(value) : length;
    u32 n = length - head < count ? length - head : count;
    u64 bits = 0;
    for (u32 i = 0; i < n; i++) bits = (bits << 8) | head_ptr(b)[head + i];
    return bits;
}

cell* init_cell_from_bytes(cell* slot, const u8* bytes, u32 count) {
    // Bytes inside the arena could move with the allocation: copy them first.
    std::vector<u8> copy;
    if (arena::contains(bytes)) {
        copy.assign(bytes, bytes + count);
        bytes = copy.data();
    }
    // An empty result still gets 16 bytes of room; the tail is set to `count`, so the length is
    // exact.
    u32 node = memory::new_byte_series(count ? count : 16);
    series_buffer* b = buffer_of(node);
    if (count) std::memcpy(head_ptr(b), bytes, count);
    b->tail = b->head + count;
    return init_cell_series(slot, node);
}

// The series is made in a local cell before the block slot is taken, so no allocation happens
// between taking the slot and filling it. A null block pushes the value on the stack instead.
cell* new_from_bytes(cell* block, const u8* bytes, u32 count) {
    if (!block) return push_from_bytes(bytes, count);
    cell made{};
    init_cell_from_bytes(&made, bytes, count);
    cell* slot = memory::append_cell_slot(block);
    *slot = made;
    return slot;
}

cell* push_from_bytes(const u8* bytes, u32 count) {
    cell made{};
    init_cell_from_bytes(&made, bytes, count);
    return stack::push_value(&made);
}

namespace {
// Four spaces per level; a level of zero or less writes nothing.
void write_indent(std::string& text, i32 level) {
    if (level > 0) text.append(static_cast<std::size_t>(level) * 4, ' ');
}

// "#{", two upper-case hex digits per byte, "}"; runs longer than 30 bytes go on lines of 32
// bytes between the braces unless flat. Bytes count 2 against a part limit, line feeds 1.
i32 mold_bytes(cell* value, cell* buffer, const act::mold_flags& flags, cell* part, i32 limit,
               i32 indent) {
    series_buffer* b = buffer_of(node_of(value));
    u32 total = used_bytes(b);
    u32 head = head_index(value) < total ? head_index(value) : total;
    u32 n = total - head;
    std::string text;
    if (!flags.only) {
        text += "#{";
        limit -= 2;
    }
    // Bytes go one level deeper than the surrounding indent. The closing line goes back to
    // `indent`.
    i32 level = indent + 1;
    bool lines = n > 30 && !flags.flat;
    if (lines) {
        text += '\n';
        write_indent(text, level);
    }
    const u8* bytes = head_ptr(b) + head;
    for (u32 i = 0; i < n; i++) {
        text += string::byte_hex_text(bytes[i]).view();
        limit -= 2;
        // Unless flat, every 32nd byte ends a line. For n = 40 the output is "#{", a line break,
        // 32 bytes, a line break, 8 bytes, a line break and "}". When n is a multiple of 32, the
        // break after the last byte already ends the run.
        if ((i + 1) % 32 == 0 && !flags.flat) {
            text += '\n';
            write_indent(text, level);
            limit -= 1;
        }
        if (part && limit <= 0) break;
    }
    // Once the part limit is used up, the text so far is written without a closing brace, and the
    // limit, possibly negative, is returned.
    if (part && limit <= 0) {
        string::append_c_text(buffer, text);
        return limit;
    }
    if (lines && n % 32 != 0) {
        text += '\n';
        write_indent(text, indent);
    }
    if (!flags.only) {
        text += '}';
        limit -= 1;
    }
    string::append_c_text(buffer, text);
    return limit;
}

using string_type::notify_owner;
using string_type::raise_invalid_arg;
using string_type::raise_no_memory;
using string_type::raise_not_done;

// Raises `bad-to-arg` with binary! as the datatype and the refused value.
[[noreturn]] void bad_to(cell* value) {
    cell t{};
    init_datatype(&t, type_id::binary);
    error::raise(err::E("script", "bad-to-arg"), &t, value);
}

bool text_like(u32 t) {
    return t == type_id::string || t == type_id::file || t == type_id::url || t == type_id::tag ||
           t == type_id::email || t == type_id::ref;
}

bool block_like(u32 t) {
    return t == type_id::block || t == type_id::paren || t == type_id::hash;
}

// The bytes of a series from its head to its tail (a head past the tail counts as the tail).
std::pair<const u8*, u32> run_of(const cell* s) {
    series_buffer* b = buffer_of(node_of(s));
    u32 total = used_bytes(b);
    u32 head = std::min<u32>(head_index(s), total);
    return {head_ptr(b) + head, total - head};
}

// Declared ahead because block images and value images call each other.
void append_image(std::string& out, cell* value, bool formed);

// The images of a block's values from its head, one after another, at most `limit` of them
// (-1: all). A block inside itself adds nothing again.
void append_block_images(std::string& out, cell* value, bool formed, i64 limit) {
    // A block already on the cycle stack adds nothing. The guard keeps this block there until the
    // function returns, and the scope holds the pushed copies.
    if (cycle_stack::contains(node_of(value))) return;
    cycle_stack::guard guard(node_of(value));
    stack::top_scope scope;
    cell* block = stack::push_value(value);
    // `limit` counts values from the block's head, so with a limit of 2 only the first two values
    // are taken.
    for (u32 i = head_index(block); limit < 0 || i - head_index(block) < limit; i++) {
        // Read again for every value: forming one may run code that changes the block.
        series_buffer* b = buffer_of(node_of(block));
        if (i >= used_bytes(b) / sizeof(cell)) break;
        cell* item = stack::push_value(head_cell(b) + i);
        append_image(out, item, formed);
        stack::drop_values(1);
    }
}

// Appends a value's byte image to `out`. With `formed` a value without an image contributes its
// formed text.
void append_image(std::string& out, cell* value, bool formed) {
    // A char gives its UTF-8 bytes. An integer from -128 to 255 gives its low byte, so -1 gives
    // FF. Text gives its UTF-8 encoding, and a tuple gives its own bytes. For example [1 "ab"
    // #"é"] gives 01 61 62 C3 A9.
    u32 t = type_of(value);
    if (t == type_id::char_) {
        u8 buf[4];
        out.append(reinterpret_cast<char*>(buf), utf8::encode_codepoint(code_point_of(value), buf));
    } else if (t == type_id::integer) {
        i32 n = int_of(value);
        if (n > 255 || n < -128) raise_invalid_arg(value);
        out.push_back(static_cast<char>(n & 0xFF));
    } else if (t == type_id::binary) {
        auto [p, n] = run_of(value);
        out.append(reinterpret_cast<const char*>(p), n);
    } else if (t == type_id::tuple) {
        out.append(reinterpret_cast<const char*>(tuple::bytes_of(value)), tuple::length_of(value));
    } else if (text_like(t)) {
        out += utf8::encode_string(value);
    } else if (block_like(t)) {
        append_block_images(out, value, formed, -1);
    } else if (formed) {
        // Without an image of its own, the value is formed into a fresh string with no practical
        // limit, and that text's UTF-8 bytes are used.
        stack::top_scope scope;
        cell* text = string_type::push_new_string(16);
        actions::form_typed(value, text, nullptr, 0x7FFFFFFF);
        out += utf8::encode_string(text);
    } else {
        bad_to(value);
    }
}

// The image of a value as insert, append and change take it: a part limit of 1 or more cuts a
// block's values to that many, any other value's bytes to that many.
std::string image_of(cell* value, i32 part, bool formed) {
    std::string out;
    if (part >= 1 && block_like(type_of(value))) {
        append_block_images(out, value, formed, part);
        return out;
    }
    append_image(out, value, formed);
    if (part >= 1 && static_cast<u32>(part) < out.size()) out.resize(static_cast<u32>(part));
    return out;
}

// Replaces `removed` bytes at `at` (from the buffer's start) with `dup` copies of `bytes`.
void splice_bytes(cell* series, u32 at, u32 removed, const std::string& bytes, u64 dup) {
    series_buffer* b = buffer_of(node_of(series));
    u32 length = used_bytes(b);
    at = std::min(at, length);
    removed = std::min(removed, length - at);
    u64 total = u64(bytes.size()) * dup;
    u64 new_length = u64(length) - removed + total;
    if (total > 0xFFFFFFFFu || new_length > 0xF0000000u) raise_no_memory();
    if (u64(data_end(b) - head_ptr(b)) < new_length) {
        u64 grown = std::max<u64>(u64(b->size) * 2, new_length);
        b = memory::grow_series(b, static_cast<u32>(std::min<u64>(grown, 0xF0000000u)));
    }
    u8* base = head_ptr(b);
    std::memmove(base + at + total, base + at + removed, length - at - removed);
    if (!bytes.empty()) {
        std::memcpy(base + at, bytes.data(), bytes.size());
        if (dup > 1)
            memory::replicate_bytes(base + at, static_cast<u32>(bytes.size()),
                                    static_cast<u32>(dup));
    }
    b->tail = b->head + static_cast<u32>(new_length);
}

// Writes the clamped head back into the cell, so later steps see a head no greater than the
// length.
u32 clamped_head(cell* series) {
    u32 length = used_bytes(buffer_of(node_of(series)));
    if (head_index(series) > length) set_head_index(series, length);
    return head_index(series);
}

// An integer becomes 4 bytes and a float or percent 8 bytes, most significant first: `to binary!
// 1` gives #{00000001`}, and -1 gives #{FFFFFFFF}. An issue's text is read as hex digits. Block
// values need byte images here, since nothing is formed, so a word inside a block raises
// `bad-to-arg`.
cell* to(cell* proto, cell* spec, u32) {
    u32 t = type_of(spec);
    std::string bytes;
    if (block_like(t) || text_like(t) || t == type_id::char_ || t == type_id::tuple ||
        t == type_id::binary) {
        append_image(bytes, spec, false);
    } else if (t == type_id::integer) {
        u32 n = static_cast<u32>(int_of(spec));
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(n >> shift));
    } else if (t == type_id::float_ || t == type_id::percent) {
        u64 bits;
        double d = float_of(spec);
        std::memcpy(&bits, &d, 8);
        for (int shift = 56; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<char>(bits >> shift));
    } else if (t == type_id::bitset) {
        auto [p, n] = run_of(spec);
        bytes.assign(reinterpret_cast<const char*>(p), n);
    } else if (t == type_id::issue) {
        std::string_view text = symbol::text_view(symbol_of(spec));
        decoded d = from_base16_text(reinterpret_cast<const u8*>(text.data()),
                                     static_cast<u32>(text.size()), 1);
        if (!d.node) error::raise(err::E("script", "invalid-data"), spec);
        return init_cell_series(proto, d.node);
    } else {
        bad_to(spec);
    }
    return init_cell_from_bytes(proto, reinterpret_cast<const u8*>(bytes.data()),
                                static_cast<u32>(bytes.size()));
}

// Integer, float and money specs go to the string! row's `make`; every other spec converts as `to`
// does.
cell* make(cell* proto, cell* spec, u32 type) {
    u32 t = type_of(spec);
    if (t == type_id::integer || t == type_id::float_ || t == type_id::money)
        return string_type::handlers::make(proto, spec, type);
    return to(proto, spec, type);
}

// Serves both `append` and `insert`, told apart by `options.append`. A `dup` below 1 does nothing
// beyond clamping the head. Insert leaves the head past what it added: "ab" twice at head 3 gives
// head 7. Append inserts at the tail and sets the head to 0.
void insert(cell* series, cell* value, const act::insert_options& options) {
    u32 head = clamped_head(series);
    if (options.dup < 1) return;
    u32 at = options.append ? used_bytes(buffer_of(node_of(series))) : head;
    notify_owner(series, options.append ? "options.append" : "insert", at, options.part);
    std::string bytes = image_of(value, options.part, false);
    splice_bytes(series, at, 0, bytes, static_cast<u64>(options.dup));
    notify_owner(series, options.append ? "appended" : "inserted", at,
                 options.part < 0 ? 1 : options.part);
    u64 past = at + u64(bytes.size()) * static_cast<u64>(options.dup);
    set_head_index(series, options.append ? 0 : static_cast<u32>(past));
}

// The value is formed, so any type is accepted. The part counts bytes replaced rather than bytes
// taken. The head is clamped again after forming. For example, "abcdef" at head 1 changed with
// "XY" becomes "aXYdef" with head 3; with /part 4 it becomes "aXYf".
void change(cell* series, cell* value, const act::insert_options& options) {
    u32 head = clamped_head(series);
    if (options.dup < 1) return;
    notify_owner(series, "change", head, options.part);
    std::string bytes = image_of(value, -1, true);
    head = clamped_head(series);
    u32 left = used_bytes(buffer_of(node_of(series))) - head;
    u64 total = u64(bytes.size()) * static_cast<u64>(options.dup);
    u64 replaced = std::min<u64>(options.part >= 0 ? static_cast<u64>(options.part) : total, left);
    splice_bytes(series, head, static_cast<u32>(replaced), bytes, static_cast<u64>(options.dup));
    notify_owner(series, "changed", head, static_cast<i32>(std::min<u64>(total, 0x7FFFFFFF)));
    set_head_index(series, static_cast<u32>(std::min<u64>(head + total,
                                                          used_bytes(buffer_of(node_of(series))))));
}

// /with and /all go to the string trim, with /all removing zero bytes. /auto and /lines raise
// `not-done`. Otherwise zero bytes are stripped from the ends: both ends when neither /head nor
// /tail is given. For example #{0000AB00} gives #{AB}, and with /head #{AB00}.
void trim(cell* series, const act::trim_options& options) {
    if (options.with)
        return string_type::handlers::trim(
            series,
            {.head = options.head, .tail = options.tail, .all = true, .with = options.with});
    if (options.all) {
        cell zero{};
        init_integer(&zero, 0);
        return string_type::handlers::trim(series, {.all = true, .with = &zero});
    }
    if (options.auto_ || options.lines) raise_not_done();
    u32 h = clamped_head(series);
    notify_owner(series, "trim", h, 0);
    series_buffer* b = buffer_of(node_of(series));
    u8* p = head_ptr(b) + h;
    u32 first = 0, last = used_bytes(b) - h;
    if (options.head || !options.tail)
        while (first < last && p[first] == 0) first++;
    if (options.tail || !options.head)
        while (last > first && p[last - 1] == 0) last--;
    std::memmove(p, p + first, last - first);
    b->tail = b->head + h + (last - first);
    notify_owner(series, "trimmed", h, 0);
}

// Byte comparison of two series from their heads; `match` compares over the other's run only.
i32 compare_bytes(cell* a, cell* b, i32 op, bool match) {
    u32 bt = type_of(b);
    if (!text_like(bt) && bt != type_id::binary) return -2;
    bool equality = op == compare_op::equal || op == compare_op::not_equal ||
                    op == compare_op::strict_equal || op == compare_op::find;
    bool same_place = node_of(a) == node_of(b) && head_index(a) == head_index(b);
    if (op == compare_op::same) return same_place ? 0 : -1;
    if (same_place && equality) return 0;
    auto [pa, na] = run_of(a);
    auto [pb, nb] = run_of(b);
    if (!match) {
        if (na != nb && equality) return 1;
        if (na == 0 && nb == 0) return 0;
    } else if (nb == 0) {
        return (op == compare_op::equal || op == compare_op::strict_equal || op == compare_op::find)
                   ? 0
                   : 1;
    }
    if (match && na < nb) return 1;
    u32 n = match ? nb : std::min(na, nb);
    for (u32 i = 0; i < n; i++)
        if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
    if (match) return 0;
    return na < nb ? -1 : na > nb ? 1 : 0;
}

// Only another binary is comparable here; the text types that `compare_bytes` allows are refused
// first.
i32 compare(cell* value, cell* other, i32 op) {
    if (!is(other, type_id::binary)) return -2;
    return compare_bytes(value, other, op, false);
}

// The result has the longer length. And gives zero where either side has no byte; or and xor treat
// a missing byte as zero. For example #{FF00} and #{0F} gives #{0F00}, and or gives #{FF00}. A new
// series replaces the first argument's cell.
template <int Op> void bitwise() {
    cell* a = stack::arg(0);
    cell* b = stack::arg(1);
    if (!is(b, type_id::binary)) raise_invalid_arg(b);
    auto [pa, na] = run_of(a);
    auto [pb, nb] = run_of(b);
    std::string out(std::max(na, nb), '\0');
    for (u32 i = 0; i < out.size(); i++) {
        u32 x = i < na ? pa[i] : 0, y = i < nb ? pb[i] : 0;
        bool both = i < na && i < nb;
        if constexpr (Op == 0) out[i] = static_cast<char>(both ? x & y : 0);
        if constexpr (Op == 1) out[i] = static_cast<char>(x | y);
        if constexpr (Op == 2) out[i] = static_cast<char>(x ^ y);
    }
    init_cell_from_bytes(a, reinterpret_cast<const u8*>(out.data()), static_cast<u32>(out.size()));
}

// Inverts every byte from the head to the tail in place.
void complement(cell* value) {
    series_buffer* b = buffer_of(node_of(value));
    u32 head = std::min<u32>(head_index(value), used_bytes(b));
    for (u8* p = head_ptr(b) + head; p < tail_ptr(b); p++) *p = static_cast<u8>(~*p);
}

// Form is mold with default flags at indent 0, so a formed binary also reads "#{...}".
i32 form(cell* value, cell* buffer, cell* part, i32 limit) {
    return mold_bytes(value, buffer, {}, part, limit, 0);
}

i32 mold(cell* value, cell* buffer, const act::mold_flags& flags, cell* part, i32 limit,
         i32 indent) {
    return mold_bytes(value, buffer, flags, part, limit, indent);
}
} // namespace

// Rows left unset here come from string!; `insert` fills both the append and the insert slots.
void register_type() {
    action_row row = action_row::inheriting(type_id::binary, type_id::string, "binary!");
    row.make = make;
    row.to = to;
    row.form = form;
    row.mold = mold;
    row.compare = compare;
    row.and_t = bitwise<0>;
    row.complement = complement;
    row.or_t = bitwise<1>;
    row.xor_t = bitwise<2>;
    row.append = insert;
    row.change = change;
    row.insert = insert;
    row.trim = trim;
    datatype::register_row(row);
}

// Takes an integer or a char from 0 to 255; anything else, -1 included, raises `invalid-arg`.
void store_byte(u8* at, const cell* value) {
    u32 t = type_of(value);
    i64 n;
    if (t == type_id::integer)
        n = int_of(value);
    else if (t == type_id::char_)
        n = code_point_of(value);
    else
        raise_invalid_arg(value);
    if (n < 0 || n > 255) raise_invalid_arg(value);
    *at = static_cast<u8>(n);
}

} // namespace zel::binary
