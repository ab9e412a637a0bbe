// Text values and their encodings: string! cells to and from UTF-8 and UTF-16LE bytes, and the
// case conversion of text in place. UTF-16: a high surrogate without its low surrogate ends the
// process as invalid input; a lone low surrogate is kept as its code point. Decoding into a string
// measures and validates first, then writes: an invalid input leaves the target untouched, and no
// source address is read after an allocation.
#include "datatypes/text_codec.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "datatypes/series.hpp"
#include "datatypes/string_buffer.hpp"
#include "runtime/errors.hpp"
#include "runtime/owner.hpp"
#include "runtime/process.hpp"

namespace zel {

namespace {
// The buffer that `count` decoded code points of at most `unit` bytes go to: the target's,
// widened and grown (with a quarter more when `slack`), or a new one; `unit` becomes its width.
series_buffer* room_for(const cell* target, u32 count, u32& unit, bool slack, u32& node) {
    if (!target) {
        node = memory::new_series(count ? count : 1, unit, 0);
        return buffer_of(node);
    }
    node = node_of(target);
    series_buffer* b = text_units::widen_to(buffer_of(node), unit);
    unit = unit_of(b);
    u64 need = u64(used_bytes(b)) + u64(count) * unit;
    if (need > 0xF0000000u) error::raise(err::E("internal", "no-memory"));
    if (u64(data_end(b) - head_ptr(b)) < need)
        b = memory::grow_series(b, static_cast<u32>(slack ? need + need / 4 : need));
    return b;
}

// The units of the string's text from its head (at most `limit` of them).
struct units_view {
    const u8* p;
    u32 n;
    u32 unit;
};
units_view text_from_head(const cell* s, i32 limit) {
    series_buffer* b = buffer_of(node_of(s));
    u32 u = text_units::checked_unit(b);
    u32 units = used_units(b);
    i32 h = static_cast<i32>(head_index(s));
    u32 head = h < 0 ? 0 : std::min<u32>(static_cast<u32>(h), units);
    u32 n = units - head;
    if (limit >= 0 && static_cast<u32>(limit) < n) n = static_cast<u32>(limit);
    return {head_ptr(b) + std::size_t(head) * u, n, u};
}

// Runs `put` over each code point of the string's text from its head (at most `limit` units).
template <class Put> void each_codepoint(const cell* s, i32 limit, Put&& put) {
    units_view v = text_from_head(s, limit);
    text_units::with_unit(v.unit, [&]<class U>() {
        for (u32 i = 0; i < v.n; i++)
            if (!put(text_units::load<U>(v.p + std::size_t(i) * sizeof(U)))) break;
    });
}

// Stores the code points a walk hands over at the buffer's tail, in its unit (room was made).
template <class Walk> void append_walked(series_buffer* b, u32 unit, Walk&& walk) {
    text_units::with_unit(unit, [&]<class U>() {
        u8* t = tail_ptr(b);
        walk([&](u32 cp) {
            text_units::store<U>(t, cp);
            t += sizeof(U);
        });
        b->tail = arena::offset_of(t);
    });
}

} // namespace

} // namespace zel

namespace zel::utf8 {

using namespace text_units;

namespace {

bool is_escaped_byte(u32 cp) {
    return cp >= 0xDC80 && cp <= 0xDCFF;
}

// Walks the input and hands each code point to `sink`; answers the bytes of a sequence cut off
// at the end (0 in lossless mode, which keeps them).
template <class Sink> u32 walk(const u8* p, const u8* end, u32 flags, Sink&& sink) {
    bool crlf = flags & flag::crlf;
    bool lossless = flags & flag::lossless;
    // OS text keeps a leading U+FEFF: it may be part of a name.
    if (!lossless && end - p > 2 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) p += 3;
    while (p < end) {
        u32 cp;
        if (*p < 0x80) {
            cp = *p++;
        } else if (lossless) {
            step s = next_codepoint(p, end);
            if (s.code_point < 0) {
                cp = 0xDC00 + *p++;
            } else {
                cp = static_cast<u32>(s.code_point);
                p = s.next;
            }
        } else {
            u32 length = static_cast<u32>(end - p);
            i32 c = decode_sequence_checked(p, length);
            if (c < 0) return static_cast<u32>(end - p);
            cp = static_cast<u32>(c);
            p += length;
        }
        if (crlf && cp == '\r') {
            if (p < end && *p == '\n') continue;
            cp = '\n';
        }
        sink(cp);
    }
    return 0;
}

} // namespace

u64 measure_units(const u8* start, const u8* end, u32 unit) {
    return with_unit(unit, [&]<class U>() {
        u64 n = 0;
        for (const u8* p = start; p + sizeof(U) <= end; p += sizeof(U))
            n += encoded_size(load<U>(p));
        return n;
    });
}

std::string encode_string(const cell* s, i32 unit_limit, u32 flags) {
    bool crlf = flags & flag::crlf;
    bool lossless = flags & flag::lossless;
    // Most texts are ASCII in one-byte units: they are their own UTF-8, copied whole.
    units_view v = text_from_head(s, unit_limit);
    if (v.unit == 1 && !crlf && std::all_of(v.p, v.p + v.n, [](u8 c) { return c < 0x80; }))
        return std::string(reinterpret_cast<const char*>(v.p), v.n);
    std::string out;
    each_codepoint(s, unit_limit, [&](u32 cp) {
        u8 bytes[4];
        if (crlf && cp == '\n') out.push_back('\r');
        if (lossless && is_escaped_byte(cp)) {
            out.push_back(static_cast<char>(cp - 0xDC00));
            return true;
        }
        out.append(reinterpret_cast<char*>(bytes), encode_codepoint(cp, bytes));
        return true;
    });
    return out;
}

u32 encode_string_into(const cell* s, u8* dest, i32 unit_limit, bool nul) {
    u32 n = 0;
    each_codepoint(s, unit_limit, [&](u32 cp) {
        n += encode_codepoint(cp, dest + n);
        return true;
    });
    if (nul) dest[n] = 0;
    return n;
}

u32 encode_string_bounded(const cell* s, u8* dest, u32 room, i32 unit_limit, bool nul) {
    if (nul) {
        if (room == 0) return 0;
        room--;
    }
    u32 n = 0;
    each_codepoint(s, unit_limit > 0 ? unit_limit : -1, [&](u32 cp) {
        // A code point that does not fit whole is left out rather than cut.
        if (encoded_size(cp) > room - n) return false;
        n += encode_codepoint(cp, dest + n);
        return true;
    });
    if (nul) dest[n] = 0;
    return n;
}

u32 decode_into_buffer(const u8* src, u32 length, const cell* target, u32 flags, u32* remaining) {
    // Input inside the arena could move with the allocation below.
    std::vector<u8> copy;
    if (length && arena::contains(src)) {
        copy.assign(src, src + length);
        src = copy.data();
    }
    const u8* end = src + length;
    u32 count = 0;
    u32 widest = 0;
    u32 left = walk(src, end, flags, [&](u32 cp) {
        count++;
        widest = std::max(widest, cp);
    });
    if (remaining) *remaining = left;
    u32 unit = unit_for_write(widest);
    u32 node;
    series_buffer* b = room_for(target, count, unit, true, node);
    append_walked(b, unit, [&](auto&& sink) { walk(src, end, flags, sink); });
    return node;
}

void decode_to_new_string(cell* out, const u8* src, u32 length, u32 flags, u32* remaining) {
    u32 node = decode_into_buffer(src, length, nullptr, flags, remaining);
    *out = cell{type_id::string, 0, node, 0};
}

} // namespace zel::utf8

namespace zel::utf16 {

using namespace text_units;

namespace {

constexpr u32 decoded_from_utf16 = 0x40000; // buffer flag

u32 unit_at(const u8* src, u32 i) {
    return src[2 * i] | (u32(src[2 * i + 1]) << 8);
}
bool is_high(u32 u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool is_low(u32 u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Hands each code point to `sink`; the input was validated before.
template <class Sink> void walk(const u8* src, u32 count, bool drop_cr, Sink&& sink) {
    for (u32 i = 0; i < count; i++) {
        u32 u = unit_at(src, i);
        if (drop_cr && u == '\r') continue;
        if (is_high(u)) {
            u32 low = unit_at(src, ++i);
            u = 0x10000 + (((u & 0x3FF) << 10) | (low & 0x3FF));
        }
        sink(u);
    }
}

} // namespace

void invalid_input() {
    std::fputs("*** Input Error: invalid UTF-16LE codepoint\n", stdout);
    runtime::exit_process(1);
}

u32 decode_to_string(const u8* src, u32 count, const cell* target, bool drop_cr) {
    std::vector<u8> copy;
    if (count && arena::contains(src)) {
        copy.assign(src, src + std::size_t(count) * 2);
        src = copy.data();
    }
    u32 unit = 1;
    for (u32 i = 0; i < count && unit < 4; i++) {
        u8 high = src[2 * i + 1];
        if (high >= 0xD8 && high <= 0xDF)
            unit = 4;
        else if (high)
            unit = 2;
    }
    u32 n = 0;
    for (u32 i = 0; i < count; i++) {
        u32 u = unit_at(src, i);
        if (is_high(u)) {
            if (i + 1 >= count || !is_low(unit_at(src, i + 1))) invalid_input();
            i++;
        } else if (drop_cr && u == '\r') {
            continue;
        }
        n++;
    }
    u32 node;
    series_buffer* b = room_for(target, n, unit, false, node);
    b->flags |= decoded_from_utf16;
    append_walked(b, unit, [&](auto&& sink) { walk(src, count, drop_cr, sink); });
    return node;
}

u32 encode_codepoint(u32 cp, u16* dest) {
    if (cp < 0x10000) {
        dest[0] = static_cast<u16>(cp);
        return 1;
    }
    if (cp > 0x10FFFF) return 0;
    cp -= 0x10000;
    dest[0] = static_cast<u16>(0xD800 | (cp >> 10));
    dest[1] = static_cast<u16>(0xDC00 | (cp & 0x3FF));
    return 2;
}

std::optional<std::u16string> encode_string(const cell* s, i32 unit_limit, bool lf_as_crlf) {
    std::u16string out;
    bool ok = true;
    each_codepoint(s, unit_limit, [&](u32 cp) {
        if (cp == 0) return false;
        if (lf_as_crlf && cp == '\n') out.push_back(u'\r');
        u16 pair[2];
        u32 k = encode_codepoint(cp, pair);
        if (!k) return ok = false;
        out.append(reinterpret_cast<char16_t*>(pair), k);
        return true;
    });
    if (!ok) return std::nullopt;
    return out;
}

} // namespace zel::utf16

namespace zel::case_ {

void convert_value(cell* value, bool to_upper, const cell* part) {
    using namespace text_units;
    u32 t = type_of(value);
    if (t == type_id::char_) {
        set_code_point(value, map_codepoint(code_point_of(value), to_upper));
        return;
    }
    if (!is_any_string_type(t)) return;
    u32 n = string::units_from_head(value);
    if (part) {
        i64 limit;
        if (is(part, type_id::integer)) {
            limit = int_of(part);
        } else if (is_any_string_type(type_of(part)) && node_of(part) == node_of(value)) {
            limit = i64(static_cast<i32>(head_index(part))) - static_cast<i32>(head_index(value));
        } else {
            series::raise_refine_arg("part", part);
        }
        // Never past the tail, whatever the count says.
        n = static_cast<u32>(std::clamp<i64>(limit, 0, n));
    }
    i32 h = static_cast<i32>(head_index(value));
    u32 head = h < 0 ? 0 : static_cast<u32>(h);
    u32 i = 0;
    while (i < n) {
        series_buffer* b = buffer_of(node_of(value));
        // Runs in the buffer's width until a mapped code point needs a wider unit.
        i = with_unit(checked_unit(b), [&]<class U>() {
            u8* p = head_ptr(b) + std::size_t(head) * sizeof(U);
            if constexpr (sizeof(U) == 1) {
                // Eight ASCII bytes at a time: adding to each byte sets its top bit from the
                // first letter of the case changed on, and from the first byte past its last.
                constexpr u64 ones = 0x0101010101010101u, tops = ones << 7;
                const u64 from = ones * (0x80 - (to_upper ? 'a' : 'A'));
                const u64 past = ones * (0x80 - (to_upper ? 'z' : 'Z') - 1);
                for (; n - i >= 8; i += 8) {
                    u64 w;
                    std::memcpy(&w, p + i, sizeof w);
                    if (w & tops) break; // a byte past ASCII: one at a time from here
                    w ^= ((w + from) & ~(w + past) & tops) >> 2;
                    std::memcpy(p + i, &w, sizeof w);
                }
            }
            for (; i < n; i++) {
                u8* at = p + std::size_t(i) * sizeof(U);
                u32 cp = load<U>(at);
                // ASCII, the most of most texts, mapped in line.
                u32 m = cp >= 0x80 ? map_codepoint(cp, to_upper)
                        : to_upper ? case_::to_upper(cp)
                                   : case_::to_lower(cp);
                if (m == cp) continue;
                if (unit_for_write(m) > sizeof(U)) break;
                store<U>(at, m);
            }
            return i;
        });
        if (i < n) {
            u32 u = unit_of(b);
            u8* at = head_ptr(b) + (std::size_t(head) + i) * u;
            string::store_codepoint(b, at, map_codepoint(read(at, u), to_upper));
            i++;
        }
    }
    owner::notify_change(value, to_upper ? owner::event::uppercase : owner::event::lowercase,
                         nullptr, static_cast<i32>(head), static_cast<i32>(n));
}

} // namespace zel::case_
