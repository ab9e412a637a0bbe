// Text units: a text buffer holds code points in units of 1, 2 or 4 bytes, never mixed, and only
// widens (emptying resets it to 1). Everything that reads or writes units by width, and the one
// widening routine, lives here so that every width shares one implementation.
#pragma once
#include <cstring>

#include "runtime/memory.hpp"

namespace zel::text_units {

// The most units a text holds: its positions and lengths are the language's 32-bit integers, so a
// longer one could not be measured or addressed past that point.
constexpr u64 max_units = 0x7FFFFFFF;

// A unit size other than 1, 2 or 4 in a text buffer: a fault of the runtime.
[[noreturn]] void bad_unit(u32 unit);

template <class U> inline u32 load(const u8* p) {
    U v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class U> inline void store(u8* p, u32 cp) {
    U v = static_cast<U>(cp);
    std::memcpy(p, &v, sizeof v);
}

inline u32 read(const u8* p, u32 unit) {
    switch (unit) {
    case 1:
        return *p;
    case 2:
        return load<u16>(p);
    case 4:
        return load<u32>(p);
    }
    bad_unit(unit);
}
inline void write(u8* p, u32 unit, u32 cp) {
    switch (unit) {
    case 1:
        *p = static_cast<u8>(cp);
        return;
    case 2:
        store<u16>(p, cp);
        return;
    case 4:
        store<u32>(p, cp);
        return;
    }
    bad_unit(unit);
}

// Calls f.template operator()<U>() with the unit type of the width.
template <class F> inline decltype(auto) with_unit(u32 unit, F&& f) {
    switch (unit) {
    case 1:
        return f.template operator()<u8>();
    case 2:
        return f.template operator()<u16>();
    case 4:
        return f.template operator()<u32>();
    }
    bad_unit(unit);
}

// The smallest unit that holds a code point when it is appended (a 1-byte buffer takes only
// ASCII), and when it is written or inserted at a position (Latin-1 stays in 1 byte).
inline u32 unit_for_append(u32 cp) {
    return cp <= 0x7F ? 1 : cp <= 0xFFFF ? 2 : 4;
}
inline u32 unit_for_write(u32 cp) {
    return cp <= 0xFF ? 1 : cp <= 0xFFFF ? 2 : 4;
}

inline u32 checked_unit(series_buffer* b) {
    u32 u = unit_of(b);
    if (u != 1 && u != 2 && u != 4) bad_unit(u);
    return u;
}

// Converts `n` units of width From at `src` into width To at `dst`. The ranges may overlap when
// dst == src and To is not narrower (the copy runs from the end backwards).
template <class From, class To> inline void convert(const u8* src, u8* dst, u32 n) {
    for (u32 i = n; i-- > 0;) store<To>(dst + i * sizeof(To), load<From>(src + i * sizeof(From)));
}
void convert_units(const u8* src, u32 src_unit, u8* dst, u32 dst_unit, u32 n);

// Runs `two` with the narrowest width whose two accesses, at the start and at the end of n bytes
// (2 to 16), cover them: the short copies and fills below take two moves, where a call of memcpy
// or memset costs more than the work.
template <class Two> inline void by_covering_width(u32 n, Two two) {
    if (n >= 8)
        two.template operator()<u64>();
    else if (n >= 4)
        two.template operator()<u32>();
    else
        two.template operator()<u16>();
}

// Copies n bytes between ranges that do not overlap (the texts of a line's parts are mostly a
// few bytes long). A short copy makes both its loads before its stores.
inline void copy_bytes(u8* dst, const u8* src, u32 n) {
    if (n > 16) {
        std::memcpy(dst, src, n);
    } else if (n >= 2) {
        by_covering_width(n, [&]<class W>() {
            W a, b;
            std::memcpy(&a, src, sizeof a);
            std::memcpy(&b, src + n - sizeof b, sizeof b);
            std::memcpy(dst, &a, sizeof a);
            std::memcpy(dst + n - sizeof b, &b, sizeof b);
        });
    } else if (n) {
        *dst = *src;
    }
}

// Moves n bytes between ranges that may overlap: a short move as copy_bytes makes it, a longer
// one by memmove.
inline void move_bytes(u8* dst, const u8* src, u32 n) {
    if (n > 16)
        std::memmove(dst, src, n);
    else
        copy_bytes(dst, src, n);
}

// Writes n copies of a byte (a pad of spaces).
inline void set_bytes(u8* dst, u8 byte, u32 n) {
    if (n > 16) {
        std::memset(dst, byte, n);
    } else if (n >= 2) {
        by_covering_width(n, [&]<class W>() {
            W w = static_cast<W>(0x0101010101010101ull * byte);
            std::memcpy(dst, &w, sizeof w);
            std::memcpy(dst + n - sizeof w, &w, sizeof w);
        });
    } else if (n) {
        *dst = byte;
    }
}

// Widening in place to `unit` when the buffer's unit is smaller (otherwise it is answered
// unchanged): the buffer grows (and may move) to hold its used units in the new width, every
// unit is rewritten from the end backwards, then the unit size in the flags changes. Answers the
// buffer to continue with.
series_buffer* widen_to(series_buffer* b, u32 unit);

} // namespace zel::text_units
