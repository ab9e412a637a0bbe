// Form and mold of the number-like literals: pair!, tuple!, point2D!/point3D!, percent!,
// triple!, time! (also against Python's timedelta) and money!.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "datatypes/date.hpp"
#include "datatypes/money.hpp"
#include "datatypes/pair.hpp"
#include "datatypes/percent.hpp"
#include "datatypes/point.hpp"
#include "datatypes/time.hpp"
#include "datatypes/triple.hpp"
#include "datatypes/tuple.hpp"
#include "literal_helpers.hpp"
#include "tests/unit/library/library_fixture.hpp"

namespace zel {
namespace {

using test::form_text;
using test::mold_text;

cell fresh() {
    return cell{0, 0, 0, 0};
}

// Each row expects mold and form to give the same "XxY" text; the INT32_MIN/INT32_MAX row checks
// that both ends of the signed 32-bit range print in full, sign included.
TEST(PairText, FormAndMoldGiveXThenY) {
    struct row {
        i32 x, y;
        const char* text;
    } rows[] = {
        {10, 20, "10x20"}, {-5, 0, "-5x0"}, {INT32_MIN, INT32_MAX, "-2147483648x2147483647"}};
    for (const row& r : rows) {
        cell p = fresh();
        pair::init_cell(&p, r.x, r.y);
        EXPECT_EQ(mold_text(p), r.text);
        EXPECT_EQ(form_text(p), r.text);
    }
}

// A maker writes the whole cell: what the slot held before (a new-line mark, flag bits, half of
// an old pointer) never shows in the value made, whatever memory the slot was made in.
TEST(CellMakers, WriteTheWholeCellOverStaleBits) {
    // The digit bytes follow the currency byte, which is the first byte of w1, so digit bytes 8
    // and 9 (0x10, 0x50) land in the second and third bytes of w3; read little-endian, that gives
    // the expected w3 of 0x501000.
    const u8 digits[money::digit_bytes] = {0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x50, 0};
    const u8 bytes[3] = {1, 2, 3};
    // A packed date word that the date maker is expected to copy unchanged into w1, with w2 and w3
    // left zero.
    const u32 date_word = 2000u << 17 | 1u << 12 | 1u << 7;
    struct row {
        const char* maker;
        // One signature for every maker, so a single loop can drive them all; each lambda ignores
        // the arguments its maker does not take.
        cell* (*make)(cell*, const u8*, const u8*, u32);
        cell expected;
    } rows[] = {
        {"pair",
         [](cell* c, const u8*, const u8*, u32) { return pair::init_cell(c, 1, -2); },
         {type_id::pair, 0, 1, static_cast<u32>(-2)}},
        {"point2D",
         [](cell* c, const u8*, const u8*, u32) { return point2d::init_cell(c, 1.5f, 2.0f); },
         {type_id::point2d, std::bit_cast<u32>(1.5f), std::bit_cast<u32>(2.0f), 0}},
        {"point3D",
         [](cell* c, const u8*, const u8*, u32) { return point3d::init_cell(c, 1, 2, 3); },
         {type_id::point3d, std::bit_cast<u32>(1.0f), std::bit_cast<u32>(2.0f),
          std::bit_cast<u32>(3.0f)}},
        {"time",
         [](cell* c, const u8*, const u8*, u32) { return time::init_cell(c, 0.0); },
         {type_id::time, 0, 0, 0}},
        {"tuple",
         [](cell* c, const u8*, const u8* b, u32) { return tuple::init_cell(c, b, 3); },
         {3u << 19 | type_id::tuple, 0x030201, 0, 0}},
        {"money",
         [](cell* c, const u8* d, const u8*, u32) { return money::init_cell(c, false, 0, d); },
         {type_id::money, 0, 0, 0x501000}},
        {"date",
         [](cell* c, const u8*, const u8*, u32 w) { return date::init_cell(c, w, 0.0); },
         {type_id::date, date_word, 0, 0}},
    };
    for (const row& r : rows) {
        // The slot starts with every bit of w1 to w3 set and the high 24 header bits set over an
        // integer type byte. An expected header of just the type, or 3 << 19 | tuple for the
        // length-3 tuple, shows that the maker clears those bits rather than OR-ing into them.
        cell slot{0xFFFFFF00u | type_id::integer, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
        // Every maker gets the same digits, bytes and date word; which ones it uses is fixed by
        // its lambda.
        r.make(&slot, digits, bytes, date_word);
        EXPECT_EQ(slot.header, r.expected.header) << r.maker;
        EXPECT_EQ(slot.w1, r.expected.w1) << r.maker;
        EXPECT_EQ(slot.w2, r.expected.w2) << r.maker;
        EXPECT_EQ(slot.w3, r.expected.w3) << r.maker;
    }
}

// Lengths 3, 4 and 12 are used; 12 bytes fill all three payload words, at 4 bytes each.
TEST(TupleText, ElementsJoinedByPoints) {
    const u8 bytes[12] = {1, 2, 3, 255, 0, 128, 9, 10, 11, 12, 13, 14};
    struct row {
        u32 n;
        const char* text;
    } rows[] = {{3, "1.2.3"}, {4, "1.2.3.255"}, {12, "1.2.3.255.0.128.9.10.11.12.13.14"}};
    for (const row& r : rows) {
        cell t = fresh();
        tuple::init_cell(&t, bytes, r.n);
        EXPECT_EQ(tuple::length_of(&t), r.n);
        EXPECT_EQ(mold_text(t), r.text);
        EXPECT_EQ(form_text(t), r.text);
    }
    // With all-zero bytes the tuple still prints three elements, because the element count comes
    // from the length given to init_cell and not from the byte values.
    cell zero = fresh();
    const u8 zeros[3] = {};
    tuple::init_cell(&zero, zeros, 3);
    EXPECT_EQ(mold_text(zero), "0.0.0");
}

// push_new takes the length and then three words, read as little-endian bytes; with length 5, only
// the low byte 0x05 of the second word survives, so w2 becomes 5 and the third word is cleared.
TEST(TupleText, PushNewTakesLittleEndianWordsAndZeroesTheRest) {
    // The stack mark is saved before the push and restored afterwards, so the pushed tuple does
    // not stay on the stack after the test.
    stack::mark m = stack::save();
    cell* t = tuple::push_new(5, 0x04030201, 0xAABBCC05, 0xFFFFFFFF);
    EXPECT_EQ(mold_text(*t), "1.2.3.4.5");
    EXPECT_EQ(t->w2, 5u); // bytes past the length are 0
    EXPECT_EQ(t->w3, 0u);
    stack::restore(m);
}

// Coordinates print with at most seven significant digits, so 123456789 becomes 1.234568e8, and
// trailing zeros are dropped (1.0 gives "1"). Infinity and NaN print as "1.#INF" and "1.#NaN".
TEST(PointText, CoordinatesInSevenDigits) {
    cell p = fresh();
    point2d::init_cell(&p, 1.0f, 2.5f);
    EXPECT_EQ(mold_text(p), "(1, 2.5)");
    point2d::init_cell(&p, 0.1f, -3.0f);
    EXPECT_EQ(form_text(p), "(0.1, -3)");
    point2d::init_cell(&p, std::numeric_limits<float>::infinity(), std::nanf(""));
    EXPECT_EQ(mold_text(p), "(1.#INF, 1.#NaN)");
    point2d::init_cell(&p, 1e-5f, 123456789.0f);
    EXPECT_EQ(mold_text(p), "(1e-5, 1.234568e8)");
    cell q = fresh();
    point3d::init_cell(&q, 1, 2, 3);
    EXPECT_EQ(mold_text(q), "(1, 2, 3)");
    // The point3d maker is given integers but stores them as floats: w3 holds the bit pattern of
    // 3.0f.
    EXPECT_EQ(q.w3, std::bit_cast<u32>(3.0f));
}

// The fraction is multiplied by 100 before "%" is added, so 0.125 gives 12.5%. One third shows 13
// significant digits.
TEST(PercentText, FractionTimesHundred) {
    struct row {
        double fraction;
        const char* text;
    } rows[] = {
        {0.5, "50%"},
        {0.125, "12.5%"},
        {1.0, "100%"},
        {-0.25, "-25%"},
        {0.001, "0.1%"},
        {1.0 / 3, "33.33333333333%"},
        // The literal syntax has no exponent before "%": such values are written out.
        {1e-9, "0.0000001%"},
        {-1.5e-8, "-0.0000015%"},
        {1e15, "100000000000000000%"},
        {std::numeric_limits<double>::infinity(), "1.#INF"},
        {std::nan(""), "1.#NaN"},
    };
    for (const row& r : rows) {
        cell p = fresh();
        percent::init_cell(&p, r.fraction);
        EXPECT_EQ(mold_text(p), r.text) << r.fraction;
        EXPECT_EQ(form_text(p), r.text) << r.fraction;
    }
    // init_cell_halves takes the double's 64 bits as two 32-bit words, the low half first;
    // splitting 0.5 this way must give back 50%.
    cell halves = fresh();
    double half = 0.5;
    u64 bits = std::bit_cast<u64>(half);
    percent::init_cell_halves(&halves, static_cast<u32>(bits), static_cast<u32>(bits >> 32));
    EXPECT_EQ(mold_text(halves), "50%");
}

// A triple! has no literal form, so both mold and form write a make triple! block holding the
// three integers.
TEST(TripleText, MakeTripleBlock) {
    cell t = fresh();
    triple::init_cell(&t, 1, -2, 3);
    EXPECT_EQ(mold_text(t), "make triple! [1 -2 3]");
    triple::init_cell(&t, 0, INT32_MIN, 0);
    EXPECT_EQ(form_text(t), "make triple! [0 -2147483648 0]");
}

// For example, 3723.5 s is 1 h 2 min 3.5 s, giving "1:02:03.5". Fractional seconds keep at most
// four digits (59.123456789 gives 59.1235) and drop trailing zeros. 1e13 s is 2777777777 h plus
// 2800 s, which is 46 min 40 s.
TEST(TimeText, HoursMinutesSeconds) {
    struct row {
        double seconds;
        const char* text;
    } rows[] = {
        {0, "0:00:00"},
        {3723.5, "1:02:03.5"},
        {-5400, "-1:30:00"},
        {360000, "100:00:00"},
        {0.0000001, "0:00:00"},
        {5.25, "0:00:05.25"},
        {0.001, "0:00:00.001"},
        {59.123456789, "0:00:59.1235"},
        // Seconds that round up to 60 carry into the minute instead of showing ":60".
        {59.9999999, "0:01:00"},
        {3599.9999999, "1:00:00"},
        {-86399.99999999, "-24:00:00"},
        {1e13, "2777777777:46:40"},
    };
    for (const row& r : rows) {
        cell t = fresh();
        time::init_cell(&t, r.seconds);
        EXPECT_EQ(mold_text(t), r.text) << r.seconds;
        EXPECT_EQ(form_text(t), r.text) << r.seconds;
    }
}

// -5400 s is -1.5 h: the hours field truncates toward zero to -1, and the minutes field holds 30
// with no sign, so the sign is carried by the hours only.
TEST(TimeText, FieldsTruncateTowardZero) {
    EXPECT_EQ(time::hours_of(-5400), -1);
    EXPECT_EQ(time::minutes_of(-5400), 30);
    EXPECT_EQ(time::hours_of(3723.5), 1);
    EXPECT_EQ(time::minutes_of(3723.5), 2);
}

// literal_oracle gives lines of the form "seconds|text" produced by Python; an empty result means
// the oracle could not run, and the test is skipped.
TEST(TimeText, AgreesWithPythonTimedelta) {
    auto lines = test::literal_oracle("times");
    if (lines.empty()) GTEST_SKIP() << "python3 not available";
    for (const std::string& line : lines) {
        auto f = test::fields(line, '|');
        cell t = fresh();
        time::init_cell(&t, std::strtod(f[0].c_str(), nullptr));
        EXPECT_EQ(mold_text(t), f[1]) << line;
    }
}

// integral and fraction are the digit text given to the maker; form, mold and mold_all are the
// three expected outputs.
struct money_row {
    bool negative;
    const char* currency;
    const char* integral;
    const char* fraction;
    const char* form;
    const char* mold;
    const char* mold_all;
};

// The rows show several rules. The currency code is upper-cased, apostrophes in the integral part
// are accepted, and leading zeros are dropped. Fraction digits beyond five are cut ("1234567"
// keeps 12345). Form and mold cut to two digits rather than rounding: .99999 shows as .99 and
// .00001 as .00. Seventeen integral digits is the largest case shown.
TEST(MoneyText, FormGroupsMoldDoesNotMoldAllShowsFiveDigits) {
    money_row rows[] = {
        {false, "", "1234", "5", "$1'234.50", "$1234.50", "$1234.50000"},
        {true, "EUR", "3", "", "-EUR$3.00", "-EUR$3.00", "-EUR$3.00000"},
        {false, "usd", "1'000", "25", "USD$1'000.25", "USD$1000.25", "USD$1000.25000"},
        {false, "", "0", "00001", "$0.00", "$0.00", "$0.00001"},
        {true, "", "0", "", "$0.00", "$0.00", "$0.00000"}, // a negative zero shows no sign
        {false, "", "99999999999999999", "99999", "$99'999'999'999'999'999.99",
         "$99999999999999999.99", "$99999999999999999.99999"},
        {false, "", "0000000000000000000042", "1234567", "$42.12", "$42.12", "$42.12345"},
    };
    for (const money_row& r : rows) {
        cell m = fresh();
        ASSERT_TRUE(money::init_cell_from_text(&m, r.negative, r.currency, r.integral, r.fraction))
            << r.integral;
        EXPECT_EQ(form_text(m), r.form);
        EXPECT_EQ(mold_text(m), r.mold);
        EXPECT_EQ(mold_text(m, {.all = true}), r.mold_all);
    }
}

// The cell starts as an integer!, and the type check afterwards shows that a refused make leaves
// it unchanged. Eighteen integral digits are refused where seventeen were accepted. find_currency
// matches codes without regard to case and answers -1 for an unknown code.
TEST(MoneyText, MakerRefusesUnknownCodesAndTooManyDigits) {
    cell m{type_id::integer, 0, 9, 0};
    EXPECT_FALSE(money::init_cell_from_text(&m, false, "XXX", "1", ""));
    EXPECT_FALSE(money::init_cell_from_text(&m, false, "", "123456789012345678", ""));
    EXPECT_FALSE(money::init_cell_from_text(&m, false, "", "1x", ""));
    EXPECT_EQ(type_of(&m), type_id::integer); // untouched
    EXPECT_EQ(money::find_currency("AED"), 1);
    EXPECT_EQ(money::find_currency("zmw"), 170);
    EXPECT_EQ(money::find_currency("ZZZ"), -1);
}

// Byte 0 of w1 holds the currency index, and the digits follow with two decimal digits per byte,
// the higher-place digit in the high nibble.
TEST(MoneyText, LayoutOfTheCell) {
    cell m = fresh();
    ASSERT_TRUE(money::init_cell_from_text(&m, true, "AFN", "12", "5"));
    const u8* bytes = reinterpret_cast<const u8*>(&m.w1);
    EXPECT_EQ(m.header, type_id::money | money::sign_bit);
    EXPECT_EQ(bytes[0], 2);    // AFN is the second currency
    EXPECT_EQ(bytes[8], 0x01); // positions 15-16
    EXPECT_EQ(bytes[9], 0x25); // positions 17-18: units 2, tenths 5
    // Rebuilding the cell with init_cell from the same currency and the digit bytes starting at
    // byte 1 must match byte for byte, so the text maker and the raw maker produce one layout.
    cell copy = fresh();
    money::init_cell(&copy, true, 2, bytes + 1);
    EXPECT_EQ(std::memcmp(&copy, &m, sizeof(cell)), 0);
}

// The digits shown follow system/options/money-digits as the user sets it.
TEST(MoneyText, FractionDigitsFollowTheOption) {
    // 1234567.12345 is used so that every setting cuts off a different number of the five stored
    // fraction digits.
    cell m = fresh();
    ASSERT_TRUE(money::init_cell_from_text(&m, false, "", "1234567", "12345"));
    struct row {
        const char* setting;
        const char* formed;
        const char* molded;
    } rows[] = {
        {"0", "$1'234'567", "$1234567"},
        {"9", "$1'234'567.123'45", "$1234567.12345"},
        {"4", "$1'234'567.123'4", "$1234567.1234"},
        {"-1", "$1'234'567", "$1234567"},
        {"none", "$1'234'567.12", "$1234567.12"},
    };
    for (const row& r : rows) {
        libtest::run(std::string("system/options/money-digits: ") + r.setting);
        EXPECT_EQ(form_text(m), r.formed) << r.setting;
        EXPECT_EQ(mold_text(m), r.molded) << r.setting;
        EXPECT_EQ(mold_text(m, {.all = true}), "$1234567.12345") << r.setting;
    }
    // The setting is put back to 2 so that tests run afterwards see two fraction digits again.
    libtest::run("system/options/money-digits: 2");
}

} // namespace
} // namespace zel
