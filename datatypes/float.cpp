// float!.
#include "datatypes/float.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "datatypes/actions.hpp"
#include "datatypes/binary.hpp"
#include "datatypes/convert.hpp"
#include "datatypes/integer.hpp"
#include "datatypes/number_cores.hpp"
#include "datatypes/registry.hpp"
#include "datatypes/text_out.hpp"
#include "runtime/errors.hpp"
#include "runtime/float_text.hpp"
#include "runtime/memory.hpp"
#include "runtime/random.hpp"
#include "runtime/stack.hpp"

namespace zel::float_ {

namespace cop = compare_op;
// The gap between 1.0 and the next larger double (2^-52). near_equal uses it as an absolute
// tolerance, and text uses it as the cutoff below which pretty output prints zero.
constexpr double epsilon = 2.220446049250313e-16;

// When set, text prints near-zero values as zero. It also reformats a long mantissa ending in "01"
// or "99" with fewer digits.
bool pretty = true;

// Each helper writes a float payload through init_float into a different cell: one given by the
// caller, the stack's result cell, a newly reserved stack slot, or a slot appended to the block.
cell* init_cell(cell* c, double d) { return init_float(c, d); }
void set_result(double d) { init_float(stack::result(), d); }
cell* push_new(double d) { return init_float(stack::reserve_slot(), d); }
void append_to_block(cell* block, double d) { init_float(memory::append_cell_slot(block), d); }

namespace {
// Turns the bit pattern into an integer that orders like the double. A negative value becomes
// minus its magnitude bits, so -0.0 maps to 0 like +0.0, and neighbouring doubles always differ by
// exactly 1.
i64 ordered64(double d) {
    i64 bits = std::bit_cast<i64>(d);
    return bits < 0 ? INT64_MIN - bits : bits;
}
// The 32-bit form of ordered64: +0.0f and -0.0f both map to 0, and adjacent floats differ by 1.
i32 ordered32(float f) {
    i32 bits = std::bit_cast<i32>(f);
    return bits < 0 ? INT32_MIN - bits : bits;
}
} // namespace

// NaN never matches, not even itself. Values closer than epsilon match, which covers tiny values
// on either side of zero. Otherwise the two may be at most 10 representable doubles apart.
bool near_equal(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return false;
    if (a == b) return true;
    if (std::fabs(a - b) < epsilon) return true;
    i64 x = ordered64(a), y = ordered64(b);
    // The difference is taken in unsigned arithmetic so that values of opposite sign, whose gap
    // can exceed the i64 range, still give the exact count.
    u64 diff = x > y ? u64(x) - u64(y) : u64(y) - u64(x);
    return diff <= 10;
}

// Finite values match within 10 representable floats; the i64 difference cannot overflow. When
// either is infinite, the signs must agree and the raw magnitude bits must be fewer than 0x100000
// apart. For example, infinity and the largest finite float differ by 1 and match.
bool near_equal32(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return false;
    if (a == b) return true;
    if (std::isfinite(a) && std::isfinite(b)) {
        if (a == 0 && b == 0) return true;
        i64 diff = i64(ordered32(a)) - ordered32(b);
        return diff <= 10 && diff >= -10;
    }
    if (std::signbit(a) != std::signbit(b)) return false;
    u32 x = std::bit_cast<u32>(std::fabs(a)), y = std::bit_cast<u32>(std::fabs(b));
    return (x > y ? x - y : y - x) < 0x100000u;
}

namespace {
// "1e+020" -> "1e20", "1.5e-007" -> "1.5e-7".
void shorten_exponent(std::string& s) {
    size_t e = s.find('e');
    if (e == std::string::npos) return;
    std::string mantissa = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    bool negative = false;
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
        negative = exp[0] == '-';
        exp.erase(0, 1);
    }
    // Leading zeros of the exponent are dropped, and an all-zero exponent becomes "0", so "1e+000"
    // turns into "1e0".
    size_t nz = exp.find_first_not_of('0');
    exp = nz == std::string::npos ? "0" : exp.substr(nz);
    s = mantissa + "e" + (negative ? "-" : "") + exp;
}

std::string general(double v, int precision) {
    return std::string(float_text::format_general(v, precision).view());
}
} // namespace

std::string text(double value, int code) {
    if (std::isnan(value)) return "1.#NaN";
    if (std::isinf(value)) return value > 0 ? "1.#INF" : "-1.#INF";
    // Under pretty, any magnitude below epsilon, negative ones included, prints as a zero whose
    // shape depends on the format code.
    if (pretty && std::fabs(value) < epsilon) {
        if (code == format::percent32 || code == format::percent) return "0%";
        if (code == format::coordinate) return "0";
        return "0.0";
    }
    std::string s;
    // Significant digits per code: 7 for the 32-bit kinds and coordinates, 13 for percent, and 16
    // for everything else. time alone goes through format_float with 6 places.
    switch (code) {
    case format::vector32:
    case format::percent32:
    case format::coordinate: s = general(value, 7); break;
    case format::percent: s = general(value, 13); break;
    case format::time: s = std::string(float_text::format_float(value, 6, false).view()); break;
    default: s = general(value, 16); break;
    }
    if (pretty) {
        // With no 'e', npos makes substr take the whole string as the mantissa.
        size_t e = s.find('e');
        std::string mantissa = s.substr(0, e);
        bool long_text = (mantissa.size() > 16 && (mantissa[0] != '0' || mantissa.size() > 17));
        if (long_text && mantissa.size() >= 2) {
            std::string last = mantissa.substr(mantissa.size() - 2);
            // A mantissa this long ending in "01" or "99" is read as a rounding tail. The value is
            // formatted again with 5 significant digits for the 32-bit codes and time, and 14 for
            // the rest.
            if (last == "01" || last == "99") {
                int precision = (code == format::vector32 || code == format::coordinate ||
                                 code == format::time)
                                    ? 5
                                    : 14;
                s = general(value, precision);
            }
        }
    }
    // The exponent is shortened first, so the ".0" insertion below finds 'e' at its final
    // position.
    shorten_exponent(s);
    // Percents get "%". Other codes, except time and coordinate, get ".0" when there is no point,
    // placed before any exponent: "5" becomes "5.0" and "1e20" becomes "1.0e20".
    if (code == format::percent32 || code == format::percent) {
        s += "%";
    } else if (s.find('.') == std::string::npos && code != format::time &&
               code != format::coordinate) {
        size_t e = s.find('e');
        if (e == std::string::npos) s += ".0";
        else s.insert(e, ".0");
    }
    return s;
}

i32 form_to(cell* buffer, double value, int code, i32 limit) {
    return out::text(buffer, text(value, code), limit);
}

namespace {
// Integers and chars convert from their integer payload. Every other type is read as a float
// payload, which covers float!, percent! and time!.
double as_double(const cell* c) {
    switch (type_of(c)) {
    case type_id::integer:
    case type_id::char_: return static_cast<double>(int_of(c));
    default: return float_of(c);
    }
}
} // namespace

void math(i32 operation) {
    cell* left = stack::arg(0);
    cell* right = stack::arg(1);
    u32 lt = type_of(left), rt = type_of(right);
    // The result always lands in arg 0, so callers read the answer from the left operand's slot.
    // remainder is left to the general path below.
    if (lt == type_id::float_ && (rt == type_id::float_ || rt == type_id::integer) &&
        operation != cores::op::remainder) {
        // A float and a number: the common sum of a running total, without the dispatch below.
        double x = float_of(left), y = as_double(right), r;
        switch (operation) {
        case cores::op::add: r = x + y; break;
        case cores::op::subtract: r = x - y; break;
        case cores::op::multiply: r = x * y; break;
        case cores::op::divide: r = x / y; break;
        default: cores::raise_invalid_type(rt);
        }
        init_float(left, r);
        return;
    }
    switch (rt) {
    case type_id::tuple:
        return cores::tuple_math(operation);
    case type_id::money:
        return cores::money_math(operation);
    case type_id::vector: {
        cell result{};
        // vector_math takes the vector first, so the operands reach it in reversed order, and its
        // result then replaces the left cell.
        cores::vector_math(operation, right, left, &result);
        *left = result;
        return;
    }
    case type_id::pair:
    case type_id::point2d:
    case type_id::point3d: {
        // A time on the left with a pair or point falls through to the invalid-type error.
        if (lt == type_id::time) break;
        cores::check_swappable(operation, rt);
        cores::math_fn core = rt == type_id::pair ? cores::pair_math : cores::point_math;
        // The number and the pair or point trade places in the frame, so the core runs with its
        // own type as arg 0.
        cell number = *left;
        *left = *right;
        *right = number;
        return core(operation);
    }
    case type_id::char_:
        // A char on the right is a number only when the left is neither percent! nor time!.
        if (lt == type_id::percent || lt == type_id::time) break;
        [[fallthrough]];
    case type_id::integer:
    case type_id::float_:
    case type_id::percent:
    case type_id::time: {
        double x = as_double(left), y = as_double(right);
        double r = 0;
        switch (operation) {
        case cores::op::add: r = x + y; break;
        case cores::op::subtract: r = x - y; break;
        case cores::op::multiply: r = x * y; break;
        case cores::op::divide: r = x / y; break;
        case cores::op::remainder: r = float_::remainder(x, y); break;
        default: cores::raise_invalid_type(rt);
        }
        u32 result_type = type_id::float_;
        // Exactly one time operand gives a time; otherwise a percent on the left gives a percent;
        // otherwise the result is a float. For example, time - time gives a float, and float *
        // percent gives a float.
        if ((lt == type_id::time) != (rt == type_id::time)) result_type = type_id::time;
        else if (lt == type_id::percent) result_type = type_id::percent;
        init_float(left, r);
        cell_ops::write_type(left, result_type);
        return;
    }
    default: break;
    }
    cores::raise_invalid_type(rt);
}

namespace {
// The handlers, each named after its action slot. make is to.
struct handlers {
    static act::make_handler to;
    static act::random_handler random;
    static act::form_handler form;
    static act::mold_handler mold;
    static act::compare_handler compare;
    static act::stack_handler absolute, power;
    static act::value_handler negate, even_q, odd_q;
    static act::round_handler round;
};
} // namespace

i32 handlers::compare(cell* a, cell* b, i32 op) {
    u32 bt = type_of(b);
    // For the strict, same and find tests, a different type is simply unequal (1) rather than
    // unrelated (-2).
    if ((op == cop::strict_equal || op == cop::same || op == cop::find) && bt != type_of(a))
        return 1;
    double x = float_of(a), y;
    switch (bt) {
    case type_id::integer: y = static_cast<double>(int_of(b)); break;
    case type_id::float_:
    case type_id::percent:
    case type_id::time: y = float_of(b); break;
    case type_id::money: {
        // money! compares with floats of any size and precision; its answer is turned around.
        if (std::isnan(x)) {
            y = x;
            break;
        }
        return -cores::money_compare(b, a, op);
    }
    // -2 marks a type this comparison does not handle.
    default: return -2;
    }
    switch (op) {
    case cop::equal:
    // 0 means equal. = and <> tolerate rounding through near_equal, while strict equality needs
    // exact ==.
    case cop::not_equal: return near_equal(x, y) ? 0 : 1;
    case cop::strict_equal: return x == y ? 0 : 1;
    case cop::same: {
        // same compares bit patterns, so +0.0 and -0.0 differ, while a NaN is the same as an
        // identical NaN.
        double x = float_of(a), y = float_of(b);
        return std::memcmp(&x, &y, sizeof x) == 0 ? 0 : 1;
    }
    default: break;
    }
    // A NaN on either side gives fixed answers: 1 for the lesser tests, -1 for the greater tests,
    // and 0 for any other op.
    if (std::isnan(x) || std::isnan(y)) {
        if (op == cop::lesser || op == cop::lesser_or_equal) return 1;
        if (op == cop::greater || op == cop::greater_or_equal) return -1;
        return 0;
    }
    // Gives -1, 0 or 1 without branching.
    return (x > y) - (x < y);
}

// fmod keeps the sign, leaving the angle in (-360, 360); the next step folds it into [-180, 180].
// Beyond ±90, tangent (0) shifts by 180 and sine (2) reflects about ±90, while cosine is left
// alone. For example, sine of 150 folds to 30, tangent of 135 to -45, and 450 to 90 before
// conversion to radians.
double fold_degrees(double x, int function) {
    x = std::fmod(x, 360.0);
    if (x > 180 || x < -180) x += x > 0 ? -360 : 360;
    if (x > 90 || x < -90) {
        if (function == 0) x += x > 0 ? -180 : 180;
        else if (function == 2) x = x >= 0 ? 180 - x : -180 - x;
    }
    return x * 3.141592653589793 / 180;
}

namespace {
// `bad-to-arg`, posted: the row's make and to are called only by the action's entry, which hands
// the error on. Answers the result cell, unused.
cell* post_bad_to(u32 target, cell* value, cell* result) {
    cell t{};
    // The error's first argument is a datatype cell for the target type; the second is the
    // offending value.
    init_datatype(&t, target);
    error::post(err::E("script", "bad-to-arg"), &t, value);
    return result;
}

cell* handlers::to(cell* proto, cell* spec, u32 type) {
    // Only a percent! target stays percent!; every other type asked for is made as float!.
    u32 target = type == type_id::percent ? type_id::percent : type_id::float_;
    double d = 0;
    switch (type_of(spec)) {
    case type_id::integer:
    case type_id::char_: d = static_cast<double>(int_of(spec)); break;
    case type_id::float_:
    case type_id::percent:
    case type_id::time: d = float_of(spec); break;
    case type_id::money:
        d = cores::money_as_double(spec);
        break;
    case type_id::binary:
        // The first 8 bytes of the binary are taken as the bit pattern of a double.
        d = std::bit_cast<double>(binary::leading_bytes(spec, 8));
        break;
    case type_id::block:
    case type_id::paren:
    case type_id::hash: {
        series_buffer* b = buffer_of(node_of(spec));
        u32 len = used_units(b);
        // The head is clamped to the length so that len - head cannot wrap below zero.
        u32 head = head_index(spec) < len ? head_index(spec) : len;
        if (len - head != 2) return post_bad_to(target, spec, proto);
        cell* m = head_cell(b) + head;
        cell* e = m + 1;
        // A block of the right length but holding a non-number raises at once with float! as the
        // target, rather than posting.
        for (cell* c : {m, e})
            if (type_of(c) != type_id::integer && type_of(c) != type_id::float_) {
                cell t{};
                init_datatype(&t, type_id::float_);
                error::raise(err::E("script", "bad-to-arg"), &t, c);
            }
        // A float exponent is truncated toward zero: [1.5 2.9] gives 1.5 * 10^2 = 150.0, and [2 3]
        // gives 2000.0.
        double exponent = type_of(e) == type_id::integer ? int_of(e) : std::trunc(float_of(e));
        // Kept to the 32-bit range by saturating, not by a cast that is undefined beyond it
        // (1e20 became the smallest integer, so 2 x 10^1e20 gave 0.0); NaN stays NaN.
        if (!std::isnan(exponent)) exponent = std::clamp(exponent, -2147483648.0, 2147483647.0);
        d = as_double(m) * std::pow(10.0, exponent);
        break;
    }
    // Text is limited in length and must be ASCII. Apostrophes are dropped as digit separators and
    // commas are read as decimal points, so "1'000,5" parses as 1000.5.
    case ZEL_ANY_STRING_TYPES: {
        convert::text_span units = convert::text_from_head(spec);
        if (units.count == 0 || units.count >= convert::float_text_limit)
            return post_bad_to(target, spec, proto);
        std::string text;
        for (u32 i = 0; i < units.count; i++) {
            u32 cp = 0;
            std::memcpy(&cp, units.start + i * units.unit, units.unit);
            if (cp == '\'') continue;
            if (cp == ',') cp = '.';
            if (cp > 0x7F) return post_bad_to(target, spec, proto);
            text += static_cast<char>(cp);
        }
        // A trailing "%" is accepted only for a percent! target and divides by 100: "50%" gives
        // 0.5, while "50" gives 50.0.
        bool percent_sign = target == type_id::percent && !text.empty() && text.back() == '%';
        if (percent_sign) text.pop_back();
        std::size_t left = 0;
        d = float_text::text_to_float(text.data(), text.data() + text.size(), 0, left);
        // Any character the parser left unread, or text that was only "%", is a bad conversion.
        if (left != 0 || text.empty()) return post_bad_to(target, spec, proto);
        if (percent_sign) d /= 100.0;
        break;
    }
    default: return post_bad_to(target, spec, proto);
    }
    // The payload is written first and the type tag after it, so time! and other requests come out
    // as float! unless percent! was asked for.
    init_float(proto, d);
    cell_ops::write_type(proto, target);
    return proto;
}

void handlers::random(cell* value, const act::random_flags& flags) {
    // Seeding folds the value's 64 bits into 32 by XOR of the two halves, and leaves the value
    // unset.
    if (flags.seed) {
        u64 bits = std::bit_cast<u64>(float_of(value));
        random::seed(static_cast<u32>(bits) ^ static_cast<u32>(bits >> 32));
        init_unset(value);
        return;
    }
    double u;
    if (flags.secure) {
        double r1 = random::secure_int(), r2 = random::secure_int();
        // The secure path combines two draws, the first scaled down and added to the second,
        // before dividing.
        u = (r1 / 2147483647.0 + r2) / 2147483648.0;
    } else {
        u = random::next_uint32() / 2147483647.0;
    }
    // The value itself is the scale: the result is the value times the drawn fraction.
    set_float_payload(value, float_of(value) * u);
}

i32 handlers::form(cell* value, cell* buffer, cell*, i32 limit) {
    // Forms with the float_ code: 16 digits, with ".0" added to whole numbers.
    return form_to(buffer, float_of(value), format::float_, limit);
}

i32 handlers::mold(cell* value, cell* buffer, const act::mold_flags&, cell*, i32 limit, i32) {
    return out::text(buffer, float_text::format_float(float_of(value), 0, true).view(), limit);
}

void handlers::absolute() {
    cell* v = stack::arg(0);
    set_float_payload(v, std::fabs(float_of(v)));
}
void handlers::negate(cell* v) {
    // Subtracting from 0.0 gives +0.0 for a zero input, where unary minus would give -0.0.
    set_float_payload(v, 0.0 - float_of(v));
}

void handlers::power() {
    cell* base = stack::arg(0);
    cell* exponent = stack::arg(1);
    u32 et = type_of(exponent);
    // Only integer and float exponents are allowed. The result is always written as a float into
    // the base's slot.
    if (et != type_id::integer && et != type_id::float_) actions::raise_not_allowed(exponent, 1);
    double e = et == type_id::integer ? int_of(exponent) : float_of(exponent);
    init_float(base, std::pow(as_double(base), e));
}

// The parity of the whole part, at any magnitude (4294967297.0 is odd; from 2^53 on every
// float is even). NaN and the infinities count as even.
bool odd_whole_part(double d) { return std::isfinite(d) && std::fmod(std::trunc(d), 2.0) != 0; }
void handlers::even_q(cell* v) {
    init_logic(v, !odd_whole_part(float_of(v)));
}
void handlers::odd_q(cell* v) {
    init_logic(v, odd_whole_part(float_of(v)));
}

void handlers::round(cell* value, cell* scale, const act::round_rule& rule) {
    // A money! scale is refused before anything else.
    if (scale && type_of(scale) == type_id::money) cores::raise_not_related("round", type_id::money);
    bool is_percent = type_of(value) == type_id::percent;
    double x = float_of(value);
    // A percent rounds by default to whole percentage points (0.01). A number scale for a percent
    // is converted, so 0.1 becomes 0.001.
    double s = is_percent ? 0.01 : 1.0;
    if (scale) {
        s = std::fabs(as_double(scale));
        // A number scale counts percentage points; a percent! scale is a fraction already.
        if (is_percent && type_of(scale) != type_id::percent) s /= 100.0;
    }
    u32 result_type = type_of(value);
    // The result takes the scale's type, except that a percent rounded to whole percentage
    // points stays a percent: as an integer! its fraction would be truncated away (150% to 1).
    if (scale && !(is_percent && type_of(scale) == type_id::integer)) result_type = type_of(scale);
    // NaN has no multiple to round to: it stays NaN, as an infinity stays itself.
    if (std::isnan(x) || std::ldexp(std::fabs(x), -53) > s) {
        if (result_type == type_id::integer) goto to_integer;
        return;
    }
    {
        int kept_exponent = 0;
        double v;
        if (s >= 1.0) {
            v = x / s;
        } else {
            int e;
            double m = std::frexp(s, &e);
            // For a scale so small that 1/s would overflow, both s and x are scaled by 2^-e,
            // making s its mantissa in [0.5, 1). The exponent is restored after rounding.
            if (e < -1021) {
                s = m;
                x = std::ldexp(x, -e);
                kept_exponent = e;
            }
            v = x * (1 / s);
        }
        double a = std::fabs(v);
        // h is the halfway point above floor(|v|). Only an exact tie reaches the half rules: 2.5
        // gives 2 by even or half_down and 3 by default, while -2.5 gives -2 by half_ceiling and
        // -3 by default.
        double h = std::floor(a) + 0.5;
        double r;
        if (rule.down)
            r = std::copysign(std::floor(a), v);
        else if (rule.floor)
            r = std::floor(v);
        else if (rule.ceiling)
            r = std::ceil(v);
        else if (a > h) r = std::copysign(std::ceil(a), v);
        else if (a < h) r = std::copysign(std::floor(a), v);
        else if (rule.even)
            r = std::copysign(std::fmod(a, 2) >= 1 ? std::ceil(a) : std::floor(a), v);
        else if (rule.half_down)
            r = std::copysign(std::floor(a), v);
        else if (rule.half_ceiling)
            r = std::ceil(v);
        else r = std::copysign(std::ceil(a), v);
        if (s >= 1.0) {
            r = r * s;
            // Scaling back can overflow: 1.7e308 at scale 1e308 rounds to 2, and 2 * 1e308 is
            // infinite, so it raises.
            if (!std::isfinite(r)) error::raise(err::E("math", "overflow"));
        } else {
            r = r / (1 / s);
            if (kept_exponent) r = std::ldexp(r, kept_exponent);
        }
        set_float_payload(value, r);
    }
    // A non-integer result only has its type tag rewritten. An integer result falls through to the
    // checked conversion.
    if (result_type != type_id::integer) {
        cell_ops::write_type(value, result_type);
        return;
    }
to_integer:
    double r = float_of(value);
    // The float is range-checked before the i32 cast, so 2.5 rounded to integer 1 gives integer 3,
    // and values out of range raise overflow.
    if (integer::float_out_of_range(r)) error::raise(err::E("math", "overflow"));
    init_integer(value, static_cast<i32>(r));
}
} // namespace

void register_type() {
    action_row row = action_row::bare(type_id::float_, 0, "float!");
    // The handlers are bound by slot, make is set to the same handler as to, and math becomes the
    // arithmetic entry.
    row.bind<handlers>();
    row.make = handlers::to;
    cores::set_arithmetic<math>(row, false);
    datatype::register_row(row);
}

} // namespace zel::float_

namespace zel {
void cores::float_math(i32 operation) {
    // Other number types reach the float arithmetic core through this entry.
    float_::math(operation);
}
} // namespace zel
