// Binding the natives' bodies to their slots: the checks that start-up runs in the checked builds
// find a slot without a body, a slot bound twice, and a body that reads a refinement at another
// position than its spec gives (fixture tables here; the program's own tables pass them every
// time it starts, or it stops).
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "evaluator/load_text.hpp"
#include "evaluator/native_families.hpp"
#include "runtime/stack.hpp"

namespace zel {
namespace {

using natives::native_slot;
using natives::families::binding;
using natives::families::refinement_use;

void body(const i32*) {}
void other_body(const i32*) {}

native_slot slot(u32 n) {
    return static_cast<native_slot>(n);
}

struct slot_case {
    const char* what;
    std::vector<binding> first;
    std::vector<binding> second;
    const char* faults;
};

TEST(NativeBinding, SlotFaults) {
    // Three slots, bound by two families.
    const slot_case cases[] = {
        {"every slot one body", {{slot(1), body}, {slot(2), body}}, {{slot(3), other_body}}, ""},
        {"a body left out", {{slot(1), body}}, {{slot(3), body}}, "slot 2 has no body\n"},
        {"a null body",
         {{slot(1), body}, {slot(2), nullptr}},
         {{slot(3), body}},
         "slot 2 has no body\n"},
        {"two families bind one slot",
         {{slot(1), body}, {slot(2), body}},
         {{slot(2), other_body}, {slot(3), body}},
         "slot 2 is bound to two bodies\n"},
        {"a slot past the natives",
         {{slot(1), body}, {slot(2), body}, {slot(3), body}},
         {{slot(4), body}},
         "a body is bound to slot 4, past the natives\n"},
        {"no slot",
         {{slot(0), body}, {slot(1), body}, {slot(2), body}},
         {{slot(3), body}},
         "a body is bound to slot 0, past the natives\n"},
        {"nothing bound", {}, {}, "slot 1 has no body\nslot 2 has no body\nslot 3 has no body\n"},
    };
    for (const slot_case& c : cases) {
        const std::span<const binding> families[] = {c.first, c.second};
        EXPECT_EQ(natives::families::slot_faults(families, 3), c.faults) << c.what;
    }
}

struct refinement_case {
    const char* spec;
    std::vector<refinement_use> uses;
    const char* faults;
};

TEST(NativeBinding, RefinementFaults) {
    const refinement_case cases[] = {
        {R"(["doc" a [any-type!] /left /logical n [integer!]])", {{0, "left"}, {1, "logical"}}, ""},
        {R"(["doc" a [any-type!] /left /logical])",
         {{1, "left"}, {0, "logical"}},
         "`probe` reads /left as refinement 1, its spec has it at 0\n"
         "`probe` reads /logical as refinement 0, its spec has it at 1\n"},
        // A refinement the spec lacks, or spelled otherwise.
        {R"(["doc" a /part b /case])",
         {{0, "part"}, {1, "cases"}},
         "`probe` reads /cases, which its spec lacks\n"},
        // A body may leave refinements unread.
        {R"(["doc" /year /month /day])", {{2, "day"}}, ""},
        // Words that name refinements in docs or types are not refinements.
        {R"(["doc" a [word!] "part of it" /part length [integer!] return: [block!]])",
         {{0, "part"}},
         ""},
        // /local and what follows it are not the caller's refinements.
        {R"([a /only /local only2 /late])",
         {{0, "only"}, {1, "late"}},
         "`probe` reads /late, which its spec lacks\n"},
        {R"([a])", {{0, "all"}}, "`probe` reads /all, which its spec lacks\n"},
    };
    for (const refinement_case& c : cases) {
        cell spec{};
        ASSERT_TRUE(load_text::spec_from_text(c.spec, &spec)) << c.spec;
        cell* held = stack::push_value(&spec);
        EXPECT_EQ(natives::families::refinement_faults("probe", held, c.uses), c.faults) << c.spec;
        stack::drop_values(1);
    }
}

TEST(NativeBinding, SlotIdsNameTheProgramsNatives) {
    // Code names natives by slot id; the word and the body follow from it.
    const std::pair<native_slot, std::string_view> named[] = {
        {native_slot::if_, "if"},      {native_slot::reduce, "reduce"},
        {native_slot::not_, "not"},    {native_slot::transcode, "transcode"},
        {native_slot::apply, "apply"},
    };
    for (const auto& [id, word] : named) {
        const natives::definition* d = natives::definition_of(natives::number_of(id));
        ASSERT_NE(d, nullptr) << word;
        EXPECT_EQ(d->name, word);
        EXPECT_EQ(natives::entry(id), d->fn) << word;
        EXPECT_NE(d->fn, natives::not_done) << word;
    }
    EXPECT_EQ(natives::entry(native_slot::none), nullptr);
}

} // namespace
} // namespace zel

namespace zel {
namespace {

TEST(NativeBindingDeathTest, ASpecThatDoesNotLoadEndsStartUp) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(natives::load_spec("broken", R"(["doc" a [block!])"),
                ::testing::ExitedWithCode(1), "");
    cell spec = natives::load_spec("sound", R"(["doc" a [block!]])");
    EXPECT_TRUE(is(&spec, type_id::block));
}

} // namespace
} // namespace zel
