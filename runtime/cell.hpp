// Cells: the 16-byte slot of every value. Word 0 is the header (low byte the type id, bit 30
// the new-line mark, other bits per type); words 1-3 are the payload. Cells are copied by value.
#pragma once
#include <cstring>

#include "runtime/arena.hpp"
#include "runtime/assert.hpp"

namespace zel {

namespace type_id {
enum : u32 {
    none_ = 0, // no type: an empty action-table row
    datatype = 1,
    unset = 2,
    none = 3,
    logic = 4,
    block = 5,
    paren = 6,
    string = 7,
    file = 8,
    url = 9,
    char_ = 10,
    integer = 11,
    float_ = 12,
    symbol = 13,
    context = 14,
    word = 15,
    set_word = 16,
    lit_word = 17,
    get_word = 18,
    refinement = 19,
    issue = 20,
    native = 21,
    action = 22,
    op = 23,
    function = 24,
    path = 25,
    lit_path = 26,
    set_path = 27,
    get_path = 28,
    routine = 29,
    bitset = 30,
    triple = 31,
    object = 32,
    typeset = 33,
    error = 34,
    vector = 35,
    hash = 36,
    pair = 37,
    percent = 38,
    tuple = 39,
    map = 40,
    binary = 41,
    series = 42,
    time = 43,
    tag = 44,
    email = 45,
    handle = 46,
    date = 47,
    port = 48,
    money = 49,
    ref = 50,
    point2d = 51,
    point3d = 52,
    image = 53,
    event = 54,
    count = 57, // rows of the action and type-name tables
};
}

struct cell {
    u32 header;
    u32 w1;
    u32 w2;
    u32 w3;
};
static_assert(sizeof(cell) == 16);

namespace cell_flag {
constexpr u32 newline = 0x40000000;     // a new line precedes the value when molded
constexpr u32 changed_key = 0x2000;     // key word of an object field assigned in place
constexpr u32 owns_series = 0x10000;    // object context cell: the object owns series
constexpr u32 stack_values = 0x400000;  // context cell: values live on the data stack
} // namespace cell_flag

inline u32 type_of(const cell* c) { return c->header & 0xFF; }
inline bool is(const cell* c, u32 t) { return type_of(c) == t; }

namespace cell_ops {
// Copies the four words unless both are the same cell.
inline cell* assign(const cell* source, cell* target) {
    if (source != target) *target = *source;
    return target;
}
// Replaces the type id, keeping every flag bit.
inline void write_type(cell* c, u32 type) { c->header = (c->header & ~0xFFu) | type; }
inline void clear_newline_flag(cell* c) { c->header &= ~cell_flag::newline; }
inline bool has_newline(const cell* c) { return c->header & cell_flag::newline; }
inline void set_newline(cell* c, bool on) {
    c->header = on ? (c->header | cell_flag::newline) : (c->header & ~cell_flag::newline);
}
// Puts a new value where another stands (an argument an action changes in place, a field set
// through a path, a block the lexer turns into a map) and keeps the new-line mark that was there.
// Every cell maker writes a whole header instead, so a fresh cell never takes bits from the
// memory it was made in.
inline cell* replace_keeping_newline(cell* c, const cell& value) {
    u32 mark = c->header & cell_flag::newline;
    *c = value;
    c->header = (c->header & ~cell_flag::newline) | mark;
    return c;
}
} // namespace cell_ops

// Cell makers for the immediate types. Each overwrites the header (so the new-line mark goes).
inline cell* init_unset(cell* c) { *c = {type_id::unset, 0, 0, 0}; return c; }
inline cell* init_none(cell* c) { *c = {type_id::none, 0, 0, 0}; return c; }
inline cell* init_logic(cell* c, bool b) { *c = {type_id::logic, b ? 1u : 0u, 0, 0}; return c; }
inline cell* init_integer(cell* c, i32 v) {
    *c = {type_id::integer, 0, static_cast<u32>(v), 0};
    return c;
}
inline cell* init_float(cell* c, double d) {
    *c = {type_id::float_, 0, 0, 0};
    std::memcpy(&c->w2, &d, sizeof d);
    return c;
}
inline cell* init_char(cell* c, u32 code_point) {
    *c = {type_id::char_, 0, code_point, 0};
    return c;
}
inline cell* init_datatype(cell* c, u32 type) { *c = {type_id::datatype, type, 0, 0}; return c; }

// An op! keeps the type of the function it was made from in header bits 16-23.
constexpr u32 op_source_shift = 16;
constexpr u32 op_source_bits = 0xFFu << op_source_shift;
inline u32 op_source_type(const cell* op) {
    ZEL_ASSERT(is(op, type_id::op));
    return (op->header & op_source_bits) >> op_source_shift;
}

inline bool is_none(const cell* c) { return type_of(c) == type_id::none; }
inline bool is_unset(const cell* c) { return type_of(c) == type_id::unset; }

// Type families used across the runtime.
inline bool is_any_block_type(u32 t) {
    return t == type_id::block || t == type_id::paren || t == type_id::hash ||
           (t >= type_id::path && t <= type_id::get_path);
}
inline bool is_any_path_type(u32 t) { return t >= type_id::path && t <= type_id::get_path; }
inline bool is_any_string_type(u32 t) {
    return t == type_id::string || t == type_id::file || t == type_id::url ||
           t == type_id::tag || t == type_id::email || t == type_id::ref;
}
inline bool is_any_word_type(u32 t) { return t >= type_id::word && t <= type_id::issue; }
// Every function value (any-function!).
inline bool is_any_function_type(u32 t) {
    return t == type_id::native || t == type_id::action || t == type_id::op ||
           t == type_id::function || t == type_id::routine;
}
// The function values that take their arguments after them: all but op!, which stands between its
// two.
inline bool is_prefix_function_type(u32 t) {
    return is_any_function_type(t) && t != type_id::op;
}
inline bool is_object_type(u32 t) {
    return t == type_id::object || t == type_id::error || t == type_id::port;
}

// Payload words by meaning. A payload word means something else in each type, so code reads and
// writes it through the accessor named for that meaning; each checks the cell's type class in the
// checked builds (free where NDEBUG is defined). Accessors of one type's own words live in that
// type's header. Raw words are read only here, in those headers, and in the whole-cell walks (the
// collector, the serializer, a plain copy).

// Word 1 head index and word 2 node: every series kind, and the values built over one series
// (bitset!, map!: head 0).
inline bool is_series_payload_type(u32 t) {
    return is_any_block_type(t) || is_any_string_type(t) || t == type_id::binary ||
           t == type_id::vector || t == type_id::image || t == type_id::series ||
           t == type_id::bitset || t == type_id::map;
}
// Word 3 of hash! and map!: their hash index.
inline u32 lookup_index_of(const cell* s) {
    ZEL_ASSERT(is(s, type_id::hash) || is(s, type_id::map));
    return s->w3;
}
inline void set_lookup_index(cell* s, u32 index) {
    ZEL_ASSERT(is(s, type_id::hash) || is(s, type_id::map));
    s->w3 = index;
}

// Word 1 a context node: the word kinds (0 unbound), objects, function! and routine! (and an op!
// made from them).
inline bool is_context_payload_type(u32 t) {
    return is_any_word_type(t) || is_object_type(t) || t == type_id::function ||
           t == type_id::routine || t == type_id::op;
}
// Floats in words 2-3, low word first (cells are only 4-byte aligned); date! keeps its stored time
// there.
inline bool is_float_payload_type(u32 t) {
    return t == type_id::float_ || t == type_id::percent || t == type_id::time ||
           t == type_id::date;
}

inline u32 head_index(const cell* s) {
    ZEL_ASSERT(is_series_payload_type(type_of(s)));
    return s->w1;
}
inline void set_head_index(cell* s, u32 index) {
    ZEL_ASSERT(is_series_payload_type(type_of(s)));
    s->w1 = index;
}
inline u32 node_of(const cell* s) {
    ZEL_ASSERT(is_series_payload_type(type_of(s)));
    return s->w2;
}
inline void set_node(cell* s, u32 node) {
    ZEL_ASSERT(is_series_payload_type(type_of(s)));
    s->w2 = node;
}

// Word 1 a context node; of a word, word 2 the symbol id as written and word 3 the slot index (-1
// unbound).
inline u32 context_node(const cell* c) {
    ZEL_ASSERT(is_context_payload_type(type_of(c)));
    return c->w1;
}
inline void set_context_node(cell* c, u32 node) {
    ZEL_ASSERT(is_context_payload_type(type_of(c)));
    c->w1 = node;
}
inline u32 symbol_of(const cell* word) {
    ZEL_ASSERT(is_any_word_type(type_of(word)));
    return word->w2;
}
inline void set_symbol(cell* word, u32 symbol) {
    ZEL_ASSERT(is_any_word_type(type_of(word)));
    word->w2 = symbol;
}
inline u32 slot_index(const cell* word) {
    ZEL_ASSERT(is_any_word_type(type_of(word)));
    return word->w3;
}
inline void set_slot_index(cell* word, u32 slot) {
    ZEL_ASSERT(is_any_word_type(type_of(word)));
    word->w3 = slot;
}

// A context cell (the first cell of a context's series): word 1 the key table's hash index, word 2
// the values (a series node, or the arena offset of a stack context's first value, 0 when no call
// runs).
inline u32 context_keys(const cell* c) {
    ZEL_ASSERT(is(c, type_id::context));
    return c->w1;
}
inline void set_context_keys(cell* c, u32 index) {
    ZEL_ASSERT(is(c, type_id::context));
    c->w1 = index;
}
inline u32 context_values(const cell* c) {
    ZEL_ASSERT(is(c, type_id::context));
    return c->w2;
}
inline void set_context_values(cell* c, u32 values) {
    ZEL_ASSERT(is(c, type_id::context));
    c->w2 = values;
}

// Function values: word 2 the spec block's node, word 3 the side series' node.
inline u32 spec_node(const cell* fn) {
    ZEL_ASSERT(is_any_function_type(type_of(fn)));
    return fn->w2;
}
inline u32 side_node(const cell* fn) {
    ZEL_ASSERT(is_any_function_type(type_of(fn)));
    return fn->w3;
}

// Numbers and the other immediates. char! and handle! take integer!'s handlers, which read their
// word 2 as the integer. (pair! keeps its x there too, but reads it through pair::x_of.)
inline bool is_integer_payload_type(u32 t) {
    return t == type_id::integer || t == type_id::char_ || t == type_id::handle;
}
inline i32 int_of(const cell* c) {
    ZEL_ASSERT(is_integer_payload_type(type_of(c)));
    return static_cast<i32>(c->w2);
}
inline void set_integer(cell* c, i32 v) {
    ZEL_ASSERT(is_integer_payload_type(type_of(c)));
    c->w2 = static_cast<u32>(v);
}
inline u32 code_point_of(const cell* c) {
    ZEL_ASSERT(is(c, type_id::char_));
    return c->w2;
}
inline void set_code_point(cell* c, u32 code_point) {
    ZEL_ASSERT(is(c, type_id::char_));
    c->w2 = code_point;
}
inline bool logic_of(const cell* c) {
    ZEL_ASSERT(is(c, type_id::logic));
    return c->w1 != 0;
}
inline void set_logic(cell* c, bool b) {
    ZEL_ASSERT(is(c, type_id::logic));
    c->w1 = b ? 1 : 0;
}
inline u32 named_type(const cell* c) {
    ZEL_ASSERT(is(c, type_id::datatype));
    return c->w1;
}
inline double float_of(const cell* c) {
    ZEL_ASSERT(is_float_payload_type(type_of(c)));
    double d;
    std::memcpy(&d, &c->w2, sizeof d);
    return d;
}
inline void set_float_payload(cell* c, double d) {
    ZEL_ASSERT(is_float_payload_type(type_of(c)));
    std::memcpy(&c->w2, &d, sizeof d);
}

// Typesets: 96 bits in payload words 1-3; type id t is bit (0x80 >> (t & 7)) of byte (t >> 3).
inline bool typeset_has(const cell* ts, u32 t) {
    ZEL_ASSERT(is(ts, type_id::typeset));
    if (t >= 96) return false;
    const u8* bytes = reinterpret_cast<const u8*>(&ts->w1);
    return bytes[t >> 3] & (0x80u >> (t & 7));
}
inline u32 typeset_word(const cell* ts, u32 i) {
    ZEL_ASSERT(is(ts, type_id::typeset) && i < 3);
    return i == 0 ? ts->w1 : i == 1 ? ts->w2 : ts->w3;
}
inline void typeset_clear(cell* ts, u32 t) {
    ZEL_ASSERT(is(ts, type_id::typeset));
    if (t >= 96) return;
    u8* bytes = reinterpret_cast<u8*>(&ts->w1);
    bytes[t >> 3] &= static_cast<u8>(~(0x80u >> (t & 7)));
}
inline void typeset_set(cell* ts, u32 t) {
    ZEL_ASSERT(is(ts, type_id::typeset));
    if (t >= 96) return;
    u8* bytes = reinterpret_cast<u8*>(&ts->w1);
    bytes[t >> 3] |= static_cast<u8>(0x80u >> (t & 7));
}

} // namespace zel
