// The compiled form: compiled code gives what the general path gives, and never outlives the
// cells it was made from (every write path moves the code epoch, and so does a collection).
#include "tests/unit/evaluator/eval_fixture.hpp"

#include <string>

#include "evaluator/interp.hpp"
#include "runtime/stack.hpp"
#include "runtime/collector.hpp"

namespace zel {
namespace {

TEST(CompiledCode, IntegerOperatorsAgreeWithTheActions) {
    struct row {
        const char* expression;
        const char* molded;
    };
    const row rows[] = {
        {"2147483647 + 1", "2147483648.0"}, {"-2147483648 - 1", "-2147483649.0"},
        {"65536 * 65536", "4294967296.0"},  {"7 / 2", "3.5"},
        {"6 / 3", "2"},                     {"-7 // 2", "1"},
        {"1 + 2 * 3", "9"},                 {"3 < 4", "true"},
        {"x + 1", "42"},                    {"x * x", "1681"},
        {"x > y", "true"},                 {"(x - 1) / (y - 1)", "40"},
    };
    for (const row& r : rows) {
        std::string text = std::string("x: 41 y: 2 r: none loop 3 [r: ") + r.expression + "] r";
        EXPECT_TRUE(test::gives(text, r.molded)) << r.expression;
    }
    // The errors of the operators are raised on the first pass and on a later one alike.
    EXPECT_TRUE(test::raises("d: 1 loop 3 [r: 1 / d d: d - 1]", err::E("math", "zero-divide")));
    EXPECT_TRUE(test::raises("d: -1 loop 3 [r: -2147483648 / d]", err::E("math", "overflow")));
    EXPECT_TRUE(
        test::raises("v: 1 loop 3 [r: v < 2 v: none]", err::E("script", "invalid-compare")));
}

} // namespace
} // namespace zel
