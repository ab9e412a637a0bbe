// integer!.
#include "datatypes/integer.hpp"

#include <array>
#include <cmath>

#include "datatypes/actions.hpp"
#include "datatypes/binary.hpp"
#include "datatypes/convert.hpp"
#include "datatypes/number_cores.hpp"
#include "datatypes/registry.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/text_out.hpp"
#include "runtime/errors.hpp"
#include "runtime/memory.hpp"
#include "runtime/process.hpp"
#include "runtime/random.hpp"
#include "runtime/stack.hpp"

namespace zel::integer {

namespace cop = compare_op;

namespace {
[[noreturn]] void overflow() { error::raise(err::E("math", "overflow")); }

// A division or remainder of two integers that has no integer! result, and the error it raises.
inline bool division_fails(i32 operation, i32 a, i32 b) {
    // Only divide and remainder can fail: by a zero divisor, or INT32_MIN by -1, whose quotient
    // 2147483648 has no i32 value.
    return (operation == cores::op::divide || operation == cores::op::remainder) &&
           (b == 0 || (a == INT32_MIN && b == -1));
}
constexpr err::id division_error(i32 b) {
    return b == 0 ? err::E("math", "zero-divide") : err::E("math", "overflow");
}

// `bad-to-arg`, posted: the row's make and to are called only by the action's entry, which hands
// the error on. Answers the result cell, unused.
cell* post_bad_to(cell* value, cell* result) {
    // The error is posted rather than raised.
    cell t{};
    init_datatype(&t, type_id::integer);
    error::post(err::E("script", "bad-to-arg"), &t, value);
    return result;
}

// An issue's text read as up to eight hexadecimal digits; eight may give a negative value
// (#FFFFFFFF is -1). Anything else, an empty text or a character beyond ASCII included, is
// invalid data rather than a digit of some other value.
i32 from_issue(cell* issue) {
    std::string_view text = symbol::text_view(symbol_of(issue));
    // More than eight digits is invalid data, not a wrapped value.
    if (text.empty() || text.size() > 8) error::raise(err::E("script", "invalid-data"), issue);
    u32 n = 0;
    for (char c : text) {
        u32 digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<u32>(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<u32>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<u32>(c - 'a' + 10);
        else
            error::raise(err::E("script", "invalid-data"), issue);
        // Each digit shifts four bits in, so "1F" gives 31.
        n = n << 4 | digit;
    }
    return static_cast<i32>(n);
}
} // namespace

// Operands are widened to 64 bits, so sums and products of two i32 values cannot overflow. With no
// result cell, only the i32 answer is given.
i32 arith_op(i32 a, i32 b, i32 operation, cell* result) {
    i64 r = 0;
    switch (operation) {
    case cores::op::add: r = i64(a) + b; break;
    case cores::op::subtract: r = i64(a) - b; break;
    case cores::op::multiply: r = i64(a) * b; break;
    case cores::op::and_: r = a & b; break;
    case cores::op::or_: r = a | b; break;
    case cores::op::xor_: r = a ^ b; break;
    case cores::op::remainder:
        if (division_fails(operation, a, b)) error::raise(division_error(b));
        r = a % b;
        break;
    case cores::op::divide:
        if (division_fails(operation, a, b)) error::raise(division_error(b));
        // When a result cell is given, an inexact division gives a float!: 7 / 2 is 3.5. Without
        // one it truncates toward zero to 3.
        if (result && a % b != 0) {
            init_float(result, static_cast<double>(a) / static_cast<double>(b));
            return 0;
        }
        r = a / b;
        break;
    default:
        runtime::fatal_error_exit(runtime::fatal::no_switch_match, __builtin_return_address(0));
    }
    // An out-of-range result is stored as a float! and the answer is 0: 2147483647 + 1 gives
    // 2147483648.0.
    if (r > INT32_MAX || r < INT32_MIN) {
        // Only add, subtract and multiply can get here: the exact result as a float!.
        if (result) init_float(result, static_cast<double>(r));
        return 0;
    }
    if (result) set_integer(result, static_cast<i32>(r));
    return static_cast<i32>(r);
}

i32 absolute_checked(i32 n) {
    // INT32_MIN has no positive i32 counterpart.
    if (n == INT32_MIN) overflow();
    return n < 0 ? -n : n;
}

// NaN counts as out of range. Callers truncate first, so the bounds are the exact i32 limits.
bool float_out_of_range(double d) { return std::isnan(d) || d > 2147483647.0 || d < -2147483648.0; }
bool float_out_of_range(const cell* f) { return float_out_of_range(float_of(f)); }

std::string_view to_decimal_text(i32 n) {
    // Two digits at a time, from the texts of 00 to 99: forming numbers is much of what
    // formatted lines cost.
    static constexpr auto pairs = [] {
        std::array<char, 200> t{};
        for (u32 i = 0; i < 100; i++) {
            t[2 * i] = static_cast<char>('0' + i / 10);
            t[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
        return t;
    }();
    // The answer views a static buffer, overwritten by the next call. Twelve characters hold the
    // longest text, "-2147483648", which has eleven.
    static char text[12];
    char* p = text + sizeof text;
    // Negating as unsigned gives INT32_MIN its magnitude, 2147483648, without signed overflow.
    u32 u = n < 0 ? 0u - static_cast<u32>(n) : static_cast<u32>(n);
    // Digits are written from the end in pairs: 12345 writes "45", then "23", then the single "1".
    while (u >= 100) {
        u32 pair = u % 100;
        u /= 100;
        p -= 2;
        p[0] = pairs[2 * pair];
        p[1] = pairs[2 * pair + 1];
    }
    if (u >= 10) {
        p -= 2;
        p[0] = pairs[2 * u];
        p[1] = pairs[2 * u + 1];
    } else {
        *--p = static_cast<char>('0' + u);
    }
    if (n < 0) *--p = '-';
    return std::string_view(p, text + sizeof text - p);
}

cell* init_cell(cell* c, i32 n) { return init_integer(c, n); }
void append_to_block(cell* block, i32 n) { init_integer(memory::append_cell_slot(block), n); }
cell* push_new(i32 n) { return init_integer(stack::reserve_slot(), n); }
void set_result(i32 n) { init_integer(stack::result(), n); }

void math(i32 operation) {
    // The result replaces the left argument.
    cell* left = stack::arg(0);
    cell* right = stack::arg(1);
    u32 rt = type_of(right);
    switch (rt) {
    case type_id::integer:
    case type_id::char_:
        // The row's entry is called only by the action's call, which hands a posted error on.
        if (division_fails(operation, int_of(left), int_of(right)))
            return error::post(division_error(int_of(right)));
        arith_op(int_of(left), int_of(right), operation, left);
        return;
    case type_id::money:
        return cores::money_math(operation);
    case type_id::float_:
    case type_id::percent:
    case type_id::time:
        return cores::float_math(operation);
    case type_id::tuple:
    case type_id::pair:
    case type_id::point2d:
    case type_id::point3d: {
        // A pair or point subtracted from a number is negated and added (10 - 2x3 is 8x7).
        if (rt == type_id::tuple || operation != cores::op::subtract)
            cores::check_swappable(operation, type_id::integer);
        cores::math_fn core = rt == type_id::tuple  ? cores::tuple_math
                              : rt == type_id::pair ? cores::pair_math
                                                    : cores::point_math;
        // The operands are swapped so the composite's handler gets itself on the left and the
        // number on the right.
        i32 n = int_of(left);
        *left = *right;
        init_integer(right, n);
        if (operation == cores::op::subtract) {
            // n - composite: negate the composite, then add.
            auto negate = act::handler<act::slot::negate>(rt);
            if (negate) negate(left);
            operation = cores::op::add;
        }
        return core(operation);
    }
    case type_id::vector: {
        cell result{};
        // The vector handler gets the vector first and the integer second.
        cores::vector_math(operation, right, left, &result);
        *left = result;
        return;
    }
    case type_id::date: {
        // A date takes only addition. The operands are swapped as above.
        if (operation != cores::op::add)
            cores::raise_not_related(cores::op_word(operation), type_id::integer);
        i32 n = int_of(left);
        *left = *right;
        init_integer(right, n);
        return cores::date_math(operation);
    }
    default: break;
    }
    // Any other right-hand type raises invalid-type.
    cores::raise_invalid_type(rt);
}

namespace {
// The handlers, each named after its action slot.
struct handlers {
    static act::make_handler make, to;
    static act::random_handler random;
    static act::form_handler form;
    static act::compare_handler compare;
    static act::stack_handler absolute, power;
    static act::value_handler negate, even_q, odd_q, complement;
    static act::round_handler round;
};
} // namespace

void handlers::power() {
    // A non-negative integer exponent is done by squaring in 64 bits. Each product of two values
    // in i32 range fits in 64 bits, so checking after every multiply is enough. 3 ** 5 goes result
    // 3, b 9, then b 81, then result 243.
    cell* base = stack::arg(0);
    cell* exponent = stack::arg(1);
    u32 et = type_of(exponent);
    if (et != type_id::integer && et != type_id::float_) actions::raise_not_allowed(exponent, 1);
    if (et == type_id::integer && int_of(exponent) >= 0) {
        i64 result = 1;
        i64 b = int_of(base);
        u32 e = static_cast<u32>(int_of(exponent));
        bool fits = true;
        while (e) {
            if (e & 1) {
                result *= b;
                if (result > INT32_MAX || result < INT32_MIN) {
                    fits = false;
                    break;
                }
            }
            e >>= 1;
            if (e) {
                b *= b;
                if (b > INT32_MAX || b < INT32_MIN) {
                    fits = false;
                    break;
                }
            }
        }
        if (fits) {
            init_integer(base, static_cast<i32>(result));
            return;
        }
    }
    // A negative or float exponent, or an overflow, converts the base to float! and hands over to
    // float!'s power handler.
    init_float(base, static_cast<double>(int_of(base)));
    auto float_power = act::handler<act::slot::power>(type_id::float_);
    if (!float_power) cores::raise_invalid_type(type_id::float_);
    float_power();
}

void handlers::round(cell* value, cell* scale, const act::round_rule& rule) {
    // A money! scale raises not-related.
    if (scale && type_of(scale) == type_id::money) cores::raise_not_related("round", type_id::money);
    i32 n = int_of(value);
    // INT32_MIN is left unrounded.
    if (n == INT32_MIN) return;
    // A scale that is not an integer makes the value a float! and hands it to float!'s round.
    if (scale && type_of(scale) != type_id::integer) {
        init_float(value, static_cast<double>(n));
        auto float_round = act::handler<act::slot::round>(type_id::float_);
        if (!float_round) cores::raise_invalid_type(type_of(scale));
        float_round(value, scale, rule);
        return;
    }
    i64 h = 1;
    if (scale) {
        i32 s = int_of(scale);
        // A scale of INT32_MIN raises overflow; a scale of 0 leaves the value as it is.
        if (s == INT32_MIN) overflow();
        h = s < 0 ? -i64(s) : s;
    }
    if (h == 0) return;
    // Rounding works on the magnitude. Rounding 17 to 5 gives q 3, r 2, lower 15, upper 20, and
    // the nearer one, 15, by default. Under floor, -17 gives -20. For ties, 15 to 10 gives 20 both
    // by default (away from zero) and under even, since q 1 is odd.
    i64 v = n < 0 ? -i64(n) : n;
    i64 q = v / h, r = v % h;
    if (r == 0) return;
    i64 lower = v - r, upper = v + (h - r);
    bool negative = n < 0;
    // Each rule picks one multiple; only the multiple picked must fit.
    i64 result;
    if (rule.down)
        result = negative ? -lower : lower;
    else if (rule.floor)
        result = negative ? -upper : lower;
    else if (rule.ceiling)
        result = negative ? -lower : upper;
    else if (r < h - r) result = negative ? -lower : lower;
    else if (r > h - r) result = negative ? -upper : upper;
    else if (rule.even)
        result = (q & 1) ? (negative ? -upper : upper) : (negative ? -lower : lower);
    else if (rule.half_down)
        result = negative ? -lower : lower;
    else if (rule.half_ceiling)
        result = negative ? -lower : upper;
    else result = negative ? -upper : upper;
    if (result > INT32_MAX || result < INT32_MIN) overflow();
    set_integer(value, static_cast<i32>(result));
}

cell* handlers::to(cell* proto, cell* spec, u32) {
    cell* result = proto;
    switch (type_of(spec)) {
    case type_id::integer: return init_integer(result, int_of(spec));
    case type_id::char_:
        return init_integer(result, static_cast<i32>(code_point_of(spec)));
    case type_id::float_:
    case type_id::percent: {
        // Truncated first: 2147483647.9 gives 2147483647, not an overflow.
        double d = std::trunc(float_of(spec));
        if (float_out_of_range(d)) {
            cell t{};
            init_datatype(&t, type_id::integer);
            error::raise(err::E("script", "type-limit"), &t);
        }
        return init_integer(result, static_cast<i32>(d));
    }
    case type_id::time: {
        // Time adds 0.5 before truncating, so 2.5 gives 3.
        double d = std::trunc(float_of(spec) + 0.5);
        if (float_out_of_range(d)) {
            cell t{};
            init_datatype(&t, type_id::integer);
            error::raise(err::E("script", "type-limit"), &t);
        }
        return init_integer(result, static_cast<i32>(d));
    }
    case ZEL_ANY_STRING_TYPES: {
        convert::text_span text = convert::text_from_head(spec);
        bool failed;
        i32 n = convert::string_to_integer(text.start, text.count, text.unit, failed);
        // An unparsable string posts bad-to-arg instead of raising.
        if (failed) return post_bad_to(spec, result);
        return init_integer(result, n);
    }
    case type_id::date:
        return init_integer(result, cores::date_unix_seconds(spec));
    case type_id::money:
        return init_integer(result, cores::money_as_integer(spec));
    case type_id::issue: return init_integer(result, from_issue(spec));
    case type_id::binary:
        // The leading bytes are reinterpreted as signed, so all-ones bytes give -1.
        return init_integer(result,
                            static_cast<i32>(static_cast<u32>(binary::leading_bytes(spec, 4))));
    default: break;
    }
    return post_bad_to(spec, result);
}

cell* handlers::make(cell* proto, cell* spec, u32 type) {
    // A logic! becomes 1 or 0; everything else goes through to.
    if (type_of(spec) == type_id::logic) return init_integer(proto, logic_of(spec) ? 1 : 0);
    return to(proto, spec, type);
}

void handlers::random(cell* value, const act::random_flags& flags) {
    // With the seed refinement, the integer seeds the generator and the result is unset.
    if (flags.seed) {
        random::seed(int_of(value));
        init_unset(value);
        return;
    }
    set_integer(value, random::int_range(flags.secure, int_of(value)));
}

void handlers::absolute() {
    cell* value = stack::arg(0);
    set_integer(value, absolute_checked(int_of(value)));
}
void handlers::negate(cell* value) {
    if (int_of(value) == INT32_MIN) overflow();
    set_integer(value, -int_of(value));
}
void handlers::complement(cell* value) {
    set_integer(value, ~int_of(value));
}
void handlers::even_q(cell* value) {
    init_logic(value, !(int_of(value) & 1));
}
void handlers::odd_q(cell* value) {
    init_logic(value, int_of(value) & 1);
}

i32 handlers::compare(cell* a, cell* b, i32 op) {
    u32 bt = type_of(b);
    // For strict-equal and find, a different type is never equal, so 1 and the character with code
    // 1 differ.
    if ((op == cop::strict_equal || op == cop::find) && bt != type_of(a)) return 1;
    switch (bt) {
    case type_id::integer:
    case type_id::char_: {
        i32 x = int_of(a), y = int_of(b);
        // Integers and characters answer -1, 0 or 1 by value.
        return (x > y) - (x < y);
    }
    case type_id::money: {
        cell m{};
        cores::money_of_integer(&m, int_of(a));
        return cores::money_compare(&m, b, op);
    }
    case type_id::float_:
    case type_id::percent:
    case type_id::time: {
        // Against float-like values, the integer is converted to float! and float!'s compare
        // decides; -2 when that handler is missing.
        auto float_compare = act::handler<act::slot::compare>(type_id::float_);
        if (!float_compare) return -2;
        cell f{};
        init_float(&f, static_cast<double>(int_of(a)));
        return float_compare(&f, b, op);
    }
    default: return -2;
    }
}

i32 handlers::form(cell* value, cell* buffer, cell*, i32 limit) {
    return out::text(buffer, to_decimal_text(int_of(value)), limit);
}

void register_type() {
    action_row row = action_row::bare(type_id::integer, 0, "integer!");
    row.bind<handlers>();
    // mold writes the same decimal text as form.
    row.mold = act::mold_as_form<handlers::form>;
    cores::set_arithmetic<math>(row, true);
    datatype::register_row(row);
}

} // namespace zel::integer
