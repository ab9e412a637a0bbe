// Hash index over a values block: sizing, hash! indexes with duplicate chains (kind 0) and map!
// indexes (kind 1), checked against models under random edits.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <unordered_map>
#include <vector>

#include "index_test_support.hpp"
#include "runtime/collector.hpp"
#include "runtime/errors.hpp"

using namespace zel;
using namespace zel::hash_index;
using test::at;
using test::integer;

namespace {

// Turns a found cell pointer into its index within the block, for example the third cell gives 2.
// A null pointer gives -1.
i64 position_of(u32 block, const cell* c) {
    return c ? c - at(block, 0) : -1;
}

// Wraps find_cell with defaults that describe a plain forward search: start at head 0, step 1,
// mode 0, first match. The result is a block position instead of a pointer.
i64 find_pos(u32 index, u32 block, const cell& key, i32 head = 0, i32 skip = 1, u32 mode = 0,
             bool last = false, bool reverse = false) {
    return position_of(block, find_cell(index, &key, head, skip, mode, last, reverse));
}

// The flags buffer packs two bits per bucket, sixteen buckets to a u32. For example, bucket 21 is
// bits 10–11 of word 1. The function counts buckets whose two bits are 0.
u32 live_buckets(u32 index) {
    index_record* r = record_of(index);
    const u32* f = reinterpret_cast<u32*>(head_ptr(buffer_of(r->flags)));
    u32 n = 0;
    for (u32 i = 0; i < r->buckets; i++) n += ((f[i >> 4] >> (2 * (i & 15))) & 3) == 0;
    return n;
}

} // namespace

// In every case the bound is the bucket count times 0.77, rounded down, so 2048 buckets give 1576.
// The symbols cases show that an expected count of 4000 gives twice the buckets of 3999.
TEST(HashIndex, Sizing) {
    struct sizing_case {
        u32 kind, expected, buckets, bound;
    };
    const sizing_case cases[] = {
        {kind::hash, 0, 8, 6},               // 4 / 0.77 = 5.19
        {kind::map, 100, 256, 197},          // 129 -> 256
        {kind::symbols, 4000, 16384, 12615}, // doubled to 8000 first
        {kind::symbols, 3999, 8192, 6307},
        {kind::owners, 1000, 2048, 1576},
    };
    for (const auto& c : cases) {
        index_record* r = record_of(make_index(c.expected, nullptr, c.kind, 3));
        EXPECT_EQ(r->buckets, c.buckets) << "kind " << c.kind << " expected " << c.expected;
        EXPECT_EQ(r->bound, c.bound) << "kind " << c.kind << " expected " << c.expected;
        EXPECT_EQ(r->kind, c.kind);
    }
    EXPECT_EQ(record_of(make_index(10, nullptr, kind::owners, 3))->aux, 64u);
}

// Random appends, insertions, removals, range removals, swaps and moves on a hash! block; after
// each step every value is looked up forwards, with /last, in reverse and with a skip, and the
// answers are compared with positions computed from the model.
TEST(HashIndex, HashKindFollowsRandomEdits) {
    // The fixed seed makes the 2500 steps repeat exactly, so a failing step number can be
    // reproduced.
    std::mt19937 rng(12345);
    test::held_block held(4);
    u32 block = held.block();
    u32 index = held.make_index(kind::hash);
    std::vector<i32> model;
    const i32 values = 40;
    // rnd(0) returns 0 instead of taking a remainder by zero.
    auto rnd = [&](u32 n) { return n ? static_cast<u32>(rng() % n) : 0u; };

    for (int step = 0; step < 2500; step++) {
        u32 len = static_cast<u32>(model.size());
        // Of the 11 outcomes, 0–3 append, 4–5 insert, 6–7 remove one cell, 8 removes a range, 9
        // swaps and 10 moves. An empty block always appends.
        u32 op = rnd(11);
        i32 v = static_cast<i32>(rnd(values));
        if (op < 4 || len == 0) {
            test::append(block, integer(v));
            insert_cell(index, at(block, len));
            model.push_back(v);
        } else if (op < 6) {
            u32 pos = rnd(len + 1);
            test::insert_cell_at(block, pos, integer(v));
            // Positions from pos onward are shifted up by one before the new cell is indexed, so
            // existing entries keep pointing at their moved cells. A return of 0 means the shift
            // was accepted.
            ASSERT_EQ(shift_positions(index, 1, pos, len - pos, true), 0u);
            insert_cell(index, at(block, pos));
            model.insert(model.begin() + pos, v);
        } else if (op < 8) {
            u32 pos = rnd(len);
            // The cell leaves the index while it is still at pos. Only then is it cut, and the
            // len-pos-1 cells after it are shifted down by one.
            remove_cell(index, at(block, pos));
            test::cut(block, pos, 1);
            shift_positions(index, -1, pos, len - pos - 1, true);
            model.erase(model.begin() + pos);
        } else if (op < 9) {
            // The range length n is between 1 and the smaller of 5 and the cells left from pos.
            u32 pos = rnd(len), n = 1 + rnd(std::min<u32>(len - pos, 5));
            remove_range(index, pos, n);
            test::cut(block, pos, n);
            shift_positions(index, -static_cast<i32>(n), pos, len - pos - n, true);
            model.erase(model.begin() + pos, model.begin() + pos + n);
        } else if (op < 10) {
            // A swap: both cells leave the index, trade places, and come back one at a time (the
            // first one's insert may rebuild the index over both).
            u32 pa = rnd(len), pb = rnd(len);
            // Swapping a cell with itself is skipped with continue, which also skips that step's
            // checks. The block is unchanged in that case.
            if (pa == pb) continue;
            remove_cell(index, at(block, pa));
            remove_cell(index, at(block, pb));
            std::swap(*at(block, pa), *at(block, pb));
            insert_cell(index, at(block, pa));
            insert_cell(index, at(block, pb));
            std::swap(model[pa], model[pb]);
        } else {
            // move_range only updates the index, so apply rotates the model and the block's cells
            // the same way. For example, from 2, count 3, to 0 brings cells 2–4 to the front. A
            // target inside from to from+count changes nothing.
            u32 from = rnd(len), count = 1 + rnd(std::min<u32>(len - from, 4)), to = rnd(len + 1);
            ASSERT_EQ(move_range(index, to, from, count), 0u);
            auto apply = [&](auto first) {
                if (to < from)
                    std::rotate(first + to, first + from, first + from + count);
                else if (to > from + count)
                    std::rotate(first + from, first + from + count, first + to);
            };
            apply(model.begin());
            apply(at(block, 0));
        }
        ASSERT_EQ(test::length(block), model.size());

        std::unordered_map<i32, std::vector<i64>> where;
        for (std::size_t p = 0; p < model.size(); p++) where[model[p]].push_back(p);
        // The index size must equal the number of distinct values, one per value however many
        // copies exist.
        ASSERT_EQ(record_of(index)->size, where.size()) << "step " << step;
        // The head is drawn from 0 to the length inclusive, so a search can also start past the
        // last cell.
        i32 head = static_cast<i32>(rnd(static_cast<u32>(model.size()) + 1));
        for (i32 k = 0; k < values; k++) {
            const std::vector<i64>& ps = where[k];
            // The expected answers are: first is the earliest position at or after head, last is
            // the final one, before is the closest position below head (what a reverse search from
            // head returns), and skip2 is the first at an even distance from head. All stay -1 if
            // there is none.
            i64 first = -1, last = -1, before = -1, skip2 = -1;
            for (i64 p : ps) {
                if (p >= head && first < 0) first = p;
                if (p >= head) last = p;
                if (p < head) before = p;
                if (p >= head && (p - head) % 2 == 0 && skip2 < 0) skip2 = p;
            }
            ASSERT_EQ(find_pos(index, block, integer(k), head), first) << "step " << step;
            ASSERT_EQ(find_pos(index, block, integer(k), head, 1, 0, true), last);
            ASSERT_EQ(find_pos(index, block, integer(k), head, 1, 0, false, true), before);
            ASSERT_EQ(find_pos(index, block, integer(k), head, 2), skip2);
        }
    }
    // Growth went through several rebuilds.
    EXPECT_GT(record_of(index)->buckets, 8u);
}

TEST(HashIndex, LetterCaseVariantsShareOneChain) {
    test::held_block held(4);
    u32 block = held.block();
    test::append(block, test::text(U"Abc"));
    test::append(block, integer(1));
    test::append(block, test::text(U"abc", 2));
    u32 index = held.make_index(kind::hash);
    // "Abc" and "abc" count as one key, plus the integer, making size 2. Only that key has more
    // than one cell, so only one chain exists.
    EXPECT_EQ(record_of(index)->size, 2u); // one bucket for both spellings
    EXPECT_EQ(raw_buffer::length(record_of(index)->chains), 1u);

    gc::rooted_cell held_key(test::text(U"abc"));
    const cell& key = held_key.value;
    EXPECT_EQ(find_pos(index, block, key), 0);          // equal: the first
    // Mode 2 matches only the same case, which skips "Abc" at 0. A head of 1 also skips it.
    EXPECT_EQ(find_pos(index, block, key, 0, 1, 2), 2); // strict-equal: only the same case
    EXPECT_EQ(find_pos(index, block, key, 1), 2);
    gc::rooted_cell held_other(test::text(U"ABC", 1, type_id::file));
    const cell& other = held_other.value;
    EXPECT_EQ(find_pos(index, block, other), 0);            // equal compares texts across types
    EXPECT_EQ(find_pos(index, block, other, 0, 1, 12), -1); // find's own equality does not
}

// Starts with three chains, for 1, 2 and 3. Removing both 1 cells empties one chain, and the later
// checks show that 2 and 3 are still found at their positions. The new value 4 at positions 6 and
// 7 starts a chain of its own.
TEST(HashIndex, ChainsSurviveTheirNeighboursRemoval) {
    // Emptying one chain must not renumber another bucket's chain.
    test::held_block held(8);
    u32 block = held.block();
    for (i32 v : {1, 1, 2, 2, 3, 3}) test::append(block, integer(v));
    u32 index = held.make_index(kind::hash);
    ASSERT_EQ(raw_buffer::length(record_of(index)->chains), 3u);
    remove_cell(index, at(block, 0));
    remove_cell(index, at(block, 1)); // chain of 1 emptied: chain of 3 takes its number
    EXPECT_EQ(raw_buffer::length(record_of(index)->chains), 2u);
    for (u32 p : {6u, 7u}) { // a new chain takes the freed number 3
        test::append(block, integer(4));
        insert_cell(index, at(block, p));
    }
    EXPECT_EQ(find_pos(index, block, integer(4)), 6);
    // The 1 cells are still in the block but not in the index, so no search finds them.
    EXPECT_EQ(find_pos(index, block, integer(1)), -1);
    EXPECT_EQ(find_pos(index, block, integer(3)), 4);
    EXPECT_EQ(find_pos(index, block, integer(3), 0, 1, 0, true), 5);
    EXPECT_EQ(find_pos(index, block, integer(2), 0, 1, 0, true), 3);
    // Size 3 counts the values 2, 3 and 4.
    EXPECT_EQ(record_of(index)->size, 3u);
}

TEST(HashIndex, AddressHashedValuesRebuildAfterACollection) {
    test::held_block held(4);
    u32 block = held.block();
    gc::rooted_cell held_inner(test::block_cell(memory::new_cell_series(1)));
    u32 inner = held_inner.value.w2;
    test::append(block, integer(5));
    test::append(block, test::block_cell(inner));
    u32 index = held.make_index(kind::hash);
    // An index over a block holding an address-hashed block value records series_cycles + 1 as its
    // stamp.
    EXPECT_EQ(record_of(index)->stamp, gc::series_cycles + 1);
    gc::run_collection();
    cell key = test::block_cell(inner);
    EXPECT_EQ(find_pos(index, block, key), 1);
    // After a collection and a lookup, the stamp again equals series_cycles + 1, and the inner
    // block is still found at position 1.
    EXPECT_EQ(record_of(index)->stamp, gc::series_cycles + 1);

    u32 plain = make_index(0, nullptr, kind::hash, 0);
    // An index made without a source keeps stamp 0.
    EXPECT_EQ(record_of(plain)->stamp, 0u);
}

TEST(HashIndex, CloneResetAndWholeRangeRemoval) {
    test::held_block held(8);
    u32 block = held.block();
    for (i32 v : {1, 2, 2, 3}) test::append(block, integer(v));
    u32 index = held.make_index(kind::hash);

    gc::rooted_cell held_copy(cell{type_id::hash, 0, memory::clone_series(buffer_of(block)), 0});
    u32 copy_block = held_copy.value.w2;
    // The copy gets its own index over the cloned series. An append to the copy moves its last 2
    // to position 4, while the original's last 2 stays at 2.
    u32 copy = held_copy.value.w3 = clone(index, copy_block);
    test::append(copy_block, integer(2));
    insert_cell(copy, at(copy_block, 4));
    EXPECT_EQ(find_pos(copy, copy_block, integer(2), 0, 1, 0, true), 4);
    EXPECT_EQ(find_pos(index, block, integer(2), 0, 1, 0, true), 2); // its chain is its own

    // A count of 99 reaches past the four cells, and everything is removed: size and occupied both
    // become 0.
    remove_range(index, 0, 99);
    EXPECT_EQ(record_of(index)->size, 0u);
    EXPECT_EQ(record_of(index)->occupied, 0u);
    EXPECT_EQ(find_pos(index, block, integer(1)), -1);

    reset(copy);
    EXPECT_EQ(find_pos(copy, copy_block, integer(2)), -1);
    // After reset the copy finds nothing until cells are inserted again. Re-inserting cell 1 makes
    // 2 findable there.
    insert_cell(copy, at(copy_block, 1)); // indexing again after a reset
    EXPECT_EQ(find_pos(copy, copy_block, integer(2)), 1);
    // Cell 2 also holds 2 but was not re-inserted after the reset. Removing it leaves the size at
    // 1.
    remove_cell(copy, at(copy_block, 2)); // never re-indexed: nothing happens
    EXPECT_EQ(record_of(copy)->size, 1u);
}

TEST(HashIndex, ShiftRefusesLongRuns) {
    u32 index = make_index(0, nullptr, kind::hash, 0);
    // shift_positions on an empty index returns 1 for a run of 30001 and 0 for 30000, so 30000 is
    // the longest run it accepts.
    EXPECT_EQ(shift_positions(index, 1, 0, 30001, true), 1u);
    EXPECT_EQ(shift_positions(index, 1, 0, 30000, true), 0u);
}

TEST(HashIndex, CollectionIsRestoredWhenARebuildFails) {
    u32 block = memory::new_cell_series(4);
    cell source = test::block_cell(block);
    u32 index = make_index(0, &source, kind::hash, 0);
    // The rooted hash cell keeps the block and the index reachable if the failing rebuild starts a
    // collection.
    gc::rooted_cell keep(cell{type_id::hash, 0, block, index});
    for (i32 v = 0; v < 200000; v++) test::append(block, integer(v));
    bool was = gc::active;
    gc::active = true;
    // The limit allows only 64 KiB beyond current use, too little for an index over 200000 cells,
    // so index_cells must raise an error unwind.
    arena::set_limit(arena::bytes_in_use() + (64u << 10));
    bool raised = false;
    try {
        index_cells(index, 0, 1);
    } catch (const unwind& u) {
        raised = u.code == throw_code::error;
    }
    arena::set_limit(0);
    EXPECT_TRUE(raised);
    // Even after the failure, gc::active must still be true. The saved value is then put back for
    // later tests.
    EXPECT_TRUE(gc::active);
    gc::active = was;
}

// map!: strict keys, removal that keeps the bucket, growth; against std::unordered_map.
TEST(HashIndex, MapKindFollowsRandomPutsAndRemovals) {
    std::mt19937 rng(777);
    test::held_block held(4);
    u32 block = held.block();
    u32 index = held.make_index(kind::map);
    std::unordered_map<i32, i32> model;
    for (int step = 0; step < 4000; step++) {
        // Keys 0–299 with random values. About two steps in three put a key, the rest remove it if
        // present.
        i32 k = static_cast<i32>(rng() % 300), v = static_cast<i32>(rng());
        cell key = integer(k);
        // A strict lookup (mode 2) also returns keys whose value was removed. Their value cell,
        // found[1], has header 0.
        cell* found = find_cell(index, &key, 0, 1, 2);
        if (rng() % 3) {
            if (found) {
                // Writing found[1] directly bypasses the index, so the test itself adds one to the
                // size when a removed key comes back.
                if (found[1].header == 0) record_of(index)->size++; // a removed key comes back
                found[1] = integer(v);
            } else {
                u32 pos = test::length(block);
                test::append(block, key);
                test::append(block, integer(v));
                insert_cell(index, at(block, pos));
            }
            model[k] = v;
        } else if (found) {
            remove_cell(index, found);
            // The second removal of an already removed key must leave the size alone.
            remove_cell(index, found); // twice: counted once
            model.erase(k);
        }
        ASSERT_EQ(record_of(index)->size, model.size()) << "step " << step;
    }
    for (i32 k = 0; k < 300; k++) {
        cell key = integer(k);
        cell* found = find_cell(index, &key, 0, 1, 0);
        // A mode 0 lookup still returns a removed key, so a key counts as live only if its value
        // header is nonzero.
        bool live = found && found[1].header != 0;
        ASSERT_EQ(live, model.count(k) == 1) << k;
        if (live) {
            EXPECT_EQ(int_of(found + 1), model[k]);
        }
    }
    // Removed keys keep their buckets, so the index holds every key ever put.
    EXPECT_EQ(live_buckets(index), test::length(block) / 2);
}

// Integer keys keep their low bits in their hash: keys in patterns that share those bits (steps
// of a power of two, values packed into high and low halves) must still all be found, once each,
// through growth and removals.
TEST(HashIndex, PatternedIntegerKeys) {
    struct pattern {
        const char* what;
        i32 (*key)(i32 i);
    };
    // "packed 20:6" moves i>>6 to bit 20 and up and keeps the low six bits. For example, 130
    // becomes (2<<20)|2.
    const pattern patterns[] = {
        {"counting", [](i32 i) { return i; }},
        {"negative", [](i32 i) { return -i; }},
        {"steps of 2^12", [](i32 i) { return i << 12; }},
        {"steps of 2^16", [](i32 i) { return i << 16; }},
        {"steps of 65537", [](i32 i) { return i * 65537; }},
        {"packed 20:6", [](i32 i) { return ((i >> 6) << 20) | (i & 63); }},
    };
    constexpr i32 n = 3000;
    for (const pattern& p : patterns) {
        test::held_block held(4);
        u32 block = held.block();
        u32 index = held.make_index(kind::map);
        for (i32 i = 0; i < n; i++) {
            cell key = integer(p.key(i));
            u32 slot;
            // On a miss, find_map_key in mode 2 returns -1 and fills slot. insert_at_slot then
            // puts the new pair's position in that slot without a second search.
            ASSERT_EQ(find_map_key(index, &key, 2, &slot), -1) << p.what << " " << i;
            u32 pos = test::length(block);
            test::append(block, key);
            test::append(block, integer(i));
            insert_at_slot(index, slot, pos);
        }
        // Every third key from 0 is removed (0, 3, ..., 2997): 1000 of 3000.
        for (i32 i = 0; i < n; i += 3) remove_cell(index, at(block, 2 * static_cast<u32>(i)));
        for (i32 i = 0; i < n; i++) {
            cell key = integer(p.key(i));
            i64 found = find_map_key(index, &key, 0, nullptr);
            // A removed key is still found at 2*i. Only its value header of 0 tells it apart.
            ASSERT_EQ(found, 2 * i) << p.what << " " << i;
            EXPECT_EQ(at(block, static_cast<u32>(found) + 1)->header == 0, i % 3 == 0) << p.what;
            probe_state state;
            u32 met = 0;
            while (find_next_equal(index, &key, state)) met++;
            EXPECT_EQ(met, 1u) << p.what << " " << i;
        }
        // (3000 + 2) / 3 is 1000 removals, so the expected size is 2000.
        EXPECT_EQ(record_of(index)->size, static_cast<u32>(n - (n + 2) / 3)) << p.what;
    }
}

TEST(HashIndex, MapIndexingMergesDuplicateKeysAndStoresKeyForms) {
    u32 table = test::fresh_symbol_table();
    u32 a = test::intern(table, "a"), upper_a = test::intern(table, "A");
    test::held_block held(16);
    u32 block = held.block();
    gc::rooted_cell held_text_key(test::text(U"Key"));
    const cell& text_key = held_text_key.value;
    // Six key/value pairs. The a and lit-word a keys coincide, and so do the two 7 keys. A is a
    // separate key.
    const cell pairs[] = {
        {type_id::word, 0, a, 0},
        integer(1),
        integer(7),
        integer(2),
        text_key,
        integer(3),
        {type_id::lit_word, 0, a, 0},
        integer(4), // same key as a: (strict, once stored as a:)
        integer(7),
        integer(5),
        {type_id::word, 0, upper_a, 0},
        integer(6), // another spelling: another key
    };
    for (const cell& c : pairs) test::append(block, c);
    u32 index = held.make_index(kind::map);

    // Merging leaves four pairs: the a key with 4, the 7 key with 5, Key with 3, and A with 6, at
    // positions 0, 2, 4 and 6.
    ASSERT_EQ(test::length(block), 8u);
    EXPECT_EQ(record_of(index)->size, 4u);
    EXPECT_EQ(at(block, 0)->header, type_id::set_word);
    EXPECT_EQ(int_of(at(block, 1)), 4); // the later value wins, the first key stays
    EXPECT_EQ(int_of(at(block, 3)), 5);
    EXPECT_NE(at(block, 4)->w2, text_key.w2); // a text key is stored as a copy
    EXPECT_EQ(at(block, 6)->w2, upper_a);

    // Any word kind finds the stored set-word; equal (mode 0) folds the spelling.
    cell get{type_id::get_word, 0, a, 0}, upper{type_id::lit_word, 0, upper_a, 0};
    // A get-word finds the stored set-word strictly. A lit-word A strictly finds only position 6,
    // while mode 0 folds it onto position 0.
    EXPECT_EQ(find_pos(index, block, get, 0, 1, 2), 0);
    EXPECT_EQ(find_pos(index, block, upper, 0, 1, 2), 6);
    EXPECT_EQ(find_pos(index, block, upper, 0, 1, 0), 0);
    gc::rooted_cell held_key(test::text(U"KEY"));
    const cell& key = held_key.value;
    EXPECT_EQ(find_pos(index, block, key, 0, 1, 0), 4);
    // "KEY" matches the stored "Key" under mode 0 but not strictly.
    EXPECT_EQ(find_pos(index, block, key, 0, 1, 2), -1);

    // All equal keys, one after the other.
    probe_state state;
    cell w{type_id::word, 0, upper_a, 0};
    std::vector<i64> seen;
    while (cell* c = find_next_equal(index, &w, state)) seen.push_back(position_of(block, c));
    std::sort(seen.begin(), seen.end());
    // The walk returns 0 and 6 in no set order, so the positions are sorted before comparing.
    EXPECT_EQ(seen, (std::vector<i64>{0, 6}));

    // A removed key keeps its bucket; only its value loses its type.
    u32 before = live_buckets(index);
    // Removing the 7 key at position 2 clears its value at 3 to header 0. The bucket count stays
    // the same and the size drops to 3.
    remove_cell(index, at(block, 2));
    EXPECT_EQ(at(block, 3)->header, 0u);
    EXPECT_EQ(live_buckets(index), before);
    EXPECT_EQ(record_of(index)->size, 3u);
}
