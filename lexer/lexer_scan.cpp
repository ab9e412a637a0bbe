// The scan loop, the structural token handlers (blocks, parens, maps, paths, braced strings,
// points, constructions, comments), the callback events and the syntax errors. Output cells are
// addressed by index: the value array moves when it grows, and handlers and callbacks allocate.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "datatypes/map.hpp"
#include "datatypes/registry.hpp"
#include "datatypes/string_buffer.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/text_codec.hpp"
#include "lexer/lexer_state.hpp"
#include "runtime/errors.hpp"
#include "runtime/memory.hpp"
#include "runtime/process.hpp"
#include "runtime/roots.hpp"
#include "runtime/stack.hpp"

namespace zel::lexer {

using namespace tables;

namespace {

// The value array starts with room for this many cells; reserve doubles it whenever the next cell
// would not fit.
constexpr u32 initial_values = 1000;
// Nested scans take room from one shared scratch area in stack order; a request larger than the
// free part gets its own buffer instead (see scratch_room).
constexpr u32 scratch_size = 100000;
constexpr u32 excerpt_limit = 30;

// Node of the block that holds the output of every live scan, stacked: each scan's cells start at
// the out_tail of the scan it nests in, and the block's tail always marks the end of the innermost
// scan's cells.
u32 values_node = 0; // the value array: a block held by the root block
cell* values_holder = nullptr;
// The innermost live scan; the others follow through each scan_state's next field.
scan_state* live = nullptr;
u32 live_count = 0;

// Made on first use and never cleared: a scan writes every byte it reads back.
std::unique_ptr<u8[]> scratch;
// Bytes of the scratch area in use: raised by a scratch_room when it is made and lowered again
// when it is destroyed, so rooms must end in the reverse order they were taken.
u32 scratch_used = 0;

// Indexed by bit position: event bit 1 << i maps to event_symbols[i], in the order start_up
// interns them (prescan, scan, load, open, close, error).
u32 event_symbols[6];
// Names for the structural kinds that have no datatype of their own, reported as words by
// exit_state.
u32 eof_symbol, comment_symbol, comma_symbol, hex_symbol, rawstring_symbol;

// Looked up again on every call because growing the value array can replace its buffer.
series_buffer* values_buffer() {
    return buffer_of(values_node);
}

// Sets the value array's tail to `n` cells; callers pass the innermost scan's out_tail so the
// block shows exactly the cells that scan and its parents hold.
void set_used(u32 n) {
    series_buffer* b = values_buffer();
    b->tail = b->head + n * sizeof(cell);
}

// --- Positions in the source ---

bool is_lead(u8 b) {
    // UTF-8 continuation bytes have the form 10xxxxxx; every other byte, including one that does
    // not decode, counts as the start of a character.
    return (b & 0xC0) != 0x80;
}

// A string source was copied to UTF-8 from its units: every character starts with a lead byte.
constexpr u32 char_mark_bytes = 64;

// Number of characters that start in [from, to), counted by their lead bytes.
u32 leads_in(const u8* from, const u8* to) {
    u32 n = 0;
    for (; from < to; ++from) n += is_lead(*from);
    return n;
}

// Extends the marks up to the one at or before byte offset `off`.
void mark_chars_up_to(scan_state& st, u32 off) {
    // marks[k] holds the number of characters before byte k * 64; the list is made on demand and
    // starts with marks[0] = 0.
    std::vector<u32>& marks = st.char_marks;
    if (marks.empty()) marks.push_back(0);
    u32 length = static_cast<u32>(st.end - st.start);
    // Clamped to the text length so the loop below never reads past the end: each new mark needs a
    // full 64-byte chunk.
    if (off > length) off = length;
    // Example: for off = 130 the marks for bytes 0, 64 and 128 are made, and the loop stops
    // because 3 * 64 = 192 exceeds 130.
    while (marks.size() * char_mark_bytes <= off) {
        u32 from = static_cast<u32>(marks.size() - 1) * char_mark_bytes;
        marks.push_back(marks.back() +
                        leads_in(st.start + from, st.start + from + char_mark_bytes));
    }
}

// Converts an address in the scanned bytes to a position in the source series: a byte offset for a
// binary!, a character count for a string!, both added to source_base; addresses outside the text
// are clamped to its ends.
u32 source_pos(scan_state& st, const u8* p) {
    if (p < st.start) p = st.start;
    if (p > st.end) p = st.end;
    u32 off = static_cast<u32>(p - st.start);
    if (!st.source_is_string) return st.source_base + off;
    mark_chars_up_to(st, off);
    // Example: off = 130 gives k = 2, so the answer is the characters before byte 128 plus the
    // lead bytes in 128..129.
    u32 k = off / char_mark_bytes;
    u32 from = k * char_mark_bytes;
    return st.source_base + st.char_marks[k] + leads_in(st.start + from, st.start + off);
}

// The inverse of source_pos, used when a callback moves the input: a position before source_base
// means the text's start, one past its end means the text's end.
const u8* source_address(scan_state& st, u32 position) {
    u32 rel = position > st.source_base ? position - st.source_base : 0;
    u32 length = static_cast<u32>(st.end - st.start);
    if (!st.source_is_string) return st.start + (rel < length ? rel : length);
    mark_chars_up_to(st, length);
    // The last mark at or before the character, then a walk to its lead byte.
    const std::vector<u32>& marks = st.char_marks;
    // Last mark at or below `rel`; marks[0] is 0, so k is never below 0.
    std::size_t k = static_cast<std::size_t>(std::upper_bound(marks.begin(), marks.end(), rel) -
                                             marks.begin() - 1);
    u32 byte = static_cast<u32>(k) * char_mark_bytes;
    u32 chars = marks[k];
    // The character numbered marks[k] is the first lead byte at or after byte k * 64, so counting
    // leads from there reaches character `rel`, or the end of the text if there are fewer
    // characters.
    while (byte < length) {
        if (is_lead(st.start[byte])) {
            if (chars == rel) break;
            chars++;
        }
        byte++;
    }
    return st.start + byte;
}

// --- Output ---

void push_marker(scan_state& st, u32 type, const u8* opening) {
    // The cell from reserve already carries the new-line flag, which the marker keeps; w1 holds
    // the series type in its low 16 bits and a comma count in its high bits, w2 the offset of the
    // opening bracket, and w3 the previous open marker plus one, so that -1 (no marker) is stored
    // as 0.
    u32 i = reserve(st);
    cell* m = slot(i);
    m->header = (m->header & cell_flag::newline) | marker_type;
    m->w1 = type;
    m->w2 = static_cast<u32>(opening - st.start);
    m->w3 = static_cast<u32>(st.open_marker + 1);
    st.open_marker = static_cast<i32>(i);
}

// Commas counted by comma(), which lives in the high 16 bits of w1.
u32 marker_commas(const cell* m) {
    return m->w1 >> 16;
}
const u8* marker_opening(const scan_state& st, const cell* m) {
    return st.start + m->w2;
}

// Replaces the innermost marker and the cells after it by one series value of `type`.
void close_marker(scan_state& st, u32 type) {
    // Example: a marker at index 5 with out_tail 9 moves cells 6..8 into a new three-cell series
    // and leaves out_tail at 6, the marker's slot now holding the series value.
    u32 at = static_cast<u32>(st.open_marker);
    u32 n = st.out_tail - at - 1;
    u32 node = memory::new_cell_series(n);
    series_buffer* b = buffer_of(node);
    std::memcpy(head_ptr(b), slot(at + 1), n * sizeof(cell));
    b->tail = b->head + n * sizeof(cell);
    cell* m = slot(at);
    // The enclosing marker is taken from the old marker cell before that cell is overwritten.
    i32 previous = static_cast<i32>(m->w3) - 1;
    *m = cell{(m->header & cell_flag::newline) | type, 0, node, 0};
    st.open_marker = previous;
    st.out_tail = at + 1;
    set_used(st.out_tail);
}

// --- Syntax errors ---

cell text_cell(std::u32string_view text) {
    // The string starts with one-byte units; appending a wider code point may change the buffer,
    // so the buffer is looked up from the held cell for each code point.
    cell s{};
    string::init_cell_unit(&s, static_cast<u32>(text.size()), 1);
    // Widening may allocate: the string stays on the data stack while it is filled.
    cell* held = stack::push_value(&s);
    for (char32_t cp : text) string::append_codepoint(buffer_of(held->w2), cp);
    s = *held;
    stack::drop_values(1);
    return s;
}

// At most 30 bytes from the position, cut at a line feed or at the end, never inside a UTF-8
// sequence; bytes that do not decode, and NUL bytes, show as U+FFFD.
std::u32string excerpt_at(const scan_state& st, const u8* position) {
    // The excerpt never starts before the text and never reaches past `excerpt_limit` bytes or the
    // text's end.
    const u8* p = position < st.start ? st.start : position;
    const u8* limit = p + excerpt_limit < st.end ? p + excerpt_limit : st.end;
    std::u32string out;
    while (p < limit && *p != '\n') {
        utf8::step s = utf8::next_codepoint(p, st.end);
        // A character that would cross the limit is left out whole, so the excerpt never ends
        // inside a UTF-8 sequence.
        if (s.next > limit) break;
        if (s.code_point <= 0) {
            out.push_back(0xFFFD);
            // Moves on at least one byte even if the decoder did not, so a bad byte cannot stall
            // the loop.
            p = s.next > p ? s.next : p + 1;
        } else {
            out.push_back(static_cast<char32_t>(s.code_point));
            p = s.next;
        }
    }
    return out;
}

// The line an error names is the line of the text it shows: a bracket left open is reported
// when the input ends, but on the line where it stands.
i32 line_at(const scan_state& st, const u8* position) {
    // Line numbers are 1-based: one more than the line feeds before the clamped position.
    const u8* p = position < st.start ? st.start : position > st.end ? st.end : position;
    return 1 + static_cast<i32>(std::count(st.start, p, u8('\n')));
}

// The text is ASCII, so each byte widens straight to a code point.
std::u32string line_text(i32 line) {
    std::string s = "(line " + std::to_string(line) + ")";
    return std::u32string(s.begin(), s.end());
}

} // namespace

// The address is valid only until the value array next grows; callers keep indexes and call slot
// again after anything that may allocate.
cell* slot(u32 index) {
    return head_cell(values_buffer()) + index;
}

// Example: with room for 1000 cells and out_tail at 1000, the buffer grows to 2000 cells before
// cell 1000 is written.
u32 reserve(scan_state& st) {
    series_buffer* b = values_buffer();
    if ((st.out_tail + 1) * sizeof(cell) > b->size) b = memory::grow_series(b, b->size * 2);
    u32 i = st.out_tail++;
    *(head_cell(b) + i) = cell{type_id::unset | (st.line_before ? cell_flag::newline : 0), 0, 0, 0};
    b->tail = b->head + st.out_tail * sizeof(cell);
    return i;
}

// Never drops below out_base, so a nested scan cannot remove its parent's cells.
void drop_last(scan_state& st) {
    if (st.out_tail > st.out_base) set_used(--st.out_tail);
}

// 0 when the innermost open marker is not this scan's: -1, or a marker below out_base that belongs
// to a parent scan.
u32 open_marker_type(const scan_state& st) {
    if (st.open_marker < static_cast<i32>(st.out_base)) return 0;
    return slot(static_cast<u32>(st.open_marker))->w1 & 0xFFFF;
}

bool inside_path(const scan_state& st) {
    return is_any_path_type(open_marker_type(st));
}

// Type 0 stands for "no type" and is reported as none!.
cell type_cell(u32 type) {
    cell c{};
    if (type)
        init_datatype(&c, type);
    else
        init_none(&c);
    return c;
}

// Indexed by kind - first_kind; the zero entries (eof, comment, comma, hex, rawstring) have no
// datatype and are answered as words instead.
cell exit_state(u32 kind) {
    static const u8 types[36] = {0,
                                 type_id::error,
                                 type_id::block,
                                 type_id::block,
                                 type_id::paren,
                                 type_id::paren,
                                 type_id::string,
                                 type_id::string,
                                 type_id::map,
                                 type_id::path,
                                 type_id::datatype,
                                 0,
                                 0,
                                 type_id::string,
                                 type_id::word,
                                 type_id::issue,
                                 type_id::integer,
                                 type_id::refinement,
                                 type_id::char_,
                                 type_id::file,
                                 type_id::binary,
                                 type_id::percent,
                                 type_id::float_,
                                 type_id::float_,
                                 type_id::tuple,
                                 type_id::date,
                                 type_id::pair,
                                 type_id::point2d,
                                 type_id::time,
                                 type_id::money,
                                 type_id::tag,
                                 type_id::url,
                                 type_id::email,
                                 0,
                                 0,
                                 type_id::ref};
    cell c{};
    // A kind outside the structural and value range answers none!.
    if (kind < first_kind || kind > last_kind) return type_cell(0);
    u32 i = kind - first_kind;
    if (types[i]) return type_cell(types[i]);
    // Only indexes 0, 11, 12, 33 and 34 of the table hold zero; 34 is the one the last branch
    // serves.
    u32 sym = i == 0    ? eof_symbol
              : i == 11 ? comment_symbol
              : i == 12 ? comma_symbol
              : i == 33 ? hex_symbol
                        : rawstring_symbol;
    c = cell{type_id::word, 0, sym, 0xFFFFFFFF};
    return c;
}

void make_exit_states(cell* out) {
    // One entry per kind from first_kind to last_kind, in kind order.
    u32 node = memory::new_cell_series(last_kind - first_kind + 1);
    for (u32 k = first_kind; k <= last_kind; k++) {
        cell entry = exit_state(k);
        *memory::append_cell_to_buffer(buffer_of(node)) = entry;
    }
    *out = cell{type_id::block, 0, node, 0};
}

// Only a single event bit has a word; a mask of several bits, or any other value, answers none!.
cell event_word(u32 ev) {
    for (u32 i = 0; i < 6; i++)
        if (ev == (1u << i)) return cell{type_id::word, 0, event_symbols[i], 0xFFFFFFFF};
    return type_cell(0);
}

bool send_event(scan_state& st, u32 ev, const u8* input, const cell& type, const u8* token_start,
                const u8* token_end, const cell* value) {
    // With no callback, or with the event outside its mask, the answer is "go on", so callers need
    // not test for one.
    if (!st.cb || !(st.mask & ev)) return true;
    event_args a;
    a.event = ev;
    a.source = st.source;
    a.input = source_pos(st, input);
    a.type = type;
    a.line = st.line;
    // Token positions are reported 1-based, converted the same way as the input position
    // (characters for a string source).
    a.token_start = source_pos(st, token_start) + 1;
    a.token_end = source_pos(st, token_end) + 1;
    if (value)
        a.value = *value;
    else
        init_none(&a.value);
    u32 before = a.input;
    bool answer = st.cb->on_event(a);
    // A callback that changed the input leaves the address in steer; next_token and value_token
    // stop handling the token and resume the scan there.
    if (a.input != before) st.steer = source_address(st, a.input);
    return answer;
}

namespace {
// The type an `error` event reports: the error's own datatype, else the one a handler
// remembered, else the token's, else the pending one, else error!.
u32 reported_error_type(const scan_state& st, u32 own) {
    // Example: a bad map key reports map! because the handler passes it as the error's own type,
    // while a bracket closed against the wrong opener reports the type close_series stored in
    // error_type.
    if (own) return own;
    if (st.error_type) return st.error_type;
    if (st.token_type > 0) return static_cast<u32>(st.token_type);
    if (st.pending_type > 0) return static_cast<u32>(st.pending_type);
    return type_id::error;
}
} // namespace

void syntax_error(scan_state& st, err::id id, const u8* position, u32 type, u32 missing_char) {
    // Outside full load mode the error event always reports error! and the scan ends with
    // scan_stop instead of raising an error.
    bool full = st.full_load();
    if (st.cb && (st.mask & event::error)) {
        u32 reported = full ? reported_error_type(st, type) : u32(type_id::error);
        // The event's span starts at whichever is earlier, the error position or the token's
        // start, so an error reported at an opening bracket still covers the token.
        const u8* from = position < st.token_start ? position : st.token_start;
        // A callback answering false ends the scan quietly: scan_stop without its error mark, so
        // scan_utf8 does not answer -1.
        if (!send_event(st, event::error, st.token_end, type_cell(reported), from, st.token_end))
            throw scan_stop{false};
    }
    if (!full) throw scan_stop{true};
    // The arguments wait on the data stack while the next ones are made.
    std::u32string excerpt = excerpt_at(st, position);
    cell made = text_cell(line_text(line_at(st, position)));
    // Each argument is pushed on the data stack once made, so making the next one cannot lose it.
    cell* line = stack::push_value(&made);
    cell* middle = nullptr;
    // An invalid error names a datatype and a missing error names the absent character; every
    // other error gets only the line and the excerpt.
    if (id.index == err::E("syntax", "invalid").index) {
        made = type_cell(type ? type : u32(type_id::error));
        middle = stack::push_value(&made);
    } else if (id.index == err::E("syntax", "missing").index) {
        init_char(&made, missing_char);
        middle = stack::push_value(&made);
    }
    made = text_cell(excerpt);
    cell* text = stack::push_value(&made);
    if (middle) error::raise(id, line, middle, text);
    error::raise(id, line, text);
}

// --- Structural handlers ---

namespace {

// Where a token that no handler consumed ends: after the delimiter that belongs to it.
const u8* skipped_end(const scan_state& st) {
    // The automaton stops on the last character of these tokens without consuming it, so the token
    // ends one byte further, clamped to the text.
    switch (st.kind) {
    case kind::block_open:
    case kind::block_close:
    case kind::paren_open:
    case kind::paren_close:
    case kind::brace_open:
    case kind::brace_close:
    case kind::map_open:
    case kind::path_head:
    case kind::construction:
    case kind::comma:
    case kind::string:
    case kind::char_:
    case kind::binary:
    case kind::percent:
    case kind::point:
    case kind::tag:
        return st.token_end + 1 <= st.end ? st.token_end + 1 : st.end;
    case kind::file:
        // A file token that starts with a quote ends on its closing quote, which belongs to the
        // token; other file tokens end where they stop.
        if (st.token_end - st.token_start > 1 && st.token_start[1] == '"')
            return st.token_end + 1 <= st.end ? st.token_end + 1 : st.end;
        return st.token_end;
    default:
        return st.token_end;
    }
}

// Example: a `)` closing a block marker reports `]` missing; a `]` with no marker at all reports
// `[` missing; at the end of input the `_` makes it `]` for a block or map and `)` for a paren or
// point.
u32 missing_for(u32 marker, u8 offending) {
    if (marker == type_id::block || marker == type_id::map) return offending == ']' ? '[' : ']';
    return offending == ')' ? '(' : ')';
}

void refuse_inside_point(scan_state& st, const u8* at) {
    // A point's body holds only numbers and commas: any bracket or path inside it makes the point
    // invalid.
    if (open_marker_type(st) == type_id::point2d) invalid(st, type_id::point2d, at);
}

void open_series(scan_state& st, u32 type) {
    const u8* at = st.token_end; // the opening bracket
    refuse_inside_point(st, at);
    // The scan moves past the bracket before the event, so a callback that answers false skips
    // just the bracket and its contents join the enclosing level.
    st.pos = at + 1;
    if (!send_event(st, event::open, st.token_start, exit_state(st.kind), st.token_start, at + 1))
        return;
    // A map's opening is the `#` before its `[`, so errors and close events show the whole `#[`.
    push_marker(st, type, type == type_id::map ? at - 1 : at);
}

void open_paren(scan_state& st) {
    const u8* at = st.token_end;
    // A paren whose contents start like a point is scanned as a point body: no event is sent and
    // no marker is made here.
    if (starts_point(at + 1, st.end)) {
        st.entry_state = state::point_body;
        st.point_line_before = st.line_before;
        st.pos = at + 1;
        return;
    }
    open_series(st, type_id::paren);
}

bool map_keys_valid(const scan_state& st, u32 marker) {
    // Example: `#[a 1 b]` holds three cells: an odd count, so the map is invalid; with an even
    // count every key cell (the 1st, 3rd ...) must be a type the map accepts.
    u32 n = st.out_tail - marker - 1;
    if (n % 2) return false;
    for (u32 i = marker + 1; i < st.out_tail; i += 2)
        if (!map::key_allowed(type_of(slot(i)))) return false;
    return true;
}

void close_series(scan_state& st) {
    const u8* at = st.token_end;
    u8 offending = *at;
    u32 type = open_marker_type(st);
    // Without an open marker the closing bracket itself stands in for the opening.
    const u8* opening = type ? marker_opening(st, slot(u32(st.open_marker))) : at;
    st.pos = at + 1;
    if (st.cb && (st.mask & event::close)) {
        cell reported = type ? type_cell(type) : exit_state(st.kind);
        // A callback refusing the close leaves the marker open: the bracket is ignored and the
        // series goes on.
        if (!send_event(st, event::close, at, reported, opening, at + 1)) return;
    }
    // `]` closes a block or a map, `)` a paren or a point; any other pairing, or no open marker,
    // is a missing-bracket error.
    bool fits = offending == ']' ? (type == type_id::block || type == type_id::map)
                                 : (type == type_id::paren || type == type_id::point2d);
    if (!fits) {
        u32 marker = type ? type : (offending == ']' ? u32(type_id::block) : u32(type_id::paren));
        st.error_type = marker;
        syntax_error(st, err::E("syntax", "missing"), at, 0, missing_for(marker, offending));
    }
    u32 index = static_cast<u32>(st.open_marker);
    if (type == type_id::point2d) {
        const cell* m = slot(index);
        i32 previous = static_cast<i32>(m->w3) - 1;
        u32 commas = marker_commas(m);
        if (st.full_load()) {
            // In full load the marker's slot is kept and load_point_into makes the point there
            // from the text between the brackets; otherwise the marker and any cells after it are
            // removed.
            st.out_tail = index + 1;
            set_used(st.out_tail);
            load_point_into(st, opening, at, index);
        } else {
            st.out_tail = index;
            set_used(st.out_tail);
        }
        st.open_marker = previous;
        // Two or more commas make a 3-D point, one makes a 2-D point.
        st.token_type = commas > 1 ? type_id::point3d : type_id::point2d;
    } else {
        // The keys are checked while they are still loose cells after the marker, before
        // close_marker turns them into a block.
        if (type == type_id::map && st.full_load() && !map_keys_valid(st, index))
            invalid(st, type_id::map, opening);
        close_marker(st, type);
        if (type == type_id::map && st.full_load()) {
            // The block becomes the map where it stands, its new-line mark kept. The slot is
            // looked up again: making the index can move the output.
            cell m{};
            map::init_cell(&m, slot(index)->w2, 0);
            cell_ops::replace_keeping_newline(slot(index), m);
        }
        st.token_type = static_cast<i32>(type);
    }
    // A series closed inside a path is a path segment, so the scan goes on looking for a `/` or
    // the path's end.
    st.entry_state = inside_path(st) ? state::path_segment : state::start;
}

void comma(scan_state& st) {
    // A comma is allowed only in a paren or a point; the first one turns the paren's marker into a
    // point marker.
    u32 type = open_marker_type(st);
    if (type != type_id::paren && type != type_id::point2d)
        invalid(st, type_id::point2d, st.token_end);
    cell* m = slot(static_cast<u32>(st.open_marker));
    // Example: `(1, 2, 3)` brings the count to 2, which close_series turns into a point3d!.
    m->w1 = (m->w1 & 0xFFFF0000u) + 0x10000u;
    m->w1 = (m->w1 & 0xFFFF0000u) | type_id::point2d;
    st.pos = st.token_end + 1;
}

void brace_open(scan_state& st, u32 flags) {
    const u8* at = st.token_end;
    // Only the outermost brace sends an open event and records where the string starts; nested
    // braces only raise the level and add their flags.
    if (st.braced_level == 0) {
        if (!send_event(st, event::open, st.token_start, exit_state(st.kind), st.token_start,
                        at + 1)) {
            st.pos = at + 1;
            return;
        }
        st.braced_start = at;
        // Whether a blank line came before the string is kept with its flags, as it is lost once
        // the braced body is scanned.
        st.braced_flags = flags | (st.line_before ? flag::line_before_brace : 0);
    } else {
        st.braced_flags |= flags;
    }
    st.braced_level++;
    st.entry_state = state::braced;
    st.pos = at + 1;
}

void brace_close(scan_state& st, u32 flags) {
    const u8* at = st.token_end;
    st.braced_flags |= flags;
    st.pos = at + 1;
    // A nested close only lowers the level; if the input ends right after it the outer string can
    // never close, so it is reported invalid at its start.
    if (st.braced_level > 1) {
        st.braced_level--;
        st.entry_state = state::braced;
        if (at + 1 >= st.end) invalid(st, type_id::string, st.braced_start);
        return;
    }
    if (!send_event(st, event::close, at, exit_state(st.kind), st.braced_start, at + 1)) {
        st.entry_state = state::braced; // the close is ignored: the string goes on
        return;
    }
    st.braced_level = 0;
    st.entry_state = state::start;
    st.token_type = type_id::string;
    const u8* open = st.braced_start;
    bool want_scan = st.cb && (st.mask & event::scan);
    // The check pass runs when no value is made or when a scan event needs the token checked
    // first; a scan event answered false skips the value.
    if (!st.full_load() || want_scan) {
        load_braced(st, open, at, st.braced_flags, false);
        if (want_scan &&
            !send_event(st, event::scan, at + 1, type_cell(type_id::string), open, at + 1))
            return;
    }
    if (!st.full_load()) return;
    u32 before = st.out_tail;
    load_braced(st, open, at, st.braced_flags, true);
    st.pos = at + 1;
    // Only a value actually appended is offered to the load event; a false answer removes it
    // again.
    if (st.out_tail > before && st.cb && (st.mask & event::load)) {
        cell value = *slot(before);
        if (!send_event(st, event::load, at + 1, type_cell(type_id::string), open, at + 1, &value))
            drop_last(st);
    }
}

void path_head(scan_state& st, u32 flags) {
    const u8* start = st.token_start;
    const u8* end = st.token_end;
    // A leading quote makes a lit-path!, a leading colon a get-path!; for those the head word
    // starts after that character.
    u32 type = *start == '\''  ? type_id::lit_path
               : *start == ':' ? type_id::get_path
                               : type_id::path;
    refuse_inside_point(st, start);
    // The marker is pushed before the head word is loaded, so the word becomes the path's first
    // segment.
    push_marker(st, type, start);
    st.entry_state = state::path_segment;
    const u8* name = type == type_id::path ? start : start + 1;
    st.pos = end + 1;
    bool full = st.full_load();
    bool want_scan = st.cb && (st.mask & event::scan);
    if (!full || want_scan) {
        // The colon flag is left out because a trailing colon belongs to the path, as
        // path_segment_check handles it, not to its head word.
        load_word(st, name, end, flags & ~flag::colon, false);
        if (want_scan && !send_event(st, event::scan, end, type_cell(type_id::word), start, end))
            return;
    }
    if (full) {
        u32 before = st.out_tail;
        load_word(st, name, end, flags & ~flag::colon, true);
        if (st.out_tail > before && st.cb && (st.mask & event::load)) {
            cell value = *slot(before);
            if (!send_event(st, event::load, end, type_cell(type_id::word), start, end, &value))
                drop_last(st);
        }
    }
    st.entry_state = state::path_segment;
    st.pos = end + 1;
}

// Matches only when the token text is exactly `name`, with no prefix or suffix.
bool name_is(const u8* start, const u8* end, std::string_view name) {
    return static_cast<size_t>(end - start) == name.size() &&
           std::memcmp(start, name.data(), name.size()) == 0;
}

void construction(scan_state& st, bool make) {
    const u8* name = st.token_start + 2; // after #(
    const u8* end = st.token_end;
    cell value{};
    // The four literal names are checked first; any other name must be the name of a datatype,
    // searched from type id 1 to the highest.
    if (name_is(name, end, "true"))
        init_logic(&value, true);
    else if (name_is(name, end, "false"))
        init_logic(&value, false);
    else if (name_is(name, end, "none"))
        init_none(&value);
    else if (name_is(name, end, "unset"))
        init_unset(&value);
    else {
        u32 found = 0;
        for (u32 t = 1; t <= datatype::max_type_id() && !found; t++)
            if (!datatype::name_of(t).empty() && name_is(name, end, datatype::name_of(t)))
                found = t;
        // A name that matches neither a literal nor a datatype is a malformed construction.
        if (!found) syntax_error(st, err::E("syntax", "malconstruct"), st.token_start);
        init_datatype(&value, found);
    }
    st.pos = end + 1;
    st.token_type = static_cast<i32>(type_of(&value));
    // Without a value to make only the token type is recorded, which prescan and scan modes
    // report.
    if (!make) return;
    u32 i = reserve(st);
    cell* c = slot(i);
    // The value's header replaces the reserved cell's, keeping the new-line flag reserve set.
    c->header = (c->header & cell_flag::newline) | value.header;
    c->w1 = value.w1;
    c->w2 = value.w2;
    c->w3 = value.w3;
    if (!send_event(st, event::load, st.pos, type_cell(type_of(&value)), st.token_start, st.pos,
                    &value))
        drop_last(st);
}

[[noreturn]] void error_token(scan_state& st) {
    // The error's type comes from the state the automaton was in before it reached the error kind;
    // a state with no type means a character that starts no token.
    u32 type = state_types[st.prev_state];
    if (!type) syntax_error(st, err::E("syntax", "bad-char"), st.token_start);
    const u8* at = st.token_start;
    // Inside a braced string the error points at the string's opening brace; inside a path, a path
    // error points at the path's start.
    if (st.inside_braced())
        at = st.braced_start;
    else if (type == type_id::path && inside_path(st))
        at = marker_opening(st, slot(static_cast<u32>(st.open_marker)));
    invalid(st, type, at);
}

// The structural kinds and their handlers (66-78); `make` is set in full load mode.
void structural(scan_state& st, u32 flags, bool make) {
    switch (st.kind) {
    case kind::eof:
        st.pos = st.token_end;
        return;
    case kind::error:
        error_token(st);
    case kind::block_open:
        open_series(st, type_id::block);
        return;
    case kind::paren_open:
        open_paren(st);
        return;
    case kind::block_close:
    case kind::paren_close:
        close_series(st);
        return;
    case kind::brace_open:
        brace_open(st, flags);
        return;
    case kind::brace_close:
        brace_close(st, flags);
        return;
    case kind::map_open:
        open_series(st, type_id::map);
        return;
    case kind::path_head:
        path_head(st, flags);
        return;
    case kind::construction:
        construction(st, make);
        return;
    case kind::comment:
        st.pos = st.token_end;
        // A comment makes no value: its scan event answer is not used.
        send_event(st, event::scan, st.token_end, exit_state(st.kind), st.token_start,
                   st.token_end);
        return;
    case kind::comma:
        comma(st);
        return;
    }
}

using loader_fn = void (*)(scan_state&, const u8*, const u8*, u32, bool);
// The order must follow the value kinds from string to ref, since value_token picks a loader by
// kind - kind::string; the assertion checks only the count.
const loader_fn loaders[] = {
    load_string,        load_word,       load_issue,  load_integer, load_refinement,
    load_char,          load_file,       load_binary, load_percent, load_float,
    load_special_float, load_tuple,      load_date,   load_pair,    load_point,
    load_time,          load_money,      load_tag,    load_url,     load_email,
    load_hex,           load_raw_string, load_ref};
static_assert(sizeof loaders / sizeof loaders[0] == kind::ref - kind::string + 1);

// A value token (79-101): the check step with its `scan` event, then the load step with its
// `load` event.
void value_token(scan_state& st, u32 flags) {
    // Each loader runs with `make` false to check the token and record its type, or with `make`
    // true to append the value.
    loader_fn fn = loaders[st.kind - kind::string];
    bool full = st.full_load();
    bool want_scan = st.cb && (st.mask & event::scan);
    if (!full || want_scan) {
        fn(st, st.token_start, st.token_end, flags, false);
        if (want_scan && !send_event(st, event::scan, st.token_end,
                                     type_cell(u32(st.token_type > 0 ? st.token_type : 0)),
                                     st.token_start, st.token_end))
            return;
        // A scan callback that moved the input ends the token here: no value is made.
        if (st.steer) return;
    }
    if (!full) return;
    u32 before = st.out_tail;
    fn(st, st.token_start, st.token_end, flags, true);
    // A loader that appended nothing made no value, so there is no load event and the type stays
    // the one the check recorded.
    if (st.out_tail <= before) return;
    // The token type becomes the type of the value actually made.
    st.token_type = static_cast<i32>(type_of(slot(before)));
    if (st.cb && (st.mask & event::load)) {
        cell value = *slot(before);
        if (!send_event(st, event::load, st.pos, type_cell(type_of(&value)), st.token_start,
                        st.token_end, &value))
            drop_last(st);
    }
}

// The word token made only of whitespace code points is dropped; one that starts with them
// begins after them; one that holds one ends before it.
bool trim_word(scan_state& st) {
    // Leading code points that is_whitespace_codepoint accepts are skipped; a token made only of
    // them is dropped.
    const u8* p = st.token_start;
    while (p < st.token_end) {
        utf8::step s = utf8::next_codepoint(p, st.token_end);
        if (s.code_point < 0 || !is_whitespace_codepoint(u32(s.code_point))) break;
        p = s.next;
    }
    if (p == st.token_end) return false;
    st.token_start = p;
    // Example: for a token `W ab W c`, with W such a code point, the token becomes `ab`; ASCII
    // bytes are passed over one at a time without decoding.
    for (const u8* q = p; q < st.token_end;) {
        if (*q < 0x80) {
            q++;
            continue;
        }
        utf8::step s = utf8::next_codepoint(q, st.token_end);
        if (s.code_point >= 0 && is_whitespace_codepoint(u32(s.code_point))) {
            st.token_end = q;
            break;
        }
        // Moves on at least one byte so a sequence that does not decode cannot stall the loop.
        q = s.next > q ? s.next : q + 1;
    }
    return true;
}

// Only tokens with a byte of 0x80 or more can hold a non-ASCII whitespace code point, so the
// trimming is done for those alone.
bool has_non_ascii(const u8* p, const u8* end) {
    for (; p < end; p++)
        if (*p >= 0x80) return true;
    return false;
}

// After a token inside a path: a `/` goes on with the next segment, a character that ends
// paths closes it (a `:` closing it as a set-path!).
void path_segment_check(scan_state& st) {
    const u8* p = st.pos;
    const cell* m = slot(static_cast<u32>(st.open_marker));
    const u8* opening = marker_opening(st, m);
    u32 type = m->w1 & 0xFFFF;
    // A `/` at the end of the input leaves a path with an empty last segment, which is invalid.
    if (p < st.end && *p == '/') {
        if (p + 1 >= st.end) invalid(st, type_id::path, opening);
        st.pos = p + 1;
        st.entry_state = state::path_segment;
        return;
    }
    if (p < st.end && *p == ':') {
        // `a:/b` is invalid: a colon can only end a path, making it a set-path!.
        if (p + 1 < st.end && p[1] == '/') invalid(st, type_id::path, opening);
        type = type_id::set_path;
        st.pos = p + 1;
    } else if (p < st.end && !path_end[class_of(*p)]) {
        invalid(st, type_id::path, opening);
    }
    close_marker(st, type);
    st.token_type = static_cast<i32>(type);
    st.entry_state = inside_path(st) ? state::path_segment : state::start;
}

bool top_level_done(const scan_state& st) {
    // A value with a type, outside any braced string or path, is done when the output is empty
    // (nothing built or the value dropped) or holds a single value that is not an open marker.
    if (st.token_type <= 0 || st.inside_braced() || inside_path(st)) return false;
    u32 n = st.out_tail - st.out_base;
    return n == 0 || (n == 1 && type_of(slot(st.out_base)) != marker_type);
}

// One token: the automaton, then its handlers. Answers false at the end of the input.
bool next_token(scan_state& st) {
    const u8* p = st.pos;
    const u8* begin = p;
    // The state the previous token left (braced, path segment, point body) starts this one; the
    // next token starts fresh unless it is inside a braced string.
    u32 state = st.entry_state;
    st.entry_state = st.inside_braced() ? state::braced : state::start;
    u32 flags = 0, blanks = 0, lines = 0;
    bool line_before = false;
    u32 next;
    for (;;) {
        if (p >= st.end) {
            next = transitions[state][cls::end];
            break;
        }
        u32 c = char_table[*p];
        u32 cl = c & 0xFF;
        // Each character class carries flag bits above its low 8 bits; the token collects every
        // flag met.
        flags |= c & ~0xFFu;
        next = transitions[state][cl];
        // States up to 65 go on consuming; a higher value is a token kind, and the character that
        // ended the token is not consumed here.
        if (next > 65) break;
        // Characters read while the automaton stays at start are the blanks before the token,
        // which token_start skips.
        if (next == state::start) blanks++;
        if (cl == cls::lf) {
            st.line++;
            lines++;
            // A line feed counts as a blank line before the token only when the automaton is still
            // at start.
            if (next == state::start) line_before = true;
        }
        p++;
        state = next;
    }
    st.kind = next;
    st.prev_state = state;
    st.token_start = begin + blanks;
    st.token_end = p;
    st.pos = p;
    st.token_lines = lines;
    st.line_before = line_before;
    // Per-token fields are cleared so handlers and the error report see only this token's values.
    st.pending_type = -1;
    st.error_type = 0;
    st.token_type = state_types[next];
    st.steer = nullptr;

    if (next == kind::eof) {
        st.pos = st.token_end;
        return false;
    }
    bool early = false;
    // In prescan mode structural and string tokens are checked at once, without values, before any
    // event.
    if (!st.load && next <= kind::string) {
        st.pos = skipped_end(st);
        if (next < kind::string)
            structural(st, flags, false);
        else
            loaders[0](st, st.token_start, st.token_end, flags, false);
        early = true;
    }
    if (next == kind::word && has_non_ascii(st.token_start, st.token_end) && !trim_word(st)) {
        st.pos = st.token_end;
        return true;
    }
    if (next == kind::path_head && has_non_ascii(st.token_start, st.token_end)) {
        // A head that holds a whitespace code point is a word before it, or no token at all.
        const u8* end = st.token_end;
        if (!trim_word(st)) {
            st.pos = st.token_end;
            return true;
        }
        // A head cut short by a whitespace code point has lost its slash: it is scanned as a plain
        // word.
        if (st.token_end != end) st.kind = next = kind::word;
    }
    if (!early) st.pos = skipped_end(st);

    bool go;
    if (st.cb && (st.mask & event::prescan)) {
        bool structural_kind = next < kind::string;
        // Structural kinds report the input at the token's start and their exit-state name; value
        // kinds report it at the token's end with their datatype.
        go = send_event(st, event::prescan, structural_kind ? st.token_start : st.token_end,
                        structural_kind ? exit_state(next) : type_cell(state_types[next]),
                        st.token_start, st.token_end) ||
             st.inside_braced();
        if (st.steer) {
            st.pos = st.steer;
            return true;
        }
    } else {
        // Without a prescan event, prescan mode handles only tokens inside braced strings.
        go = st.load || st.inside_braced();
    }
    if (go && !early) {
        if (next < kind::string)
            structural(st, flags, st.full_load());
        else
            value_token(st, flags);
    } else if (go && early && next == kind::string && st.cb && (st.mask & event::scan)) {
        send_event(st, event::scan, st.token_end, type_cell(type_id::string), st.token_start,
                   st.token_end);
    }
    if (st.steer) {
        st.pos = st.steer;
        return true;
    }
    // A segment (or the paren or point closed as one) is followed by a / or ends the path.
    bool opener = next == kind::path_head || next == kind::paren_open || next == kind::block_open ||
                  next == kind::map_open || next == kind::brace_open;
    // An opener's segment ends when it closes, and close_series returns here to check it then; an
    // error token makes no segment.
    if (!opener && next != kind::error && inside_path(st)) path_segment_check(st);
    return true;
}

// Values of a finished full-load scan: into the output block, as the one value, or as a new
// block.
void deliver(scan_state& st, cell* result, const scan_options& o) {
    // Only this scan's cells, from out_base to out_tail, are delivered.
    u32 n = st.out_tail - st.out_base;
    if (o.output) {
        for (u32 i = 0; i < n; i++) {
            cell* target = memory::append_cell_slot(o.output);
            *target = *slot(st.out_base + i);
        }
        *result = *o.output;
        return;
    }
    // One-value mode answers the first value alone, without its new-line mark; with no value, or
    // when a block is asked for, a new block is made.
    if (o.one_value && n >= 1 && !o.block_result) {
        *result = *slot(st.out_base);
        cell_ops::clear_newline_flag(result);
        return;
    }
    // The cells are copied out because the value array is given back when the scan's live_link
    // ends.
    u32 node = memory::new_cell_series(n);
    series_buffer* b = buffer_of(node);
    std::memcpy(head_ptr(b), slot(st.out_base), n * sizeof(cell));
    b->tail = b->head + n * sizeof(cell);
    *result = cell{type_id::block, 0, node, 0};
}

// Cuts the output at the outermost marker still open: what was not closed is not a value.
void drop_open_markers(scan_state& st) {
    // Walks the marker chain outward; each step cuts the output at that marker, ending at the
    // outermost one this scan owns.
    while (st.open_marker >= static_cast<i32>(st.out_base)) {
        u32 at = static_cast<u32>(st.open_marker);
        st.open_marker = static_cast<i32>(slot(at)->w3) - 1;
        st.out_tail = at;
    }
    set_used(st.out_tail);
}

// Links the scan onto the chain of live scans, and gives back its part of the value array.
struct live_link {
    scan_state& st;
    // The scan's part of the value array starts at the parent's out_tail, or at 0 for the first
    // live scan.
    explicit live_link(scan_state& s) : st(s) {
        st.next = live;
        st.out_base = live ? live->out_tail : 0;
        st.out_tail = st.out_base;
        st.open_marker = -1;
        live = &st;
        live_count++;
        set_used(st.out_tail);
    }
    // Restores the tail to the parent's cells, which drops this scan's; deliver must copy them
    // before this runs.
    ~live_link() {
        live = st.next;
        live_count--;
        set_used(live ? live->out_tail : 0);
    }
};

} // namespace

i32 scan_utf8(cell* result, const u8* text, u32 length, const scan_options& o, u32* consumed) {
    // Scans nest through callbacks, so the native stack is checked before each one.
    runtime::check_stack();
    scan_state st;
    st.start = text;
    st.end = text + length;
    st.pos = text;
    st.one_value = o.one_value;
    st.load = o.load;
    st.build = o.build;
    st.cb = o.cb;
    // The callback's event mask is read once per scan.
    st.mask = o.cb ? o.cb->event_mask() : 0;
    st.source = o.source;
    st.source_base = o.source_base;
    st.source_is_string = o.source_is_string;
    live_link link(st);
    bool failed = false;
    try {
        for (;;) {
            runtime::check_interrupt(); // each token: a long text takes a while
            if (!next_token(st)) break;
            if (st.token_type > 0) st.last_type = st.token_type;
            // One-value and prescan modes stop after the first complete top-level value.
            if ((st.one_value || !st.load) && top_level_done(st)) break;
        }
        if (st.token_type > 0) st.last_type = st.token_type;
        if (st.kind == kind::eof) {
            // At the end of the input an open braced string is reported before any open bracket.
            if (st.inside_braced()) invalid(st, type_id::string, st.braced_start);
            if (st.open_marker >= static_cast<i32>(st.out_base)) {
                const cell* m = slot(static_cast<u32>(st.open_marker));
                u32 type = m->w1 & 0xFFFF;
                const u8* opening = marker_opening(st, m);
                st.error_type = type;
                // An open path is invalid; an open block, paren, map or point is a missing-bracket
                // error at its opening.
                if (is_any_path_type(type)) invalid(st, type_id::path, opening);
                syntax_error(st, err::E("syntax", "missing"), opening, 0, missing_for(type, '_'));
            }
        }
    } catch (const scan_stop& stop) {
        failed = stop.error;
        drop_open_markers(st);
    }
    // Measured from the scan's own start: characters for a string source, bytes otherwise.
    if (consumed) *consumed = source_pos(st, st.pos) - st.source_base;
    // Values are delivered even after a scan_stop, with any series left open cut away first.
    if (st.full_load()) deliver(st, result, o);
    return failed ? -1 : st.last_type;
}

namespace {
// Room in the scratch stack, or a separate buffer when the free part is too small; given back
// when the scan returns.
struct scratch_room {
    u8* data;
    u32 taken = 0;
    std::unique_ptr<u8[]> separate;
    // A separate buffer takes nothing from the shared area, so its destructor gives back 0.
    explicit scratch_room(u64 room) {
        if (!scratch) scratch.reset(new u8[scratch_size]);
        if (room <= scratch_size - scratch_used) {
            data = scratch.get() + scratch_used;
            taken = static_cast<u32>(room);
            scratch_used += taken;
        } else {
            separate.reset(new u8[room]);
            data = separate.get();
        }
    }
    ~scratch_room() { scratch_used -= taken; }
};
} // namespace

i32 transcode_string(cell* result, const cell* source, i32 length, scan_options o, u32* consumed) {
    cell head = *source;
    u32 available = string::units_from_head(&head);
    // A negative length, or one past the available units, scans all of them.
    u32 n = length < 0 || static_cast<u32>(length) > available ? available : u32(length);
    u32 unit = unit_of(buffer_of(head.w2));
    // Worst case of each width: a 1-byte unit (up to 0xFF) takes 2 UTF-8 bytes, a 2-byte unit 3.
    u64 room = u64(n) * (unit == 1 ? 2 : unit == 2 ? 3 : 4) + 1;
    scratch_room area(room);
    u8* buffer = area.data;
    u32 bytes = n ? utf8::encode_string_bounded(&head, buffer, static_cast<u32>(room),
                                                static_cast<i32>(n), false)
                  : 0;
    o.source = source;
    // Positions reported to callbacks count characters from the string's head index.
    o.source_base = head.w1;
    o.source_is_string = true;
    return scan_utf8(result, buffer, bytes, o, consumed);
}

i32 transcode_binary(cell* result, const cell* source, i32 length, scan_options o, u32* consumed) {
    series_buffer* b = buffer_of(source->w2);
    u32 total = used_bytes(b);
    // A head past the tail is clamped, leaving nothing to scan.
    u32 head = source->w1 < total ? source->w1 : total;
    u32 available = total - head;
    u32 n = length < 0 || static_cast<u32>(length) > available ? available : u32(length);
    // The series may move while values are made: the scan reads a copy.
    scratch_room area(u64(n) + 1);
    std::memcpy(area.data, head_ptr(buffer_of(source->w2)) + head, n);
    o.source = source;
    o.source_base = head;
    o.source_is_string = false;
    return scan_utf8(result, area.data, n, o, consumed);
}

void start_up() {
    // Runs only once: a made value array marks start-up as done.
    if (values_node) return;
    values_node = memory::new_cell_series(initial_values);
    cell holder{type_id::block, 0, values_node, 0};
    // The value array is held by the root block so the collector keeps it and the values in it.
    values_holder = roots::append(&holder);
    set_used(0);
    const char* events[6] = {"prescan", "scan", "load", "open", "close", "error"};
    for (u32 i = 0; i < 6; i++) event_symbols[i] = symbol::intern_text(events[i]);
    eof_symbol = symbol::intern_text("eof");
    comment_symbol = symbol::intern_text("comment");
    comma_symbol = symbol::intern_text("comma");
    hex_symbol = symbol::intern_text("hex");
    rawstring_symbol = symbol::intern_text("rawstring");
}

u32 live_scans() {
    return live_count;
}
u32 value_array_capacity() {
    // Capacity in cells, not the cells in use.
    return values_buffer()->size / sizeof(cell);
}

} // namespace zel::lexer
