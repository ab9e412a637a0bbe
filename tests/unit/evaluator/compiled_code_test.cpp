// The compiled form: compiled code gives what the general path gives, and never outlives the
// cells it was made from (every write path moves the code epoch, and so does a collection).
#include "tests/unit/evaluator/eval_fixture.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "evaluator/compiled/nodes.hpp"
#include "evaluator/interp.hpp"
#include "runtime/block_pool.hpp"
#include "runtime/code_epoch.hpp"
#include "runtime/collector.hpp"
#include "runtime/stack.hpp"

namespace zel {
namespace {

TEST(CompiledCode, IntegerOperatorsAgreeWithTheActions) {
    struct row {
        const char* expression;
        const char* molded;
    };
    const row rows[] = {
        {"2147483647 + 1", "2147483648.0"},
        {"-2147483648 - 1", "-2147483649.0"},
        {"65536 * 65536", "4294967296.0"},
        {"7 / 2", "3.5"},
        {"6 / 3", "2"},
        {"-7 // 2", "1"},
        {"1 + 2 * 3", "9"},
        {"3 < 4", "true"},
        {"x + 1", "42"},
        {"x * x", "1681"},
        {"x > y", "true"},
        {"(x - 1) / (y - 1)", "40"},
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

// Every path that writes the cells of a block that compiled code was made from moves the code
// epoch: compiled code checks it instead of its cells. One path that did not would let stale code
// run (and a checked build stops there).
TEST(CompiledCode, EveryWriteToCompiledCellsMovesTheEpoch) {
    const char* writes[] = {
        "append b 9",
        "append/only b [9]",
        "insert b 9",
        "insert/dup next b 0 3",
        "change b 9",
        "change/part b [9] 2",
        "poke b 1 9",
        "b/1: 9",
        "set 'b/1 9",
        "remove b",
        "remove/part next b 2",
        "clear skip b 2",
        "take b",
        "take/last b",
        "reverse b",
        "sort b",
        "swap b next b",
        "random b",
        "move b tail b",
        "trim b",
        "put b 'x 9",
        "bind b context [x: 1]",
        "new-line next b true",
        "remove-each v b [v = 1]",
        "replace b 1 2",
        "parse b [to end insert 9]",
        "parse b [remove skip]",
        "parse b [change skip 9]",
        "append third b 9", // a nested block (a paren) the code was compiled from
    };
    bool collecting = gc::active;
    gc::active = false; // a collection moves the epoch too
    for (const char* w : writes) {
        // Run twice as a loop's body, the block is compiled.
        ASSERT_TRUE(test::gives("b: [x: 1 (x + 2) 3] loop 2 b", "3")) << w;
        u32 before = code_epoch::now;
        test::run(w);
        EXPECT_NE(code_epoch::now, before) << w;
    }
    // A block no code was compiled from is written without moving it.
    u32 before = code_epoch::now;
    test::run("append copy [1 2] 3");
    EXPECT_EQ(code_epoch::now, before);
    // Nor are cells written over with the same bits (a word bound again where it was bound):
    // the code made from them still holds.
    ASSERT_TRUE(test::gives("b: [x: 1 (x + 2) 3] loop 2 b", "3"));
    before = code_epoch::now;
    test::run("change next b second b");
    EXPECT_EQ(code_epoch::now, before);
    test::run("change next b 2");
    EXPECT_NE(code_epoch::now, before);
    gc::active = collecting;
}

// The epoch's log names the block a write was to: a program whose own cells were not written
// stays current without comparing them, while the program of the block written, and every
// program after a write of a block nested in code, compares its cells again.
TEST(CompiledCode, TheEpochsLogNamesTheBlockWritten) {
    bool collecting = gc::active;
    gc::active = false; // a collection moves the epoch for every program
    ASSERT_TRUE(test::gives("b: [x: 1 (x + 2)] c: [y: 5 y * 2] loop 2 b loop 2 c", "10"));
    cell b = test::run("b").value, c = test::run("c").value;
    u32 epoch = code_epoch::now;
    test::run("poke b 2 7");
    EXPECT_TRUE(code_epoch::only_others_written(epoch, node_of(&c)));
    EXPECT_FALSE(code_epoch::only_others_written(epoch, node_of(&b)));
    EXPECT_TRUE(test::gives("loop 2 b", "9"));
    EXPECT_TRUE(test::gives("loop 2 c", "10"));
    // The paren is compiled within b's code: its write concerns every program.
    epoch = code_epoch::now;
    test::run("poke third b 3 5");
    EXPECT_FALSE(code_epoch::only_others_written(epoch, node_of(&c)));
    EXPECT_TRUE(test::gives("loop 2 b", "12"));
    // Moves older than the log covers concern every program.
    epoch = code_epoch::now;
    for (u32 i = 0; i <= code_epoch::log_size; i++) test::run("poke b 2 " + std::to_string(i));
    EXPECT_FALSE(code_epoch::only_others_written(epoch, node_of(&c)));
    EXPECT_TRUE(test::gives("loop 2 b", "21"));
    EXPECT_TRUE(test::gives("loop 2 c", "10"));
    gc::active = collecting;
}

#ifndef NDEBUG
// A checked build compares the cells at entry: a write that bypasses every write path (and so
// does not move the epoch) stops the process before the stale code gives a wrong value.
TEST(CompiledCodeDeathTest, AWriteThatMissesTheEpochStopsACheckedBuild) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    bool collecting = gc::active;
    gc::active = false; // a collection would move the epoch
    ASSERT_TRUE(test::gives("b: [x: 1 (x + 2) 3] loop 2 b", "3"));
    cell b = test::run("b").value;
    init_integer(head_cell(buffer_of(b.w2)) + 1, 5); // no write path: the epoch stays
    EXPECT_DEATH(test::run("loop 2 b"), "block [0-9]+ changed without moving the code epoch");
    gc::active = collecting;
}
#endif

// A collection moves the epoch: nodes may move, and dead blocks' nodes be made again.
TEST(CompiledCode, ACollectionMovesTheEpoch) {
    u32 before = code_epoch::now;
    gc::run_collection();
    EXPECT_NE(code_epoch::now, before);
}

// A program's storage comes as it was left (the pool gives back used blocks, and the first chunk
// is not cleared): every block handed out is zeroed all the same, the nodes' unset fields with it.
TEST(CompiledCode, StorageIsHandedOutZeroed) {
    struct row {
        std::size_t bytes;
        const char* where;
    };
    // 16 + 48 + 1008 + 976 fill the first chunk; then a new chunk, then a block of its own.
    const row rows[] = {
        {8, "first chunk"},      {40, "first chunk"},  {1000, "first chunk"},
        {976, "its last bytes"}, {100, "a new chunk"}, {5000, "a block of its own"},
    };
    for (std::size_t size : {std::size_t{2048}, std::size_t{5008}}) {
        void* used = block_pool::take(size);
        std::memset(used, 0xA5, size);
        block_pool::give(used, size);
    }
    compiled::first_chunk_room room{2048};
    auto* p = new (room) compiled::program(room);
    std::memset(p->first_chunk(), 0xA5, room.bytes);
    for (const row& r : rows) {
        auto* at = static_cast<const u8*>(compiled::allocate(p, r.bytes));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(at) % 16, 0u) << r.where;
        EXPECT_TRUE(std::all_of(at, at + r.bytes, [](u8 b) { return b == 0; })) << r.where;
    }
    EXPECT_EQ(p->storage.size(), 2u);
    delete p;
}

} // namespace
} // namespace zel
