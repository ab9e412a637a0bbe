// Math natives: sign and zero tests, max and min, shift, to-hex, trigonometry in degrees, the
// logarithms, exp and square-root. Every float-to-integer step checks its range first: a float
// outside the integer! range has no defined truncation.
#include <cmath>

#include "datatypes/actions.hpp"
#include "datatypes/float.hpp"
#include "datatypes/money.hpp"
#include "datatypes/pair.hpp"
#include "datatypes/point.hpp"
#include "datatypes/string_buffer.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/tuple.hpp"
#include "datatypes/word.hpp"
#include "evaluator/native_families.hpp"
#include "evaluator/natives_common.hpp"

namespace zel::natives {

namespace {
using stack::arg;

// epsilon is the gap between 1.0 and the next larger double. snapped uses it as the limit below
// which a sine or cosine result is treated as exactly zero.
constexpr double epsilon = 2.220446049250313e-16;
constexpr double pi = 3.141592653589793;
constexpr double e = 2.718281828459045;
// log_2 divides a natural logarithm by this value. For example, log(8) / ln2 = 2.0794 / 0.6931 =
// 3.
constexpr double ln2 = 0.6931471805599453;

// Trigonometric function codes of the degree folding.
constexpr int fold_tangent = 0, fold_cosine = 1, fold_sine = 2;

// Each result helper overwrites arg(0), the first argument slot, and then keeps it as the result.
// A native must therefore read all of its arguments before it calls one of these helpers.
void logic_result(bool truth) {
    init_logic(arg(0), truth);
    keep_result();
}
void integer_result(i32 n) {
    init_integer(arg(0), n);
    keep_result();
}
void float_result(double d) {
    init_float(arg(0), d);
    keep_result();
}

// Whether truncating toward zero lands inside the integer! range.
bool truncates_to_i32(double d) {
    // The bounds are open, so anything that truncates into the range passes. For example,
    // -2147483648.9 becomes -2147483648 and 2147483647.9 becomes 2147483647. A NaN fails both
    // comparisons and so is rejected.
    return d > -2147483649.0 && d < 2147483648.0;
}

// A float!, integer! or percent! argument as a double (percent! keeps its fraction).
double number_of(const cell* c) {
    // Only integer! is read with int_of, and every other type goes through float_of. Callers must
    // therefore pass only one of the three types named above.
    return type_of(c) == type_id::integer ? static_cast<double>(int_of(c)) : float_of(c);
}

// time! is counted here so that sign_of reads it with float_of, the same way as float! and
// percent!.
bool float_based(u32 t) {
    return t == type_id::float_ || t == type_id::percent || t == type_id::time;
}

// The coordinates of a point2D! (the third 0) or point3D!.
void coordinates_of(const cell* p, float (&c)[3]) {
    // All three components are always copied, even for a point2D!. The memcpy reinterprets each
    // stored 32-bit pattern as a float without converting its value.
    for (u32 i = 0; i < 3; i++) {
        u32 bits = point::bits_of(p, i);
        std::memcpy(&c[i], &bits, sizeof bits);
    }
}

// Any nonzero digit byte makes the value nonzero, and the header's sign bit then picks -1 or 1.
// All-zero digits give 0 whatever the sign bit holds, so a negative zero counts as zero.
i32 money_sign(const cell* m) {
    const u8* digits = money::digits_of(m);
    for (u32 i = 0; i < money::digit_bytes; i++)
        if (digits[i]) return m->header & money::sign_bit ? -1 : 1;
    return 0;
}

// The error gets three arguments: the native's name as a word, the datatype of the offending
// value, and the expected argument name as a word. [[noreturn]] lets sign_of end with this call
// and no return.
[[noreturn]] void raise_expect_arg(const char* native, const cell* value, const char* argument) {
    cell name = plain_word(symbol::intern_text(native));
    cell type{};
    init_datatype(&type, type_of(value));
    cell word = plain_word(symbol::intern_text(argument));
    error::raise(err::E("script", "expect-arg"), &name, &type, &word);
}

// The sign of a number! money! time! argument: -1, 0 or 1 (0 for NaN).
i32 sign_of(const char* native) {
    const cell* v = arg(0);
    u32 t = type_of(v);
    // (n > 0) - (n < 0) gives -1, 0 or 1. For example, -5 gives 0 - 1 = -1, and 0 gives 0 - 0 = 0.
    if (t == type_id::integer) return (int_of(v) > 0) - (int_of(v) < 0);
    if (float_based(t)) {
        double d = float_of(v);
        return (d > 0.0) - (d < 0.0);
    }
    if (t == type_id::money) return money_sign(v);
    // Only types with no sign reach this line. For those, the call raises and never returns.
    raise_expect_arg(native, v, "number");
}

void negative_q(const i32*) {
    logic_result(sign_of("negative?") < 0);
}
void positive_q(const i32*) {
    logic_result(sign_of("positive?") > 0);
}
void sign_q(const i32*) {
    integer_result(sign_of("sign?"));
}

// Types that are not listed fall to the default case and answer false rather than raising an
// error.
void zero_q(const i32*) {
    const cell* v = arg(0);
    bool zero = false;
    switch (type_of(v)) {
    case type_id::char_:
    case type_id::integer:
        zero = int_of(v) == 0;
        break;
    case type_id::float_:
    case type_id::percent:
    case type_id::time:
        zero = float_of(v) == 0.0;
        break;
    case type_id::pair:
        zero = pair::x_of(v) == 0 && pair::y_of(v) == 0;
        break;
    case type_id::tuple: {
        const u8* bytes = tuple::bytes_of(v);
        zero = true;
        // Every byte must be zero. A tuple of length 0 leaves zero at true.
        for (u32 i = 0; i < tuple::length_of(v); i++) zero = zero && bytes[i] == 0;
        break;
    }
    case type_id::money:
        zero = money_sign(v) == 0;
        break;
    case type_id::point2d:
    case type_id::point3d: {
        float c[3];
        coordinates_of(v, c);
        // A point2D! tests only two axes, so its third stored component does not affect the
        // answer.
        zero = c[0] == 0.0f && c[1] == 0.0f && (type_of(v) == type_id::point2d || c[2] == 0.0f);
        break;
    }
    default:
        break;
    }
    logic_result(zero);
}

// An integer! has no float payload: its unused words must not be read as one.
void nan_q(const i32*) {
    const cell* v = arg(0);
    // The && short-circuits, so float_of is never called for an integer!.
    logic_result(type_of(v) != type_id::integer && std::isnan(float_of(v)));
}

// ---- max and min ---------------------------------------------------------------------------

bool is_number(u32 t) {
    // Only these three types take part in the NaN rule of max_min. Money!, time! and compound
    // values are not numbers here.
    return t == type_id::integer || t == type_id::float_ || t == type_id::percent;
}

bool is_nan_float(const cell* c) {
    u32 t = type_of(c);
    // Only float! and percent! are tested for NaN here, and only they can make max_min return a
    // NaN early.
    return (t == type_id::float_ || t == type_id::percent) && std::isnan(float_of(c));
}

// The generic choice: max takes value2 only when value1 < value2, min takes it unless value1 <
// value2, so for equal values max keeps value1 and min gives value2.
template <typename T> T choose(T a, T b, bool max) {
    // When a is NaN, a < b is false, so max returns the NaN and min returns b.
    bool less = a < b;
    return max ? (less ? b : a) : (less ? a : b);
}

// Component-wise on 32-bit floats; a NaN in the second value wins its component.
bool point_step(cell* a, const cell* b, bool max) {
    // The first value fixes how many axes there are. A point2D! also accepts a pair, while a
    // point3D! needs another point3D! or a number.
    u32 axes = type_of(a) == type_id::point3d ? 3 : 2;
    float x[3], y[3];
    coordinates_of(a, x);
    switch (type_of(b)) {
    case type_id::integer:
    case type_id::float_:
    case type_id::percent:
        // A number is spread over every axis. For example, max of the point 1x5 and 3 gives 3x5.
        y[0] = y[1] = y[2] = static_cast<float>(number_of(b));
        break;
    case type_id::pair:
        if (axes != 2) return false;
        y[0] = static_cast<float>(pair::x_of(b));
        y[1] = static_cast<float>(pair::y_of(b));
        break;
    default:
        // Any other type must be exactly the same point type. For example, point2D! with point3D!
        // fails and max_min falls back to compare.
        if (type_of(b) != type_of(a)) return false;
        coordinates_of(b, y);
        break;
    }
    // A NaN in x with a number in y follows choose: max keeps the NaN and min takes y.
    for (u32 i = 0; i < axes; i++) x[i] = std::isnan(y[i]) ? y[i] : choose(x[i], y[i], max);
    // The result is built in a fresh cell and then replaces a whole, so a ends up holding a point
    // of the right axis count.
    cell r{};
    if (axes == 2)
        point2d::init_cell(&r, x[0], x[1]);
    else
        point3d::init_cell(&r, x[0], x[1], x[2]);
    *a = r;
    return true;
}

// The pair's float companion: a pair that meets a float or a point2D! becomes a point2D!.
bool pair_to_point_step(cell* a, const cell* b, bool max) {
    // The pair's integers are turned into floats before point_step runs. For example, max 1x2 2.5
    // gives the point2D! 2.5x2.5.
    cell point{};
    point2d::init_cell(&point, static_cast<float>(pair::x_of(a)),
                       static_cast<float>(pair::y_of(a)));
    *a = point;
    return point_step(a, b, max);
}

bool pair_step(cell* a, const cell* b, bool max) {
    i32 y1, y2;
    switch (type_of(b)) {
    case type_id::integer:
        y1 = y2 = int_of(b);
        break;
    case type_id::float_: {
        double d = float_of(b);
        // A float that cannot be truncated into a pair coordinate turns the pair into a point2D!.
        // For example, max 1x2 3e9 gives a point2D!.
        if (!truncates_to_i32(d)) return pair_to_point_step(a, b, max);
        // An in-range float truncates toward zero. For example, max 1x5 2.9 uses 2 and gives 2x5.
        y1 = y2 = static_cast<i32>(d);
        break;
    }
    case type_id::pair:
        y1 = pair::x_of(b);
        y2 = pair::y_of(b);
        break;
    case type_id::point2d:
        return pair_to_point_step(a, b, max);
    default:
        // Returning false makes max_min fall back to compare on the two original values.
        return false;
    }
    cell r{};
    pair::init_cell(&r, choose(pair::x_of(a), y1, max), choose(pair::y_of(a), y2, max));
    *a = r;
    return true;
}

// A number meets every byte clamped to 0..255 (NaN counts as 0).
bool tuple_step(cell* a, const cell* b, bool max) {
    u32 n = tuple::length_of(a);
    // Both arrays hold max_length bytes, but only the n bytes in use are copied and compared.
    u8 x[tuple::max_length], y[tuple::max_length];
    std::memcpy(x, tuple::bytes_of(a), n);
    switch (type_of(b)) {
    case type_id::integer:
    case type_id::float_: {
        double d = number_of(b);
        // For example, -3 gives 0, 300 gives 255 and 12.7 gives 12. A NaN fails d > 0.0 and so
        // gives 0. A percent! is not accepted here.
        u8 clamped = d > 0.0 ? (d < 255.0 ? static_cast<u8>(d) : 255) : 0;
        std::memset(y, clamped, n);
        break;
    }
    case type_id::tuple:
        // Tuples of different lengths do not combine byte by byte, so max_min falls back to
        // compare.
        if (tuple::length_of(b) != n) return false;
        std::memcpy(y, tuple::bytes_of(b), n);
        break;
    default:
        return false;
    }
    for (u32 i = 0; i < n; i++) x[i] = choose(x[i], y[i], max);
    cell r{};
    tuple::init_cell(&r, x, n);
    *a = r;
    return true;
}

void max_min(bool max) {
    cell* a = arg(0);
    cell* b = arg(1);
    u32 ta = type_of(a), tb = type_of(b);
    // A NaN meeting a number always wins. If a holds the NaN it is kept as the result, and if b
    // holds it, b is copied into a.
    if (is_nan_float(a) && is_number(tb)) return keep_result();
    if (is_nan_float(b) && is_number(ta)) {
        *a = *b;
        return keep_result();
    }
    // The compound value goes first, so that the result takes its type.
    bool compound_b = tb == type_id::pair || tb == type_id::point2d || tb == type_id::point3d ||
                      tb == type_id::tuple;
    // Only integer! and float! are swapped with a compound value. For example, max 3 1x5 becomes
    // pair_step(1x5, 3) and gives 3x5.
    if ((ta == type_id::integer || ta == type_id::float_) && compound_b) std::swap(*a, *b);
    bool done = false;
    switch (type_of(a)) {
    case type_id::pair:
        done = pair_step(a, b, max);
        break;
    case type_id::point2d:
    case type_id::point3d:
        done = point_step(a, b, max);
        break;
    case type_id::tuple:
        done = tuple_step(a, b, max);
        break;
    default:
        break;
    }
    if (!done) {
        // The fallback uses the same tie rule as choose: max takes b only when a < b, and min
        // takes b whenever a is not less than b.
        bool less = actions::compare(a, b, compare_op::lesser);
        if (max ? less : !less) *a = *b;
    }
    keep_result();
}

void max_(const i32*) {
    max_min(true);
}
void min_(const i32*) {
    max_min(false);
}

// ---- bits and hexadecimal ------------------------------------------------------------------

namespace shift_ref {
enum : u32 { left, logical };
constexpr families::refinement_use uses[] = {{left, "left"}, {logical, "logical"}};
} // namespace shift_ref

void shift(const i32* refinements) {
    i32 data = int_of(arg(0));
    i32 bits = int_of(arg(1));
    // A negative shift count is treated as 0, so it leaves the value unchanged.
    if (bits < 0) bits = 0;
    u32 u = static_cast<u32>(data);
    i32 result;
    // Refinement values of 0 or more mean the refinement was given. If both /left and /logical are
    // given, /left is used.
    if (refinements[shift_ref::left] >= 0)
        result = bits >= 32 ? 0 : static_cast<i32>(u << bits);
    else if (refinements[shift_ref::logical] >= 0)
        result = bits >= 32 ? 0 : static_cast<i32>(u >> bits);
    else
        result = bits >= 32 ? (data < 0 ? -1 : 0) : data >> bits;
    integer_result(result);
}

namespace to_hex_ref {
enum : u32 { size };
constexpr families::refinement_use uses[] = {{size, "size"}};
} // namespace to_hex_ref

void to_hex(const i32* refinements) {
    string::hex_text digits = string::int_hex_text(int_of(arg(0)), false);
    std::string_view text = digits.view();
    if (refinements[to_hex_ref::size] >= 0) {
        // The refinement's value is the argument slot that holds its size argument.
        const cell* length = arg(static_cast<u32>(refinements[to_hex_ref::size]));
        i32 n = int_of(length);
        if (n <= 0) error::raise(err::E("script", "invalid-arg"), length);
        // Only the last n digits are kept. A size at least as long as the digit text leaves it
        // unchanged, so the result is never padded.
        if (static_cast<u32>(n) < text.size()) text = text.substr(text.size() - n);
    }
    cell issue = word::issue_from_literal(text);
    *arg(0) = issue;
    keep_result();
}

// ---- trigonometry --------------------------------------------------------------------------

namespace trig_ref {
enum : u32 { radians };
constexpr families::refinement_use uses[] = {{radians, "radians"}};
} // namespace trig_ref

bool radians(const i32* refinements) {
    // The refinement slot is negative when /radians is not given, so the argument is taken as
    // degrees.
    return refinements[trig_ref::radians] >= 0;
}

// Tiny results of sine and cosine are the rounding noise of pi: they become exactly zero.
double snapped(double d) {
    // For example, std::sin(pi) is about 1.22e-16, which is below epsilon and becomes 0.0.
    return std::fabs(d) < epsilon ? 0.0 : d;
}

void sine(const i32* refinements) {
    double x = number_of(arg(0));
    // Degrees are first passed through float_::fold_degrees with the sine code, and the result is
    // then given to std::sin.
    if (!radians(refinements)) x = float_::fold_degrees(x, fold_sine);
    float_result(snapped(std::sin(x)));
}

void cosine(const i32* refinements) {
    double x = number_of(arg(0));
    if (!radians(refinements)) x = float_::fold_degrees(x, fold_cosine);
    float_result(snapped(std::cos(x)));
}

void tangent(const i32* refinements) {
    double x = number_of(arg(0));
    if (!radians(refinements)) x = float_::fold_degrees(x, fold_tangent);
    double r;
    // The exact comparisons catch the folded right angle. There the result is HUGE_VAL instead of
    // the large finite value std::tan would give.
    if (x == pi / 2)
        r = HUGE_VAL;
    else if (x == pi / -2)
        r = -HUGE_VAL;
    else
        r = std::tan(x);
    float_result(r);
}

double in_degrees(double radians_value, const i32* refinements) {
    // For example, asin(1) is pi/2, which gives 90 unless /radians is given.
    return radians(refinements) ? radians_value : radians_value * 180.0 / pi;
}

void arcsine(const i32* refinements) {
    float_result(in_degrees(std::asin(number_of(arg(0))), refinements));
}
void arccosine(const i32* refinements) {
    float_result(in_degrees(std::acos(number_of(arg(0))), refinements));
}
void arctangent(const i32* refinements) {
    float_result(in_degrees(std::atan(number_of(arg(0))), refinements));
}
void arctangent2(const i32* refinements) {
    double y = number_of(arg(0)), x = number_of(arg(1));
    // std::atan2 takes y first and uses the signs of both values to pick the quadrant. For
    // example, y = 1 and x = -1 gives 135 degrees.
    float_result(in_degrees(std::atan2(y, x), refinements));
}

// ---- logarithms and powers: domain errors give NaN or infinity, never a language error ----

void log_2(const i32*) {
    // A zero argument gives -infinity and a negative one gives NaN.
    float_result(std::log(number_of(arg(0))) / ln2);
}
void log_10(const i32*) {
    float_result(std::log10(number_of(arg(0))));
}
void log_e(const i32*) {
    float_result(std::log(number_of(arg(0))));
}
// pow(e, x) rather than exp(x): the two differ in the last bit for some x.
void exp_(const i32*) {
    float_result(std::pow(e, number_of(arg(0))));
}
void square_root(const i32*) {
    // A negative argument gives NaN rather than an error.
    float_result(std::sqrt(number_of(arg(0))));
}

// Each entry binds a native slot to its function. Natives with refinements also carry their uses
// list, which ties each refinement name to the index the function reads.
const families::binding table[] = {
    {native_slot::negative_q, negative_q},
    {native_slot::positive_q, positive_q},
    {native_slot::sign_q, sign_q},
    {native_slot::zero_q, zero_q},
    {native_slot::nan_q, nan_q},
    {native_slot::max, max_},
    {native_slot::min, min_},
    {native_slot::shift, shift, shift_ref::uses},
    {native_slot::to_hex, to_hex, to_hex_ref::uses},
    {native_slot::sine, sine, trig_ref::uses},
    {native_slot::cosine, cosine, trig_ref::uses},
    {native_slot::tangent, tangent, trig_ref::uses},
    {native_slot::arcsine, arcsine, trig_ref::uses},
    {native_slot::arccosine, arccosine, trig_ref::uses},
    {native_slot::arctangent, arctangent, trig_ref::uses},
    {native_slot::arctangent2, arctangent2, trig_ref::uses},
    {native_slot::log_2, log_2},
    {native_slot::log_10, log_10},
    {native_slot::log_e, log_e},
    {native_slot::exp, exp_},
    {native_slot::square_root, square_root},
};
} // namespace

// The table is a namespace-scope array, so the returned span stays valid for the whole run.
std::span<const families::binding> families::math() {
    return table;
}

} // namespace zel::natives
