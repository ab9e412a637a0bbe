// The widget kinds' own logic, free of faces: field editing, text-list moves, check and radio
// toggling, and images turned into half-block cells.
#include <gtest/gtest.h>

#include "gui/tui/input.hpp"
#include "gui/tui/widget_kinds.hpp"

namespace zel::kinds {
namespace {

// Short names so that special keys read as {left, true} in the key lists.
constexpr i32 left = tui::key_code::left, right = tui::key_code::right;

// A key: a code point, or a special key (`special` set).
struct key_press {
    i32 code;
    bool special = false;
};

// Applies keys to a field as the widget does, the text changed at the caret.
std::u32string type_into(std::u32string text, int width, const std::vector<key_press>& keys,
                         edit_state& caret) {
    // The caret starts where measure_edit puts it: after the last character that fits, so "abcdef"
    // in width 4 gives index 4, column 4.
    caret = measure_edit(text, width);
    for (const key_press& k : keys) {
        // edit_key does not change the text. It returns a step, and the helper applies it: insert
        // at the old caret index, remove at the new index. Trace: "abcd" with caret 4, left gives
        // 3, and 127 removes at index 2, so "c" goes and "abd" is left.
        edit_step s = edit_key(text, caret, width, k.code, k.special);
        // The insert must use caret.index before caret becomes s.after.
        if (s.insert) text.insert(text.begin() + caret.index, s.character);
        if (s.remove) text.erase(text.begin() + s.after.index);
        // The helper ignores `handled`, so an unhandled key leaves both text and caret as they
        // were.
        caret = s.after;
    }
    return text;
}

TEST(FieldEditing, KeysFullFieldAndWideCharacters) {
    struct {
        const char* what;
        std::u32string text;
        int width;
        std::vector<key_press> keys;
        std::u32string want;
        int index, column;
    } cases[] = {
        {"typing appends at the caret", U"ab", 10, {{'c'}, {'d'}}, U"abcd", 4, 4},
        {"left, backspace, right", U"abcd", 10, {{left, true}, {127}, {right, true}}, U"abd", 3, 3},
        {"Ctrl-B and Ctrl-F move too; 8 is a backspace", U"abc", 10, {{2}, {2}, {8}, {6}},
         U"bc", 1, 1},
        {"insert in the middle", U"ac", 10, {{left, true}, {'b'}}, U"abc", 2, 2},
        {"a full field takes no more", U"abcd", 4, {{'e'}}, U"abcd", 4, 4},
        {"backspace at the start does nothing", U"ab", 10, {{left, true}, {left, true}, {127}},
         U"ab", 0, 0},
        {"right at the end does nothing", U"ab", 10, {{right, true}}, U"ab", 2, 2},
        {"home, end, delete, enter, tab and line feed do nothing", U"ab", 10,
         {{tui::key_code::home, true}, {tui::key_code::delete_, true}, {13}, {9}, {10}, {1}}, U"ab",
         2, 2},
        {"a wide character takes two columns", U"a", 10, {{0x65E5}}, U"a\u65E5", 2, 3},
        {"a wide character that would not fit is refused", U"abc", 4, {{0x65E5}}, U"abc", 3, 3},
        {"left over a wide character steps back two columns", U"\u65E5b", 10,
         {{left, true}, {left, true}}, U"\u65E5b", 0, 0},
        {"backspace of a wide character frees two columns", U"a\u65E5", 3, {{127}, {'x'}, {'y'}},
         U"axy", 3, 3},
        {"a text longer than the field puts the caret after what fits", U"abcdef", 4, {}, U"abcdef",
         4, 4},
    };
    // index counts characters and column counts cells. For example, "a" plus 日 gives index 2 and
    // column 3, and 日 into "abc" of width 4 would need columns 3 and 4, so it is refused.
    for (auto& c : cases) {
        edit_state caret;
        std::u32string got = type_into(c.text, c.width, c.keys, caret);
        EXPECT_TRUE(got == c.want) << c.what;
        EXPECT_EQ(caret.index, c.index) << c.what;
        EXPECT_EQ(caret.column, c.column) << c.what;
    }
    // Enter, tab and 0 are left to the engine's handlers.
    for (i32 code : {0, 9, 13}) EXPECT_FALSE(edit_key(U"ab", {2, 2, 2}, 10, code, false).handled);
}

TEST(FieldEditing, ClickPutsTheCaretAtTheCharacterUnderIt) {
    // In "a日bc" column 0 is a, columns 1 and 2 are 日, and column 3 is b.
    edit_state e = click_edit(U"a\u65E5bc", {}, 2);
    EXPECT_EQ(e.index, 1) << "a click on a wide character's second half lands before it";
    EXPECT_EQ(e.column, 1);
    e = click_edit(U"a\u65E5bc", {}, 3);
    EXPECT_EQ(e.index, 2);
    EXPECT_EQ(e.column, 3);
    e = click_edit(U"ab", {}, 9);
    EXPECT_EQ(e.index, 2) << "past the end: after the last character";
}

// Selection is 1-based, with 0 meaning none, and `first` counts lines scrolled off the top. Trace:
// with selection 3, first 0 and height 3, entries 1 to 3 are visible; down selects 4, so first
// becomes 1 to keep it in view.
TEST(TextList, KeysScrollAndClicksSelect) {
    const i32 up = tui::key_code::up, down = tui::key_code::down;
    struct {
        const char* what;
        int selected, first, count, height;
        i32 code;
        int want_selected, want_first;
    } keys[] = {
        {"down moves the selection", 1, 0, 10, 3, down, 2, 0},
        {"down past the visible rows scrolls", 3, 0, 10, 3, down, 4, 1},
        {"down at the last entry stays", 10, 7, 10, 3, down, 10, 7},
        {"down without a selection selects the first", 0, 0, 10, 3, down, 1, 0},
        {"up moves the selection", 5, 3, 10, 3, up, 4, 3},
        {"up above the first visible row scrolls", 4, 3, 10, 3, up, 3, 2},
        {"up at the first entry stays", 1, 0, 10, 3, up, 1, 0},
    };
    for (auto& k : keys) {
        list_move m = list_key(k.selected, k.first, k.count, k.height, k.code, true);
        EXPECT_TRUE(m.handled) << k.what;
        EXPECT_EQ(m.selected, k.want_selected) << k.what;
        EXPECT_EQ(m.first_line, k.want_first) << k.what;
    }
    // 'a' is passed as a plain character, not a special key.
    EXPECT_FALSE(list_key(1, 0, 10, 3, 'a', false).handled) << "other keys are not the list's";
    EXPECT_FALSE(list_key(1, 0, 10, 3, tui::key_code::home, true).handled);

    // With 5 lines scrolled off, a click on row 2 selects entry 5 + 2 + 1 = 8 of 20.
    list_move m = list_click(1, 5, 20, 2);
    EXPECT_TRUE(m.handled);
    EXPECT_EQ(m.selected, 8) << "third visible row of a list scrolled by 5";
    // Row 5 would be entry 6, past the 3 entries.
    EXPECT_FALSE(list_click(1, 0, 3, 5).handled) << "a click below the last entry";
}

// For check, none and false both toggle to true, while true and an integer give false. For radio,
// every case gives true.
TEST(CheckAndRadio, Toggling) {
    cell none{type_id::none, 0, 0, 0}, yes{}, no{}, number{};
    init_logic(&yes, true);
    init_logic(&no, false);
    init_integer(&number, 3);
    struct {
        kind k;
        cell data;
        bool want;
    } cases[] = {
        {kind::check, none, true}, {kind::check, yes, false}, {kind::check, no, true},
        {kind::check, number, false}, {kind::radio, none, true}, {kind::radio, yes, true},
        {kind::radio, no, true},
    };
    // type_of names the data's type in the failure message.
    for (auto& c : cases) EXPECT_EQ(toggled(c.k, c.data), c.want) << type_of(&c.data);
}

TEST(ImageCells, HalfBlocksInBothColourDepths) {
    const u32 red = 0xFFFF0000, blue = 0xFF0000FF, clear = 0x00FFFFFF;
    // A 1x4 column: red over blue, then transparent over red.
    const u32 px[] = {red, blue, clear, red};
    // Each cell covers two pixel rows, the upper pixel as background and the lower as foreground,
    // drawn with code 0x2584. With the last argument 4 the colours are 24-bit.
    auto cells = image_cells(px, 1, 4, 1, 2, 4);
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[0].code, 0x2584u);
    EXPECT_EQ(cells[0].bg, tui::colour::rgb24(255, 0, 0));
    EXPECT_EQ(cells[0].fg, tui::colour::rgb24(0, 0, 255));
    EXPECT_EQ(cells[1].code, 0u) << "a transparent upper pixel gives a blank cell";
    EXPECT_EQ(cells[1].bg, tui::colour::default_);

    // With 2 as the last argument, the same pixels map to palette entries.
    cells = image_cells(px, 1, 4, 1, 2, 2);
    EXPECT_EQ(cells[0].bg, tui::colour::palette(196)) << "pure red in the palette";
    EXPECT_EQ(cells[0].fg, tui::colour::palette(21)) << "pure blue in the palette";

    // Scaled: a 2x2 image to 4 cells wide, 2 high (4x4 pixels), nearest neighbour.
    const u32 quad[] = {red, blue, blue, red};
    // Nearest neighbour doubles each pixel both ways, and the cells run row by row, 4 to a row.
    // Cell 3 is column 3 of the top row and takes source column 1, which is blue. Cell 4 starts
    // the second row and takes source row 1, column 0, which is also blue.
    cells = image_cells(quad, 2, 2, 4, 2, 4);
    ASSERT_EQ(cells.size(), 8u);
    EXPECT_EQ(cells[0].bg, tui::colour::rgb24(255, 0, 0));
    EXPECT_EQ(cells[0].fg, tui::colour::rgb24(255, 0, 0));
    EXPECT_EQ(cells[3].bg, tui::colour::rgb24(0, 0, 255));
    EXPECT_EQ(cells[4].bg, tui::colour::rgb24(0, 0, 255));
    // A width of 0 cells gives no cells at all.
    EXPECT_TRUE(image_cells(quad, 2, 2, 0, 2, 4).empty()) << "a widget without width";
}

} // namespace
} // namespace zel::kinds
