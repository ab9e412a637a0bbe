// string!: making, converting, forming, molding, comparing and path access.
#include <gtest/gtest.h>

#include "datatypes/registry.hpp"
#include "datatypes/actions.hpp"
#include "tests/unit/datatypes/string_fixture.hpp"

using namespace zel;
using namespace zel::test;
using namespace std::string_literals;

namespace {

class StringType : public text_fixture {
  protected:
    // Molds into a fresh empty text and hands back the handler's return value through `left`. That
    // value is the running limit minus what the mold used.
    std::u32string molded(cell* value, bool all = false, cell* part = nullptr, i32 limit = 1000,
                          i32* left = nullptr) {
        cell* out = text(U"");
        i32 r = string_type::handlers::mold(value, out, {.all = all}, part, limit, 0);
        if (left) *left = r;
        return whole(out);
    }
};

TEST_F(StringType, MakeFromASize) {
    cell* proto = none();
    string_type::handlers::make(proto, integer(0), type_id::string);
    EXPECT_EQ(type_of(proto), type_id::string);
    EXPECT_EQ(whole(proto), U"");
    EXPECT_GE(buffer_of(proto->w2)->size, 16u);
    string_type::handlers::make(proto, decimal(40.9), type_id::file);
    EXPECT_EQ(type_of(proto), type_id::file);
    EXPECT_GE(buffer_of(proto->w2)->size, 40u);

    // Both a negative size and a size of 3e9 are rejected as out-of-range.
    EXPECT_EQ(raised([&] { string_type::handlers::make(proto, integer(-1), type_id::string); }),
              code(err::E("script", "out-of-range")));
    EXPECT_EQ(raised([&] { string_type::handlers::make(proto, decimal(3e9), type_id::string); }),
              code(err::E("script", "out-of-range")));
    EXPECT_EQ(raised([&] {
                  string_type::handlers::make(proto, opaque(type_id::money), type_id::binary);
              }),
              code(err::E("script", "bad-make-arg")));
}

// The url's head is 1, so only "bc" is copied. The copy must get its own buffer, checked by its
// differing `w2`, in each source width.
TEST_F(StringType, ToCopiesTextsFromTheHeadIntoTheTargetType) {
    for (u32 unit : {1u, 2u, 4u}) {
        cell* source = text(U"abc", unit, 1, type_id::url);
        cell* proto = none();
        string_type::handlers::to(proto, source, type_id::file);
        EXPECT_EQ(type_of(proto), type_id::file);
        EXPECT_EQ(whole(proto), U"bc");
        EXPECT_NE(proto->w2, source->w2);
    }
}

// Among the invalid rows, "41E282" is a euro sign cut short, and FF and C0 are single bytes that
// never start a valid sequence.
TEST_F(StringType, ToDecodesBinaryAsStrictUtf8) {
    struct row {
        const char* hex;
        std::u32string text; // empty: invalid
    };
    const row rows[] = {
        {"C3A9", U"\u00E9"}, {"41E282AC", U"A\u20AC"}, {"F09F9880", U"\U0001F600"},
        {"FF", U""},         {"41E282", U""},          {"C0", U""},
    };
    for (const row& r : rows) {
        cell* proto = none();
        cell* bin = binary(from_hex(r.hex));
        if (r.text.empty()) {
            EXPECT_EQ(raised([&] { string_type::handlers::to(proto, bin, type_id::string); }),
                      code(err::E("access", "invalid-utf8")))
                << r.hex;
        } else {
            string_type::handlers::to(proto, bin, type_id::string);
            EXPECT_EQ(whole(proto), r.text) << r.hex;
        }
    }
}

// A block is formed by joining its values with no separator, so 1, "b" and #"c" give "1bc".
TEST_F(StringType, ToFormsOtherValues) {
    cell* b = text(U"b", 2);
    cell one, c;
    cell* blk = block({*init_integer(&one, 1), *b, *init_char(&c, 'c')});
    cell* proto = none();
    string_type::handlers::to(proto, blk, type_id::string);
    EXPECT_EQ(whole(proto), U"1bc");
    string_type::handlers::to(proto, integer(-12), type_id::tag);
    EXPECT_EQ(type_of(proto), type_id::tag);
    EXPECT_EQ(whole(proto), U"-12");
    EXPECT_EQ(raised([&] { string_type::handlers::to(proto, none(), type_id::file); }),
              code(err::E("script", "bad-to-arg")));
}

// The value "abcé" has its head at 1, so only "bcé" is formed. The first call returns 10 − 3 = 7.
// With /part 5 and a limit of 2, only "bc" is appended, and the return is 2 − 3 = −1.
TEST_F(StringType, FormAppendsFromTheHeadWithinAPartLimit) {
    for (u32 unit : {1u, 2u, 4u}) {
        cell* out = text(U"x");
        cell* value = text(U"abc\u00E9", unit == 1 ? 2 : unit, 1);
        EXPECT_EQ(string_type::handlers::form(value, out, nullptr, 10), 7);
        EXPECT_EQ(whole(out), U"xbc\u00E9");
        cell* part = integer(5);
        EXPECT_EQ(string_type::handlers::form(value, out, part, 2), -1);
        EXPECT_EQ(whole(out), U"xbc\u00E9bc");
    }
}

TEST_F(StringType, MoldPicksDelimitersAndEscapes) {
    struct row {
        std::u32string in;
        bool all;
        std::u32string out;
    };
    // Texts of 49 units stay in quotes and texts of 50 switch to braces, as the rows show.
    const std::u32string x49(49, U'x'), x50(50, U'x');
    // Braces are chosen when a text holds a double quote, reaches 50 units, or has three newlines
    // rather than two. Inside braces, braces that pair up are left as they are and the rest are
    // escaped: "\"{a}{b" keeps "{a}" and escapes only the last "{".
    const row rows[] = {
        {U"abc", false, U"\"abc\""},
        {U"", false, U"\"\""},
        {U"a\"b", false, U"{a\"b}"},
        {x49, false, U"\"" + x49 + U"\""},
        {x50, false, U"{" + x50 + U"}"},
        {U"a\nb\nc", false, U"\"a^/b^/c\""},
        {U"a\nb\nc\nd", false, U"{a^/b^/c^/d}"},
        {U"\t{}^", false, U"\"^-{}^^\""},
        {U"\"\t\n^", false, U"{\"^-^/^^}"},
        {U"\"{x}", false, U"{\"{x}}"},
        {U"\"{x", false, U"{\"^{x}"},
        {U"\"}x{", false, U"{\"^}x^{}"},
        {U"\"{{a}", false, U"{\"^{^{a^}}"},
        {U"\"{a}{b", false, U"{\"{a}^{b}"},
        {U"{\"}", false, U"{{\"}}"},
        {U"\x1E\x7F\x85", false, U"\"^(1E)^~^(85)\""},
        {U"\x00\x1B\x1C\x1D\x1F"s, false, U"\"^@^[^\\^]^_\""},
        {U"\u00E9\u20AC", false, U"\"\u00E9\u20AC\""},
        {U"\u00E9\U0001F600", true, U"\"^(E9)^(1F600)\""},
        {U"\u00A0", false, U"\"\u00A0\""},
    };
    for (const row& r : rows)
        for (u32 unit : units_for(r.in)) {
            i32 left = 0;
            EXPECT_EQ(molded(text(r.in, unit), r.all, nullptr, 1000, &left), r.out)
                << utf8_of(r.in) << " unit " << unit;
            // The limit drops by the input's code points plus two delimiters, not by the escaped
            // length. For example, "\t{}^" molds to 8 units, yet `left` is 1000 − 4 − 2 = 994.
            EXPECT_EQ(left, 1000 - static_cast<i32>(r.in.size()) - 2);
        }
}

// Limit 4 molds "abcd" even with /part 3, and `left` is 4 − 4 − 2 = −2. With /part 0 the whole
// text is molded. A limit of −1 leaves only the delimiters.
TEST_F(StringType, MoldPartUsesTheRunningLimit) {
    i32 left = 0;
    EXPECT_EQ(molded(text(U"abcdef"), false, integer(3), 4, &left), U"\"abcd\"");
    EXPECT_EQ(left, -2);
    EXPECT_EQ(molded(text(U"abcdef"), false, integer(0), 4, &left), U"\"abcdef\"");
    EXPECT_EQ(molded(text(U"abcdef"), false, integer(3), -1, &left), U"\"\"");
    // Delimiters come from the range molded, the length rule from the whole value.
    std::u32string long_text = U"ab\"" + std::u32string(60, U'y');
    // The molded range "ab" holds no quote, yet braces are used, because the whole value (63
    // units) exceeds the 49 that stay in quotes.
    EXPECT_EQ(molded(text(long_text), false, integer(2), 2, &left), U"{ab}");
}

TEST_F(StringType, CompareFoldsCaseExceptStrictAndCaseSort) {
    namespace op = compare_op;
    struct row {
        std::u32string a, b;
        u32 type_b;
        i32 op;
        i32 result;
    };
    // Plain equality and sort fold case, so "B" sorts after "a". Case sort compares code points,
    // so 'B' (0x42) goes before 'a' (0x61). Against file! and against integer, some operations
    // answer −2 instead of an ordering.
    const row rows[] = {
        {U"abc", U"ABC", type_id::string, op::equal, 0},
        {U"abc", U"ABC", type_id::string, op::strict_equal, 1},
        {U"abc", U"abd", type_id::string, op::lesser, -1},
        {U"abc", U"ab", type_id::string, op::sort, 1},
        {U"B", U"a", type_id::string, op::sort, 1},
        {U"B", U"a", type_id::string, op::case_sort, -1},
        {U"\u00E9", U"\u00C9", type_id::string, op::equal, 0},
        {U"abc", U"abc", type_id::file, op::equal, 0},
        {U"abc", U"abd", type_id::file, op::not_equal, -1},
        {U"abc", U"abc", type_id::file, op::lesser, -2},
        {U"abc", U"abc", type_id::file, op::strict_equal, -2},
    };
    for (const row& r : rows)
        for (u32 ua : units_for(r.a)) {
            cell* a = text(r.a, ua);
            // `a` runs through every width of its text, while `b` uses only the last width that
            // units_for lists.
            cell* b = text(r.b, units_for(r.b).back(), 0, r.type_b);
            EXPECT_EQ(string_type::handlers::compare(a, b, r.op), r.result)
                << utf8_of(r.a) << " op " << r.op << " " << utf8_of(r.b);
        }
    EXPECT_EQ(string_type::handlers::compare(text(U"1"), integer(1), 0), -2);
}

// A char or string selector finds its first match and answers the char just after it. No match
// answers none, and the string itself is left unchanged.
TEST_F(StringType, EvalPathSelectsAfterAnElement) {
    path_step step;
    cell* s = text(U"a=1;b=2");
    cell* got = string_type::handlers::eval_path(s, character('='), nullptr, step);
    ASSERT_EQ(type_of(got), type_id::char_);
    EXPECT_EQ(got->w2, u32('1'));
    EXPECT_EQ(string_type::handlers::eval_path(s, text(U"b="), nullptr, step)->w2, u32('2'));
    EXPECT_TRUE(is_none(string_type::handlers::eval_path(s, text(U"c="), nullptr, step)));
    EXPECT_EQ(whole(s), U"a=1;b=2");
    EXPECT_EQ(
        raised([&] { string_type::handlers::eval_path(s, opaque(type_id::word), nullptr, step); }),
        code(err::E("script", "invalid-path")));
    // Giving a value to set through the path raises bad-path-set instead of changing the string.
    EXPECT_EQ(
        raised([&] { string_type::handlers::eval_path(s, character('x'), character('y'), step); }),
        code(err::E("script", "bad-path-set")));
}

// string! keeps its own mold handler and shares series' pick. The add, put and read slots stay
// empty.
TEST_F(StringType, RowInheritsPositionSlotsAndLeavesMathUndefined) {
    EXPECT_EQ(act::handler<act::slot::mold>(type_id::string), &string_type::handlers::mold);
    EXPECT_EQ(act::handler<act::slot::add>(type_id::string), nullptr);
    EXPECT_EQ(act::handler<act::slot::put>(type_id::string), nullptr);
    EXPECT_EQ(act::handler<act::slot::read>(type_id::string), nullptr);
    EXPECT_EQ(act::handler<act::slot::pick>(type_id::string),
              act::handler<act::slot::pick>(type_id::series));
}

} // namespace
