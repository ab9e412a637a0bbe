// char!.
#include "datatypes/char.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "datatypes/integer.hpp"
#include "datatypes/number_cores.hpp"
#include "datatypes/registry.hpp"
#include "datatypes/string.hpp"
#include "datatypes/string_buffer.hpp"
#include "datatypes/text_out.hpp"
#include "datatypes/actions.hpp"
#include "runtime/stack.hpp"
#include "runtime/errors.hpp"
#include "runtime/memory.hpp"
#include "runtime/unicode.hpp"

namespace zel::char_ {

namespace cop = compare_op;

namespace {

// The error names char! as the target type and the refused value.
[[noreturn]] void bad_to(cell* spec) {
    cell t{};
    init_datatype(&t, type_id::char_);
    error::raise(err::E("script", "bad-to-arg"), &t, spec);
}

[[noreturn]] void overflow() {
    error::raise(err::E("math", "overflow"));
}

// For example, -1 and 0x110000 raise out-of-range; 0 and 0x10FFFF pass.
u32 checked(i64 value, cell* spec) {
    if (value < 0 || value > max_codepoint) error::raise(err::E("script", "out-of-range"), spec);
    return static_cast<u32>(value);
}

// The UTF-8 sequence at the head of a binary!. The decoder is told how many bytes there really
// are, so a sequence cut off by the end is an error instead of a read past the tail.
u32 decode_head(cell* spec) {
    series_buffer* b = buffer_of(node_of(spec));
    u32 length = used_bytes(b);
    i32 h = static_cast<i32>(head_index(spec));
    // A negative head reads from 0, and a head past the tail is clamped to it. An empty binary, or
    // one whose head is at its tail, is refused.
    u32 head = h < 0 ? 0 : std::min(static_cast<u32>(h), length);
    if (head >= length) bad_to(spec);
    u8 bytes[4];
    u32 n = std::min<u32>(length - head, 4);
    std::memcpy(bytes, head_ptr(b) + head, n);
    u32 left = n;
    // `left` holds only the bytes actually copied (at most 4), so a sequence cut off by the tail
    // makes the decoder fail.
    i32 cp = utf8::decode_sequence_checked(bytes, left);
    if (cp < 0) {
        // The error's binary! holds the bytes that failed to decode, at most 4. Its slot is
        // reserved before the series is allocated.
        cell* arg = stack::reserve_slot();
        u32 node = memory::new_byte_series(4);
        series_buffer* out = buffer_of(node);
        std::memcpy(head_ptr(out), bytes, n);
        out->tail += n;
        *arg = cell{type_id::binary, 0, node, 0};
        error::raise(err::E("access", "invalid-utf8"), arg);
    }
    return static_cast<u32>(cp);
}

} // namespace

cell* push_new(u32 code_point) {
    return init_char(stack::reserve_slot(), code_point);
}
void append_to_block(cell* block, u32 code_point) {
    init_char(memory::append_cell_slot(block), code_point);
}

// Floats and percents are truncated toward zero, and NaN is refused. For example, 65.9 gives #"A".
// Strings give their unit at the head, and binaries give one UTF-8 sequence.
cell* handlers::make(cell* proto, cell* spec, u32) {
    u32 cp;
    switch (type_of(spec)) {
    case type_id::char_:
    case type_id::integer:
        cp = checked(int_of(spec), spec);
        break;
    case type_id::float_:
    case type_id::percent: {
        double d = std::trunc(float_of(spec));
        if (std::isnan(d) || d < 0 || d > max_codepoint)
            error::raise(err::E("script", "out-of-range"), spec);
        cp = static_cast<u32>(d);
        break;
    }
    case ZEL_ANY_STRING_TYPES: {
        cell s = *spec;
        if (string::units_from_head(&s) == 0) bad_to(spec);
        cp = string::read_unit(string::head_address(&s), unit_of(buffer_of(node_of(&s))));
        break;
    }
    case type_id::binary:
        cp = decode_head(spec);
        break;
    default:
        bad_to(spec);
    }
    return init_char(proto, cp);
}

i32 handlers::form(cell* value, cell* buffer, cell*, i32 limit) {
    string::append_codepoint(buffer_of(node_of(buffer)), code_point_of(value));
    // One code point is formed, taking one unit of the limit.
    return limit - 1;
}

i32 handlers::mold(cell* value, cell* buffer, const act::mold_flags& flags, cell*, i32 limit, i32) {
    string::append_c_text(buffer, "#\"");
    string_type::append_escaped_codepoint(buffer, code_point_of(value), flags.all);
    string::append_c_text(buffer, "\"");
    // The four units taken are the #, the two quotes and the character itself.
    return limit - 4;
}

// Strict equality and find treat any non-char as unequal. Other comparisons also accept an
// integer! by value, so #"a" compared with 97 gives 0. Any other type answers -2.
i32 handlers::compare(cell* value, cell* other, i32 op) {
    u32 ot = type_of(other);
    if ((op == cop::strict_equal || op == cop::find) && ot != type_id::char_) return 1;
    if (ot != type_id::char_ && ot != type_id::integer) return -2;
    i64 a = code_point_of(value);
    i64 b = ot == type_id::char_ ? i64(code_point_of(other)) : i64(int_of(other));
    return (a > b) - (a < b);
}

void math_op(i32 operation) {
    cell* left = stack::arg(0);
    cell* right = stack::arg(1);
    i32 b;
    // The right operand becomes a 32-bit integer. A float is truncated, and one out of range
    // raises overflow.
    switch (type_of(right)) {
    case type_id::char_:
    case type_id::integer:
        b = int_of(right);
        break;
    case type_id::float_: {
        double d = std::trunc(float_of(right));
        if (integer::float_out_of_range(d)) overflow();
        b = static_cast<i32>(d);
        break;
    }
    case type_id::vector: {
        cell result{};
        // With a vector, the vector's own arithmetic runs with the operands swapped, and its
        // result replaces the left slot.
        cores::vector_math(operation, right, left, &result);
        *left = result;
        return;
    }
    default:
        cores::raise_invalid_type(type_of(right));
    }
    i32 a = static_cast<i32>(code_point_of(left));
    i32 r;
    // Division runs without the overflow marker; every other operation passes one.
    if (operation == cores::op::divide) {
        r = integer::arith_op(a, b, operation, nullptr);
    } else {
        // The marker turns into a float! when the 32-bit result overflows.
        cell marker{};
        init_integer(&marker, 0);
        r = integer::arith_op(a, b, operation, &marker);
        if (is(&marker, type_id::float_)) overflow();
    }
    // The result must again be a code point. For example, #"a" - 98 gives -1, and 0x10FFFF + 1
    // gives 0x110000; both raise overflow.
    if (r < 0 || static_cast<u32>(r) > max_codepoint) overflow();
    set_code_point(left, static_cast<u32>(r));
}

void register_type() {
    // integer! is the parent row, and `to` uses the same handler as make. The inherited slots are
    // taken from the parent.
    action_row row = action_row::bare(type_id::char_, type_id::integer, "char!");
    row.bind<handlers>();
    row.to = handlers::make;
    namespace s = act::slot;
    row.inherit<s::random, s::absolute, s::even_q, s::odd_q>();
    cores::set_arithmetic<math_op>(row, true);
    datatype::register_row(row);
}

} // namespace zel::char_
