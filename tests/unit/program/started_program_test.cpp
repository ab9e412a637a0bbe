// The started program: a lower floor's call up a floor reaches the higher floor's definition,
// resolved by the linker with nothing installed at start-up, so an error raised on the ground
// floor is a whole error! value with its `near` and `where`, and an error while a trace runs is an
// event. The one function pointer set at start-up is the print path's standard-output printer
// (runtime/print_hooks.hpp).
#include <gtest/gtest.h>

#include "datatypes/error.hpp"
#include "datatypes/symbol.hpp"
#include "runtime/print_hooks.hpp"
#include "tests/unit/evaluator/eval_fixture.hpp"

namespace zel {
namespace {

TEST(StartedProgram, ErrorsRaisedBelowAreWholeErrorValues) {
    test::outcome o = test::run("f: func [] [1 / 0] f");
    ASSERT_TRUE(o.raised);
    EXPECT_EQ(o.error_code, err::E("math", "zero-divide").code());
    const cell* e = error::thrown();
    ASSERT_TRUE(is(e, type_id::error));
    const cell* where = error::field_of(e, error::field::where);
    ASSERT_TRUE(is(where, type_id::word));
    EXPECT_EQ(symbol::text(where->w2), "/");
    EXPECT_TRUE(is(error::field_of(e, error::field::near), type_id::block));
}

TEST(StartedProgram, ErrorsAreTraceEvents) {
    EXPECT_TRUE(test::gives("events: copy [] "
                            "do/trace [try [1 / 0]] func [event code offset value ref frame] ["
                            "[error] append events event] "
                            "events",
                            "[error]"));
}

TEST(StartedProgram, PrintsThroughTheStandardOutputPrinter) {
    EXPECT_TRUE(print_hooks::ready());
    EXPECT_EQ(print_hooks::value_hook_count(), 1u);
}

} // namespace
} // namespace zel
