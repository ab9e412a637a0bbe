// UTF-8 and UTF-16LE codecs against Python's codecs, the checked decoder's rules, and the case
// tables against Python's one-to-one mappings.
#include <gtest/gtest.h>

#include <sstream>
#include <unistd.h>

#include "datatypes/text_codec.hpp"
#include "tests/unit/datatypes/text_helpers.hpp"

using namespace zel;
using namespace zel::test;

namespace {

std::string as_string(const std::vector<u8>& v) {
    return std::string(v.begin(), v.end());
}

// True when the first three bytes are the UTF-8 byte-order mark EF BB BF; shorter input never
// qualifies.
bool starts_with_bom(const std::vector<u8>& v) {
    return v.size() > 2 && v[0] == 0xEF && v[1] == 0xBB && v[2] == 0xBF;
}

// The two error codes that raised returns are compared against below.
u32 invalid_utf8 = err::E("access", "invalid-utf8").code();
u32 invalid_char = err::E("script", "invalid-char").code();

} // namespace

// Every input is an exact-size heap copy, so a read past its end is caught by the sanitizer build.
TEST(Utf8, AgainstPythonCodecs) {
    // Each oracle line holds four fields: the input in hex ("." when empty), Python's strict
    // decode ("!" when it refuses), the escaped decode, and the code-point count after
    // replacement.
    auto lines = oracle_lines("utf8");
    ASSERT_GT(lines.size(), 1000u) << "python3 oracle did not run";
    int strict_ok = 0;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string hex, strict, escaped;
        u32 replaced;
        in >> hex >> strict >> escaped >> replaced;
        std::vector<u8> bytes = hex == "." ? std::vector<u8>{} : from_hex(hex);
        const u8* b = bytes.data();
        const u8* e = b + bytes.size();
        SCOPED_TRACE(hex);

        // Counting treats each broken sequence as one replacement character.
        EXPECT_EQ(utf8::count_codepoints(b, e), replaced);
        // The strict automaton refuses what a strict decode refuses.
        EXPECT_EQ(utf8::is_valid(b, e), strict != "!");

        // Lossless mode keeps every byte it cannot decode, and gives them back.
        held_cell os;
        // Lossless decoding must accept any input and give back exactly the input bytes when
        // encoded with the same flag; -1 encodes the whole string.
        utf8::decode_to_new_string(&os, b, static_cast<u32>(bytes.size()), utf8::flag::lossless);
        EXPECT_EQ(text_of(os), from_cps(escaped));
        EXPECT_EQ(utf8::encode_string(&os, -1, utf8::flag::lossless), as_string(bytes));

        if (strict == "!") {
            // Not comparable with Python (overlong forms are accepted here), but never unsafe.
            u32 left = 0;
            // raised catches whatever the decode throws, so the loop goes on. Its code is not
            // checked, because some forms Python refuses decode here without error.
            raised([&] {
                held_cell c;
                utf8::decode_to_new_string(&c, b, static_cast<u32>(bytes.size()), 0, &left);
            });
            continue;
        }
        strict_ok++;
        std::u32string expected = from_cps(strict);
        if (starts_with_bom(bytes)) expected.erase(0, 1);
        held_cell c;
        // left starts at 99 so a result of 0 proves the decoder wrote it.
        u32 left = 99;
        utf8::decode_to_new_string(&c, b, static_cast<u32>(bytes.size()), 0, &left);
        EXPECT_EQ(left, 0u);
        EXPECT_EQ(text_of(c), expected);
        // The unit must be the narrowest that holds the widest code point. From the rows below:
        // text up to é uses 1, adding € needs 2, and a code point above 0xFFFF needs 4.
        u32 widest = 0;
        for (char32_t cp : expected) widest = std::max<u32>(widest, cp);
        EXPECT_EQ(unit_of_text(c), text_units::unit_for_write(widest));
        std::string back = utf8::encode_string(&c);
        EXPECT_EQ(back, as_string(bytes).substr(starts_with_bom(bytes) ? 3 : 0));
        // measure_units over the stored units must predict the byte length of the encoding just
        // made.
        EXPECT_EQ(utf8::measure_units(head_ptr(buffer_of(c.w2)), tail_ptr(buffer_of(c.w2)),
                                      unit_of_text(c)),
                  back.size());
    }
    // Guards against an oracle whose rows are nearly all invalid, which would leave the strict
    // path barely tested.
    EXPECT_GT(strict_ok, 500);
}

TEST(Utf8, CheckedDecoder) {
    struct row {
        const char* hex;
        i32 code_point; // -1: cut off; -2: raises
        u32 length;
    };
    // Boundary rows: C280 and E0A080 are the smallest 2- and 3-byte values, F48FBFBF is 0x10FFFF,
    // and F4908080 goes past it and raises. E241 and F09F41 break off with a non-continuation
    // byte, which raises, unlike the cut-off rows.
    const row rows[] = {
        {"41", 0x41, 1},
        {"C3A9", 0xE9, 2},
        {"C0AF", -2, 0}, // overlong forms of "/", NUL, "A" and of the first 3- and 4-byte values
        {"C080", -2, 0},
        {"C181", -2, 0},
        {"E08080", -2, 0},
        {"E09FBF", -2, 0},
        {"F08FBFBF", -2, 0},
        {"C280", 0x80, 2},
        {"E0A080", 0x800, 3},
        {"EDA080", 0xD800, 3},
        {"EDB380", -2, 0},
        {"EDB080", -2, 0},
        {"EDBFBF", 0xDFFF, 3},
        {"F09F9880", 0x1F600, 4},
        {"F48FBFBF", 0x10FFFF, 4},
        {"F4908080", -2, 0},
        {"F7BFBFBF", -2, 0},
        {"C3", -1, 0},
        {"E282", -1, 0},
        {"F09F98", -1, 0},
        {"E241", -2, 0}, // broken, not cut
        {"F09F41", -2, 0},
        {"80", -2, 0},
        {"BF41", -2, 0},
        {"F8808080", -2, 0},
        {"FF", -2, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.hex);
        std::vector<u8> bytes = from_hex(r.hex);
        // Going in, length is the input size. Every row that decodes expects a length equal to
        // that size, so each valid input is exactly one sequence.
        u32 length = static_cast<u32>(bytes.size());
        i32 cp = 0;
        // raised runs the call and returns the code it raised, or 0 when nothing was raised.
        u32 code = raised([&] { cp = utf8::decode_sequence_checked(bytes.data(), length); });
        if (r.code_point == -2) {
            EXPECT_EQ(code, invalid_utf8);
            continue;
        }
        EXPECT_EQ(code, 0u);
        EXPECT_EQ(cp, r.code_point);
        // A cut-off sequence gives -1, and its length is not checked.
        if (cp >= 0) {
            EXPECT_EQ(length, r.length);
        }
    }
}

TEST(Utf8, InvalidSequenceErrorCarriesOnlyBytesThatExist) {
    for (const char* hex : {"E241", "EDB38041", "80"}) {
        std::vector<u8> bytes = from_hex(hex);
        // The raise leaves its argument on the stack, so the mark lets the test read it and then
        // drop it.
        stack::mark m = stack::save();
        u32 length = static_cast<u32>(bytes.size());
        EXPECT_THROW(utf8::decode_sequence_checked(bytes.data(), length), unwind);
        // The error argument is a binary of the offending bytes at the stack top.
        const cell* arg = stack::top - 1;
        ASSERT_TRUE(is(arg, type_id::binary));
        series_buffer* b = buffer_of(arg->w2);
        std::vector<u8> carried(head_ptr(b), tail_ptr(b));
        // At most the first four bytes are carried and never any beyond the input: "80" carries
        // one byte, "EDB38041" all four.
        bytes.resize(std::min<std::size_t>(bytes.size(), 4));
        EXPECT_EQ(carried, bytes) << hex;
        stack::restore(m);
    }
}

TEST(Utf8, DecodingIntoStrings) {
    struct row {
        const char* hex;
        u32 flags;
        std::u32string text;
        u32 unit;
        u32 remaining;
    };
    // remaining counts the bytes of a sequence cut off by the end: "61F09F98" decodes "a" and
    // leaves 3. crlf turns CR LF and a lone CR into LF. Lossless keeps the byte-order mark as
    // 0xFEFF and turns each undecodable byte into 0xDC00 plus that byte, which alone forces unit
    // 2.
    const row rows[] = {
        {"EFBBBF41", 0, U"A", 1, 0},
        {"EFBBBF", 0, U"", 1, 0},
        {"EFBB", 0, U"", 1, 2}, // too short to be a mark: a cut-off sequence
        {"C3A9", 0, U"\u00E9", 1, 0},
        {"C3A9E282AC", 0, U"\u00E9\u20AC", 2, 0},
        {"41F09F9880", 0, U"A\U0001F600", 4, 0},
        {"61C3", 0, U"a", 1, 1},
        {"61F09F98", 0, U"a", 1, 3},
        {"610D0A620D63", utf8::flag::crlf, U"a\nb\nc", 1, 0},
        {"610D", utf8::flag::crlf, U"a\n", 1, 0},
        {"610D0A620D63", 0, U"a\r\nb\rc", 1, 0},
        {"EDA080", 0, U"\xD800", 2, 0},
        {"61C3", utf8::flag::lossless, U"a\xDCC3", 2, 0},
        {"EFBBBF41", utf8::flag::lossless,
         U"\xFEFF"
         U"A",
         2, 0},
        {"C0AF", utf8::flag::lossless, U"\xDCC0\xDCAF", 2, 0}, // overlong kept as bytes
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.hex);
        std::vector<u8> bytes = from_hex(r.hex);
        held_cell c;
        u32 left = 99;
        utf8::decode_to_new_string(&c, bytes.data(), static_cast<u32>(bytes.size()), r.flags,
                                   &left);
        EXPECT_EQ(text_of(c), r.text);
        EXPECT_EQ(unit_of_text(c), r.unit);
        EXPECT_EQ(left, r.remaining);
    }
}

TEST(Utf8, DecodingOntoAStringAppendsAndLeavesItAloneOnError) {
    held_cell target = make_text(U"ab", 1);
    std::vector<u8> euro = from_hex("E282AC");
    // Appending € to a 1-unit string widens it to 2 units.
    utf8::decode_into_buffer(euro.data(), 3, &target, 0);
    EXPECT_EQ(text_of(target), U"ab\u20AC");
    EXPECT_EQ(unit_of_text(target), 2u);

    std::vector<u8> bad = from_hex("41EDB380");
    // The broken sequence follows a valid "A"; the failed call must not append even that A.
    EXPECT_EQ(raised([&] { utf8::decode_into_buffer(bad.data(), 4, &target, 0); }), invalid_utf8);
    EXPECT_EQ(text_of(target), U"ab\u20AC");

    // Input that lies in a buffer of the arena is read safely while the target grows.
    held_cell source = make_text(U"xyz", 1);
    held_cell big = make_text(U"", 1);
    for (int i = 0; i < 100; i++)
        utf8::decode_into_buffer(head_ptr(buffer_of(source.w2)), 3, &big, 0);
    EXPECT_EQ(text_of(big).size(), 300u);
    EXPECT_EQ(text_of(big).substr(294), U"xyzxyz");
}

TEST(Utf8, EncodersAndMeasures) {
    struct row {
        u32 cp;
        u32 size;
    };
    // Rows sit at each size boundary, 0x7F/0x80, 0x7FF/0x800 and 0xFFFF/0x10000; the surrogate
    // 0xD800 still encodes in 3 bytes.
    for (row r : {row{0, 1},
                  {0x7F, 1},
                  {0x80, 2},
                  {0x7FF, 2},
                  {0x800, 3},
                  {0xD800, 3},
                  {0xFFFF, 3},
                  {0x10000, 4},
                  {0x10FFFF, 4}}) {
        u8 buf[4];
        EXPECT_EQ(utf8::encoded_size(r.cp), r.size);
        EXPECT_EQ(utf8::encode_codepoint(r.cp, buf), r.size);
    }
    u8 buf[4];
    // Past 0x10FFFF, both sizing and encoding raise invalid-char.
    EXPECT_EQ(raised([&] { utf8::encoded_size(0x110000); }), invalid_char);
    EXPECT_EQ(raised([&] { utf8::encode_codepoint(0x110000, buf); }), invalid_char);
    utf8::encode_codepoint(0xD800, buf);
    EXPECT_EQ(std::vector<u8>(buf, buf + 3), from_hex("EDA080"));
    // € needs 3 bytes, but with room for 2 the bounded encoder writes the first 2 and returns 2.
    EXPECT_EQ(utf8::encode_codepoint_bounded(0x20AC, buf, 2), 2u);
    EXPECT_EQ(std::vector<u8>(buf, buf + 2), from_hex("E282"));

    held_cell s = make_text(U"a\u00E9\n\u20AC\U0001F600", 4);
    EXPECT_EQ(utf8::encode_string(&s), "a\xC3\xA9\n\xE2\x82\xAC\xF0\x9F\x98\x80");
    // A count of 3 encodes "a", "é" and the line feed; the lines variant writes that line feed as
    // CR LF.
    EXPECT_EQ(utf8::encode_string(&s, 3), "a\xC3\xA9\n");
    EXPECT_EQ(utf8::encode_string_lines(&s, 3), "a\xC3\xA9\r\n");
    // w1 is the head in code points, and 3 skips "a", "é" and the line feed.
    s.w1 = 3; // from the head
    EXPECT_EQ(utf8::encode_string(&s), "\xE2\x82\xAC\xF0\x9F\x98\x80");
    s.w1 = 0;

    u8 out[16];
    // Two code points take 3 bytes. The NUL after them is what lets the std::string built from out
    // stop there.
    EXPECT_EQ(utf8::encode_string_into(&s, out, 2, true), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), "a\xC3\xA9");
    // Room for "a", "é" and the NUL: the euro sign does not fit and is not cut.
    std::memset(out, 0xAA, sizeof out);
    // "a", "é" and the line feed take 4 bytes and the NUL fills the fifth, so € is left out.
    // out[5] keeping 0xAA shows nothing was written past the limit.
    EXPECT_EQ(utf8::encode_string_bounded(&s, out, 5, 0, true), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), "a\xC3\xA9\n");
    EXPECT_EQ(out[5], 0xAA);
    // A zero-size buffer gets nothing, not even a NUL, so out[0] keeps the 'a' from the last call.
    EXPECT_EQ(utf8::encode_string_bounded(&s, out, 0, 0, true), 0u);
    EXPECT_EQ(out[0], 'a');

    held_cell wide = make_text(U"a", 4);
    // A value past 0x10FFFF written straight into a 4-byte unit is still caught when encoding.
    text_units::write(head_ptr(buffer_of(wide.w2)), 4, 0x110000);
    EXPECT_EQ(raised([&] { utf8::encode_string(&wide); }), invalid_char);
}

TEST(Utf8, LowLevelWalk) {
    struct row {
        u8 byte;
        u32 length;
    };
    // 0 for ASCII and continuation bytes (below 0xC0); from there 2, 3 and 4 by lead range, with
    // 0xF8 through 0xFF also giving 4.
    for (row r : {row{0x41, 0},
                  {0x80, 0},
                  {0xBF, 0},
                  {0xC0, 2},
                  {0xDF, 2},
                  {0xE0, 3},
                  {0xEF, 3},
                  {0xF0, 4},
                  {0xF8, 4},
                  {0xFF, 4}})
        EXPECT_EQ(utf8::lead_byte_length(r.byte), r.length) << int(r.byte);

    std::vector<u8> text = from_hex("41C3A9E282ACF09F9880");
    const u8* b = text.data();
    const u8* e = b + text.size();
    // The characters take 1, 2, 3 and 4 bytes (10 in all), so skipping 2 lands at byte 3, and
    // asking for 9 stops at the end.
    EXPECT_EQ(utf8::skip_codepoints(b, e, 2), b + 3);
    EXPECT_EQ(utf8::skip_codepoints(b, e, 9), e);
    // A sequence cut off by the end is one code point and never read past it.
    utf8::step s = utf8::next_codepoint(b + 6, b + 8);
    EXPECT_EQ(s.code_point, -1);
    EXPECT_EQ(s.next, b + 8);
}

TEST(Utf16, AgainstPythonCodecs) {
    auto lines = oracle_lines("utf16");
    ASSERT_GT(lines.size(), 100u) << "python3 oracle did not run";
    for (const std::string& line : lines) {
        std::istringstream in(line);
        // Each line is a code-point list and the UTF-16LE bytes Python gave for it.
        std::string list, hex;
        in >> list >> hex;
        SCOPED_TRACE(line);
        std::vector<u8> bytes = hex == "." ? std::vector<u8>{} : from_hex(hex);
        std::u32string expected = from_cps(list);
        // The count is in 16-bit units, half the bytes. With a null target a new string is made
        // and its node returned.
        u32 node = utf16::decode_to_string(bytes.data(), static_cast<u32>(bytes.size() / 2),
                                           nullptr, false);
        held_cell c = cell{type_id::string, 0, node, 0};
        EXPECT_EQ(text_of(c), expected);
        // Odd bytes are the high halves in little-endian order. A high byte from D8 to DF means
        // unit 4, any other nonzero high byte unit 2, else unit 1.
        bool surrogates = false, high = false;
        for (std::size_t i = 1; i < bytes.size(); i += 2) {
            surrogates |= bytes[i] >= 0xD8 && bytes[i] <= 0xDF;
            high |= bytes[i] != 0;
        }
        EXPECT_EQ(unit_of_text(c), surrogates ? 4u : high ? 2u : 1u);
        auto back = utf16::encode_string(&c, -1, false);
        ASSERT_TRUE(back);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(back->data()), back->size() * 2),
                  as_string(bytes));
    }
}

TEST(Utf16, DecodingRules) {
    struct row {
        const char* hex;
        bool drop_cr;
        std::u32string text;
        u32 unit;
    };
    // drop_cr removes the CR before a LF. A lone low surrogate is kept as it is yet still makes
    // the string use unit 4.
    const row rows[] = {
        {"3DD800DE", false, U"\U0001F600", 4},
        {"00DC4100", false,
         U"\xDC00"
         U"A",
         4}, // a lone low surrogate is kept
        {"E9000D000A00", true, U"\u00E9\n", 1},
        {"E9000D000A00", false, U"\u00E9\r\n", 1},
        {"00014100", false, U"\u0100A", 2},
        {"", false, U"", 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.hex);
        std::vector<u8> bytes = from_hex(r.hex);
        u32 node = utf16::decode_to_string(bytes.data(), static_cast<u32>(bytes.size() / 2),
                                           nullptr, r.drop_cr);
        held_cell c = cell{type_id::string, 0, node, 0};
        EXPECT_EQ(text_of(c), r.text);
        EXPECT_EQ(unit_of_text(c), r.unit);
        // Every decoded string's buffer carries flag 0x40000.
        EXPECT_TRUE(buffer_of(node)->flags & 0x40000);
    }
    // Onto an existing string: appended, widening the target.
    held_cell target = make_text(U"ab", 1);
    std::vector<u8> smile = from_hex("3DD800DE");
    // Two units make one surrogate pair; appending it widens "ab" from unit 1 to unit 4.
    utf16::decode_to_string(smile.data(), 2, &target, false);
    EXPECT_EQ(text_of(target), U"ab\U0001F600");
}

TEST(Utf16DeathTest, UnpairedHighSurrogateEndsTheProcess) {
    for (const char* hex : {"3DD84100", "3DD8"}) {
        std::vector<u8> bytes = from_hex(hex);
        // A high surrogate followed by a non-low unit, or by nothing, ends the process with code
        // 1. stdout is pointed at stderr because the death-test pattern is matched against stderr
        // only.
        EXPECT_EXIT(
            {
                dup2(STDERR_FILENO, STDOUT_FILENO);
                utf16::decode_to_string(bytes.data(), static_cast<u32>(bytes.size() / 2), nullptr,
                                        false);
            },
            testing::ExitedWithCode(1), "\\*\\*\\* Input Error: invalid UTF-16LE codepoint")
            << hex;
    }
}

TEST(Utf16, Encoding) {
    u16 pair[2];
    EXPECT_EQ(utf16::encode_codepoint(0x41, pair), 1u);
    EXPECT_EQ(utf16::encode_codepoint(0x1F600, pair), 2u);
    EXPECT_EQ(pair[0], 0xD83D);
    EXPECT_EQ(pair[1], 0xDE00);
    // Out of range gives 0 units instead of raising, unlike the UTF-8 encoder.
    EXPECT_EQ(utf16::encode_codepoint(0x110000, pair), 0u);

    held_cell s = make_text(std::u32string_view(U"a\nb\0c", 5), 1);
    // The NUL at index 3 ends the encoding, so "c" is never written.
    EXPECT_EQ(utf16::encode_string(&s, -1, false), std::u16string(u"a\nb"));
    EXPECT_EQ(utf16::encode_string_crlf(&s), std::u16string(u"a\r\nb"));
    EXPECT_EQ(utf16::encode_string(&s, 1, true), std::u16string(u"a"));
    held_cell wide = make_text(U"ab", 4);
    // Byte offset 4 is the second 4-byte unit; a bad value there makes encode_string return an
    // empty result rather than raise.
    text_units::write(head_ptr(buffer_of(wide.w2)) + 4, 4, 0x110000);
    EXPECT_FALSE(utf16::encode_string(&wide, -1, false));
}

// Python 3.11 carries Unicode 14.0, the version of the tables. Where Python maps to several
// characters the tables hold the simple mapping of the character database, listed here.
TEST(CaseMapping, AgainstPython) {
    auto lines = oracle_lines("case");
    ASSERT_GT(lines.size(), 2000u) << "python3 oracle did not run";
    // The first line is the oracle's Unicode version; any other version would disagree with the
    // tables, so the test is skipped.
    if (lines[0] != "version 14.0.0")
        GTEST_SKIP() << "the tables follow Unicode 14.0; Python has " << lines[0];
    // Every code point starts mapped to itself, and the oracle's one-to-one mappings are laid over
    // that; "-" leaves the identity in place.
    std::vector<u32> upper(0x110000), lower(0x110000);
    for (u32 cp = 0; cp < 0x110000; cp++) upper[cp] = lower[cp] = cp;
    for (std::size_t i = 1; i < lines.size(); i++) {
        std::istringstream in(lines[i]);
        std::string cp, up, lo;
        in >> cp >> up >> lo;
        u32 c = std::stoul(cp, nullptr, 16);
        if (up != "-") upper[c] = std::stoul(up, nullptr, 16);
        if (lo != "-") lower[c] = std::stoul(lo, nullptr, 16);
    }
    upper[0xDF] = 0x53; // folding makes "ß" equal to "s"
    lower[0x130] = 0x69;
    // Three runs of eight, 0x1F80, 0x1F90 and 0x1FA0, each map up by 8.
    for (u32 i = 0; i < 8; i++) {
        upper[0x1F80 + i] = 0x1F88 + i;
        upper[0x1F90 + i] = 0x1F98 + i;
        upper[0x1FA0 + i] = 0x1FA8 + i;
    }
    upper[0x1FB3] = 0x1FBC;
    upper[0x1FC3] = 0x1FCC;
    upper[0x1FF3] = 0x1FFC;
    int wrong = 0;
    // Stops after 20 mismatches to keep the report short.
    for (u32 cp = 0; cp < 0x110000 && wrong < 20; cp++) {
        if (case_::to_upper(cp) != upper[cp] || case_::to_lower(cp) != lower[cp]) {
            ADD_FAILURE() << std::hex << "U+" << cp << " upper " << case_::to_upper(cp) << " lower "
                          << case_::to_lower(cp);
            wrong++;
        }
    }
    // Values past the range come back unchanged, even the largest u32.
    EXPECT_EQ(case_::to_upper(0x110000), 0x110000u);
    EXPECT_EQ(case_::to_upper(0xFFFFFFFF), 0xFFFFFFFFu);
}

TEST(CaseMapping, TellingRows) {
    struct row {
        u32 cp;
        bool to_upper;
        u32 mapped;
    };
    // The rows cover letters whose upper case lies outside their own block, lower-casing of 0x212A
    // and 0x1E9E, 0x1C5 mapping both ways, and code points above 0xFFFF.
    const row rows[] = {
        {0xDF, true, 0x53},       {0xFF, true, 0x178},       {0x131, true, 0x49},
        {0x17F, true, 0x53},      {0xB5, true, 0x39C},       {0x3C2, true, 0x3A3},
        {0x130, false, 0x69},     {0x212A, false, 0x6B},     {0x1E9E, false, 0xDF},
        {0x1C5, true, 0x1C4},     {0x1C5, false, 0x1C6},     {0x10400, false, 0x10428},
        {0x1E922, true, 0x1E900}, {0x1E900, false, 0x1E922}, {0x41, true, 0x41},
    };
    for (const row& r : rows)
        EXPECT_EQ(case_::map_codepoint(r.cp, r.to_upper), r.mapped) << std::hex << r.cp;
}

TEST(CaseMapping, ConvertValue) {
    cell ch;
    // A char cell holds its code point in w2.
    init_char(&ch, 0x1E922);
    case_::convert_value(&ch, true, nullptr);
    EXPECT_EQ(ch.w2, 0x1E900u);

    // ÿ upper-cases to U+0178: the Latin-1 buffer widens and the walk goes on in 2-byte units.
    held_cell s = make_text(U"a\u00FFb\u00E9", 1);
    case_::convert_value(&s, true, nullptr);
    EXPECT_EQ(text_of(s), U"A\u0178B\u00C9");
    EXPECT_EQ(unit_of_text(s), 2u);

    struct row {
        i32 head;
        i32 part; // integer /part; INT32_MIN: none
        std::u32string text;
    };
    // head goes in w1, and part counts code points from the head. 1,2 changes b and c; 2,100 stops
    // at the tail; 1,-3 and a head of 9 change nothing; INT32_MIN passes no part at all.
    const row rows[] = {
        {0, INT32_MIN, U"ABCD"}, {1, 2, U"aBCd"}, {1, -3, U"abcd"},
        {2, 100, U"abCD"},       {9, 1, U"abcd"}, // head past the tail: nothing
    };
    for (const row& r : rows) {
        held_cell t = make_text(U"abcd", 1);
        t.w1 = static_cast<u32>(r.head);
        cell part;
        init_integer(&part, r.part);
        case_::convert_value(&t, true, r.part == INT32_MIN ? nullptr : &part);
        // w1 is reset so that text_of shows the whole string.
        t.w1 = 0;
        EXPECT_EQ(text_of(t), r.text) << r.head << " " << r.part;
    }
    // /part as a position in the same series, and anything else.
    held_cell t = make_text(U"abcd", 1);
    // at is t moved to position 3, so the first three code points are upper-cased.
    held_cell at = t;
    at.w1 = 3;
    case_::convert_value(&t, true, &at);
    EXPECT_EQ(text_of(t), U"ABCd");
    held_cell other = make_text(U"xy", 1);
    // A part from another series raises invalid-refine-arg and leaves t as it was.
    EXPECT_EQ(raised([&] { case_::convert_value(&t, false, &other); }),
              err::E("script", "invalid-refine-arg").code());
    EXPECT_EQ(text_of(t), U"ABCd");

    // In a 4-unit string, 0x10400 lowers to 0x10428 and 0x130 to a single plain i.
    held_cell w = make_text(U"\U00010400\u0130", 4);
    case_::convert_value(&w, false, nullptr);
    EXPECT_EQ(text_of(w), U"\U00010428i");
}
