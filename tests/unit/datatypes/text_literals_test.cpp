// The text literals: mold of file!, url!, tag!, email! and ref!, and the percent decoding that the
// lexer applies to url! and file! tokens.
#include <gtest/gtest.h>

#include <random>

#include "datatypes/text_codec.hpp"
#include "datatypes/url.hpp"
#include "literal_helpers.hpp"
#include "runtime/collector.hpp"

namespace zel {
namespace {

using test::mold_text;
using test::text_value;

// The text of a value paired with the mold expected for it.
struct text_row {
    const char* text;
    const char* mold;
};

TEST(FileText, BareUnlessACharacterNeedsQuotesThenEscapedInside) {
    // A tab stays raw inside quotes, while the double quote becomes ^(22) and a newline ^/.
    text_row rows[] = {
        {"a/b.txt", "%a/b.txt"},
        {"", "%\"\""},
        {"my file.txt", "%\"my file.txt\""},
        {"caf\u00e9/\u00fcber", "%caf\u00e9/\u00fcber"},
        {"50%", "%\"50%\""},
        {"a;b", "%\"a;b\""},
        {"dir/", "%dir/"},
        {"a,b=c+d'e#f$g&h*i!j?k~l", "%a,b=c+d'e#f$g&h*i!j?k~l"},
        // Characters that end an unquoted file are quoted as well.
        {"a:b", "%\"a:b\""},
        {"x(1)", "%\"x(1)\""},
        {"user@host", "%\"user@host\""},
        // Inside quotes: what would end or change the quoted text is escaped.
        {"say \"hi\"", "%\"say ^(22)hi^(22)\""},
        {"a^b", "%\"a^^b\""},
        {"two\nlines", "%\"two^/lines\""},
        {"tab\there", "%\"tab\there\""},
    };
    for (const text_row& r : rows) {
        EXPECT_EQ(mold_text(text_value(r.text, type_id::file)), r.mold) << r.text;
    }
    // Built with an explicit length, so the embedded NUL stays part of the text and molds as
    // ^(00).
    std::string with_nul("nul\0x", 5);
    EXPECT_EQ(mold_text(text_value(with_nul, type_id::file)), "%\"nul^(00)x\"");
}

// Whether quotes are needed is decided from the head onward. From index 4 "my file" has a space
// and is quoted, and from index 7 "file" is bare.
TEST(FileText, MoldsFromTheHead) {
    test::held_cell f = text_value("dir/my file", type_id::file);
    f.w1 = 4;
    EXPECT_EQ(mold_text(f), "%\"my file\"");
    f.w1 = 7;
    EXPECT_EQ(mold_text(f), "%file");
}

TEST(UrlText, PercentEncodesOutsideTheUrlSet) {
    text_row rows[] = {
        {"http://host/a b", "http://host/a%20b"},
        {"http://host/caf\u00e9", "http://host/caf%C3%A9"},
        {"http://x.org/p?q=1&r=a/b:c@d#top", "http://x.org/p?q=1&r=a/b:c@d#top"},
        {"ftp://h/100%", "ftp://h/100%25"},
        {"http://h/<a>[b]{c}|^\\`\"", "http://h/%3Ca%3E%5Bb%5D%7Bc%7D%7C%5E%5C%60%22"},
        // The url syntax ends a url at a parenthesis.
        {"http://h/(x)", "http://h/%28x%29"},
        {"mailto:a\tb", "mailto:a%09b"},
    };
    for (const text_row& r : rows) {
        EXPECT_EQ(mold_text(text_value(r.text, type_id::url)), r.mold) << r.text;
    }
}

// Decodes into an empty text and reads back its code points.
std::u32string decoded(const std::string& text) {
    cell target = test::make_text(U"");
    gc::root keep(&target); // decoding grows it
    const u8* p = reinterpret_cast<const u8*>(text.data());
    url::percent_decode(p, p + text.size(), &target);
    return test::text_of(target);
}

// Invalid sequences such as C3 41 and the overlong C0 80 each yield a single U+FFFE, while a bad
// hex pair is copied through unchanged.
TEST(UrlText, PercentDecodingJoinsUtf8EscapesAndKeepsTheRest) {
    struct row {
        const char* text;
        std::u32string expected;
    } rows[] = {
        {"%C3%A9", U"\u00e9"},
        {"a%20b", U"a b"},
        {"%41%62", U"Ab"},
        {"%E2%82%AC!", U"\u20ac!"},
        {"%F0%9F%98%80", U"\U0001F600"},
        {"%C3x", U"%C3x"},
        {"%zz%4", U"%zz%4"},
        // An incomplete sequence keeps its "%"; a lone continuation byte is its own code point.
        {"%E2%82", U"%E2\u0082"},
        {"%80", U"\u0080"},
        {"%C3%41", U"\uFFFE"},
        {"%C0%80", U"\uFFFE"},
        {"caf\u00e9%21", U"caf\u00e9!"},
        {"100%", U"100%"},
    };
    for (const row& r : rows) EXPECT_EQ(decoded(r.text), r.expected) << r.text;
}

// What mold escapes, the lexer's decoding gives back.
TEST(UrlText, MoldThenDecodeGivesTheTextBack) {
    // The seed is fixed, so the 300 texts are the same on every run.
    std::mt19937 rng(7);
    const char32_t alphabet[] = U"az09 %()/:?#@!'\"<>[]{}|^\\`~\u00e9\u20ac\U0001F600\t";
    for (int i = 0; i < 300; i++) {
        std::u32string text = U"http://h/";
        // The loop adds 0 to 11 characters. The size minus one leaves out the array's terminating
        // NUL.
        for (int k = rng() % 12; k > 0; k--) text += alphabet[rng() % (std::size(alphabet) - 1)];
        // Width 4 holds every code point of the alphabet, including U+1F600. The header is then
        // retyped to url! directly.
        cell value = test::make_text(text, 4);
        value.header = type_id::url;
        EXPECT_EQ(decoded(mold_text(value)), text);
    }
}

// Neither form nor mold escapes anything between the brackets.
TEST(TagText, BetweenAngleBracketsUnescaped) {
    text_row rows[] = {
        {"a href=\"x\"", "<a href=\"x\">"},
        {"", "<>"},
        {"br/", "<br/>"},
    };
    for (const text_row& r : rows) {
        EXPECT_EQ(mold_text(text_value(r.text, type_id::tag)), r.mold);
        EXPECT_EQ(test::form_text(text_value(r.text, type_id::tag)), r.mold);
    }
}

// With /part 4 and a limit of 4, the output is "<abc>". The returned −4 equals 4 minus the six
// characters of the value and the two brackets.
TEST(TagText, PartLimitCountsTheBrackets) {
    test::held_cell value = text_value("abcdef", type_id::tag);
    test::held_cell buffer;
    out::new_string(&buffer);
    cell part;
    init_integer(&part, 4);
    i32 left = actions::mold_typed(&value, &buffer, {}, &part, 4, 0);
    EXPECT_EQ(utf8::encode_string(&buffer), "<abc>");
    EXPECT_EQ(left, -4);
}

// An email molds bare, and a ref is prefixed with "@" even when it holds non-ASCII letters.
TEST(EmailAndRefText, BareAddressAndAtSign) {
    EXPECT_EQ(mold_text(text_value("user@example.com", type_id::email)), "user@example.com");
    EXPECT_EQ(mold_text(text_value("abc", type_id::ref)), "@abc");
    EXPECT_EQ(mold_text(text_value("\u00e9t\u00e9", type_id::ref)), "@\u00e9t\u00e9");
}

} // namespace
} // namespace zel
