// money!: cell makers, the currency list, form and mold.
#include "datatypes/money.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "datatypes/actions.hpp"
#include "datatypes/context.hpp"
#include "datatypes/convert.hpp"
#include "datatypes/number_cores.hpp"
#include "datatypes/object.hpp"
#include "datatypes/random_values.hpp"
#include "datatypes/registry.hpp"
#include "datatypes/scalar_common.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/text_out.hpp"
#include "datatypes/word.hpp"
#include "datatypes/words_rt.hpp"
#include "runtime/assert.hpp"
#include "runtime/errors.hpp"
#include "runtime/float_text.hpp"
#include "runtime/memory.hpp"
#include "runtime/roots.hpp"
#include "runtime/stack.hpp"

namespace zel::money {

namespace {
// The handlers, each named after its action slot.
struct handlers {
    // Each static member fills the action slot of the same name when register_type calls
    // row.bind<handlers>(); make hands anything that is neither a word nor a block on to `to`.
    static act::make_handler make, to;
    static act::form_handler form;
    static act::mold_handler mold;
    static act::compare_handler compare;
    static act::stack_handler absolute;
    static act::value_handler negate, even_q, odd_q;
    static act::round_handler round;
    static act::pick_handler pick;
    static act::eval_path_handler eval_path;
};

// Seventeen integral digits plus five fractional digits make 22 BCD nibbles, which fill the 11
// digit bytes; position 17 is the units digit and position 18 the first fractional one.
constexpr u32 integral_digits = 17;
constexpr u32 fraction_digits = 5;
constexpr u32 all_digits = integral_digits + fraction_digits;

// Three-letter codes, each followed by one space except the last, so currency_list steps by 4 and
// takes 3 characters; their order fixes the 1-based index that money cells store.
constexpr const char* standard_codes =
    "AED AFN ALL AMD ANG AOA ARS AUD AWG AZN BAM BBD BDT BTC BGN BHD BIF BMD BND BOB BRL BSD BTN "
    "BWP BYN BZD CAD CDF CHF CKD CLP CNY COP CRC CUC CUP CVE CZK DJF DKK DOP DZD EGP ERN ETB ETH "
    "EUR FJD FKP FOK GBP GEL GGP GHS GIP GMD GNF GTQ GYD HKD HNL HRK HTG HUF IDR ILS IMP INR IQD "
    "IRR ISK JEP JMD JOD JPY KES KGS KHR KID KMF KPW KRW KWD KYD KZT LAK LBP LKR LRD LSL LYD MAD "
    "MDL MGA MKD MMK MNT MOP MRU MUR MVR MWK MXN MYR MZN NAD NGN NIO NOK NPR NZD OMR PAB PEN PGK "
    "PHP PKR PLN PND PRB PYG QAR ZEL RON RSD RUB RWF SAR SBD SCR SDG SEK SGD SHP SLL SLS SOS SRD "
    "SSP STN SYP SZL THB TJS TMT TND TOP TRY TTD TVD TWD TZS UAH UGX USD UYU UZS VES VND VUV WST "
    "CFA XAF XCD XOF CFP XPF YER ZAR ZMW";

// Node of the fallback list that currency_list builds or set_currency_list sets; 0 until then. It
// is read only when system/locale/currencies/list is not a block.
u32 list_node = 0;

// Digit positions count from 1 (the highest integral digit) to 22 (the fifth fractional one).
u32 digit_at(const u8* digits, u32 position) {
    // Two digits share a byte, odd positions in the high nibble and even ones in the low; e.g.
    // position 17 is byte 8's high nibble and position 18 is byte 8's low nibble.
    u8 byte = digits[(position - 1) / 2];
    return position & 1 ? byte >> 4 : byte & 15;
}
// Rewrites only the nibble for this position and keeps its neighbour, so d must be a single digit
// 0–9.
void set_digit(u8* digits, u32 position, u32 d) {
    u8& byte = digits[(position - 1) / 2];
    byte =
        position & 1 ? static_cast<u8>((byte & 0x0F) | d << 4) : static_cast<u8>((byte & 0xF0) | d);
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Case folding covers ASCII a–z only and the lengths must match, so "usd" matches "USD" but "US"
// does not.
bool same_code(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); i++) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// The currency word's text at a 1-based index, or "" when the list has no such word.
std::string_view currency_text(u32 index) {
    // Index 0 (no currency), an index past the list's end, or a non-word at that slot all give the
    // empty view, since the list block may hold anything.
    series_buffer* b = buffer_of(currency_list());
    if (index == 0 || index > used_units(b)) return {};
    const cell* w = head_cell(b) + (index - 1);
    if (!is_any_word_type(type_of(w))) return {};
    return symbol::text_view(symbol_of(w));
}
} // namespace

namespace {
// system/locale/currencies/list as it is now: the user may replace the block at any time.
u32 system_list_node() {
    // The three symbols are interned once and cached; the path itself is walked again on each
    // call, so a replaced block is seen at once.
    static u32 locale = 0, currencies = 0, list = 0;
    if (!locale) {
        locale = symbol::intern_text("locale");
        currencies = symbol::intern_text("currencies");
        list = symbol::intern_text("list");
    }
    cell w = context::global_word(sym::system);
    const cell* v = context::word_value_address(&w);
    u32 path[3] = {locale, currencies, list};
    for (u32 field : path) {
        // A missing field or a step that is not an object ends the walk with 0, and currency_list
        // then falls back to its own list.
        if (!v || !is(v, type_id::object)) return 0;
        v = object::field_value(v, field);
    }
    return v && is(v, type_id::block) ? node_of(v) : 0;
}
} // namespace

// The system path wins whenever it names a block; otherwise the cached fallback list is used, and
// it is built on first use.
u32 currency_list() {
    if (u32 node = system_list_node()) return node;
    if (list_node) return list_node;
    // The new block is added to the roots right after creation, before the loop starts appending
    // words to it.
    u32 node = memory::new_cell_series(256);
    cell block{type_id::block, 0, node, 0};
    roots::append(&block);
    std::string_view codes = standard_codes;
    for (std::size_t i = 0; i < codes.size(); i += 4) {
        cell word{};
        word::init_cell_global(symbol::intern_text(codes.substr(i, 3)), &word);
        *memory::append_cell_slot(&block) = word;
    }
    list_node = node;
    return list_node;
}

void set_currency_list(const cell* block) {
    roots::append(block); // kept for good: money values hold indexes into it
    // This node is consulted only while the system path does not name a block; see currency_list.
    list_node = node_of(block);
}

// Linear scan over word cells only, so with duplicate codes the earlier index wins. The result can
// exceed 255, so callers that store it in the currency byte must refuse such indexes.
i32 find_currency(std::string_view code) {
    series_buffer* b = buffer_of(currency_list());
    u32 n = used_units(b);
    for (u32 i = 0; i < n; i++) {
        const cell* w = head_cell(buffer_of(currency_list())) + i;
        if (is_any_word_type(type_of(w)) && same_code(symbol::text_view(symbol_of(w)), code))
            return static_cast<i32>(i + 1);
    }
    return -1;
}

// Index 0 means no currency. A found index above 255 cannot fit the currency byte, so it is
// refused just like an unknown code.
bool init_cell_from_text(cell* slot, bool negative, std::string_view currency,
                         std::string_view integral, std::string_view fraction) {
    u32 index = 0;
    if (!currency.empty()) {
        i32 found = find_currency(currency);
        if (found < 1 || found > 255) return false;
        index = static_cast<u32>(found);
    }
    u8 digits[digit_bytes] = {};
    // Integral digits are filled from the right: the last character goes to position 17, the one
    // before it to 16, and so on; e.g. "1'234" puts 4, 3, 2 and 1 at positions 17 down to 14 and
    // skips the mark.
    u32 position = integral_digits + 1;
    for (std::size_t i = integral.size(); i-- > 0;) {
        char c = integral[i];
        if (c == '\'') continue;
        if (!is_digit(c)) return false;
        // After seventeen digits are placed, position is 1, so any further character is the
        // eighteenth digit or beyond.
        if (position == 1) {
            // Digits beyond the seventeenth may only be leading zeros.
            if (c != '0') return false;
            continue;
        }
        set_digit(digits, --position, static_cast<u32>(c - '0'));
    }
    for (std::size_t i = 0; i < fraction.size(); i++) {
        char c = fraction[i];
        if (!is_digit(c)) return false;
        // Fraction digits go to positions 18 through 22 in order; a sixth or later digit is still
        // checked as a digit but is dropped, not rounded.
        if (i < fraction_digits)
            set_digit(digits, integral_digits + 1 + i, static_cast<u32>(c - '0'));
    }
    init_cell(slot, negative, index, digits);
    return true;
}

// The struct assignment writes the type, the sign and the low byte of the currency index and
// zeroes the rest, so the digits must be copied after it. currency_index above 255 would wrap.
cell* init_cell(cell* slot, bool negative, u32 currency_index, const u8* digits) {
    *slot = {type_id::money | (negative ? sign_bit : 0), currency_index & 0xFF, 0, 0};
    std::memcpy(digits_of(slot), digits, digit_bytes);
    return slot;
}

// Reserves a fresh stack slot and fills it in place.
cell* push_new(bool negative, u32 currency_index, const u8* digits) {
    return init_cell(stack::reserve_slot(), negative, currency_index, digits);
}

namespace {
// Counts from the first nonzero digit to position 22, fraction digits included; an all-zero amount
// counts as 1. E.g. 12.5 has its first nonzero digit at position 16, giving 22 + 1 - 16 = 7.
u32 significant_digits(const cell* m) {
    const u8* digits = digits_of(m);
    for (u32 p = 1; p <= all_digits; p++)
        if (digit_at(digits, p)) return all_digits + 1 - p;
    return 1;
}

// A set sign bit with every digit byte zero (negative zero) answers 0.
i32 signum(const cell* m) {
    const u8* digits = digits_of(m);
    for (u32 i = 0; i < digit_bytes; i++)
        if (digits[i]) return m->header & sign_bit ? -1 : 1;
    return 0;
}

// system/options/money-digits, read at every form: the user may set it at any time.
const cell* digits_option() {
    // Answers null when system or system/options is not an object; the type of the field's value
    // is left to the caller.
    cell w = context::global_word(sym::system);
    const cell* system = context::word_value_address(&w);
    if (!system || !is(system, type_id::object)) return nullptr;
    const cell* options = object::field_value(system, sym::options);
    if (!is(options, type_id::object)) return nullptr;
    return object::field_value(options, sym::money_digits);
}

// The fraction digits shown: the option when it is an integer! (else 2), at most 5, none below 1.
i32 shown_fraction_digits(bool all) {
    if (all) return fraction_digits;
    i32 d = 2;
    const cell* option = digits_option();
    if (option && type_of(option) == type_id::integer) d = int_of(option);
    return d > static_cast<i32>(fraction_digits) ? static_cast<i32>(fraction_digits) : d;
}

// Writes the digits of positions [from, to]; with grouping a "'" follows each digit whose
// position + 1 is a multiple of 3, unless it is the last one written.
i32 write_digits(cell* buffer, const u8* digits, u32 from, u32 to, bool grouping, i32 limit) {
    std::string text;
    for (u32 p = from; p <= to; p++) {
        text += static_cast<char>('0' + digit_at(digits, p));
        if (grouping && (p + 1) % 3 == 0 && p != to) text += '\'';
    }
    return out::text(buffer, text, limit);
}

// How an amount is written: every fraction digit kept (`all`), thousands marked (`grouping`).
struct amount_style {
    bool all = false;
    bool grouping = false;
};

// Writes the sign, an optional code, "$", the integral part, then the fraction; each write
// consumes the running limit.
i32 form_amount(cell* value, cell* buffer, i32 limit, amount_style style) {
    // The sign comes from signum, so a negative zero prints without a minus.
    if (signum(value) < 0) limit = out::text(buffer, "-", limit);
    if (u32 index = currency_of(value)) {
        std::string code(currency_text(index));
        out::text(buffer, code, limit);
        limit -= 3;
    }
    limit = out::text(buffer, "$", limit);
    // More than five significant digits means the integral part is nonzero, so it is written from
    // its first nonzero position through 17; otherwise a single 0 is written. E.g. 1234.5 has n =
    // 9, so positions 14 to 17 give 1'234 in form.
    u32 n = significant_digits(value);
    cell copy = *value;
    const u8* digits = digits_of(&copy);
    if (n > fraction_digits)
        limit = write_digits(buffer, digits, all_digits + 1 - n, integral_digits, style.grouping,
                             limit);
    else
        limit = out::text(buffer, "0", limit);
    // form shows the money-digits count (2 by default) and mold with /all shows all five; digits
    // past the shown count are cut, not rounded. E.g. 1234.5 forms as $1'234.50.
    i32 d = shown_fraction_digits(style.all);
    if (d >= 1) {
        limit = out::text(buffer, ".", limit);
        limit = write_digits(buffer, digits, integral_digits + 1, integral_digits + d,
                             style.grouping, limit);
    }
    return limit;
}

i32 handlers::form(cell* value, cell* buffer, cell*, i32 limit) {
    // Human-readable text: thousands are grouped and the money-digits option applies.
    return form_amount(value, buffer, limit, {.grouping = true});
}

i32 handlers::mold(cell* value, cell* buffer, const act::mold_flags& flags, cell*, i32 limit, i32) {
    // No grouping here; flags.all keeps all five fraction digits, otherwise the money-digits count
    // applies as in form.
    return form_amount(value, buffer, limit, {.all = flags.all});
}
} // namespace

// ---- amounts ----------------------------------------------------------------------------------

namespace {
__extension__ using u128 = unsigned __int128;

// A money value taken apart: the magnitude counts hundred-thousandths (22 digits at most).
struct amount {
    bool negative = false;
    u32 currency = 0;
    // Magnitude in hundred-thousandths with the sign kept apart; e.g. 12.5 is m = 1'250'000.
    u128 m = 0;
};

constexpr u128 pow10(u32 n) {
    u128 r = 1;
    while (n--) r *= 10;
    return r;
}
constexpr u128 cell_limit = pow10(all_digits); // first magnitude that does not fit
constexpr u128 unit = pow10(fraction_digits);  // the magnitude of 1

// Reads positions 1 to 22 as one decimal number, most significant first. A negative zero keeps
// negative set, but sign_of still treats it as 0.
amount amount_of(const cell* c) {
    ZEL_ASSERT(is(c, type_id::money));
    amount a;
    a.negative = c->header & sign_bit;
    a.currency = currency_of(c);
    const u8* digits = digits_of(c);
    for (u32 p = 1; p <= all_digits; p++) a.m = a.m * 10 + digit_at(digits, p);
    return a;
}

// Only the 22 lowest decimal digits of m are written and anything higher is lost, so m must stay
// below cell_limit.
cell* store(cell* slot, const amount& a) {
    u8 digits[digit_bytes] = {};
    u128 m = a.m;
    for (u32 p = all_digits; p >= 1; p--) {
        set_digit(digits, p, static_cast<u32>(m % 10));
        m /= 10;
    }
    return init_cell(slot, a.negative, a.currency, digits);
}

// Zero counts as one digit.
u32 digit_count(u128 m) {
    u32 n = 1;
    while (m >= 10) m /= 10, n++;
    return n;
}

i32 sign_of(const amount& a) { return a.m == 0 ? 0 : a.negative ? -1 : 1; }

// Raises script/type-limit naming the datatype: money! on overflow, integer! from as_integer.
[[noreturn]] void raise_limit(u32 type) {
    cell t{};
    init_datatype(&t, type);
    error::raise(err::E("script", "type-limit"), &t);
}
[[noreturn]] void raise_bad_make(const cell* spec) {
    cell t{}, s = *spec;
    init_datatype(&t, type_id::money);
    error::raise(err::E("script", "bad-make-arg"), &t, &s);
}

// The value is widened to i64 before negating, so the most negative i32 still has a magnitude;
// e.g. -3 gives m = 300000 with negative set.
amount of_integer(i32 n) {
    amount a;
    a.negative = n < 0;
    a.m = static_cast<u128>(n < 0 ? -static_cast<i64>(n) : static_cast<i64>(n)) * unit;
    return a;
}

// At 1e17 a value needs eighteen integral digits; below 1e-05 every kept fraction digit would be
// zero.
bool float_too_large(double d) { return std::fabs(d) >= 1e17; }
bool float_too_small(double d) { return d != 0 && std::fabs(d) < 1e-05; }

// From the float's shortest decimal text, so 0.1 is 0.10000 and not 0.1000000000000000055;
// strict refuses more than five fractional digits, lenient drops them.
bool of_float(double d, bool strict, amount& out) {
    // NaN, infinities and out-of-range values fail before any digit work. A zero still records its
    // sign bit.
    if (!std::isfinite(d) || float_too_large(d) || float_too_small(d)) return false;
    out = amount{};
    out.negative = std::signbit(d);
    if (d == 0) return true;
    float_text::digits dg = float_text::float_to_digits(std::fabs(d), 0, false);
    std::string digits(dg.area + 1, static_cast<std::size_t>(dg.count));
    // value = 0.digits x 10^point; in units of 1e-5 the point moves 5 places right.
    i32 shift = dg.point + static_cast<i32>(fraction_digits);
    // E.g. 12.5 gives digits "125" with point 2, so shift is 7: the three digits make 125, and the
    // later loop appends four zeros to give 1'250'000.
    u128 m = 0;
    for (i32 i = 0; i < dg.count; i++) {
        // Digits at or past shift lie below 0.00001: strict refuses them, lenient truncates toward
        // zero.
        if (i >= shift) {
            if (strict) return false;
            break;
        }
        m = m * 10 + static_cast<u32>(digits[static_cast<std::size_t>(i)] - '0');
    }
    for (i32 i = dg.count; i < shift; i++) m *= 10;
    out.m = m;
    return true;
}

// Builds the text "whole.fraction" and parses it with strtod, so the double is the one nearest the
// exact decimal; e.g. m = 1'250'000 gives "12.50000".
double as_double(const amount& a) {
    std::string text = std::to_string(static_cast<unsigned long long>(a.m / unit)) + ".";
    std::string fraction = std::to_string(static_cast<unsigned long long>(a.m % unit));
    text += std::string(fraction_digits - fraction.size(), '0') + fraction;
    double d = std::strtod(text.c_str(), nullptr);
    // A negative zero yields +0.0.
    return a.negative && a.m ? -d : d;
}

// Signs decide first, so every negative amount is below zero and every positive one. With equal
// nonzero signs the magnitudes decide, reversed for negatives.
i32 compare_amounts(const amount& a, const amount& b) {
    i32 sa = sign_of(a), sb = sign_of(b);
    if (sa != sb || sa == 0) return (sa > sb) - (sa < sb);
    i32 r = (a.m > b.m) - (a.m < b.m);
    return sa < 0 ? -r : r;
}

// Index 0 acts as a wildcard that matches any currency.
bool currencies_match(const amount& a, const amount& b) {
    return a.currency == b.currency || a.currency == 0 || b.currency == 0;
}

[[noreturn]] void raise_wrong_denom(const cell* a, const cell* b) {
    cell x = *a, y = *b;
    error::raise(err::E("script", "wrong-denom"), &x, &y);
}

// An operand of the arithmetic as an amount: money, integer, or float/percent (lenient).
amount operand(const cell* c) {
    switch (type_of(c)) {
    case type_id::money: return amount_of(c);
    case type_id::integer: return of_integer(int_of(c));
    case type_id::float_:
    case type_id::percent: {
        amount a;
        if (!of_float(float_of(c), false, a)) raise_bad_make(c);
        return a;
    }
    default: cores::raise_invalid_type(type_of(c));
    }
}

// A zero operand returns the other one unchanged, sign and currency included.
amount add_amounts(amount a, amount b) {
    if (b.m == 0) return a;
    if (a.m == 0) return b;
    if (a.negative == b.negative) {
        a.m += b.m;
        if (a.m >= cell_limit) raise_limit(type_id::money);
        return a;
    }
    // Different signs: the larger magnitude keeps its sign.
    if (a.m >= b.m) a.m -= b.m;
    else a.m = b.m - a.m, a.negative = b.negative;
    return a;
}
} // namespace

// Reads stack arguments 0 and 1 and writes the result into argument 0. Money times money is
// refused, divide and remainder need money on the left, and operation codes past remainder are
// refused.
void math_op(i32 operation) {
    cell* left = stack::arg(0);
    cell* right = stack::arg(1);
    bool left_money = is(left, type_id::money), right_money = is(right, type_id::money);
    if ((operation == cores::op::multiply && left_money && right_money) ||
        ((operation == cores::op::divide || operation == cores::op::remainder) && !left_money))
        cores::raise_invalid_type(type_of(left));
    if (operation > cores::op::remainder) cores::raise_invalid_type(type_of(right));
    amount a = operand(left), b = operand(right);
    if (!currencies_match(a, b)) raise_wrong_denom(left, right);
    // The right operand's currency wins unless it is 0; the check above means the two agree
    // whenever both are set.
    u32 currency = b.currency ? b.currency : a.currency;
    amount r;
    switch (operation) {
    case cores::op::add: r = add_amounts(a, b); break;
    case cores::op::subtract:
        // Subtraction adds b with its sign flipped.
        b.negative = !b.negative;
        r = add_amounts(a, b);
        break;
    case cores::op::multiply: {
        if (a.m == 0 || b.m == 0) break;
        // Factors of at most 28 digits together keep the product below 10^28, well within unsigned
        // __int128, before the exact bound is tested.
        if (digit_count(a.m) + digit_count(b.m) > 28) raise_limit(type_id::money);
        u128 p = a.m * b.m; // hundred-thousandths squared: ten fractional digits
        // The product has ten fractional digits, so it must stay below 10^27 to fit 22 digits once
        // five are dropped; e.g. 1.5 × 2 is 150000 × 200000 = 3×10^10, and dividing by 10^5 gives
        // 300000, which is 3.
        if (p >= pow10(all_digits + fraction_digits)) raise_limit(type_id::money);
        r.m = p / unit; // the extra fractional digits are dropped, not rounded
        // A nonzero product that truncates to zero raises rather than answering 0.
        if (r.m == 0) raise_limit(type_id::money);
        r.negative = a.negative != b.negative;
        break;
    }
    case cores::op::divide:
    case cores::op::remainder: {
        if (b.m == 0) error::raise(err::E("math", "zero-divide"));
        r = a; // a zero dividend is the result itself
        if (a.m != 0) {
            // Refuses quotients whose estimated digit count, the dividend's digits minus the
            // divisor's plus six, exceeds 22.
            if (static_cast<i32>(digit_count(a.m)) - static_cast<i32>(digit_count(b.m)) + 6 > 22)
                raise_limit(type_id::money);
            if (operation == cores::op::remainder) {
                r.m = a.m % b.m; // the dividend's sign
            } else {
                // The dividend is scaled by 10^5 so the quotient stays in hundred-thousandths,
                // truncated; e.g. 1 / 3 gives 10^10 / 300000 = 33333, which is 0.33333.
                r.m = a.m * unit / b.m;
                if (r.m >= cell_limit || r.m == 0) raise_limit(type_id::money);
                r.negative = a.negative != b.negative;
            }
        }
        // Money divided by money is a plain ratio, so it answers a float! with no currency.
        if (operation == cores::op::divide && left_money && right_money) {
            init_float(left, as_double(r));
            return;
        }
        break;
    }
    default: break;
    }
    r.currency = currency;
    store(left, r);
}

namespace {
namespace cop = compare_op;

// Answers negative, 0 or positive, or -2 for a type it cannot compare. Under strict-equal, same
// and find, any non-money other is just unequal (1).
i32 handlers::compare(cell* value, cell* other, i32 op) {
    u32 ot = type_of(other);
    bool strict = op == cop::strict_equal || op == cop::same || op == cop::find;
    if (strict && ot != type_id::money) return 1;
    amount a = amount_of(value), b;
    switch (ot) {
    case type_id::money: {
        b = amount_of(other);
        // Ordering across different currencies raises an error; equality tests answer unequal
        // instead, and sort orders by code.
        if (op >= cop::lesser && op <= cop::greater_or_equal) {
            if (!currencies_match(a, b)) raise_wrong_denom(value, other);
        } else if (op == cop::sort || op == cop::case_sort) {
            // No currency sorts before any code, and different codes sort by their text; equal
            // indexes fall through to the amounts.
            if (a.currency != b.currency) {
                if (!a.currency || !b.currency) return a.currency ? 1 : -1;
                std::string_view x = currency_text(a.currency), y = currency_text(b.currency);
                return x < y ? -1 : 1;
            }
        } else {
            // Strict, same, and find with a currency on the right need identical indexes; plain
            // equality, and find with no currency on the right, accept the wildcard.
            bool exact = op == cop::strict_equal || op == cop::same ||
                         (op == cop::find && b.currency);
            if (exact ? a.currency != b.currency : !currencies_match(a, b)) return 1;
        }
        break;
    }
    case type_id::integer: b = of_integer(int_of(other)); break;
    // percent! and time! compare by their number, as they do with money on their left.
    case type_id::float_:
    case type_id::percent:
    case type_id::time: {
        double f = float_of(other);
        // Out of the money range the float's sign decides, as it would between numbers.
        if (float_too_large(f)) return f > 0 ? -1 : 1;
        if (float_too_small(f)) {
            i32 s = sign_of(a);
            // A tiny nonzero float lies between zero and 0.00001, so a nonzero amount's own sign
            // decides, and zero money goes by the float's sign.
            return s ? s : (f > 0 ? -1 : 1);
        }
        if (std::isnan(f)) return op == cop::greater || op == cop::greater_or_equal ? -1 : 1;
        if (!of_float(f, true, b)) {
            // More fractional digits than an amount holds: the float lies strictly between its
            // truncation and the next amount away from zero, so it equals no amount.
            of_float(f, false, b);
            i32 r = compare_amounts(a, b);
            // E.g. money 0.12345 against the float 0.123456: the truncations are equal, and the
            // float's positive sign makes the money lesser (-1).
            return r ? r : f > 0 ? -1 : 1;
        }
        break;
    }
    default: return -2;
    }
    return compare_amounts(a, b);
}

// Accepts one to three items: an optional currency word, an integer or float, then an optional
// integer of hundred-thousandths from 0 to 99999, allowed only after an integer.
cell* from_block(cell* proto, cell* spec) {
    series_buffer* buf = buffer_of(node_of(spec));
    u32 len = used_units(buf) > head_index(spec) ? used_units(buf) - head_index(spec) : 0;
    if (len < 1 || len > 3) raise_bad_make(spec);
    cell items[3]{};
    for (u32 i = 0; i < len; i++)
        items[i] = head_cell(buffer_of(node_of(spec)))[head_index(spec) + i];
    u32 i = 0, currency = 0;
    if (is(&items[0], type_id::word)) {
        i32 found = find_currency(symbol::text(symbol_of(&items[0])));
        // A code alone is refused; the word must be followed by an amount.
        if (found < 1 || len < 2) raise_bad_make(spec);
        currency = static_cast<u32>(found);
        i = 1;
    }
    amount a;
    if (is(&items[i], type_id::integer)) {
        a = of_integer(int_of(&items[i]));
    } else if (is(&items[i], type_id::float_)) {
        if (i + 1 != len || !of_float(float_of(&items[i]), true, a)) raise_bad_make(spec);
    } else {
        raise_bad_make(spec);
    }
    if (++i < len) {
        const cell* f = &items[i];
        if (i + 1 != len || !is(f, type_id::integer) || int_of(f) < 0 || int_of(f) > 99999)
            raise_bad_make(spec);
        amount fraction;
        fraction.m = static_cast<u128>(int_of(f));
        // The fraction takes the whole part's sign so it adds away from zero; e.g. [-3 25] gives
        // -3.00025.
        fraction.negative = a.negative;
        a = add_amounts(a, fraction);
    }
    a.currency = currency;
    return store(proto, a);
}

cell* handlers::to(cell* proto, cell* spec, u32) {
    // Strings go through the lexer's money conversion from their head; integers and floats become
    // amounts with no currency, and a float with more than five fraction digits is refused.
    switch (type_of(spec)) {
    case ZEL_ANY_STRING_TYPES: {
        convert::text_span text = convert::text_from_head(spec);
        i32 error = 0;
        cell r{};
        convert::string_to_money(text.start, text.count, text.unit, error, &r);
        if (error) scalar::raise_bad_to(type_id::money, spec);
        *proto = r;
        return proto;
    }
    case type_id::integer: return store(proto, of_integer(int_of(spec)));
    case type_id::float_: {
        amount a;
        if (!of_float(float_of(spec), true, a)) raise_bad_make(spec);
        return store(proto, a);
    }
    case type_id::money: *proto = *spec; return proto;
    default: scalar::raise_bad_to(type_id::money, spec);
    }
}

cell* handlers::make(cell* proto, cell* spec, u32 type) {
    // A bare currency word makes a zero amount of that currency; blocks go to from_block, and
    // anything else is handled as `to`.
    if (is(spec, type_id::word)) {
        i32 found = find_currency(symbol::text(symbol_of(spec)));
        if (found < 1) raise_bad_make(spec);
        amount a;
        a.currency = static_cast<u32>(found);
        return store(proto, a);
    }
    if (is(spec, type_id::block)) return from_block(proto, spec);
    return to(proto, spec, type);
}

// Works in place on stack argument 0 and clears only the sign bit.
void handlers::absolute() { stack::arg(0)->header &= ~sign_bit; }
// Flips the sign bit even for zero; the resulting negative zero is treated as 0 by signum and
// sign_of.
void handlers::negate(cell* v) { v->header ^= sign_bit; }
// Parity comes from the units digit (position 17) alone, so 3.5 is odd.
void handlers::even_q(cell* v) { init_logic(v, !(digit_at(digits_of(v), integral_digits) & 1)); }
void handlers::odd_q(cell* v) { init_logic(v, digit_at(digits_of(v), integral_digits) & 1); }

// Rounds the magnitude to a multiple of the scale's magnitude (default 1, m = 100000), keeping the
// value's own sign and currency. A zero value or zero scale leaves the value unchanged.
void handlers::round(cell* value, cell* scale, const act::round_rule& rule) {
    amount v = amount_of(value);
    if (v.m == 0) return;
    amount s;
    s.m = unit;
    if (scale) {
        switch (type_of(scale)) {
        case type_id::money: s = amount_of(scale); break;
        case type_id::integer: s = of_integer(int_of(scale)); break;
        case type_id::float_:
            if (!of_float(float_of(scale), true, s)) raise_bad_make(scale);
            break;
        default: cores::raise_not_related("round", type_of(scale));
        }
    }
    if (s.m == 0) return;
    u128 m = v.m, r = m % s.m;
    if (r == 0) return; // already a multiple: no rule may move it to the next one
    u128 lower = m - r, upper = m + (s.m - r);
    // A tie is a remainder of exactly half the scale, and /even looks at the parity of the
    // multiple below: with the scale 1 that is the units digit, with other scales it is not.
    bool tie = 2 * r == s.m;
    // On a tie, nearest picks upper, so the default rule rounds half away from zero; e.g. 2.5 with
    // scale 1 has r = 50000, a tie, and gives 300000, which is 3.
    u128 nearest = r < s.m - r ? lower : upper;
    u128 result;
    bool positive = !v.negative;
    // The last digit of the lower multiple's count; for 2.5 with scale 1 it is 2, so /even gives
    // 2.
    u32 units_digit = static_cast<u32>((m / s.m) % 10);
    if (rule.down)
        result = lower;
    else if (rule.floor)
        result = positive ? lower : upper;
    else if (rule.ceiling)
        result = positive ? upper : lower;
    else if (rule.even)
        result = tie && units_digit % 2 == 0 ? lower : nearest;
    else if (rule.half_down)
        result = tie ? lower : nearest;
    else if (rule.half_ceiling)
        result = tie ? (positive ? upper : lower) : nearest;
    else result = nearest;
    // Rounding upward can reach the first magnitude that does not fit.
    if (result >= cell_limit) raise_limit(type_id::money);
    v.m = result;
    store(value, v);
}

// Index 1 or `code` gives the currency word, and 2 or `amount` gives the value without its
// currency. Other indexes raise out-of-range, or answer null when path is set. The answer lives in
// one static cell that the next call overwrites.
cell* field(cell* value, const cell* index, bool path) {
    static cell reached;
    u32 n = 0;
    if (is(index, type_id::integer)) n = int_of(index) == 1 ? 1 : int_of(index) == 2 ? 2 : 0;
    else if (scalar::word_is(index, "code")) n = 1;
    else if (scalar::word_is(index, "amount")) n = 2;
    if (n == 0) {
        cell i = *index;
        if (path) return nullptr;
        error::raise(err::E("script", "out-of-range"), &i);
    }
    if (n == 2) {
        reached = *value;
        clear_currency(&reached);
        return &reached;
    }
    u32 c = currency_of(value);
    series_buffer* b = buffer_of(currency_list());
    // No currency, or an index past the current list, gives none.
    if (c == 0 || c > used_units(b)) return init_none(&reached);
    reached = head_cell(b)[c - 1];
    return &reached;
}

cell* handlers::pick(cell* value, i32, cell* index) { return field(value, index, false); }

// Paths here only read: the field is resolved first, so an invalid element raises invalid-path
// before a set attempt raises bad-path-set; a missing step.path is reported as none.
cell* handlers::eval_path(cell* parent, cell* element, cell* value, const path_step& step) {
    cell none_path{type_id::none, 0, 0, 0};
    const cell* path = step.path ? step.path : &none_path;
    cell* r = field(parent, element, true);
    if (!r) error::raise(err::E("script", "invalid-path"), path, element);
    if (value) error::raise(err::E("script", "bad-path-set"), path, element);
    return r;
}

void of_integer_core(cell* target, double d) {
    *target = {0, 0, 0, 0};
    // The i32 cast drops d's fraction, so 2.9 gives 2.
    store(target, of_integer(static_cast<i32>(d)));
}
i32 as_integer(const cell* c) {
    amount a = amount_of(c);
    // Truncates toward zero, and negatives may reach one further so -2147483648 fits; e.g. -5.9
    // gives -5.
    u128 n = a.m / unit;
    if (n > (a.negative ? u128(2147483648u) : u128(2147483647u))) raise_limit(type_id::integer);
    i64 v = static_cast<i64>(n);
    return static_cast<i32>(a.negative ? -v : v);
}
double as_double_core(const cell* c) { return as_double(amount_of(c)); }
} // namespace

void register_type() {
    action_row row = action_row::bare(type_id::money, 0, "money!");
    row.bind<handlers>();
    row.random = random_values::money;
    // set_arithmetic routes the arithmetic actions of money! to math_op.
    cores::set_arithmetic<math_op>(row, false);
    datatype::register_row(row);
}

} // namespace zel::money

namespace zel {
// Entry points for the other number cores, each forwarding to this file's internals.
void cores::money_math(i32 operation) {
    money::math_op(operation);
}
i32 cores::money_compare(cell* money, cell* other, i32 op) {
    return money::handlers::compare(money, other, op);
}
void cores::money_of_integer(cell* target, double value) {
    money::of_integer_core(target, value);
}
i32 cores::money_as_integer(const cell* money) {
    return money::as_integer(money);
}
double cores::money_as_double(const cell* money) {
    return money::as_double_core(money);
}
} // namespace zel
