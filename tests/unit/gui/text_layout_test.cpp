// The text writer and the measures: wrapping, clipping, wide characters and the text's own SGR.
#include <gtest/gtest.h>

#include <string>

#include "gui/tui/text_layout.hpp"

namespace zel::tui {
namespace {

// The characters of the buffer's rows, with "." for empty cells and "_" for second halves.
std::vector<std::u32string> rows(screen_buffer& b) {
    std::vector<std::u32string> out;
    for (int y = 0; y < b.height(); ++y) {
        std::u32string r;
        for (int x = 0; x < b.width(); ++x) {
            const screen_cell& c = b.row(y)[x];
            // The second-half flag is checked before the code, so a second half shows as "_"
            // whatever its code; a code of 0 is an empty cell.
            r += c.flags & attr::wide_second ? U'_' : c.code ? static_cast<char32_t>(c.code) : U'.';
        }
        out.push_back(r);
    }
    return out;
}

// Each case paints into a buffer 4 cells wide and as tall as its expected rows, and the first two
// clip fields are its left and top. Trace for the straddling case: "abc" fills columns 0 to 2, and
// 日 would need columns 3 and 4, so it is dropped. The x after it is past the cut line and never
// drawn.
TEST(TextWriter, WrapClipAndWideCharacters) {
    struct {
        const char* what;
        std::u32string text;
        int x, y;
        clip_rect clip;
        u32 align;
        std::vector<std::u32string> want;
    } cases[] = {
        {"cut at the right edge, going on after the line feed",
         U"abcdefg\nxy",
         0,
         0,
         {0, 0, 4, 3},
         0,
         {U"abcd", U"xy..", U"...."}},
        {"wrapping breaks at the character that overflows",
         U"abcdefg",
         0,
         0,
         {0, 0, 4, 3},
         align::wrap,
         {U"abcd", U"efg.", U"...."}},
        {"a wide character that would straddle the right edge is not drawn",
         U"abc日x",
         0,
         0,
         {0, 0, 4, 2},
         0,
         {U"abc.", U"...."}},
        {"wide characters take two cells", U"日本", 0, 0, {0, 0, 4, 1}, 0, {U"日_本_"}},
        {"rows above the clip are skipped",
         U"a\nb\nc",
         0,
         0,
         {0, 1, 4, 3},
         0,
         {U"....", U"b...", U"c..."}},
        {"characters left of the clip are skipped", U"abcd", 0, 0, {2, 0, 4, 1}, 0, {U"..cd"}},
        {"nothing below the clip's bottom", U"a\nb\nc", 1, 0, {0, 0, 4, 2}, 0, {U".a..", U".b.."}},
    };
    for (const auto& c : cases) {
        screen_buffer b;
        // The height comes from the expected rows so that every row of the buffer is compared.
        b.size_to(4, static_cast<int>(c.want.size()));
        // Cleared cells have code 0 and read as "." in rows().
        b.clear();
        paint_state s;
        // Only the alignment varies; every other paint setting keeps its default.
        s.align = c.align;
        write_text(b, c.text, c.x, c.y, c.clip, s);
        EXPECT_EQ(rows(b), c.want) << c.what;
    }
}

// paint::escapes makes write_text read SGR sequences instead of drawing them. The sequences take
// no cells, so the six letters fill cells 0 to 5.
TEST(TextWriter, SequencesInsideTheText) {
    screen_buffer b;
    b.size_to(8, 1);
    b.clear();
    paint_state s;
    s.flags = paint::escapes;
    write_text(b, U"ab\x1b[1mcd\x1b[0;38;5;9me\x1b[31;42mf", 0, 0, {0, 0, 8, 1}, s);
    EXPECT_EQ(rows(b)[0], U"abcdef..");
    EXPECT_FALSE(b.row(0)[1].flags & attr::bold);
    EXPECT_TRUE(b.row(0)[2].flags & attr::bold);
    EXPECT_TRUE(b.row(0)[3].flags & attr::bold);
    EXPECT_FALSE(b.row(0)[4].flags & attr::bold) << "0 resets";
    // After the reset in "0;38;5;9", 38;5;9 sets palette entry 9 as the foreground.
    EXPECT_EQ(b.row(0)[4].fg, colour::palette(9));
    // 31 and 42 map to entries 1 and 2 of the 16-colour table, as foreground and background.
    EXPECT_EQ(b.row(0)[5].fg, colour::table16(1));
    EXPECT_EQ(b.row(0)[5].bg, colour::table16(2));

    // Without the flag the escape is a character like any other.
    b.clear();
    // A default paint_state has no escapes flag.
    paint_state plain;
    write_text(b, U"ab\x1b[1mcd", 0, 0, {0, 0, 8, 1}, plain);
    EXPECT_EQ(b.row(0)[2].code, 0x1Bu);
    EXPECT_EQ(b.row(0)[3].code, static_cast<u32>('['));
}

// Codes 1 to 9 set an attribute and code plus 20 clears it; 6 owns no bit.
TEST(TextWriter, EachAttributeCodeSetsAndClearsItsAttribute) {
    struct {
        int code;
        u32 want;
    } cases[] = {{1, attr::bold},      {2, attr::dim},       {3, attr::italic},
                 {4, attr::underline}, {5, attr::blink},     {6, 0},
                 {7, attr::reverse},   {8, attr::concealed}, {9, attr::strike}};
    // Masking with the union of all the bits ignores any other flags the writer may set on the
    // cell.
    u32 attributes = 0; // the bits these codes own
    for (const auto& c : cases) attributes |= c.want;
    for (const auto& c : cases) {
        screen_buffer b;
        b.size_to(2, 1);
        b.clear();
        paint_state s;
        s.flags = paint::escapes;
        std::string on = "\x1b[" + std::to_string(c.code) + "ma";
        std::string off = "\x1b[" + std::to_string(c.code + 20) + "mb";
        std::u32string text;
        // Each byte is widened to one code point, which works only because the sequences are
        // ASCII.
        for (char ch : on + off) text += static_cast<char32_t>(ch);
        write_text(b, text, 0, 0, {0, 0, 2, 1}, s);
        EXPECT_EQ(b.row(0)[0].flags & attributes, c.want) << c.code;
        EXPECT_EQ(b.row(0)[1].flags & attributes, 0u) << c.code + 20;
    }
}

// A limit of -1 means no limit; width is in columns, and consumed counts characters, line feeds
// included. Trace for "ab日" with limit 3: "ab" takes 2 columns, and 日 would reach 4, so it is
// taken back, leaving width 2 and 2 consumed. The empty text still counts as one line.
TEST(TextMeasure, LinesWidthsAndLimits) {
    struct {
        std::u32string text;
        int limit;
        bool wrapped;
        int width, lines, consumed;
    } cases[] = {
        {U"ab\ncde", -1, false, 3, 2, 6},
        {U"", -1, false, 0, 1, 0},
        {U"日本語\nx", -1, false, 6, 2, 5},
        {U"abcdef", 4, false, 4, 1, 4},
        {U"ab日", 3, false, 2, 1, 2}, // the overflowing character is taken back
        {U"abcdefg", 3, true, 3, 3, 0},
        {U"a日b", 1, true, 1, 2, 0}, // a character wider than the width ends measuring
    };
    for (const auto& c : cases) {
        measure_result m = c.wrapped ? measure_wrapped(c.text, c.limit) : measure(c.text, c.limit);
        EXPECT_EQ(m.width, c.width);
        EXPECT_EQ(m.lines, c.lines);
        // consumed is not checked for wrapped measures.
        if (!c.wrapped) {
            EXPECT_EQ(m.consumed, c.consumed);
        }
    }
}

TEST(TextMeasure, Alignment) {
    // Centered: (10 - 4) / 2 = 3.
    EXPECT_EQ(aligned(U"abcd", 10, 1, align::center).x, 3);
    // Right-aligned: 10 - 4 = 6.
    EXPECT_EQ(aligned(U"abcd", 10, 1, align::right).x, 6);
    // Middle of 5 rows for one line: (5 - 1) / 2 = 2.
    EXPECT_EQ(aligned(U"ab", 4, 5, align::middle).y, 2);
    EXPECT_EQ(aligned(U"ab", 4, 5, align::bottom).y, 4);
    // Alignment 0 keeps the text at the left.
    EXPECT_EQ(aligned(U"abcd", 10, 1, 0).x, 0);
}

} // namespace
} // namespace zel::tui
