// Text values and their encodings: string! cells to and from UTF-8 and UTF-16LE bytes, and the
// case conversion of text values in place. Decoders never read past the end of their input;
// invalid input either raises `invalid-utf8`, or, in lossless mode, keeps every byte it cannot
// decode as U+DC80-U+DCFF so that the lossless encoder gives the original bytes back.
#pragma once
#include <optional>
#include <string>

#include "runtime/unicode.hpp"

namespace zel::utf8 {

// UTF-8 byte count of the units of the width in [start, end); raises like `encoded_size`.
u64 measure_units(const u8* start, const u8* end, u32 unit);
// The text from the head of a string cell (at most `unit_limit` units; -1 for all) as UTF-8.
std::string encode_string(const cell* s, i32 unit_limit = -1, u32 flags = 0);
inline std::string encode_string_lines(const cell* s, i32 unit_limit = -1) {
    return encode_string(s, unit_limit, flag::crlf);
}
// Encodes from the head into caller memory sized with `measure_units`; answers the byte count
// (without the NUL that `nul` adds).
u32 encode_string_into(const cell* s, u8* dest, i32 unit_limit, bool nul);
// As above into `room` bytes (the NUL, when asked for, counts against the room). Only whole code
// points are written. A unit limit of 0 or less means all.
u32 encode_string_bounded(const cell* s, u8* dest, u32 room, i32 unit_limit, bool nul);

// Decodes `length` bytes onto the tail of the target string's buffer, or into a new buffer when
// target is null, keeping 1-byte units up to 0xFF and widening as needed. A byte-order mark
// opening an input longer than 2 bytes is skipped (not in lossless mode). A sequence cut off at the
// end stops decoding and its byte count goes to `remaining` (in lossless mode such bytes are kept
// instead). Answers the buffer's node. Nothing is changed when the input is invalid.
u32 decode_into_buffer(const u8* src, u32 length, const cell* target, u32 flags,
                       u32* remaining = nullptr);
// The cell made a new string! of the decoded text.
void decode_to_new_string(cell* out, const u8* src, u32 length, u32 flags = 0,
                          u32* remaining = nullptr);

} // namespace zel::utf8

namespace zel::utf16 {

// Decodes `count` little-endian units onto the tail of the target string's buffer (or into a new
// buffer), dropping every CR unit when `drop_cr` is set; answers the node. A high surrogate that
// is last or not followed by a low surrogate is invalid input that ends the process.
u32 decode_to_string(const u8* src, u32 count, const cell* target, bool drop_cr);
// Prints the input error and ends the process with code 1.
[[noreturn]] void invalid_input();
// Units written: 1 below 0x10000, 2 up to 0x10FFFF, 0 above.
u32 encode_codepoint(u32 code_point, u16* dest);
// The text from the head (at most `unit_limit` units, -1 for all) as UTF-16 units up to the
// first NUL; with `lf_as_crlf` each LF gets a CR before it. None when a code point lies above
// 0x10FFFF.
std::optional<std::u16string> encode_string(const cell* s, i32 unit_limit, bool lf_as_crlf);
inline std::optional<std::u16string> encode_string_crlf(const cell* s) {
    return encode_string(s, -1, true);
}

} // namespace zel::utf16

namespace zel::case_ {

// `uppercase`/`lowercase` in place: a char! value, or a string from its head to its tail or to
// the /part limit (an integer! count or a position in the same series; null when absent).
void convert_value(cell* value, bool to_upper, const cell* part);

} // namespace zel::case_
