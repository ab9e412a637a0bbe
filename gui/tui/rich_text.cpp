// Rich-text styles on cells.
#include "gui/tui/rich_text.hpp"

#include "gui/tui/gui_words.hpp"

#include <algorithm>

#include "datatypes/context.hpp"
#include "datatypes/pair.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/tuple.hpp"
#include "runtime/errors.hpp"
#include "runtime/memory.hpp"

namespace zel::tui {

// Reads the first three bytes as red, green and blue. A fourth byte is used as alpha only when the
// tuple has one; otherwise alpha is 0, so a three-byte tuple always maps to a palette entry and
// never to the default colour.
u32 colour_of_tuple(const cell* t) {
    const u8* b = tuple::bytes_of(t);
    int alpha = tuple::length_of(t) >= 4 ? b[3] : 0;
    return colour::from_rgba(b[0], b[1], b[2], alpha);
}

namespace {

// Both sides are compared by canonical id, so any symbol whose canonical id matches that of `word`
// counts as the word.
bool is_word(const cell* c, u32 word) {
    return type_of(c) == type_id::word &&
           symbol::canonical_id(symbol_of(c)) == symbol::canonical_id(word);
}

} // namespace

// Every cell starts with the given colours and no flags, and a missing or non-block `styles`
// returns them unchanged. The walk runs from the block's head index to the end of its buffer. A
// pair sets the current range, and each style after it changes only that range until the next
// pair.
std::vector<screen_cell> styled_cells(const std::u32string& text, const cell* styles, u32 fg,
                                      u32 bg) {
    std::vector<screen_cell> cells(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) cells[i] = {static_cast<u32>(text[i]), bg, fg, 0};
    if (!styles || !is(styles, type_id::block)) return cells;
    // Both start at 0, so any style that comes before the first pair changes no cell.
    std::size_t from = 0, to = 0; // the selected range
    u32 node = node_of(styles);
    u32 n = used_units(buffer_of(node));
    // Indexes count from the start of the buffer, not from the block's head.
    auto at = [&](u32 i) { return head_cell(buffer_of(node)) + i; };
    auto apply = [&](auto&& change) {
        for (std::size_t k = from; k < to; ++k) change(cells[k]);
    };
    for (u32 i = head_index(styles); i < n; ++i) {
        const cell* v = at(i);
        u32 t = type_of(v);
        if (t == type_id::pair) {
            // Worked through on a 10-character text: pair 3x4 gives first 2 and to 6, which is
            // characters 3 to 6. Pair 9x5 is cut to 8..10. A start of 0 or below clamps to the
            // first cell, and a negative length gives an empty range.
            i32 start = pair::x_of(v), length = pair::y_of(v);
            i64 first = std::clamp<i64>(i64(start) - 1, 0, static_cast<i64>(text.size()));
            from = static_cast<std::size_t>(first);
            to = static_cast<std::size_t>(
                std::clamp<i64>(first + std::max(length, 0), first, static_cast<i64>(text.size())));
        } else if (t == type_id::tuple) {
            u32 code = colour_of_tuple(v);
            apply([&](screen_cell& c) { c.fg = code; });
        } else if (is_word(v, gsym::backdrop)) {
            // A backdrop with no value after it ends the walk.
            if (i + 1 >= n) break;
            // A word is replaced by the value it holds, so a backdrop can name a colour. If the
            // result is not a tuple, the value is still consumed but changes nothing.
            cell colour = *at(++i);
            if (type_of(&colour) == type_id::word) {
                if (cell* held = context::word_value_address(&colour)) colour = *held;
            }
            if (type_of(&colour) == type_id::tuple) {
                u32 code = colour_of_tuple(&colour);
                apply([&](screen_cell& c) { c.bg = code; });
            }
        } else if (is_word(v, gsym::bold) || is_word(v, gsym::italic) ||
                   is_word(v, gsym::underline) || is_word(v, gsym::strike)) {
            u32 flag = is_word(v, gsym::bold)        ? attr::bold
                       : is_word(v, gsym::italic)    ? attr::italic
                       : is_word(v, gsym::underline) ? attr::underline
                                                     : attr::strike;
            apply([&](screen_cell& c) { c.flags |= flag; });
            if (flag == attr::underline || flag == attr::strike) {
                // An optional colour and style word follow; the terminal has no use for them.
                if (i + 1 < n && type_of(at(i + 1)) == type_id::tuple) ++i;
                if (i + 1 < n && type_of(at(i + 1)) == type_id::lit_word) ++i;
            }
        } else if (is_word(v, gsym::border) || t == type_id::string || t == type_id::integer ||
                   t == type_id::float_) {
            // Fonts and borders have no meaning in cells.
        } else {
            // The error carries a copy of the block whose head is moved to the offending value, so
            // it reports where in the block the bad style is.
            cell block = *styles;
            cell position = *styles;
            set_head_index(&position, i);
            error::raise(err::E("script", "draw-invalid"), &block, &position);
        }
    }
    return cells;
}

} // namespace zel::tui
