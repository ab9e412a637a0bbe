// face!'s facet order and font!'s word order, checked against the backend's lists.
#include "gui/tui/facets.hpp"

#include <iterator>
#include <span>

#include "datatypes/object.hpp"
#include "datatypes/symbol.hpp"

namespace zel::facets {

namespace {
// Whether `object` (named `name` in a failure) begins with `words` in their order.
bool follow_words(const cell& object, const char* name, std::span<const char* const> words,
                  std::string* failure) {
    // The failure text is written only on a false answer, so callers must pass a valid `failure`
    // pointer even when they expect success.
    if (!is(&object, type_id::object)) {
        *failure = std::string(name) + " is not an object";
        return false;
    }
    for (u32 p = 0; p < words.size(); p++) {
        // Word p must sit at field index p, and only the first words.size() fields are checked, so
        // extra fields may follow. With words {"a","b"} and an object whose fields are b then a,
        // `a` is found at 1 rather than 0, and the failure reads "does not have `a` as word 1".
        if (object::find_field(&object, symbol::intern_text(words[p])) != static_cast<i32>(p)) {
            *failure = std::string(name) + " does not have `" + words[p] + "` as word " +
                       std::to_string(p + 1);
            return false;
        }
    }
    return true;
}
} // namespace

bool follow_face(const cell& face, std::string* failure) {
    static constexpr const char* words[] = {
#define FACET(member, word) word,
#include "gui/tui/face_facets.def"
#undef FACET
    };
    // The list and the `place` enum are both built from face_facets.def, so this ties each
    // `bit(place)` to the index the check compares against.
    static_assert(std::size(words) == count);
    return follow_words(face, "face!", words, failure);
}

bool follow_font(const cell& font, std::string* failure) {
    static constexpr const char* words[] = {
#define FONT_WORD(member, word) word,
#include "gui/tui/font_words.def"
#undef FONT_WORD
    };
    // Same tie for font!: the word list and font_words::place must agree in length for
    // `update_font`'s place numbers to mean the same words.
    static_assert(std::size(words) == font_words::count);
    return follow_words(font, "font!", words, failure);
}

} // namespace zel::facets
