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
// The text types (any-string!) as the labels of a switch on a type id, written
// `case ZEL_ANY_STRING_TYPES:`; the one list of them.
// clang-format off
#define ZEL_ANY_STRING_TYPES                                                                       \
    ::zel::type_id::string:                                                                        \
    case ::zel::type_id::file:                                                                     \
    case ::zel::type_id::url:                                                                      \
    case ::zel::type_id::tag:                                                                      \
    case ::zel::type_id::email:                                                                    \
    case ::zel::type_id::ref
// clang-format on
inline bool is_any_string_type(u32 t) {
    switch (t) {
    case ZEL_ANY_STRING_TYPES:
        return true;
    default:
        return false;
    }
}
inline bool is_any_word_type(u32 t) { return t >= type_id::word && t <= type_id::issue; }
// The word types (any-word!) and the path types (any-path!) as switch labels, in the same way.
// clang-format off
#define ZEL_ANY_WORD_TYPES                                                                         \
    ::zel::type_id::word:                                                                          \
    case ::zel::type_id::set_word:                                                                 \
    case ::zel::type_id::lit_word:                                                                 \
    case ::zel::type_id::get_word:                                                                 \
    case ::zel::type_id::refinement:                                                               \
    case ::zel::type_id::issue
#define ZEL_ANY_PATH_TYPES                                                                         \
    ::zel::type_id::path:                                                                          \
    case ::zel::type_id::lit_path:                                                                 \
    case ::zel::type_id::set_path:                                                                 \
    case ::zel::type_id::get_path
// clang-format on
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

// One payload word's accessors, one line each. ZEL_CELL_GETTER(T, getter, word, test) defines
// `T getter(const cell*)`, reading `word` as a T; ZEL_CELL_ACCESSORS(T, getter, setter, word, test)
// adds `void setter(cell*, T)`. Both check `test` (a predicate on the type id) in the checked
// builds, so that they compile to the bare load or store where NDEBUG is defined. A use ends
// with a semicolon.
#define ZEL_CELL_GETTER(T, getter, word, test)                                                     \
    inline T getter(const ::zel::cell* c) {                                                        \
        ZEL_ASSERT(test(::zel::type_of(c)));                                                       \
        return static_cast<T>(c->word);                                                            \
    }                                                                                              \
    static_assert(true)
#define ZEL_CELL_ACCESSORS(T, getter, setter, word, test)                                          \
    ZEL_CELL_GETTER(T, getter, word, test);                                                        \
    inline void setter(::zel::cell* c, T value) {                                                  \
        ZEL_ASSERT(test(::zel::type_of(c)));                                                       \
        c->word = static_cast<::zel::u32>(value);                                                  \
    }                                                                                              \
    static_assert(true)

// The test of an accessor of one type's words.
template <u32 Type> constexpr bool is_type_id(u32 t) {
    return t == Type;
}

// Word 1 head index and word 2 node: every series kind, and the values built over one series
// (bitset!, map!: head 0).
inline bool is_series_payload_type(u32 t) {
    return is_any_block_type(t) || is_any_string_type(t) || t == type_id::binary ||
           t == type_id::vector || t == type_id::image || t == type_id::series ||
           t == type_id::bitset || t == type_id::map;
}
// Word 3 of hash! and map!: their hash index.
inline bool is_lookup_payload_type(u32 t) {
    return t == type_id::hash || t == type_id::map;
}
ZEL_CELL_ACCESSORS(u32, lookup_index_of, set_lookup_index, w3, is_lookup_payload_type);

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

ZEL_CELL_ACCESSORS(u32, head_index, set_head_index, w1, is_series_payload_type);
ZEL_CELL_ACCESSORS(u32, node_of, set_node, w2, is_series_payload_type);

// Word 1 a context node; of a word, word 2 the symbol id as written and word 3 the slot index (-1
// unbound).
ZEL_CELL_ACCESSORS(u32, context_node, set_context_node, w1, is_context_payload_type);
ZEL_CELL_ACCESSORS(u32, symbol_of, set_symbol, w2, is_any_word_type);
ZEL_CELL_ACCESSORS(u32, slot_index, set_slot_index, w3, is_any_word_type);

// A context cell (the first cell of a context's series): word 1 the key table's hash index, word 2
// the values (a series node, or the arena offset of a stack context's first value, 0 when no call
// runs).
ZEL_CELL_ACCESSORS(u32, context_keys, set_context_keys, w1, is_type_id<type_id::context>);
ZEL_CELL_ACCESSORS(u32, context_values, set_context_values, w2, is_type_id<type_id::context>);

// Function values: word 2 the node of the block of arguments and refinements, word 3 the side
// series' node.
ZEL_CELL_GETTER(u32, spec_node, w2, is_any_function_type);
ZEL_CELL_GETTER(u32, side_node, w3, is_any_function_type);

// Numbers and the other immediates. char! and handle! take integer!'s handlers, which read their
// word 2 as the integer. (pair! keeps its x there too, but reads it through pair::x_of.)
inline bool is_integer_payload_type(u32 t) {
    return t == type_id::integer || t == type_id::char_ || t == type_id::handle;
}
ZEL_CELL_ACCESSORS(i32, int_of, set_integer, w2, is_integer_payload_type);
ZEL_CELL_ACCESSORS(u32, code_point_of, set_code_point, w2, is_type_id<type_id::char_>);
ZEL_CELL_ACCESSORS(bool, logic_of, set_logic, w1, is_type_id<type_id::logic>);
ZEL_CELL_GETTER(u32, named_type, w1, is_type_id<type_id::datatype>);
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
