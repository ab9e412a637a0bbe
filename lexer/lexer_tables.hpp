// The lexer's automaton tables: a class and flag bits per byte, the next state per (state, class),
// and the small tables the scan loop and the handlers consult. States 0-64 continue a token;
// 66-101 end one (the token kinds); 65 is never produced.
#pragma once
#include <array>

#include "runtime/cell.hpp"

namespace zel::lexer::tables {

constexpr u32 class_count = 40;
constexpr u32 state_count = 65;
constexpr u32 first_kind = 66;
constexpr u32 last_kind = 101;

// Character classes, in table column order.
namespace cls {
enum : u32 {
    blank,
    lf,
    digit,
    zero,
    lbracket,
    rbracket,
    lparen,
    rparen,
    lbrace,
    rbrace,
    dquote,
    hash,
    squote,
    colon,
    x,
    t,
    h,
    e_low,
    e_up,
    hexlow,
    hexup,
    slash,
    backslash,
    less,
    greater,
    equal,
    percent,
    comma,
    semicolon,
    at,
    point,
    dollar,
    plus,
    minus,
    caret,
    ctrl,
    cont,
    letter,
    bad,
    end
};
}

// Flag bits above the class byte, OR-ed over the bytes of a token.
namespace flag {
constexpr u32 line_before_brace = 1u << 17; // added by the braced-string handler
// Bytes whose presence decides a token's datatype.
constexpr u32 percent = 1u << 18, greater = 1u << 19, less = 1u << 20, sign = 1u << 21;
constexpr u32 nul = 1u << 22, hash = 1u << 23, exponent = 1u << 24, apostrophe = 1u << 25;
constexpr u32 colon = 1u << 26, comma = 1u << 27, point = 1u << 28, caret = 1u << 29;
// UTF-8 lead bytes: 0xC2-0xEF open a short sequence, 0xF0-0xF7 a four-byte one.
constexpr u32 lead_short = 1u << 30, lead_long = 1u << 31;
} // namespace flag

// Named states the handlers switch to.
namespace state {
constexpr u8 start = 0, braced = 4, point_body = 35, path_segment = 59;
}

// Token kinds (ending states).
namespace kind {
enum : u32 {
    eof = 66,
    error,
    block_open,
    block_close,
    paren_open,
    paren_close,
    brace_open,
    brace_close,
    map_open,
    path_head,
    construction,
    comment,
    comma,
    string,
    word,
    issue,
    integer,
    refinement,
    char_,
    file,
    binary,
    percent,
    float_,
    special_float,
    tuple,
    date,
    pair,
    point,
    time,
    money,
    tag,
    url,
    email,
    hex,
    raw_string,
    ref
};
}

extern const std::array<u32, 256> char_table;
extern const u8 transitions[state_count][class_count];
// The value type of each state 0-101 (0 for none).
extern const u8 state_types[102];
// 1 for the classes that end a path after a segment.
extern const std::array<u8, class_count> path_end;

inline u32 class_of(u8 byte) {
    return char_table[byte] & 0xFF;
}
inline u32 flags_of(u8 byte) {
    return char_table[byte] & ~0xFFu;
}
// The 21 code points that separate tokens like blanks when they stand inside a word.
bool is_whitespace_codepoint(u32 cp);

} // namespace zel::lexer::tables
