// face!'s facet order, checked against the backend's list.
#include "gui/tui/facets.hpp"

#include "datatypes/object.hpp"
#include "datatypes/symbol.hpp"

namespace zel::facets {

bool follow_face(const cell& face, std::string* failure) {
    static constexpr const char* words[] = {
#define FACET(member, word) word,
#include "gui/tui/face_facets.def"
#undef FACET
    };
    if (!is(&face, type_id::object)) {
        *failure = "face! is not an object";
        return false;
    }
    for (u32 p = 0; p < count; p++) {
        if (object::find_field(&face, symbol::intern_text(words[p])) != static_cast<i32>(p)) {
            *failure = std::string("face! does not have `") + words[p] + "` as word " +
                       std::to_string(p + 1);
            return false;
        }
    }
    return true;
}

} // namespace zel::facets
