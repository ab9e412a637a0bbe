// The invariant checks are on in the builds that run the tests: a broken invariant stops the
// program with a report that names it, here a buffer address kept across the growth that
// replaced its buffer (the fault every allocation rule of the memory manager guards against).
#include <gtest/gtest.h>

#include "runtime/assert.hpp"
#include "runtime/collector.hpp"
#include "runtime/memory.hpp"

namespace zel {
namespace {

TEST(InvariantsDeathTest, ABrokenOneStopsTheProgramWithItsName) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(ZEL_ASSERT(1 + 1 == 3), "Invariant broken: 1 \\+ 1 == 3");
}

TEST(InvariantsDeathTest, ABufferKeptAcrossItsReplacementIsRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    cell bytes{type_id::binary, 0, memory::new_byte_series(16), 0};
    gc::root held(&bytes); // the growth may collect
    series_buffer* kept = buffer_of(bytes.w2);
    EXPECT_TRUE(is_current(kept));
    memory::grow_series(kept, 4096);
    EXPECT_FALSE(is_current(kept));
    EXPECT_DEATH(memory::reserve_tail_bytes(kept, 1), "Invariant broken: is_current");
    EXPECT_TRUE(is_current(buffer_of(bytes.w2)));
}

} // namespace
} // namespace zel
