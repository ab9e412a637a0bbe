// The set operations on blocks against Python on random records with many repeats: the order of
// results is the order in which records were first met; hash! inputs give hash! results.
#include <gtest/gtest.h>

#include <random>

#include "runtime/hash_index.hpp"
#include "tests/unit/datatypes/block_support.hpp"

using namespace zel;
using namespace zel::test;

namespace {

// Indexed by code minus op_code::unique, so the five codes must run consecutively in this order.
const char* op_names[] = {"unique", "union", "intersect", "exclude", "difference"};

TEST(BlockSets, AgainstPython) {
    // A fixed seed makes every run build the same 100 cases and the same oracle input.
    std::mt19937 gen(99);
    struct set_case {
        std::vector<i32> a, b;
        u32 code;
        i32 size;
        i32 head_a, head_b;
    };
    std::vector<set_case> cases;
    for (int i = 0; i < 100; i++) {
        set_case c;
        // Operations cycle through the five codes. size is a record length of 1 to 3, passed as
        // skip, and a spread of 1 to 12 distinct values forces many repeats.
        c.code = op_code::unique + static_cast<u32>(i % 5);
        c.size = 1 + static_cast<i32>(gen() % 3);
        i32 spread = 1 + static_cast<i32>(gen() % 12);
        for (u32 n = gen() % 40; n > 0; n--) c.a.push_back(static_cast<i32>(gen() % spread));
        for (u32 n = gen() % 40; n > 0; n--) c.b.push_back(static_cast<i32>(gen() % spread));
        // Sometimes from a position: records start at the head.
        c.head_a = c.a.size() > 3 && gen() % 4 == 0 ? 2 : 0;
        c.head_b = c.b.size() > 3 && gen() % 4 == 0 ? 1 : 0;
        cases.push_back(c);
    }
    std::string input;
    // Each case sends three lines to the oracle: the operation and record size, then each input
    // from its head.
    for (const set_case& c : cases) {
        input += std::string("sets ") + op_names[c.code - op_code::unique] + " " +
                 std::to_string(c.size) + "\n";
        for (std::size_t k = c.head_a; k < c.a.size(); k++) input += std::to_string(c.a[k]) + " ";
        input += "\n";
        for (std::size_t k = c.head_b; k < c.b.size(); k++) input += std::to_string(c.b[k]) + " ";
        input += "\n";
    }
    std::vector<std::string> expected = block_oracle(input);
    // The oracle answers one line per case; fewer means it did not run.
    ASSERT_EQ(expected.size(), cases.size()) << "python3 is needed for this test";
    for (std::size_t i = 0; i < cases.size(); i++) {
        const set_case& c = cases[i];
        cell a = at(integer_block(c.a), c.head_a), b = at(integer_block(c.b), c.head_b);
        cell skip = integer_cell(c.size);
        // The result is written back into a, which must then be a plain block at head 0 even when
        // a started at 2.
        block::set_operation(&a, &b, false, c.size > 1 ? &skip : nullptr, c.code);
        EXPECT_EQ(type_of(&a), type_id::block);
        EXPECT_EQ(a.w1, 0u);
        EXPECT_EQ(integers_of(a), expected[i])
            << "case " << i << " " << op_names[c.code - op_code::unique] << " /skip " << c.size;
    }
}

TEST(BlockSets, Examples) {
    struct row {
        const char* a;
        const char* b;
        u32 code;
        const char* expected;
    };
    const row rows[] = {
        {"1 2 1 3 2", "", op_code::unique, "[1 2 3]"},
        {"1 2", "2 3", op_code::union_, "[1 2 3]"},
        {"1 [2] 3 [2]", "[2]", op_code::unique, "[1 [2] 3]"},
        {"1 [2] 3", "[2] 4", op_code::intersect, "[[2]]"},
        {"1 [2] 3", "[2] 4", op_code::difference, "[1 3 4]"},
        {"none true none", "true", op_code::exclude, "[none]"},
    };
    for (const row& r : rows) {
        cell a = load(r.a), b = load(r.b);
        block::set_operation(&a, &b, false, nullptr, r.code);
        EXPECT_EQ(show(a), r.expected) << r.a << " / " << r.b;
    }
    cell a = load("1 2"), b = load("3");
    cell zero = integer_cell(0);
    // A record size of 0 is refused.
    EXPECT_RAISES(block::set_operation(&a, &b, false, &zero, op_code::union_), "script",
                  "invalid-refine-arg");
    // A paren stays a paren.
    cell holder = load("(1 1)");
    cell p = *block::cell_address(&holder, 0);
    block::set_operation(&p, &b, false, nullptr, op_code::unique);
    EXPECT_EQ(show(p), "(1)");
}

// Retypes the integer block as hash! and gives it an index in w3 over all its values.
cell make_hash(const std::vector<i32>& values) {
    cell b = integer_block(values);
    cell_ops::write_type(&b, type_id::hash);
    b.w3 = hash_index::make_index(static_cast<u32>(values.size()), &b, hash_index::kind::hash, 0);
    return keep(b); // and its index
}

TEST(BlockSets, HashInputsGiveIndexedHashResults) {
    struct row {
        bool first_hashed, second_hashed;
        u32 code;
        bool hashed;
    };
    // unique follows only its first input. As the rows show, intersect and difference are hashed
    // when only the second input is, and exclude when only the first is.
    const row rows[] = {
        {true, false, op_code::unique, true},    {false, true, op_code::unique, false},
        {false, true, op_code::intersect, true}, {true, false, op_code::exclude, true},
        {false, false, op_code::union_, false},  {false, true, op_code::difference, true},
    };
    for (const row& r : rows) {
        std::vector<i32> av = {5, 1, 5, 2, 7}, bv = {2, 9, 5, 9};
        cell a = r.first_hashed ? make_hash(av) : integer_block(av);
        cell b = r.second_hashed ? make_hash(bv) : integer_block(bv);
        block::set_operation(&a, &b, false, nullptr, r.code);
        ASSERT_EQ(type_of(&a) == type_id::hash, r.hashed) << r.code;
        if (!r.hashed) continue;
        // Each result cell must be found through the result's index at its own position, which
        // also shows the result holds no repeats.
        for (u32 i = 0; i < series::length_of(&a); i++) {
            cell v = *block::cell_address(&a, i);
            cell* found = hash_index::find_cell(a.w3, &v, 0, 1, 0);
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found - block::cell_address(&a, 0), i);
        }
    }
}

} // namespace
