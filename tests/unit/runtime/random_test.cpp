// The random generator: its first draws after the start-up seed, ranges and reseeding.
#include <gtest/gtest.h>

#include "runtime/random.hpp"

using namespace zel;

// The three expected draws are fixed, so any change to the start-up seed or to the generator's
// steps breaks this test.
TEST(Random, FirstDrawsAfterStartUpSeed) {
    random::start_up();
    EXPECT_EQ(random::next_uint32(), 1573102752);
    EXPECT_EQ(random::next_uint32(), 2054623780);
    EXPECT_EQ(random::next_uint32(), 1026451266);
}

TEST(Random, RangesAndReseeding) {
    random::seed(42);
    std::vector<i32> first;
    for (int i = 0; i < 2000; i++) {
        // Storing each draw in an i32 and requiring it to be non-negative checks that draws stay
        // below 2^31.
        i32 d = random::next_uint32();
        ASSERT_GE(d, 0); // also across regenerations of the state
        first.push_back(d);
    }
    random::seed(42);
    // Reseeding with 42 must replay the same 2000 draws exactly.
    for (int i = 0; i < 2000; i++) ASSERT_EQ(random::next_uint32(), first[i]);
    EXPECT_EQ(random::int_range(false, 0), 0);
    for (int i = 0; i < 200; i++) {
        EXPECT_EQ(random::int_range(false, 1), 1);
        // A negative bound answers within bound..-1, so -3 gives -3, -2 or -1.
        i32 r = random::int_range(false, -3);
        EXPECT_TRUE(r >= -3 && r <= -1);
        // INT32_MIN, whose magnitude has no i32, must still give a negative result.
        EXPECT_LT(random::int_range(false, INT32_MIN), 0);
        i32 s = random::int_range(true, 6);
        EXPECT_TRUE(s >= 1 && s <= 6);
    }
}
