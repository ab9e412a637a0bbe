// The backend's list of face! facets against the face templates the library makes: change bits
// are read by that list and set by face!'s word order, so a face! whose words moved must fail.
#include <gtest/gtest.h>

#include <string>

#include "datatypes/context.hpp"
#include "datatypes/symbol.hpp"
#include "gui/tui/facets.hpp"
#include "tests/unit/library/library_fixture.hpp"

namespace zel {
namespace {

cell value_of(const char* source) {
    EXPECT_FALSE(libtest::run(std::string("facets-probe: ") + source).raised) << source;
    cell word = context::global_word(symbol::intern_text("facets-probe"));
    return *context::word_value_address(&word);
}

TEST(FaceFacets, FaceWordsMustFollowTheBackendsOrder) {
    struct row {
        const char* face;
        const char* failure; // empty when the face follows the list
    };
    const row rows[] = {
        {"face!", ""},
        {"make face! [type: 'field tabs: 4]", ""}, // words a spec adds come after the facets
        {"make object! [offset: type: none]", "face! does not have `type` as word 1"},
        {"make object! [type: offset: size: text: color: image: none]",
         "face! does not have `image` as word 5"},
        {"make object! [type: offset: size: text: image: color: menu: none]",
         "face! does not have `data` as word 8"},
        {"none", "face! is not an object"},
    };
    for (const row& r : rows) {
        std::string failure;
        bool follows = facets::follow_face(value_of(r.face), &failure);
        EXPECT_EQ(follows, *r.failure == 0) << r.face;
        EXPECT_EQ(failure, r.failure) << r.face;
    }
}

TEST(FaceFacets, AFacetSetWhileNotSyncedRecordsTheBitTheBackendReads) {
    ASSERT_TRUE(libtest::gives("f: make face! [type: 'base size: 3x1] "
                               "w: make face! [type: 'window size: 10x4 pane: reduce [f]] "
                               "view/no-wait w system/view/auto-sync?: off block? f/state",
                               "true"));
    struct row {
        const char* assignment;
        u32 bit;
    };
    const row rows[] = {{"f/size: 4x1", facets::bit(facets::size)},
                        {"f/image: none", facets::bit(facets::image)},
                        {"f/selected: 1", facets::bit(facets::selected)},
                        {"f/flags: []", facets::bit(facets::flags)},
                        {"f/font: make font! []", facets::bit(facets::font)},
                        {"f/draw: []", facets::bit(facets::draw)}};
    for (const row& r : rows) {
        std::string source = std::string("f/state/2: 0 ") + r.assignment + " f/state/2";
        EXPECT_TRUE(libtest::gives(source, std::to_string(r.bit))) << r.assignment;
    }
    EXPECT_TRUE(libtest::gives("system/view/auto-sync?: on unview/all none", "none"));
}

} // namespace
} // namespace zel
