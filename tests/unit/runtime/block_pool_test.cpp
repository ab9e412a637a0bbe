// The pool of blocks for compiled code: blocks taken at once never overlap, a block given back
// serves the next of its size class only, and sizes past the pooled ones still work.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "runtime/block_pool.hpp"

using namespace zel;

TEST(BlockPool, BlocksTakenAtOnceAreDisjointAndAligned) {
    // Sizes of programs and their chunks, and some odd ones, enough to span several regions.
    const std::size_t sizes[] = {1, 63, 64, 65, 2048, 2400, 5000, 70000};
    std::vector<std::pair<unsigned char*, std::size_t>> taken;
    for (int round = 0; round < 300; round++)
        for (std::size_t size : sizes) {
            auto* b = static_cast<unsigned char*>(block_pool::take(size));
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(b) % 16, 0u);
            std::memset(b, round & 0xFF, size);
            taken.push_back({b, size});
        }
    // Each block still holds what was written into it: none was handed out twice.
    for (std::size_t i = 0; i < taken.size(); i++) {
        auto [b, size] = taken[i];
        unsigned char want = static_cast<unsigned char>((i / std::size(sizes)) & 0xFF);
        for (std::size_t k = 0; k < size; k++) ASSERT_EQ(b[k], want) << i << " " << k;
    }
    for (auto [b, size] : taken) block_pool::give(b, size);
}

TEST(BlockPool, AGivenBlockServesItsOwnSizeClassAgain) {
    void* small = block_pool::take(2048);
    void* other = block_pool::take(4096);
    block_pool::give(small, 2048);
    void* again = block_pool::take(4096); // another size class: not the block given back
    void* same = block_pool::take(2040);  // the same class as 2048
#if !defined(ZEL_SANITIZE) && !defined(ZEL_MEMCHECK)
    EXPECT_NE(again, small);
    EXPECT_EQ(same, small);
#endif
    block_pool::give(other, 4096);
    block_pool::give(again, 4096);
    block_pool::give(same, 2040);
}
