// The operators the evaluator computes inline on two integers, and the types of values a word
// may not have to be taken as an operand as it stands.
#pragma once
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "datatypes/actions.hpp"
#include "datatypes/basic.hpp"
#include "datatypes/char.hpp"
#include "datatypes/float.hpp"
#include "datatypes/pair.hpp"

namespace zel::interp {

// The operators computed inline on two integers: the arithmetic and bitwise actions and the
// comparison natives; -1 for every other callable.
enum fast_op : i32 {
    op_add,
    op_subtract,
    op_multiply,
    op_divide,
    op_remainder,
    op_and,
    op_or,
    op_xor,
    op_equal,
    op_not_equal,
    op_strict_equal,
    op_lesser,
    op_greater,
    op_lesser_or_equal,
    op_greater_or_equal,
    // An operator of a function: called with its two operands (interp::open_operator_call),
    // never computed in line.
    op_call,
    // An operator of any other native or action of two evaluated arguments (`**`, `=?`):
    // called in parts as an infix call (interp::open_native_operator), never computed in
    // line. Only compiled chains name it.
    op_native
};
inline i32 fast_operator(u32 source_type, u32 index) {
    if (source_type == type_id::action) {
        switch (index + 1) {
        case act::slot::add:
            return op_add;
        case act::slot::subtract:
            return op_subtract;
        case act::slot::multiply:
            return op_multiply;
        case act::slot::divide:
            return op_divide;
        case act::slot::remainder:
            return op_remainder;
        case act::slot::and_t:
            return op_and;
        case act::slot::or_t:
            return op_or;
        case act::slot::xor_t:
            return op_xor;
        default:
            return -1;
        }
    }
    // Natives 25 to 31: equal? not-equal? strict-equal? lesser? greater? lesser-or-equal?
    // greater-or-equal?
    if (source_type == type_id::native && index >= 24 && index <= 30)
        return op_equal + static_cast<i32>(index - 24);
    return -1;
}

// A cell written whole, with one store: the next step copies it whole, and a copy that spans
// parts stored apart waits for them to reach memory, where one it finds in a single store does
// not.
[[gnu::always_inline]] inline void put_cell(cell* c, u32 header, u32 w1, u32 w2, u32 w3) {
#if defined(__SSE2__)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c),
                     _mm_set_epi32(static_cast<int>(w3), static_cast<int>(w2), static_cast<int>(w1),
                                   static_cast<int>(header)));
#else
    *c = cell{header, w1, w2, w3};
#endif
}
// An integer in place of word 2 of `from` (the rest of the cell as it is there), into `c`.
[[gnu::always_inline]] inline void put_integer_from(cell* c, const cell* from, i32 v) {
#if defined(__SSE2__)
    const __m128i other_words = _mm_set_epi32(-1, 0, -1, -1);
    __m128i kept =
        _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)), other_words);
    __m128i value = _mm_slli_si128(_mm_cvtsi32_si128(v), 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c), _mm_or_si128(kept, value));
#else
    *c = cell{from->header, from->w1, static_cast<u32>(v), from->w3};
#endif
}
[[gnu::always_inline]] inline void put_logic(cell* c, bool b) {
    put_cell(c, type_id::logic, b ? 1u : 0u, 0, 0);
}
[[gnu::always_inline]] inline void put_float(cell* c, double d) {
    u64 bits;
    std::memcpy(&bits, &d, sizeof bits);
    put_cell(c, type_id::float_, 0, static_cast<u32>(bits), static_cast<u32>(bits >> 32));
}

// An ordering comparison (lesser, greater, or either or equal) of two numbers of one kind.
template <class T> [[gnu::always_inline]] inline bool in_order(u32 fast, T a, T b) {
    switch (fast) {
    case op_lesser:
        return a < b;
    case op_greater:
        return a > b;
    case op_lesser_or_equal:
        return a <= b;
    default:
        return a >= b;
    }
}

// A comparison of two values of one exactly compared kind (integers, code points): equal and
// strictly equal alike, or an order.
template <class T> [[gnu::always_inline]] inline bool compared(u32 fast, T a, T b) {
    switch (fast) {
    case op_equal:
    case op_strict_equal:
        return a == b;
    case op_not_equal:
        return a != b;
    default:
        return in_order(fast, a, b);
    }
}

// An integer operation of the inline operators, its result at `out` (`left` may be `out`);
// false when the general path must take it (a division that raises an error names the operator
// there).
[[gnu::always_inline]] inline bool integer_op(u32 fast, cell* out, const cell* left,
                                              const cell* right) {
    i32 a = int_of(left), b = int_of(right);
    switch (fast) {
    case op_add:
    case op_subtract:
    case op_multiply: {
        i64 r = fast == op_add ? i64(a) + b : fast == op_subtract ? i64(a) - b : i64(a) * b;
        if (r > INT32_MAX || r < INT32_MIN)
            put_float(out, static_cast<double>(r));
        else
            put_integer_from(out, left, static_cast<i32>(r));
        return true;
    }
    case op_divide:
        if (b == 0 || (a == INT32_MIN && b == -1)) return false;
        if (a % b)
            put_float(out, static_cast<double>(a) / static_cast<double>(b));
        else
            put_integer_from(out, left, a / b);
        return true;
    case op_remainder:
        if (b == 0 || (a == INT32_MIN && b == -1)) return false;
        put_integer_from(out, left, a % b);
        return true;
    case op_and:
        put_integer_from(out, left, a & b);
        return true;
    case op_or:
        put_integer_from(out, left, a | b);
        return true;
    case op_xor:
        put_integer_from(out, left, a ^ b);
        return true;
    default:
        put_logic(out, compared(fast, a, b));
        return true;
    }
}

// A number of the inline operators' float cases as a double: a float's, or an integer's.
[[gnu::always_inline]] inline bool float_operand(const cell* c, double* d) {
    if (type_of(c) == type_id::float_) {
        *d = float_of(c);
        return true;
    }
    if (type_of(c) != type_id::integer) return false;
    *d = int_of(c);
    return true;
}

// A float and a number, or an integer and a float: the arithmetic as the float! action computes
// it (the integer taken as a float; a division by zero gives an infinity or NaN there too), the
// comparisons as the float! comparison answers them (near values equal, of one type only when
// strictly, NaN in no order); false for the bitwise operators and every other case.
[[gnu::always_inline]] inline bool float_op(u32 fast, cell* left, const cell* right) {
    double x, y;
    if (!float_operand(left, &x) || !float_operand(right, &y) ||
        (type_of(left) == type_id::integer && type_of(right) == type_id::integer))
        return false;
    switch (fast) {
    case op_and:
    case op_or:
    case op_xor:
        return false;
    case op_add:
        put_float(left, x + y);
        return true;
    case op_subtract:
        put_float(left, x - y);
        return true;
    case op_multiply:
        put_float(left, x * y);
        return true;
    case op_divide:
        put_float(left, x / y);
        return true;
    case op_remainder:
        put_float(left, float_::remainder(x, y));
        return true;
    case op_equal:
        put_logic(left, float_::near_equal(x, y));
        return true;
    case op_not_equal:
        put_logic(left, !float_::near_equal(x, y));
        return true;
    case op_strict_equal:
        put_logic(left, type_of(left) == type_of(right) && x == y);
        return true;
    default:
        put_logic(left, in_order(fast, x, y));
        return true;
    }
}

// Values whose comparison for equality neither raises, allocates nor runs code.
inline constexpr bool plainly_comparable(u32 t) {
    return t == type_id::none || t == type_id::logic || t == type_id::char_ ||
           t == type_id::integer || t == type_id::pair || t == type_id::point2d ||
           is_any_word_type(t);
}

// `=`, `<>` or `==` over two plainly comparable values (a word and a word, none and a pair), or
// any comparison of two texts of one type (which their type compares without raising, allocating
// or running code): the comparison natives' result at `left`; false for other operators and
// values.
inline bool comparison_op(u32 fast, cell* left, const cell* right) {
    if (fast < op_equal || fast > op_greater_or_equal) return false;
    u32 lt = type_of(left), rt = type_of(right);
    // none equals none only (`x = none`, `v <> none`): told by the types.
    if (fast <= op_strict_equal && (lt == type_id::none || rt == type_id::none)) {
        put_logic(left, (lt == rt) != (fast == op_not_equal));
        return true;
    }
    bool texts = lt == rt && is_any_string_type(lt);
    if (!texts && (fast > op_strict_equal || !plainly_comparable(lt) || !plainly_comparable(rt)))
        return false;
    static constexpr i32 ops[] = {compare_op::equal,          compare_op::not_equal,
                                  compare_op::strict_equal,   compare_op::lesser,
                                  compare_op::greater,        compare_op::lesser_or_equal,
                                  compare_op::greater_or_equal};
    cell other = *right;
    put_logic(left, actions::compare(left, &other, ops[fast - op_equal]));
    return true;
}

// A comparison of two characters by their code points, as the char! comparison answers it (`=`
// as `==`: cases differ); false for the arithmetic, which the char! action checks.
[[gnu::always_inline]] inline bool char_op(u32 fast, cell* left, const cell* right) {
    if (fast < op_equal) return false;
    put_logic(left, compared(fast, code_point_of(left), code_point_of(right)));
    return true;
}

// and, or and xor of two logic! values, as the logic! action answers them; false for the other
// operators.
[[gnu::always_inline]] inline bool logic_op(u32 fast, cell* left, const cell* right) {
    if (fast < op_and || fast > op_xor) return false;
    bool a = logic_of(left), b = logic_of(right);
    put_logic(left, fast == op_and ? a && b : fast == op_or ? a || b : a != b);
    return true;
}

// A pair and a pair or an integer added, subtracted or multiplied, as the pair! action computes
// them where neither component overflows (which makes a point there); false for every other case.
[[gnu::always_inline]] inline bool pair_op(u32 fast, cell* left, const cell* right) {
    if (fast > op_multiply) return false;
    i64 x2, y2;
    if (type_of(right) == type_id::pair) {
        x2 = pair::x_of(right), y2 = pair::y_of(right);
    } else if (type_of(right) == type_id::integer) {
        x2 = y2 = int_of(right);
    } else {
        return false;
    }
    i64 x1 = pair::x_of(left), y1 = pair::y_of(left);
    i64 x = fast == op_add ? x1 + x2 : fast == op_subtract ? x1 - x2 : x1 * x2;
    i64 y = fast == op_add ? y1 + y2 : fast == op_subtract ? y1 - y2 : y1 * y2;
    if (x != i32(x) || y != i32(y)) return false;
    put_cell(left, type_id::pair, 0, static_cast<u32>(x), static_cast<u32>(y));
    return true;
}

// A character and an integer or a character added or subtracted, as the char! action computes
// them where the code point stays in range (which raises an error there); false for every other
// case.
[[gnu::always_inline]] inline bool char_step(u32 fast, cell* left, const cell* right) {
    u32 rt = type_of(right);
    if ((fast != op_add && fast != op_subtract) || (rt != type_id::integer && rt != type_id::char_))
        return false;
    i64 b = int_of(right), a = code_point_of(left);
    i64 r = fast == op_add ? a + b : a - b;
    if (r < 0 || r > char_::max_codepoint) return false;
    set_code_point(left, static_cast<u32>(r));
    return true;
}

// The inline cases of operands other than numbers: two characters compared, a character moved
// by an integer or a character, pairs and integers in sums and products, two logic! values
// combined.
[[gnu::always_inline]] inline bool other_op(u32 fast, cell* left, const cell* right) {
    u32 t = type_of(left);
    if (t == type_id::pair) return pair_op(fast, left, right);
    if (t == type_id::char_ && char_step(fast, left, right)) return true;
    if (t != type_of(right)) return false;
    if (t == type_id::char_) return char_op(fast, left, right);
    return t == type_id::logic && logic_op(fast, left, right);
}

// The operators' inline cases: two integers, a float and a number either way round, or
// other_op's.
[[gnu::always_inline]] inline bool number_op(u32 fast, cell* left, const cell* right) {
    if (type_of(left) == type_id::integer && type_of(right) == type_id::integer)
        return integer_op(fast, left, left, right);
    if (float_op(fast, left, right)) [[likely]]
        return true;
    return other_op(fast, left, right);
}

// Values of these types stand for themselves when evaluated.
inline constexpr bool literal_type(u32 t) {
    switch (t) {
    case type_id::integer:
    case type_id::float_:
    case type_id::string:
    case type_id::block:
    case type_id::char_:
    case type_id::logic:
    case type_id::none:
    case type_id::refinement:
    case type_id::file:
    case type_id::percent:
    case type_id::pair:
    case type_id::tuple:
    case type_id::time:
    case type_id::date:
    case type_id::binary:
    case type_id::url:
    case type_id::tag:
    case type_id::email:
    case type_id::money:
        return true;
    default:
        return false;
    }
}

// Types a word's value must not have to be taken as it stands.
constexpr u64 not_plain = (u64(1) << type_id::unset) | (u64(1) << type_id::lit_word) |
                          (u64(1) << type_id::native) | (u64(1) << type_id::action) |
                          (u64(1) << type_id::function) | (u64(1) << type_id::routine) |
                          (u64(1) << type_id::op);

} // namespace zel::interp
