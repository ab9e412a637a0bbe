// How the hash index hashes and compares keys. A hash must agree with the equality used on the
// same bucket: equal values of one type always hash alike.
#include <cstring>

#include "runtime/hash_index_detail.hpp"
#include "runtime/unicode.hpp"

namespace zel::hash_index {

namespace {
using detail::bytes_view;
using detail::same_text;
using detail::series_text;
using detail::text_view;

// Lenient UTF-8 reading for folding symbol texts: a malformed byte stands for itself.
u32 next_utf8(const u8*& p, const u8* end) {
    // The lead byte sets how many continuation bytes follow: three from 0xF0, two from 0xE0, one
    // from 0xC0; ASCII and stray continuation bytes come back as they are.
    u32 b = *p++;
    u32 extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    // When the input ends before the continuation bytes, the lead byte is returned alone and p has
    // moved past it only.
    if (!extra || end - p < static_cast<long>(extra)) return b;
    // 0x3F >> extra keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07. For C3 A9, cp starts
    // at 0x03 and becomes 0x03 << 6 | 0x29 = 0xE9.
    u32 cp = b & (0x3F >> extra);
    for (u32 i = 0; i < extra; i++) {
        // A byte that is not 10xxxxxx aborts the sequence. The lead byte stands for itself, and
        // the next call reads the following byte afresh.
        if ((p[i] & 0xC0) != 0x80) return b;
        cp = cp << 6 | (p[i] & 0x3F);
    }
    // p moves past the continuation bytes only once all of them have checked.
    p += extra;
    return cp;
}

// Compares code point by code point after upper-casing each one, so the two byte runs are walked
// in step even when their encodings differ in length.
bool same_utf8_folded(bytes_view a, bytes_view b) {
    const u8 *p = a.p, *pe = a.p + a.n, *q = b.p, *qe = b.p + b.n;
    while (p < pe && q < qe)
        if (case_::to_upper(next_utf8(p, pe)) != case_::to_upper(next_utf8(q, qe))) return false;
    // Both texts must be used up, so a text that is a prefix of the other is unequal.
    return p == pe && q == qe;
}

bool is_float_payload(u32 t) {
    return t == type_id::float_ || t == type_id::percent || t == type_id::time;
}

double as_double(const cell* c) {
    return float_of(c);
}

// Tolerant float equality: equal, within the double epsilon, or at most 10 representable steps.
bool near_equal(double a, double b) {
    // A NaN fails x != x, so it is never near anything, not even itself.
    if (a != a || b != b) return false;
    if (a == b) return true;
    double d = a - b;
    if (d < 0) d = -d;
    // The absolute bound is the double epsilon, so it only decides for values close to zero.
    if (d < 2.220446049250313e-16) return true;
    // Maps the bit pattern to an integer that grows with the value. Negatives are mirrored through
    // the sign bit, so -0.0 maps to 0 and the smallest negative step maps to -1. The integer
    // distance then counts the doubles in between.
    auto ordered = [](double x) {
        i64 i;
        std::memcpy(&i, &x, 8);
        return i < 0 ? static_cast<i64>(0x8000000000000000ull) - i : i;
    };
    i64 x = ordered(a), y = ordered(b);
    // The distance is taken in u64, so values of opposite sign far apart cannot overflow.
    u64 diff = x > y ? u64(x) - u64(y) : u64(y) - u64(x);
    return diff <= 10;
}

// Only the three payload words count; header bits are ignored.
bool payload_same(const cell* a, const cell* b) {
    return a->w1 == b->w1 && a->w2 == b->w2 && a->w3 == b->w3;
}
} // namespace

u32 symbols_index = 0;

void set_symbol_table(u32 index) {
    symbols_index = index;
}
u32 symbol_table() {
    return symbols_index;
}

namespace detail {

// Unit widths other than 2 or 4 are read as bytes. The head is clamped: a negative one becomes 0,
// and one past the end gives an empty view. For 10 used bytes of unit 2, total is 5, and a head of
// 7 yields n = 0.
text_view series_text(const cell* c) {
    series_buffer* b = buffer_of(node_of(c));
    u32 unit = unit_of(b);
    if (unit != 2 && unit != 4) unit = 1;
    u32 total = used_bytes(b) / unit;
    i32 head = static_cast<i32>(head_index(c));
    u32 h = head < 0 ? 0 : std::min<u32>(static_cast<u32>(head), total);
    return {head_ptr(b) + h * unit, unit, total - h};
}

// Lengths are counted in units, so texts of different widths still compare when they hold the same
// number of code points.
bool same_text(const text_view& a, const text_view& b, bool fold) {
    if (a.n != b.n) return false;
    // Units of one size are code points: the same bytes are the same text.
    if (a.unit == b.unit) {
        // A byte mismatch is final only without folding; with folding, the units are compared
        // again upper-cased.
        if (std::memcmp(a.p, b.p, std::size_t(a.n) * a.unit) == 0) return true;
        if (!fold) return false;
    }
    for (u32 i = 0; i < a.n; i++) {
        u32 x = a.at(i), y = b.at(i);
        if (x != y && (!fold || case_::to_upper(x) != case_::to_upper(y))) return false;
    }
    return true;
}

bytes_view symbol_bytes(const cell* symbol) {
    series_buffer* b = buffer_of(symbol->w3);
    return {head_ptr(b), used_bytes(b)};
}

bool keys_equal(const cell* a, const cell* b, u32 mode) {
    u32 ta = type_of(a), tb = type_of(b);
    bool loose = folds_case(mode);
    bool result;
    if (ta != tb) {
        // Only the equality modes compare across types: word kinds, chars with integers, texts.
        bool words = is_any_word_type(ta) && is_any_word_type(tb) && ta != type_id::issue &&
                     tb != type_id::issue;
        bool word_lit = (ta == type_id::word && tb == type_id::lit_word) ||
                        (ta == type_id::lit_word && tb == type_id::word);
        bool numeric = (ta == type_id::integer || ta == type_id::char_) &&
                       (tb == type_id::integer || tb == type_id::char_);
        bool plain_equal = mode == compare_op::equal || mode == compare_op::not_equal;
        // In the loose modes, any two word kinds except issue match by canonical symbol.
        // literal_equal further needs the pair to be a word with a lit-word.
        if (words && loose)
            result = (mode != compare_op::literal_equal || word_lit) &&
                     canonical_symbol(symbol_of(a)) == canonical_symbol(symbol_of(b));
        else if (word_lit && mode == compare_op::literal_strict_equal)
            result = symbol_of(a) == symbol_of(b);
        else if (numeric && plain_equal)
            result = int_of(a) == int_of(b);
        else if (is_any_string_type(ta) && is_any_string_type(tb) && plain_equal)
            result = same_text(series_text(a), series_text(b), true);
        else
            result = false;
        // not_equal is answered by inverting the equality result, here and at the end of the
        // same-type path.
        return mode == compare_op::not_equal ? !result : result;
    }
    switch (ta) {
    // These types carry nothing to compare, so two values of one of them are always equal.
    case type_id::unset:
    case type_id::none:
        result = true;
        break;
    case type_id::integer:
    case type_id::char_:
        result = int_of(a) == int_of(b);
        break;
    case type_id::float_:
    case type_id::percent:
    case type_id::time:
        // same compares raw bits, so 0.0 and -0.0 differ there. The loose modes allow near_equal,
        // and the strict modes compare as doubles.
        if (mode == compare_op::same)
            result = a->w2 == b->w2 && a->w3 == b->w3;
        else if (loose)
            result = near_equal(as_double(a), as_double(b));
        else
            result = as_double(a) == as_double(b);
        break;
    case type_id::symbol:
        if (loose)
            result = same_utf8_folded(symbol_bytes(a), symbol_bytes(b));
        else {
            bytes_view x = symbol_bytes(a), y = symbol_bytes(b);
            result = x.n == y.n && std::memcmp(x.p, y.p, x.n) == 0;
        }
        break;
    case type_id::binary: {
        text_view x = series_text(a), y = series_text(b);
        result = mode == compare_op::same ? payload_same(a, b)
                                          : x.n == y.n && std::memcmp(x.p, y.p, x.n * x.unit) == 0;
        break;
    }
    case type_id::money:
        result = payload_same(a, b) && ((a->header ^ b->header) & 0x4000) == 0;
        break;
    case type_id::tuple: {
        // The tuple length sits in header bits 19 to 22. At most 12 bytes from w1 are compared,
        // the same bytes hash_cell hashes.
        u32 la = (a->header >> 19) & 15, lb = (b->header >> 19) & 15;
        result = la == lb && std::memcmp(&a->w1, &b->w1, std::min<u32>(la, 12)) == 0;
        break;
    }
    default:
        if (is_any_word_type(ta)) {
            // same compares the w1 and w2 words themselves rather than the symbols they name.
            if (mode == compare_op::same)
                result = a->w2 == b->w2 && a->w1 == b->w1;
            else if (loose)
                result = canonical_symbol(symbol_of(a)) == canonical_symbol(symbol_of(b));
            else
                result = symbol_of(a) == symbol_of(b);
        } else if (is_any_string_type(ta)) {
            result = mode == compare_op::same ? payload_same(a, b)
                                              : same_text(series_text(a), series_text(b), loose);
        } else {
            // Any other type is equal only when all three payload words match.
            result = payload_same(a, b);
        }
    }
    return mode == compare_op::not_equal ? !result : result;
}

} // namespace detail

u32 symbol_text_hash(const u8* text, u32 length) {
    return murmur3_ascii_lowered(text, length);
}

namespace {
// Units are read with memcpy and upper-cased before hashing, so texts that differ only in case,
// which same_text treats as equal when folding, hash alike.
template <class Unit> u32 folded_hash(const u8* p, u32 n) {
    murmur3_blocks m(seed());
    for (u32 i = 0; i < n; i++) {
        Unit u;
        std::memcpy(&u, p + std::size_t(i) * sizeof(Unit), sizeof(Unit));
        m.add(case_::to_upper(u));
    }
    return m.finish();
}
} // namespace

// Any unit width other than 1 or 2 is read as 4, unlike series_text, which treats odd widths as
// bytes.
u32 detail::text_view_hash(const text_view& t) {
    if (t.unit == 1) return folded_hash<u8>(t.p, t.n);
    if (t.unit == 2) return folded_hash<u16>(t.p, t.n);
    return folded_hash<u32>(t.p, t.n);
}

u32 text_hash(const cell* string) {
    return detail::text_view_hash(series_text(string));
}

u32 hash_cell(const cell* c) {
    u32 t = type_of(c);
    switch (t) {
    case type_id::unset:
        // Fixed hashes, since keys_equal treats every unset as equal to every other unset, and
        // every none likewise.
        return 0xFFFFFFFEu;
    case type_id::none:
        return 0xFFFFFFFFu;
    case type_id::datatype:
    case type_id::logic:
    case type_id::object:
    case type_id::error:
    case type_id::port:
        return fmix32(c->w1);
    case type_id::char_:
    case type_id::integer:
        // Char and integer share the hash of w2, as the plain equality modes may find a char equal
        // to an integer.
        return number_hash(c->w2);
    case type_id::map:
    case type_id::handle:
    case type_id::event:
        return fmix32(c->w2);
    case type_id::native:
    case type_id::action:
        return fmix32(c->w3);
    case type_id::symbol: {
        detail::bytes_view b = detail::symbol_bytes(c);
        return symbol_text_hash(b.p, b.n);
    }
    case type_id::binary: {
        text_view v = series_text(c);
        return murmur3(v.p, std::size_t(v.n) * v.unit);
    }
    case type_id::block:
    case type_id::paren:
    case ZEL_ANY_PATH_TYPES:
    case type_id::hash:
    case type_id::image:
    case type_id::point2d:
        return murmur3(&c->w1, 8);
    case type_id::float_:
    case type_id::percent:
    case type_id::time:
    // A pair uses the same two words, but it is not a float payload, so the zero adjustment skips
    // it.
    case type_id::pair: {
        u32 w[2] = {c->w2, c->w3};
        // -0.0 equals 0.0, so it must land in the same bucket.
        if (is_float_payload(t) && w[0] == 0 && w[1] == 0x80000000u) w[1] = 0;
        return murmur3(w, 8);
    }
    case type_id::op:
    case type_id::function:
    case type_id::triple:
    case type_id::typeset:
    case type_id::date:
    case type_id::point3d:
        return murmur3(&c->w1, 12);
    case type_id::tuple:
        return murmur3(&c->w1, std::min<u32>((c->header >> 19) & 15, 12));
    case type_id::money: {
        cell m = *c;
        // The header is reduced to the type and bit 0x4000 before hashing, since keys_equal looks
        // at no other header bit.
        m.header = type_id::money | (c->header & 0x4000);
        return murmur3(&m, sizeof m);
    }
    default:
        // Word kinds hash through the canonical symbol, so words that the loose modes find equal
        // share a bucket.
        if (is_any_word_type(t)) return canonical_word_hash(canonical_symbol(c->w2));
        if (is_any_string_type(t)) return text_hash(c);
        // Every other type hashes to 0 and is told apart only by keys_equal.
        return 0;
    }
}

} // namespace zel::hash_index
