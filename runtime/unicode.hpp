// UTF-8 code points and simple case mapping, on bytes (text values are encoded and decoded by
// datatypes/text_codec.hpp). Decoders never read past the end of their input; invalid input
// raises `invalid-utf8`.
#pragma once
#include "runtime/cell.hpp"

namespace zel::utf8 {

// One sequence through the strict automaton (no overlong forms, no surrogates, nothing above
// 0x10FFFF). An invalid sequence gives -1 and ends before the byte that made it invalid (a
// rejected lead byte alone); one cut off by `end` gives -1 and ends at `end`.
struct step {
    const u8* next;
    i32 code_point;
};
step next_codepoint(const u8* p, const u8* end);
// True when every sequence of the range passes the strict automaton.
bool is_valid(const u8* start, const u8* end);
// Each rejected sequence counts as one.
u32 count_codepoints(const u8* start, const u8* end);
// The address after n code points, or `end` when the range is shorter.
const u8* skip_codepoints(const u8* start, const u8* end, u32 n);

// 4, 3 or 2 by the top bits set in the byte (four, three, two), else 0.
u32 lead_byte_length(u8 byte);
// 1-4; raises script/invalid-char above 0x10FFFF.
u32 encoded_size(u32 code_point);
// Standard bit layout (surrogates encoded like any other value); answers the bytes written.
u32 encode_codepoint(u32 code_point, u8* dest);
// Writes at most `room` bytes of the sequence (cut when it does not fit).
u32 encode_codepoint_bounded(u32 code_point, u8* dest, u32 room);

// The checked decoder of the lexer and of text read in: overlong forms, 0xDC00-0xDCFF and values
// above 0x10FFFF are refused. `length` holds the bytes left on entry and
// the sequence length on return. Answers the code point, or -1 when the sequence is cut off by
// the end of the input; raises access/invalid-utf8 (with up to 4 bytes from the bad sequence).
i32 decode_sequence_checked(const u8* p, u32& length);

namespace flag {
constexpr u32 crlf = 1;     // decoding: CR LF and a lone CR become LF; encoding: LF as CR LF
constexpr u32 lossless = 2; // OS text: undecodable bytes kept as U+DC80-U+DCFF and back
} // namespace flag

} // namespace zel::utf8

namespace zel::case_ {

// The mapped code point, or the code point itself when it has no mapping.
u32 map_codepoint(u32 code_point, bool to_upper);
// ASCII inline: keys, words and parse input fold a code point at a time.
inline u32 to_upper(u32 cp) {
    if (cp < 0x80) return cp - 'a' < 26u ? cp - 32 : cp;
    return map_codepoint(cp, true);
}
inline u32 to_lower(u32 cp) {
    if (cp < 0x80) return cp - 'A' < 26u ? cp + 32 : cp;
    return map_codepoint(cp, false);
}

} // namespace zel::case_
