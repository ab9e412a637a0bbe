// UTF-8: the strict automaton, the checked decoder of text read in, and the code point encoders.
#include <algorithm>
#include <vector>

#include <cstring>

#include "runtime/errors.hpp"
#include "runtime/memory.hpp"
#include "runtime/stack.hpp"
#include "runtime/unicode.hpp"

namespace zel::utf8 {

namespace {

// Byte classes, then transitions indexed by state + class; states are multiples of 12.
constexpr u8 automaton[256 + 108] = {
    // 0x00-0x7F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 0x80-0x8F, 0x90-0x9F
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,
    // 0xA0-0xBF
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    // 0xC0-0xDF
    8, 8, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    // 0xE0-0xEF, 0xF0-0xFF
    10, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 3, 3, 11, 6, 6, 6, 5, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
    8,
    // transitions
    0, 12, 24, 36, 60, 96, 84, 12, 12, 12, 48, 72, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,
    12, 0, 12, 12, 12, 12, 12, 0, 12, 0, 12, 12, 12, 24, 12, 12, 12, 12, 12, 24, 12, 24, 12, 12, 12,
    12, 12, 12, 12, 12, 12, 24, 12, 12, 12, 12, 12, 24, 12, 12, 12, 12, 12, 12, 12, 24, 12, 12, 12,
    12, 12, 12, 12, 12, 12, 36, 12, 36, 12, 12, 12, 36, 12, 12, 12, 12, 12, 36, 12, 36, 12, 12, 12,
    36, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12};
constexpr u32 accept = 0;
constexpr u32 reject = 12;

[[noreturn]] void invalid_char(u32 cp) {
    cell arg{};
    init_integer(&arg, static_cast<i32>(cp));
    error::raise(err::E("script", "invalid-char"), &arg);
}

// The error carries at most 4 bytes from the bad sequence, never more than the input holds.
[[noreturn]] void invalid_utf8(const u8* p, u32 available) {
    u8 bytes[4];
    u32 n = std::min<u32>(available, 4);
    std::memcpy(bytes, p, n);
    u32 node = memory::new_byte_series(4);
    series_buffer* b = buffer_of(node);
    std::memcpy(head_ptr(b), bytes, n);
    b->tail += n;
    cell* arg = stack::reserve_slot();
    *arg = cell{type_id::binary, 0, node, 0};
    error::raise(err::E("access", "invalid-utf8"), arg);
}

u32 encode_unchecked(u32 cp, u8* d) {
    ZEL_ASSERT(cp <= 0x10FFFF);
    if (cp <= 0x7F) {
        d[0] = static_cast<u8>(cp);
        return 1;
    }
    if (cp <= 0x7FF) {
        d[0] = static_cast<u8>(0xC0 | (cp >> 6));
        d[1] = static_cast<u8>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp <= 0xFFFF) {
        d[0] = static_cast<u8>(0xE0 | (cp >> 12));
        d[1] = static_cast<u8>(0x80 | ((cp >> 6) & 0x3F));
        d[2] = static_cast<u8>(0x80 | (cp & 0x3F));
        return 3;
    }
    d[0] = static_cast<u8>(0xF0 | (cp >> 18));
    d[1] = static_cast<u8>(0x80 | ((cp >> 12) & 0x3F));
    d[2] = static_cast<u8>(0x80 | ((cp >> 6) & 0x3F));
    d[3] = static_cast<u8>(0x80 | (cp & 0x3F));
    return 4;
}

} // namespace

step next_codepoint(const u8* p, const u8* end) {
    u32 state = accept;
    u32 cp = 0;
    for (const u8* q = p; q < end; q++) {
        u32 type = automaton[*q];
        cp = state != accept ? (*q & 0x3Fu) | (cp << 6) : (0xFFu >> type) & *q;
        u32 next = automaton[256 + state + type];
        // The byte that breaks a sequence starts the next one.
        if (next == reject) return {q == p ? p + 1 : q, -1};
        state = next;
        if (state == accept) {
            // The automaton lets no surrogate and nothing above the last code point through.
            ZEL_ASSERT(cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF));
            return {q + 1, static_cast<i32>(cp)};
        }
    }
    return {end, -1};
}

bool is_valid(const u8* start, const u8* end) {
    for (const u8* p = start; p < end;) {
        if (*p < 0x80) {
            p++;
            continue;
        }
        step s = next_codepoint(p, end);
        if (s.code_point < 0) return false;
        p = s.next;
    }
    return true;
}

u32 count_codepoints(const u8* start, const u8* end) {
    u32 n = 0;
    for (const u8* p = start; p < end; p = next_codepoint(p, end).next) n++;
    return n;
}

const u8* skip_codepoints(const u8* start, const u8* end, u32 n) {
    const u8* p = start;
    while (n-- > 0 && p < end) p = next_codepoint(p, end).next;
    return p < end ? p : end;
}

u32 lead_byte_length(u8 byte) {
    if ((byte & 0xF0) == 0xF0) return 4;
    if ((byte & 0xE0) == 0xE0) return 3;
    if ((byte & 0xC0) == 0xC0) return 2;
    return 0;
}

u32 encoded_size(u32 cp) {
    if (cp <= 0x7F) return 1;
    if (cp <= 0x7FF) return 2;
    if (cp <= 0xFFFF) return 3;
    if (cp <= 0x10FFFF) return 4;
    invalid_char(cp);
}

u32 encode_codepoint(u32 cp, u8* dest) {
    if (cp > 0x10FFFF) invalid_char(cp);
    return encode_unchecked(cp, dest);
}

u32 encode_codepoint_bounded(u32 cp, u8* dest, u32 room) {
    u8 bytes[4];
    u32 n = std::min(encode_codepoint(cp, bytes), room);
    std::memcpy(dest, bytes, n);
    return n;
}

i32 decode_sequence_checked(const u8* p, u32& length) {
    u32 available = length;
    ZEL_ASSERT(available >= 1);
    u8 lead = p[0];
    if (lead < 0x80) {
        length = 1;
        return lead;
    }
    u32 need;
    u32 cp;
    if (lead < 0xC0) invalid_utf8(p, available);
    if (lead < 0xE0) {
        need = 2;
        cp = lead & 0x1F;
    } else if (lead < 0xF0) {
        need = 3;
        cp = lead & 0x0F;
    } else if (lead < 0xF8) {
        need = 4;
        cp = lead & 0x07;
    } else {
        invalid_utf8(p, available);
    }
    // The bytes that are there are checked even when the sequence is cut off: a sequence that is
    // already broken is not waiting for more input.
    u32 have = std::min(available, need);
    for (u32 i = 1; i < have; i++) {
        if ((p[i] & 0xC0) != 0x80) invalid_utf8(p, available);
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (available < need) return -1;
    // An overlong form would let a character past every check made on the bytes ("/" as C0 AF,
    // NUL as C0 80): it is refused like any other invalid sequence.
    static constexpr u32 smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[need] || (need == 3 && cp >= 0xDC00 && cp <= 0xDCFF) ||
        (need == 4 && cp > 0x10FFFF))
        invalid_utf8(p, available);
    length = need;
    return static_cast<i32>(cp);
}

} // namespace zel::utf8
