// Comparisons, same?, not, type? and the dispatch of the set operations.
#include "tests/unit/evaluator/eval_fixture.hpp"

namespace zel {
namespace {

using test::check_all;
using test::gives;
using test::gives_type;
using test::raises;

// equal? 1 1.0 compares the numbers across integer! and float!, while strict-equal? also tells the
// types apart.
TEST(CompareNatives, Comparisons) {
    check_all({
        {"equal? 1 1", "true"},
        {"equal? 1 1.0", "true"},
        {"strict-equal? 1 1.0", "false"},
        {"not-equal? 1 2", "true"},
        {"lesser? 1 2", "true"},
        {"greater? 1 2", "false"},
        {"lesser-or-equal? 2 2", "true"},
        {"greater-or-equal? 1 2", "false"},
        {"equal? 1 none", "false"}, // values that cannot be compared are unequal
        {"not-equal? 'a 5", "true"},
        {"equal? 'abc 'ABC", "true"},
    });
    // Ordering against none raises invalid-compare, whereas equal? against it just answers false.
    EXPECT_TRUE(raises("lesser? 1 none", err::E("script", "invalid-compare")));
}

TEST(CompareNatives, SameIdentity) {
    // same? answers true for equal scalars of one type and for a series against itself, and false
    // for a series at another index or two literal series of equal content.
    check_all({
        {"same? 1.0 1.0", "true"},
        {"same? 1 1.0", "false"},
        {"b: [1] same? b b", "true"},
        {"b: [1] same? next b b", "false"},
        {"same? [1] [1]", "false"}, // two series
        {"same? none none", "true"},
        {"same? :add :add", "true"},
        {"same? :add :subtract", "false"},
        {"same? 'a 'a", "true"},
    });
}

TEST(CompareNatives, NotAndTypeOf) {
    // Of the values tried, only none and false make not answer true; type? gives a datatype! and
    // type?/word a word!.
    check_all({
        {"not none", "true"},
        {"not false", "true"},
        {"not 0", "false"},
        {"not ()", "false"},
        {"type? 1", "integer!"},
        {"type? []", "block!"},
        {"type?/word 1.5", "float!"},
    });
    EXPECT_TRUE(test::gives_type("type?/word 1", type_id::word));
    EXPECT_TRUE(test::gives_type("type? 1", type_id::datatype));
}

TEST(CompareNatives, SetOperationsDispatch) {
    // unique/skip 2 compares records of two, so the repeated [1 2] goes; /case keeps b and B
    // apart.
    check_all({
        {"union [1 2] [2 3]", "[1 2 3]"},
        {"intersect [1 2 3] [2 3 4]", "[2 3]"},
        {"exclude [1 2 3] [2]", "[1 3]"},
        {"difference [1 2] [2 3]", "[1 3]"},
        {"unique [1 2 1 3 2]", "[1 2 3]"},
        {"unique/skip [1 2 1 2 3 4] 2", "[1 2 3 4]"},
        {"union/case \"ab\" \"Bc\"", "\"abBc\""},
        {"union \"ab\" \"Bc\"", "\"abc\""},
    });
    // A hash! on either side makes the result a hash!.
    EXPECT_TRUE(gives_type("union make hash! [1 2] [2 3]", type_id::hash));
    EXPECT_TRUE(
        gives_type("union [1 2] make hash! [2 3]", type_id::hash)); // a block and a hash! mix
}

TEST(CompareNatives, SetOperationArguments) {
    // expect-arg comes when the spec refuses a type; expect-val when both types pass but are not
    // sets of one kind.
    EXPECT_TRUE(raises("union [1] 5", err::E("script", "expect-arg"))); // the spec refuses it
    EXPECT_TRUE(raises("union [1] 'a/b", err::E("script", "expect-arg")));
    EXPECT_TRUE(raises("complement? 5", err::E("script", "expect-arg")));
    // A block and a string are not sets of one kind.
    EXPECT_TRUE(raises("union \"ab\" [1]", err::E("script", "expect-val")));
    EXPECT_TRUE(raises("intersect [1] \"ab\"", err::E("script", "expect-val")));
}

} // namespace
} // namespace zel
