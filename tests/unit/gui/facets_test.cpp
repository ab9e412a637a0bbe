// The backend's list of face! facets against the face templates the library makes: change bits
// are read by that list and set by face!'s word order, so a face! whose words moved must fail.
#include <gtest/gtest.h>

#include <span>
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

// A value made from `source`, and the failure the order check gives for it (empty: it follows).
struct order_row {
    const char* source;
    const char* failure;
};

void expect_order(std::span<const order_row> rows, bool (*follows)(const cell&, std::string*)) {
    for (const order_row& r : rows) {
        std::string failure;
        EXPECT_EQ(follows(value_of(r.source), &failure), *r.failure == 0) << r.source;
        EXPECT_EQ(failure, r.failure) << r.source;
    }
}

TEST(FaceFacets, FaceWordsMustFollowTheBackendsOrder) {
    const order_row rows[] = {
        {"face!", ""},
        {"make face! [type: 'field tabs: 4]", ""}, // words a spec adds come after the facets
        {"make object! [offset: type: none]", "face! does not have `type` as word 1"},
        {"make object! [type: offset: size: text: color: image: none]",
         "face! does not have `image` as word 5"},
        {"make object! [type: offset: size: text: image: color: menu: none]",
         "face! does not have `data` as word 8"},
        {"none", "face! is not an object"},
    };
    expect_order(rows, facets::follow_face);
}

TEST(FaceFacets, FontWordsMustFollowTheBackendsOrder) {
    // update-font is handed a word's place in font!: a font! whose words moved must fail.
    const order_row rows[] = {
        {"font!", ""},
        {"make font! [size: 12]", ""},
        {"make object! [name: size: style: angle: anti-alias?: color: none]",
         "font! does not have `color` as word 5"},
        {"make object! [size: name: none]", "font! does not have `name` as word 1"},
        {"1x2", "font! is not an object"},
    };
    expect_order(rows, facets::follow_font);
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
