// The facets of face! and their change bits. A face's state block records which facets changed
// since it was last shown as bits, the bit of a facet being 1 shifted left by its place among
// face!'s words; gui/view.zel sets the bits and this backend reads them, so both must see the
// words in one order: start-up checks face! against face_facets.def.
#pragma once
#include <string>

#include "runtime/cell.hpp"

namespace zel::facets {

enum place : u32 {
#define FACET(member, word) member,
#include "gui/tui/face_facets.def"
#undef FACET
    count
};

constexpr u32 bit(place p) {
    return 1u << p;
}

// Whether the object's words begin with the facets in their order; if not, `failure` names the
// first facet out of place.
bool follow_face(const cell& face, std::string* failure);

// The words of font!: gui/view.zel hands the platform's update-font a changed word's place among
// them, so both must see them in one order; start-up checks font! against font_words.def.
namespace font_words {
enum place : u32 {
#define FONT_WORD(member, word) member,
#include "gui/tui/font_words.def"
#undef FONT_WORD
    count
};

// Whether a change of the word at `p` changes the glyphs, so that the font's state must be made
// again; a colour or a shadow keeps them.
constexpr bool reshapes(place p) {
    return p == name || p == size || p == style || p == angle || p == anti_alias_q;
}
} // namespace font_words

// Whether the object's words begin with font!'s words in their order (as follow_face).
bool follow_font(const cell& font, std::string* failure);

} // namespace zel::facets
