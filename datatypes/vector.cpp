// vector!: making, element access, insertion and change, search and sort, element-wise
// arithmetic, comparison, form and mold. Integer elements are computed in 64 bits and stored only
// when the result fits the element; float elements of 8 bytes are stored and written with every
// bit, so that mold and load give back the same vector.
#include "datatypes/vector.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "datatypes/block.hpp"
#include "datatypes/float.hpp"
#include "datatypes/number_cores.hpp"
#include "datatypes/percent.hpp"
#include "datatypes/registry.hpp"
#include "datatypes/series.hpp"
#include "datatypes/sort_comparator.hpp"
#include "datatypes/string_buffer.hpp"
#include "datatypes/text_out.hpp"
#include "datatypes/actions.hpp"
#include "runtime/stack.hpp"
#include "runtime/errors.hpp"
#include "runtime/float_text.hpp"
#include "runtime/hash_index.hpp"
#include "runtime/memory.hpp"
#include "runtime/owner.hpp"
#include "runtime/sort.hpp"

namespace zel::vector {

using series::length_of;

namespace {
namespace cop = compare_op;

// The most bytes a vector may be made with: a bound on what a spec can make it allocate.
constexpr u64 max_bytes = 0x40000000;

// Character elements are kept as integers, so every integer path also serves char!.
bool integral(u32 kind) {
    return kind == type_id::integer || kind == type_id::char_;
}

series_buffer* buf(const cell* v) {
    return buffer_of(node_of(v));
}
u32 width_of(const cell* v) {
    return unit_of(buf(v));
}
// Clamps the head to the length, so a vector whose head is past its tail reads as having no
// elements from its head.
u32 head_of(const cell* v) {
    return std::min(head_index(v), length_of(v));
}
// `i` counts elements from the buffer head, not bytes; the element width scales it.
u8* at(const cell* v, u32 i) {
    return head_ptr(buf(v)) + std::size_t(i) * width_of(v);
}

[[noreturn]] void not_done() {
    error::raise(err::E("internal", "not-done"));
}
[[noreturn]] void no_memory() {
    error::raise(err::E("internal", "no-memory"));
}
[[noreturn]] void invalid_arg(const cell* value) {
    error::raise(err::E("script", "invalid-arg"), value);
}
[[noreturn]] void overflow() {
    error::raise(err::E("math", "overflow"));
}

// ---- elements ------------------------------------------------------------------------------

// Integer elements are signed; char elements are code points, read without sign.
i64 read_int(const u8* p, u32 width, u32 kind) {
    bool chars = kind == type_id::char_;
    switch (width) {
    case 1: return chars ? i64(*p) : i64(static_cast<std::int8_t>(*p));
    case 2: {
        u16 u;
        std::memcpy(&u, p, 2);
        return chars ? i64(u) : i64(static_cast<std::int16_t>(u));
    }
    default: {
        u32 u;
        std::memcpy(&u, p, 4);
        return chars ? i64(u) : i64(static_cast<i32>(u));
    }
    }
}

double read_float(const u8* p, u32 width) {
    if (width == 4) {
        float f;
        std::memcpy(&f, p, 4);
        return f;
    }
    double d;
    std::memcpy(&d, p, 8);
    return d;
}

// Example: an integer element of width 1 holds -128 to 127. A char element of width 1 holds 0 to
// 255, one of width 2 holds 0 to 65535, and one of width 4 holds 0 to 0x10FFFF.
bool int_fits(i64 n, u32 width, u32 kind) {
    if (kind == type_id::char_) {
        if (n < 0) return false;
        return width == 4 ? n <= 0x10FFFF : n < (i64(1) << (8 * width));
    }
    i64 half = i64(1) << (8 * width - 1);
    return n >= -half && n < half;
}

// Width 8 takes any double. Width 4 rejects finite values beyond FLT_MAX but lets infinities and
// NaN through.
bool float_fits(double d, u32 width) {
    return width == 8 || !std::isfinite(d) || std::fabs(d) <= FLT_MAX;
}

// Casting to u32 keeps the low 32 bits, and then `width` of them are copied. The caller must check
// int_fits first, because this step wraps silently.
void write_int(u8* p, u32 width, i64 n) {
    u32 u = static_cast<u32>(n);
    std::memcpy(p, &u, width); // little-endian: the low bytes
}

void write_float(u8* p, u32 width, double d) {
    if (width == 4) {
        float f = static_cast<float>(d);
        std::memcpy(p, &f, 4);
    } else {
        std::memcpy(p, &d, 8);
    }
}

// Integers and chars are converted from their integer value; every other type is read through
// float_of.
double scalar_double(const cell* value) {
    return type_of(value) == type_id::integer || type_of(value) == type_id::char_
               ? double(int_of(value))
               : float_of(value);
}

// The bytes of a value as an element of the kind and width; false when it does not fit.
bool encode(const cell* value, u32 kind, u32 width, u8* out) {
    if (integral(kind)) {
        i64 n = int_of(value);
        if (kind == type_id::char_) n = code_point_of(value);
        if (!int_fits(n, width, kind)) return false;
        write_int(out, width, n);
        return true;
    }
    double d = float_of(value);
    if (!float_fits(d, width)) return false;
    write_float(out, width, d);
    return true;
}

// The bytes of a value for the vector: exactly the element kind (`invalid-arg`), and a value the
// element can hold (`out-of-range`).
void encode_checked(const cell* value, u32 kind, u32 width, u8* out) {
    if (type_of(value) != kind) invalid_arg(value);
    if (!encode(value, kind, width, out)) error::raise(err::E("script", "out-of-range"), value);
}

// Integer elements come out as i32; at width 4 the signed read already fits that range. Element
// kinds other than the four known ones raise not-done.
void value_of(const u8* p, u32 width, u32 kind, cell* out) {
    switch (kind) {
    case type_id::integer: init_integer(out, static_cast<i32>(read_int(p, width, kind))); break;
    case type_id::char_: init_char(out, static_cast<u32>(read_int(p, width, kind))); break;
    case type_id::float_: init_float(out, read_float(p, width)); break;
    case type_id::percent: percent::init_cell(out, read_float(p, width)); break;
    default: error::raise(err::E("internal", "not-done"));
    }
}

// ---- making ------------------------------------------------------------------------------

u32 node_for(u64 count, u32 width) {
    if (count * width > max_bytes) no_memory();
    u32 node = memory::new_series(count ? static_cast<u32>(count) : 1, width, 0);
    series_buffer* b = buffer_of(node);
    std::memset(head_ptr(b), 0, std::size_t(count) * width);
    b->tail = b->head + static_cast<u32>(count * width);
    return node;
}

// A new vector of `count` zero elements.
cell* init_zeroed(cell* out, u32 kind, u32 width, u64 count) {
    // The head index starts at 0, and the element kind goes in the third payload word.
    u32 node = node_for(count, width);
    *out = cell{type_id::vector, 0, node, kind};
    return out;
}

u32 default_width(u32 kind) {
    return integral(kind) ? 4 : 8;
}

// Compares the canonical forms of the two symbols. A name that series::name_symbol answers 0 for
// never matches.
bool symbol_is(const cell* word, const char* name) {
    u32 s = series::name_symbol(name);
    return s && hash_index::canonical_symbol(symbol_of(word)) == hash_index::canonical_symbol(s);
}

[[noreturn]] void bad_make(const cell* spec) {
    error::raise_bad_make(type_id::vector, spec);
}
[[noreturn]] void bad_field(const cell* spec) {
    error::raise(err::E("script", "invalid-spec-field"), spec);
}

// Fills a new vector from the values of a block (from its head).
cell* from_values(cell* out, u32 kind, u32 width, const cell* values) {
    u32 n = block::cells_from_head(values);
    std::vector<u8> bytes(std::size_t(n) * width);
    for (u32 i = 0; i < n; i++) {
        const cell* v = head_cell(buffer_of(node_of(values))) + head_index(values) + i;
        encode_checked(v, kind, width, bytes.data() + std::size_t(i) * width);
    }
    init_zeroed(out, kind, width, n);
    if (n) std::memcpy(head_ptr(buf(out)), bytes.data(), bytes.size());
    return out;
}

// An integer or float spec gives that many zero 32-bit integer elements; the !(n >= 0) test also
// rejects NaN. A block spec either begins with a type word, as in [integer! 16 [1 2 3]] or [char!
// 8 10], or is a plain list of values whose first value sets the kind at the default width.
// [percent! [..]] may leave out the bits.
cell* make(cell* proto, cell* spec, u32) {
    u32 t = type_of(spec);
    cell made{};
    if (t == type_id::integer || t == type_id::float_) {
        double n = t == type_id::integer ? int_of(spec) : float_of(spec);
        if (!(n >= 0)) error::raise(err::E("script", "out-of-range"), spec);
        if (n * 4 > double(max_bytes)) no_memory();
        *proto = *init_zeroed(&made, type_id::integer, 4, static_cast<u64>(n));
        return proto;
    }
    if (t != type_id::block) not_done();
    u32 n = block::cells_from_head(spec);
    if (n == 0) {
        *proto = *init_zeroed(&made, type_id::integer, 4, 0);
        return proto;
    }
    cell first = head_cell(buffer_of(node_of(spec)))[head_index(spec)];
    if (type_of(&first) == type_id::word) {
        if (n < 2) bad_make(spec);
        u32 kind;
        if (symbol_is(&first, "integer!")) kind = type_id::integer;
        else if (symbol_is(&first, "char!")) kind = type_id::char_;
        else if (symbol_is(&first, "float!")) kind = type_id::float_;
        else if (symbol_is(&first, "percent!")) kind = type_id::percent;
        else bad_make(spec);
        cell bits = head_cell(buffer_of(node_of(spec)))[head_index(spec) + 1];
        u32 width;
        u32 next = head_index(spec) + 2;
        if (type_of(&bits) == type_id::integer) {
            i32 b = int_of(&bits);
            // Any bit count given for percent! is replaced by 64, so [percent! 32 [..]] still
            // makes 8-byte elements.
            if (kind == type_id::percent) b = 64;
            bool ok = integral(kind) ? (b == 8 || b == 16 || b == 32) : (b == 32 || b == 64);
            if (!ok) bad_make(spec);
            width = static_cast<u32>(b) / 8;
        } else {
            if (kind != type_id::percent) bad_field(spec);
            width = 8;
            next = head_index(spec) + 1;
        }
        // Both the count form and the values form need one more element after the type word and
        // the bits; without it, the error is invalid-spec-field.
        if (next >= used_units(buffer_of(node_of(spec)))) bad_field(spec);
        cell rest = head_cell(buffer_of(node_of(spec)))[next];
        if (type_of(&rest) == type_id::integer) {
            if (int_of(&rest) < 0) error::raise(err::E("script", "out-of-range"), &rest);
            *proto = *init_zeroed(&made, kind, width, static_cast<u64>(int_of(&rest)));
            return proto;
        }
        if (type_of(&rest) != type_id::block) bad_field(spec);
        *proto = *from_values(&made, kind, width, &rest);
        return proto;
    }
    u32 kind = type_of(&first);
    if (kind != type_id::integer && kind != type_id::char_ && kind != type_id::float_ &&
        kind != type_id::percent) {
        cell type{};
        init_datatype(&type, kind);
        error::raise(err::E("script", "invalid-type"), &type);
    }
    *proto = *from_values(&made, kind, default_width(kind), spec);
    return proto;
}

// ---- form and mold -----------------------------------------------------------------------

std::string general(double v, int precision) {
    std::string s(float_text::format_general(v, precision).view());
    size_t e = s.find('e');
    if (e != std::string::npos) {
        // "1e+20" is written "1e20", "1e-05" "1e-5".
        std::string exp = s.substr(e + 1);
        bool negative = !exp.empty() && exp[0] == '-';
        if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) exp.erase(0, 1);
        size_t nz = exp.find_first_not_of('0');
        exp = nz == std::string::npos ? "0" : exp.substr(nz);
        s = s.substr(0, e) + "e" + (negative ? "-" : "") + exp;
    }
    if (s.find('.') == std::string::npos) {
        e = s.find('e');
        if (e == std::string::npos) s += ".0";
        else s.insert(e, ".0");
    }
    return s;
}

// The text of a float element: the usual digits, or as many more as reading it back needs.
std::string float_text_of(double v, u32 width) {
    if (!std::isfinite(v)) return float_::text(v, float_::format::float_);
    if (width == 8) {
        std::string s = float_::text(v, float_::format::float_);
        if (std::strtod(s.c_str(), nullptr) == v) return s;
        return general(v, 17);
    }
    float f = static_cast<float>(v);
    std::string s = float_::text(v, float_::format::vector32);
    for (int p = 8; std::strtof(s.c_str(), nullptr) != f && p <= 9; p++) s = general(v, p);
    return s;
}

// Char elements are molded as char! values, but formed as the bare code point. Percent elements
// are written multiplied by 100, using the 32-bit percent format for 4-byte elements.
i32 element_text(cell* buffer, const cell* vec, u32 i, bool mold, i32 limit) {
    u32 kind = kind_of(vec), width = width_of(vec);
    const u8* p = at(vec, i);
    switch (kind) {
    case type_id::integer: return out::text(buffer, std::to_string(read_int(p, width, kind)), limit);
    case type_id::char_: {
        cell c{};
        init_char(&c, static_cast<u32>(read_int(p, width, kind)));
        if (mold) return actions::mold_typed(&c, buffer, {}, nullptr, limit, 0);
        return out::codepoint(buffer, code_point_of(&c), limit);
    }
    case type_id::float_: return out::text(buffer, float_text_of(read_float(p, width), width), limit);
    default:
        return out::text(buffer,
                         float_::text(read_float(p, width) * 100,
                                      width == 4 ? float_::format::percent32
                                                 : float_::format::percent),
                         limit);
    }
}

// The vector is pushed so it stays on the stack while elements are written, and is dropped at the
// end. With part, writing stops after the first element that brings the limit to 0 or below.
i32 elements_text(cell* value, cell* buffer, bool mold, cell* part, i32 limit) {
    cell* v = stack::push_value(value);
    for (u32 i = head_of(v); i < length_of(v); i++) {
        if (i > head_of(v)) limit = out::text(buffer, " ", limit);
        limit = element_text(buffer, v, i, mold, limit);
        if (part && limit <= 0) break;
    }
    stack::drop_values(1);
    return limit;
}

i32 form(cell* value, cell* buffer, cell* part, i32 limit) {
    return elements_text(value, buffer, false, part, limit);
}

i32 mold(cell* value, cell* buffer, const act::mold_flags&, cell* part, i32 limit, i32) {
    u32 kind = kind_of(value), width = width_of(value);
    // The type and width are written only when the width differs from the kind's default. Example:
    // a 16-bit integer vector [1 2] molds as "make vector! [integer! 16 [1 2]]", while a 32-bit
    // one molds as "make vector! [1 2]".
    bool typed = width != default_width(kind);
    limit = out::text(buffer, "make vector! [", limit);
    if (typed) {
        const char* name = kind == type_id::char_      ? "char!"
                           : kind == type_id::integer ? "integer!"
                           : kind == type_id::float_  ? "float!"
                                                      : "percent!";
        limit = out::text(buffer, name, limit);
        limit = out::text(buffer, " " + std::to_string(width * 8) + " [", limit);
    }
    limit = elements_text(value, buffer, true, part, limit);
    return out::text(buffer, typed ? "]]" : "]", limit);
}

// ---- comparison ----------------------------------------------------------------------------

i32 compare_elements(const cell* a, u32 i, const cell* b, u32 j) {
    if (integral(kind_of(a))) {
        i64 x = read_int(at(a, i), width_of(a), kind_of(a)),
            y = read_int(at(b, j), width_of(b), kind_of(b));
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    double x = read_float(at(a, i), width_of(a)), y = read_float(at(b, j), width_of(b));
    return x < y ? -1 : (x > y ? 1 : 0);
}

// A value that is not a vector answers -2, and vectors of different kinds raise not-same-type. For
// `same`, the answer is 0 only when both cells share the node and the head. The equality ops
// answer 1 at once when the lengths from the heads differ. Otherwise elements are compared in
// order, and a shorter prefix sorts first: [1 2] against [1 2 3] gives -1.
i32 compare(cell* value1, cell* value2, i32 op) {
    if (!is(value2, type_id::vector)) return -2;
    if (kind_of(value1) != kind_of(value2)) error::raise(err::E("script", "not-same-type"));
    bool same = node_of(value1) == node_of(value2) && head_of(value1) == head_of(value2);
    if (op == cop::same) return same ? 0 : -1;
    u32 h1 = head_of(value1), h2 = head_of(value2);
    u32 n1 = length_of(value1) - h1, n2 = length_of(value2) - h2;
    bool equality = op == cop::equal || op == cop::not_equal || op == cop::strict_equal ||
                    op == cop::find;
    if (equality) {
        if (same) return 0;
        if (n1 != n2) return 1;
    }
    for (u32 k = 0; k < std::min(n1, n2); k++) {
        i32 r = compare_elements(value1, h1 + k, value2, h2 + k);
        if (r) return r;
    }
    return n1 < n2 ? -1 : (n1 > n2 ? 1 : 0);
}

// ---- insertion and change ----------------------------------------------------------------

// The encoded elements of a value (one value, or the values of a block, paren or hash; /part
// counts values).
std::vector<u8> encode_value(const cell* vec, const cell* value, i32 part, bool only) {
    u32 kind = kind_of(vec), width = width_of(vec);
    std::vector<u8> bytes;
    u32 t = type_of(value);
    if (!only && (t == type_id::block || t == type_id::paren || t == type_id::hash)) {
        u32 n = block::cells_from_head(value);
        if (part >= 0) n = std::min<u32>(n, static_cast<u32>(part));
        bytes.resize(std::size_t(n) * width);
        for (u32 i = 0; i < n; i++) {
            const cell* v = head_cell(buffer_of(node_of(value))) + head_index(value) + i;
            encode_checked(v, kind, width, bytes.data() + std::size_t(i) * width);
        }
        return bytes;
    }
    bytes.resize(width);
    encode_checked(value, kind, width, bytes.data());
    return bytes;
}

// Replaces `removed` elements at unit `pos` by `dup` copies of `bytes`.
void splice(const cell* vec, u32 pos, u32 removed, const std::vector<u8>& bytes, u64 dup) {
    u32 width = width_of(vec);
    u32 length = length_of(vec);
    pos = std::min(pos, length);
    removed = std::min(removed, length - pos);
    u64 added = u64(bytes.size() / width) * dup;
    u64 new_length = u64(length) - removed + added;
    if (new_length * width > max_bytes) no_memory();
    series_buffer* b = buf(vec);
    if (u64(data_end(b) - head_ptr(b)) < new_length * width) {
        u64 grown = std::max<u64>(u64(b->size) * 2, new_length * width);
        b = memory::grow_series(b, static_cast<u32>(std::min<u64>(grown, max_bytes)));
    }
    u8* base = head_ptr(b);
    std::memmove(base + (pos + added) * width, base + std::size_t(pos + removed) * width,
                 std::size_t(length - pos - removed) * width);
    if (!bytes.empty()) {
        std::memcpy(base + std::size_t(pos) * width, bytes.data(), bytes.size());
        if (dup > 1)
            memory::replicate_bytes(base + std::size_t(pos) * width,
                                    static_cast<u32>(bytes.size()), static_cast<u32>(dup));
    }
    b->tail = b->head + static_cast<u32>(new_length * width);
}

void insert(cell* series, cell* value, const act::insert_options& options) {
    // A dup below 1 returns before anything is encoded or the owner is told.
    if (options.dup < 1) return;
    // Values are encoded before the owner is notified, so a bad value raises before any change
    // event is sent.
    std::vector<u8> bytes = encode_value(series, value, options.part, options.only);
    u32 pos = options.append ? length_of(series) : head_of(series);
    bool told =
        owner::notify_change(series, options.append ? owner::event::append : owner::event::insert,
                             value, static_cast<i32>(pos), 0);
    // The position is taken again after notification, because the owner may have changed the
    // vector's length.
    pos = options.append ? length_of(series) : std::min(pos, length_of(series));
    splice(series, pos, 0, bytes, static_cast<u64>(options.dup));
    if (told)
        owner::notify_change(series,
                             options.append ? owner::event::appended : owner::event::inserted,
                             value, static_cast<i32>(pos), 0);
    // Append resets the head to 0. Insert leaves the head just past the inserted elements:
    // inserting 2 values with dup 2 at head 3 moves the head to 7.
    u64 past = pos + u64(bytes.size() / width_of(series)) * static_cast<u64>(options.dup);
    set_head_index(series, options.append ? 0 : static_cast<u32>(past));
}

// Without part, as many elements are replaced as are inserted, capped at the tail; with part, part
// is the number of elements removed. The head then moves past the new elements, clamped to the
// length.
void change(cell* series, cell* value, const act::insert_options& options) {
    if (options.dup < 1) return;
    std::vector<u8> bytes = encode_value(series, value, -1, options.only);
    bool told = owner::notify_change(series, owner::event::change, value,
                                     static_cast<i32>(head_of(series)), 0);
    u32 pos = head_of(series);
    u64 total = u64(bytes.size() / width_of(series)) * static_cast<u64>(options.dup);
    u64 replaced = std::min<u64>(options.part >= 0 ? static_cast<u64>(options.part) : total,
                                 length_of(series) - pos);
    splice(series, pos, static_cast<u32>(replaced), bytes, static_cast<u64>(options.dup));
    if (told)
        owner::notify_change(series, owner::event::changed, value, static_cast<i32>(pos), 0);
    set_head_index(series, static_cast<u32>(std::min<u64>(pos + total, length_of(series))));
}

// ---- search and sort -----------------------------------------------------------------------

// Whether element i equals the value (a number of any numeric type; chars by code point).
bool element_equals(const cell* vec, u32 i, const cell* value) {
    u32 t = type_of(value);
    const u8* p = at(vec, i);
    if (integral(kind_of(vec))) {
        i64 e = read_int(p, width_of(vec), kind_of(vec));
        if (t == type_id::integer || t == type_id::char_) return e == i64(int_of(value));
        if (t == type_id::float_ || t == type_id::percent) return double(e) == float_of(value);
        return false;
    }
    double e = read_float(p, width_of(vec));
    if (t == type_id::float_ || t == type_id::percent) {
        return width_of(vec) == 4 ? static_cast<float>(float_of(value)) == static_cast<float>(e)
                                  : float_of(value) == e;
    }
    if (t == type_id::integer) return e == double(int_of(value));
    return false;
}

// The unit index of the match, or -1.
i64 locate(cell* series, cell* value, const act::search_options& options) {
    u32 h = head_of(series), n = length_of(series);
    i64 step = 1;
    if (options.skip) {
        if (!is(options.skip, type_id::integer) || int_of(options.skip) < 1)
            error::raise(err::E("script", "out-of-range"), options.skip);
        step = int_of(options.skip);
    }
    i64 lo = h, hi = n; // [lo, hi)
    if (options.part) {
        i64 count;
        if (is(options.part, type_id::integer))
            count = int_of(options.part);
        else if (is(options.part, type_id::vector) && node_of(options.part) == node_of(series))
            count = i64(head_index(options.part)) - h;
        else
            series::raise_refine_arg("part", options.part);
        if (options.reverse)
            lo = std::max<i64>(0, i64(h) - count);
        else hi = std::min<i64>(n, i64(h) + std::max<i64>(count, 0));
    }
    if (options.reverse) {
        if (options.match) return -1;
        for (i64 i = i64(h) - 1; i >= lo; i -= step)
            if (element_equals(series, static_cast<u32>(i), value)) return i;
        return -1;
    }
    if (options.match) return h < hi && element_equals(series, h, value) ? h : -1;
    if (options.last) {
        for (i64 i = hi - 1; i >= lo; i -= step)
            if (element_equals(series, static_cast<u32>(i), value)) return i;
        return -1;
    }
    for (i64 i = lo; i < hi; i += step)
        if (element_equals(series, static_cast<u32>(i), value)) return i;
    return -1;
}

// With tail, the head is left just after the matched element.
cell* find(cell* series, cell* value, const act::search_options& options) {
    if (options.any || options.with) not_done();
    i64 i = locate(series, value, options);
    if (i < 0) return init_none(series);
    set_head_index(series, static_cast<u32>(i + (options.tail ? 1 : 0)));
    return series;
}

// Answers none when nothing matches or the match is the last element; otherwise it answers the
// following element.
cell* select(cell* series, cell* value, const act::search_options& options) {
    if (options.any || options.with) not_done();
    i64 i = locate(series, value, options);
    u32 next = static_cast<u32>(i + 1);
    if (i < 0 || next >= length_of(series)) return init_none(series);
    cell v{};
    element_value(series, next, &v);
    *series = v;
    return series;
}

// A sort orders the records (one element, or /skip elements) of a copy of the range, as indexes;
// the vector is written once the order is complete, as far as it still reaches. So a comparator
// function that changes the vector, or leaves the sort with break or throw, cannot corrupt it.
struct sort_request {
    std::vector<u8> bytes; // the range as it was when the sort began
    u32 width, kind;
    u32 size;   // elements per record
    u32 offset; // the element that decides (/compare k), counted from 0
    bool all, reverse;
    // The comparator function, copied only for a function sort; left empty otherwise.
    cell function{};
};
// The comparators below receive only record numbers, so they reach the running sort's state
// through this pointer. sort saves and restores the previous value, which lets a comparator
// function start a sort of its own.
const sort_request* sorting = nullptr;

const u8* record_at(const sort_request& s, u32 record, u32 k) {
    return s.bytes.data() + (std::size_t(record) * s.size + k) * s.width;
}

// Compares two records from the sort's copy of the range, not from the vector itself. Reverse
// swaps the operands. With all, every element of a record is compared in turn; otherwise only the
// element at `offset` is.
i32 by_elements(u32 a, u32 b, u32, u32) {
    const sort_request& s = *sorting;
    if (s.reverse) std::swap(a, b);
    u32 from = s.all ? 0 : s.offset, to = s.all ? s.size : s.offset + 1;
    for (u32 k = from; k < to; k++) {
        const u8* x = record_at(s, a, k);
        const u8* y = record_at(s, b, k);
        i32 r;
        if (integral(s.kind)) {
            i64 p = read_int(x, s.width, s.kind), q = read_int(y, s.width, s.kind);
            r = p < q ? -1 : (p > q ? 1 : 0);
        } else {
            double p = read_float(x, s.width), q = read_float(y, s.width);
            r = p < q ? -1 : (p > q ? 1 : 0); // NaN compares as equal
        }
        if (r) return r;
    }
    return 0;
}

// The value a comparator function sees of a record: its first element, or with /all a block of
// its elements.
void record_value(cell* out, const sort_request& s, u32 record) {
    if (!s.all) {
        value_of(record_at(s, record, 0), s.width, s.kind, out);
        return;
    }
    cell* block = block::push_new(static_cast<i32>(s.size));
    for (u32 k = 0; k < s.size; k++)
        value_of(record_at(s, record, k), s.width, s.kind, memory::append_cell_slot(block));
    *out = *block;
}

// Unless reverse is set, the comparator is called with record b first and record a second. Both
// argument slots are reserved on the stack before the records are filled in, and the scope drops
// them after the call.
i32 by_function(u32 a, u32 b, u32, u32) {
    const sort_request& s = *sorting;
    stack::top_scope scope;
    cell* first = init_none(stack::reserve_slot());
    cell* second = init_none(stack::reserve_slot());
    record_value(first, s, s.reverse ? a : b);
    record_value(second, s, s.reverse ? b : a);
    cell answer = sort_comparator::call(&s.function, first, second);
    return sort_comparator::answer_order(&answer);
}

// Part may be a count or a position in the same vector, turned into a count from the head.
// plan_units decides the range, the record size and the comparison mode. After the owner is
// notified, the count is clipped to the current length and rounded down to whole records: 7
// elements with /skip 2 sort as 3 records, 6 elements.
cell* sort(cell* series, const act::sort_options& options) {
    u32 h = head_of(series), n = length_of(series);
    i64 d = 0;
    if (options.part) {
        if (is(options.part, type_id::integer))
            d = int_of(options.part);
        else if (is(options.part, type_id::vector) && node_of(options.part) == node_of(series))
            d = i64(std::min(head_index(options.part), n)) - h;
        else
            series::raise_refine_arg("part", options.part);
    }
    sort_comparator::unit_plan plan =
        sort_comparator::plan_units(series, h, i64(n) - h, options.part ? &d : nullptr,
                                    options.skip, options.compare, options.all);
    if (plan.count == 0) return series;
    i64 start = plan.start, count = plan.count;
    u32 size = plan.size;
    bool by_fn = plan.by_function;
    bool told = owner::notify_change(series, owner::event::sort, nullptr, static_cast<i32>(start),
                                     static_cast<i32>(count));
    // The owner may have shortened the vector: whole records within it are sorted.
    u32 length = length_of(series);
    if (start >= length) return series;
    count = std::min<i64>(count, length - start) / size * size;
    u32 records = static_cast<u32>(count / size);
    u32 width = width_of(series);
    sort_request request{std::vector<u8>(at(series, static_cast<u32>(start)),
                                         at(series, static_cast<u32>(start)) + count * width),
                         width,
                         kind_of(series),
                         size,
                         plan.offset,
                         options.all,
                         options.reverse,
                         by_fn ? *options.compare : cell{}};
    std::vector<u32> order(records);
    {
        const sort_request* outer = sorting;
        sorting = &request;
        // The destructor resets `sorting` even when the sort exits by exception.
        struct restore {
            const sort_request* outer;
            ~restore() { sorting = outer; }
        } restore{outer};
        record_sort::index_compare_fn fn = by_fn ? by_function : by_elements;
        try {
            if (options.stable)
                record_sort::merge_stable_order(order.data(), static_cast<i32>(records), 0, 0, fn);
            else
                record_sort::quick_unstable_order(order.data(), static_cast<i32>(records), 0, 0,
                                                  fn);
        } catch (const sort_comparator::abandoned&) {
            return series; // the exit stays pending; the vector is as it was
        }
    }
    length = length_of(series);
    u32 record_bytes = size * width;
    // Records are written back in sorted order, stopping at the first one that would reach past
    // the vector's current length.
    for (u32 i = 0; i < records; i++) {
        i64 place = start + i64(i) * size;
        if (place + size > length) break;
        std::memcpy(at(series, static_cast<u32>(place)),
                    request.bytes.data() + std::size_t(order[i]) * record_bytes, record_bytes);
    }
    if (told)
        owner::notify_change(series, owner::event::sorted, nullptr, static_cast<i32>(start),
                             static_cast<i32>(count));
    return series;
}

// ---- arithmetic ----------------------------------------------------------------------------

// One element operation on integer (i64) or float (double) elements; for a left-hand scalar the
// operands are swapped back. The bitwise operations are integers' only: on floats they are an
// invalid type.
template <class T> T element_op(i32 op, T a, T b) {
    constexpr bool floats = std::is_floating_point_v<T>;
    switch (op) {
    case cores::op::add:
        return a + b;
    case cores::op::subtract:
        return a - b;
    case cores::op::multiply:
        return a * b;
    case cores::op::divide:
        if (b == 0) error::raise(err::E("math", "zero-divide"));
        return a / b;
    case cores::op::remainder:
        if (b == 0) error::raise(err::E("math", "zero-divide"));
        if constexpr (floats)
            return std::fmod(a, b);
        else
            return a % b;
    default:
        break;
    }
    if constexpr (floats) {
        cell t{};
        init_datatype(&t, type_id::float_);
        error::raise(err::E("script", "invalid-type"), &t);
    } else {
        switch (op) {
        case cores::op::or_:
            return static_cast<i32>(a) | static_cast<i32>(b);
        case cores::op::and_:
            return static_cast<i32>(a) & static_cast<i32>(b);
        default:
            return static_cast<i32>(a) ^ static_cast<i32>(b);
        }
    }
}

// Stores a computed element; a result the element cannot hold is an overflow, not a wrap.
void store_int(u8* p, u32 width, u32 kind, i64 n) {
    if (!int_fits(n, width, kind)) overflow();
    write_int(p, width, n);
}
void store_float(u8* p, u32 width, double d) {
    if (!float_fits(d, width)) overflow();
    write_float(p, width, d);
}

// The vector (in place) op the scalar; `scalar_left` computes scalar op element.
void math_scalar(i32 op, cell* vec, const cell* scalar, bool scalar_left) {
    u32 st = type_of(scalar);
    if (st != type_id::integer && st != type_id::float_ && st != type_id::percent) not_done();
    u32 kind = kind_of(vec), width = width_of(vec);
    double d = scalar_double(scalar);
    if (!scalar_left) {
        bool neutral = ((op == cores::op::add || op == cores::op::subtract) && d == 0) ||
                       ((op == cores::op::multiply || op == cores::op::divide) && d == 1);
        if (neutral) return;
    }
    u32 h = head_of(vec), n = length_of(vec);
    if (integral(kind)) {
        double t = std::trunc(d);
        if (!(t >= -2147483648.0 && t <= 2147483647.0)) overflow();
        i64 s = static_cast<i64>(t);
        // Results are checked before any is stored, so a failing operation changes nothing.
        std::vector<i64> results(n - h);
        for (u32 i = h; i < n; i++) {
            i64 e = read_int(at(vec, i), width, kind);
            results[i - h] = scalar_left ? element_op<i64>(op, s, e) : element_op<i64>(op, e, s);
            if (!int_fits(results[i - h], width, kind)) overflow();
        }
        for (u32 i = h; i < n; i++) write_int(at(vec, i), width, results[i - h]);
        return;
    }
    std::vector<double> results(n - h);
    for (u32 i = h; i < n; i++) {
        double e = read_float(at(vec, i), width);
        results[i - h] = scalar_left ? element_op<double>(op, d, e) : element_op<double>(op, e, d);
        if (!float_fits(results[i - h], width)) overflow();
    }
    for (u32 i = h; i < n; i++) write_float(at(vec, i), width, results[i - h]);
}

// The result has as many elements as the shorter operand from its head, and the wider of the two
// widths: an 8-bit vector plus a 16-bit one gives 16-bit elements. Results are built in a
// temporary buffer, so an overflow or a zero divide raises before the new vector is made.
void math_vectors(i32 op, const cell* left, const cell* right, cell* out) {
    if (kind_of(left) != kind_of(right)) error::raise(err::E("script", "not-same-type"));
    u32 kind = kind_of(left);
    u32 hl = head_of(left), hr = head_of(right);
    u32 n = std::min(length_of(left) - hl, length_of(right) - hr);
    u32 wl = width_of(left), wr = width_of(right), width = std::max(wl, wr);
    std::vector<u8> bytes(std::size_t(n) * width);
    for (u32 i = 0; i < n; i++) {
        u8* p = bytes.data() + std::size_t(i) * width;
        if (integral(kind)) {
            i64 r = element_op<i64>(op, read_int(at(left, hl + i), wl, kind),
                                    read_int(at(right, hr + i), wr, kind));
            store_int(p, width, kind, r);
        } else {
            store_float(p, width,
                        element_op<double>(op, read_float(at(left, hl + i), wl),
                                           read_float(at(right, hr + i), wr)));
        }
    }
    init_zeroed(out, kind, width, n);
    if (n) std::memcpy(head_ptr(buf(out)), bytes.data(), bytes.size());
}

// The vector core: vector op vector, or vector op scalar.
void math_core(i32 op) {
    // A vector result replaces the first argument. With a scalar, the first argument's vector is
    // changed in place.
    cell* left = stack::arg(0);
    cell* right = stack::arg(1);
    if (is(right, type_id::vector)) {
        cell result{};
        math_vectors(op, left, right, &result);
        *left = result;
        return;
    }
    math_scalar(op, left, right, false);
}

// The vector core of the scalar types: scalar op vector, with the scalar on the left.
void scalar_left_math(i32 op, cell* vec, cell* scalar, cell* result) {
    math_scalar(op, vec, scalar, true);
    *result = *vec;
}

// ---- series actions -------------------------------------------------------------------------

// Without /part the element itself, as block! and string! give theirs.
cell* take(cell* series, cell* part, const act::take_flags& flags) {
    series::take(series, part, flags);
    if (!part && is(series, type_id::vector)) {
        cell e{};
        element_value(series, 0, &e);
        *series = e;
    }
    return series;
}
} // namespace

// `index` counts elements from the buffer head; the vector's head index is not added.
void element_value(const cell* vec, u32 index, cell* out) {
    value_of(at(vec, index), width_of(vec), kind_of(vec), out);
}

// The value must be exactly the vector's element kind and fit its width, or an error is raised
// before any byte is written.
void store_element(const cell* vec, u32 index, const cell* value) {
    u8 bytes[8];
    encode_checked(value, kind_of(vec), width_of(vec), bytes);
    std::memcpy(at(vec, index), bytes, width_of(vec));
}

// Both the vector and the new block stay pushed while elements are appended, and are dropped
// together. The loop checks the current length before each element.
cell* elements_to_block(cell* slot, const cell* vec) {
    cell* v = stack::push_value(vec);
    u32 h = head_of(v), n = length_of(v);
    cell made{};
    block::init_cell(&made, static_cast<i32>(n - h));
    cell* out = stack::push_value(&made);
    for (u32 i = h; i < n && i < length_of(v); i++) {
        cell e{};
        element_value(v, i, &e);
        *memory::append_cell_slot(out) = e;
    }
    *slot = *out;
    stack::drop_values(2);
    return slot;
}

void register_type() {
    // Inherits every string! slot. The arithmetic slots are then routed to math_core, and the
    // series slots that depend on element layout are overridden.
    action_row row = action_row::inheriting(type_id::vector, type_id::string, "vector!");
    row.make = make;
    row.form = form;
    row.mold = mold;
    row.compare = compare;
    cores::set_arithmetic<math_core>(row, true);
    row.append = insert;
    row.insert = insert;
    row.change = change;
    // The string! handlers of these work on text units; a vector's elements need their own.
    row.find = find;
    row.select = select;
    row.sort = sort;
    row.take = take;
    // Not taken from the parent: to, swap, trim.
    row.to = {};
    row.swap = {};
    row.trim = {};
    datatype::register_row(row);
}

} // namespace zel::vector

namespace zel {
// The entry used when the scalar stands on the left, as in 10 - vector; the vector's own elements
// are changed in place.
void cores::vector_math(i32 operation, cell* vector, cell* scalar, cell* result) {
    vector::scalar_left_math(operation, vector, scalar, result);
}
} // namespace zel
