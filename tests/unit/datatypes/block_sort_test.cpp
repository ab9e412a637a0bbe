// sort on blocks: against Python's sorted() on random records with many equal keys (stable,
// reverse, /skip, /compare offset, /all), the refinement checks, and comparator functions that
// throw, answer inconsistently, or change the series while it is being sorted.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "runtime/collector.hpp"
#include "runtime/cycle_stack.hpp"
#include "tests/unit/datatypes/block_support.hpp"
#include "tests/unit/datatypes/language_values.hpp"

using namespace zel;
using namespace zel::test;

namespace {

// Looks up the block type's sort action in the action table. Each test passes a refinement set
// that may name /skip, /compare, /part, /all, /reverse and /stable.
auto sort_handler() {
    return act::handler<act::slot::sort>(type_id::block);
}

// Molds from index 0 whatever head the cell carries, so the whole series is compared after a sort
// that started mid-block.
std::string whole(const cell& b) {
    return show(at(b, 0));
}

// One random sort. `values` is the flat block, read as records of `size` cells each.
struct sort_case {
    std::vector<i32> values;
    i32 size, offset; // offset: the /compare integer less one, or -1 for none
    bool all, reverse, stable;
};

// The records' keys in order, and the records themselves sorted (for the unstable sort, whose
// order of ties is free).
std::vector<std::vector<i32>> records_of(const std::vector<i32>& v, i32 size) {
    std::vector<std::vector<i32>> out;
    // Cuts the list into consecutive chunks of `size`. The length must be a multiple of `size`,
    // which holds here because each case has records * size values.
    for (std::size_t i = 0; i < v.size(); i += size)
        out.emplace_back(v.begin() + i, v.begin() + i + size);
    return out;
}

// Reads whitespace-separated integers until extraction fails. An empty line gives an empty vector.
std::vector<i32> parse(const std::string& line) {
    std::istringstream in(line);
    std::vector<i32> out;
    for (i32 v; in >> v;) out.push_back(v);
    return out;
}

TEST(BlockSort, AgainstPython) {
    // A fixed seed gives the same 60 cases on every run, so a failing case number can be rebuilt.
    std::mt19937 gen(20240611);
    std::vector<sort_case> cases;
    for (int i = 0; i < 60; i++) {
        sort_case c;
        // Records of 1 to 3 cells. 0 to 119 records, so the empty block is covered too.
        c.size = 1 + static_cast<i32>(gen() % 3);
        i32 records = static_cast<i32>(gen() % 120);
        i32 spread = 1 + static_cast<i32>(gen() % 8); // few distinct keys: many ties
        for (i32 k = 0; k < records * c.size; k++)
            c.values.push_back(static_cast<i32>(gen() % spread) * 10 + (k % c.size));
        // /all only makes sense with several cells per record, and is chosen a third of the time.
        c.all = c.size > 1 && gen() % 3 == 0;
        // A column is picked only without /all and with records of 2 or 3 cells, half the time.
        // Otherwise -1 means no /compare.
        c.offset = (!c.all && c.size > 1 && gen() % 2) ? static_cast<i32>(gen() % c.size) : -1;
        c.reverse = gen() % 2;
        // Two thirds of the cases are stable. The oracle is not told, so unstable cases are
        // checked loosely below.
        c.stable = gen() % 3 != 0;
        cases.push_back(c);
    }
    std::string input;
    for (const sort_case& c : cases) {
        // One header line per case, `sort size offset all reverse`, with offset 0 standing for no
        // /compare, followed by a line of the values.
        input += "sort " + std::to_string(c.size) + " " +
                 std::to_string(c.offset < 0 ? 0 : c.offset) + " " + std::to_string(c.all) + " " +
                 std::to_string(c.reverse) + "\n";
        for (i32 v : c.values) input += std::to_string(v) + " ";
        input += "\n";
    }
    // An empty answer means python3 could not run, and the size check stops the test.
    std::vector<std::string> expected = block_oracle(input);
    ASSERT_EQ(expected.size(), cases.size()) << "python3 is needed for this test";
    for (std::size_t i = 0; i < cases.size(); i++) {
        const sort_case& c = cases[i];
        cell b = integer_block(c.values);
        // /compare takes a 1-based column, hence offset + 1. /skip is passed only for multi-cell
        // records.
        cell skip = integer_cell(c.size), compare = integer_cell(c.offset + 1);
        sort_handler()(&b, {.skip = c.size > 1 ? &skip : nullptr,
                            .compare = c.offset >= 0 ? &compare : nullptr,
                            .all = c.all,
                            .reverse = c.reverse,
                            .stable = c.stable});
        std::string what = "case " + std::to_string(i) + " size " + std::to_string(c.size) +
                           (c.stable ? " stable" : "") + (c.reverse ? " reverse" : "");
        // Python's sorted() is stable, so a stable sort must match it cell for cell.
        if (c.stable) {
            EXPECT_EQ(integers_of(b), expected[i]) << what;
            continue;
        }
        // Unstable: the same keys in order, the same records.
        auto ours = records_of(parse(integers_of(b)), c.size);
        auto theirs = records_of(parse(expected[i]), c.size);
        ASSERT_EQ(ours.size(), theirs.size()) << what;
        for (std::size_t r = 0; r < ours.size(); r++) {
            // Under /all the whole record is the key, so equal keys mean equal records and each
            // position must match. Otherwise only the key column is fixed.
            if (c.all)
                EXPECT_EQ(ours[r], theirs[r]) << what;
            else
                EXPECT_EQ(ours[r][c.offset < 0 ? 0 : c.offset],
                          theirs[r][c.offset < 0 ? 0 : c.offset])
                    << what;
        }
        // Sorting both lists of records shows they hold the same records, however the ties were
        // placed.
        std::sort(ours.begin(), ours.end());
        std::sort(theirs.begin(), theirs.end());
        EXPECT_EQ(ours, theirs) << what;
    }
}

TEST(BlockSort, PartsAndChecks) {
    auto sort = sort_handler();
    struct row {
        const char* block;
        i32 head, part; // part -99: absent
        const char* expected;
        i32 head_after;
    };
    // Traces: head 1 with /part 2 sorts only 4 3. Head 3 with /part -2 sorts the two cells before
    // the head. Head 1 with /part -3 reaches back past index 0, leaving one cell. /part 99 stops
    // at the tail. none and true sort ahead of integers.
    const row rows[] = {
        {"5 4 3 2 1", 0, -99, "[1 2 3 4 5]", 0},         {"5 4 3 2 1", 1, 2, "[5 3 4 2 1]", 1},
        {"5 4 3 2 1", 3, -2, "[5 3 4 2 1]", 1},          {"5 4 3 2 1", 1, -3, "[5 4 3 2 1]", 0},
        {"5 4 3 2 1", 1, 99, "[5 1 2 3 4]", 1},          {"", 0, -99, "[]", 0},
        {"3 none 1 true", 0, -99, "[none true 1 3]", 0},
    };
    for (const row& r : rows) {
        cell b = load(r.block);
        // sort writes the start of the range it sorted back into `s`. For example, head 3 with
        // /part -2 leaves head 1.
        cell s = at(b, r.head), part = integer_cell(r.part);
        sort(&s, {.part = r.part == -99 ? nullptr : &part, .stable = true});
        EXPECT_EQ(whole(b), r.expected) << r.block << " " << r.part;
        EXPECT_EQ(static_cast<i32>(s.w1), r.head_after) << r.block << " " << r.part;
    }
    // Six cells, so /skip 2 makes three records of two cells each.
    cell b = load("3 1 2 4 6 5");
    cell s = b, four = integer_cell(4), zero = integer_cell(0), two = integer_cell(2),
         three = integer_cell(3), seven = integer_cell(7);
    cell none;
    init_none(&none);
    // None of these refused calls moves a cell; the block still reads the same afterwards.
    EXPECT_RAISES(sort(&s, {.skip = &four}), "script", "invalid-refine-arg");
    EXPECT_RAISES(sort(&s, {.skip = &zero}), "script", "invalid-refine-arg");
    EXPECT_RAISES(sort(&s, {.skip = &seven}), "script", "invalid-refine-arg");
    // /all without /skip, /all together with /compare, and /compare without /skip are rejected as
    // combinations.
    EXPECT_RAISES(sort(&s, {.all = true}), "script", "bad-refines");
    EXPECT_RAISES(sort(&s, {.skip = &two, .compare = &two, .all = true}), "script", "bad-refines");
    EXPECT_RAISES(sort(&s, {.compare = &two}), "script", "bad-refines");
    // Column 3 is past a two-cell record.
    EXPECT_RAISES(sort(&s, {.skip = &two, .compare = &three}), "script", "out-of-range");
    EXPECT_RAISES(sort(&s, {.skip = &two, .compare = &none}), "script", "invalid-refine-arg");
    EXPECT_EQ(whole(b), "[3 1 2 4 6 5]");
    // /compare 2 with /skip 2 orders by the second cell.
    sort(&s, {.skip = &two, .compare = &two, .stable = true});
    // Records [3 1] [2 4] [6 5] have second cells 1, 4, 5, already ascending. Reversed they become
    // 5, 4, 1, so [6 5] [2 4] [3 1].
    EXPECT_EQ(whole(b), "[3 1 2 4 6 5]");
    sort(&s, {.skip = &two, .compare = &two, .reverse = true, .stable = true});
    EXPECT_EQ(whole(b), "[6 5 2 4 3 1]");
}

// ---- comparator functions ----------------------------------------------------------------

// Comparator functions of the language, each run by the interpreter.
enum behaviour : u32 {
    // Each enumerator indexes comparator_sources, so the two lists must stay in the same order.
    less_than,
    // Counts its calls in the global `calls` and raises on the 26th, partway through the sort.
    throws,
    // Answers at random, so its comparisons contradict each other.
    inconsistent,
    // Empties the global `sorted`, which is the series being sorted, on every call.
    clears,
    // On the first call appends 500 cells, 1000 to 1499, to the series being sorted.
    grows,
    nests,
    answers_float,
    second_cells // the arguments are records as blocks: compare their second cells
};
// The sources read the globals `calls` and `sorted`, which the fixture sets before each sort.
const char* const comparator_sources[] = {
    "func [a b] [a < b]",
    "func [a b] [calls: calls + 1 if calls > 25 [cause-error 'script 'invalid-arg [a]] a < b]",
    "func [a b] [(random 3) - 2]",
    "func [a b] [clear sorted a < b]",
    "func [a b] [calls: calls + 1 if calls = 1 [repeat i 500 [append sorted 999 + i]] a < b]",
    // A sort inside the comparator: a plain one, then one with a comparator of its own.
    "func [a b] [inner: sort/compare/reverse sort copy [3 1 2] func [x y] [x < y] a < b]",
    "func [a b] [to float! b - a]",
    "func [a b] [a/2 < b/2]",
};
// One generator for every shuffle, so a test's data depends on how many shuffles ran before it in
// the process.
std::mt19937 noise(7);

class ComparatorFunction : public ::testing::Test {
  protected:
    // Starts `calls` at zero so the throwing comparator reaches its limit at a known point.
    void SetUp() override { reset_calls(); }

    static void reset_calls() {
        cell zero = integer_cell(0);
        set_global("calls", zero);
    }

    static cell function(behaviour how) { return evaluated(comparator_sources[how]); }

    // Binds `sorted` to the same series, so comparators that clear or grow it act on the block
    // mid-sort.
    cell sort_with(behaviour how, cell& b, bool stable = true, bool reverse = false) {
        cell f = function(how);
        set_global("sorted", b);
        return *sort_handler()(&b, {.compare = &f, .reverse = reverse, .stable = stable});
    }

    std::vector<i32> shuffled(i32 n) {
        std::vector<i32> v;
        // Values 0 to 16 repeat, giving ties once n passes 17.
        for (i32 i = 0; i < n; i++) v.push_back(i % 17);
        std::shuffle(v.begin(), v.end(), noise);
        return v;
    }
};

TEST_F(ComparatorFunction, OrdersByItsAnswer) {
    std::vector<i32> v = shuffled(200);
    cell b = integer_block(v);
    sort_with(less_than, b);
    std::vector<i32> expected = v;
    // For plain integers a stable ascending sort is the only correct answer. Reversed it also
    // stands for the unstable case, since equal integers cannot be told apart.
    std::stable_sort(expected.begin(), expected.end());
    EXPECT_EQ(parse(integers_of(b)), expected);
    sort_with(less_than, b, false, true);
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(parse(integers_of(b)), expected);
    // A float answer: above 0 means "goes after".
    cell c = integer_block({4, 1, 3});
    sort_with(answers_float, c);
    EXPECT_EQ(integers_of(c), "1 3 4");
}

TEST_F(ComparatorFunction, AnErrorLeavesTheSeriesAsItWas) {
    for (bool stable : {true, false}) {
        std::vector<i32> v = shuffled(300);
        cell b = integer_block(v);
        // Saved so the test can check that the raise unwinds the value stack to where it was.
        cell* top = stack::top;
        // Resets per pass; after the first pass `calls` would already be above 25.
        reset_calls();
        EXPECT_RAISES(sort_with(throws, b, stable), "script", "invalid-arg");
        EXPECT_EQ(parse(integers_of(b)), v);
        EXPECT_EQ(stack::top, top);
        EXPECT_EQ(cycle_stack::depth(), 0u);
    }
}

TEST_F(ComparatorFunction, InconsistentAnswersGiveAPermutation) {
    for (bool stable : {true, false}) {
        std::vector<i32> v = shuffled(2000);
        cell b = integer_block(v);
        gc::root keep(&b); // the comparator's calls may collect
        sort_with(inconsistent, b, stable);
        std::vector<i32> got = parse(integers_of(b));
        // Compared as sorted multisets, since no order can be expected from random answers.
        std::sort(got.begin(), got.end());
        std::sort(v.begin(), v.end());
        EXPECT_EQ(got, v);
    }
}

TEST_F(ComparatorFunction, ChangesToTheSeriesDuringTheSort) {
    cell b = integer_block(shuffled(100));
    sort_with(clears, b);
    // The cleared series stays empty after the sort returns.
    EXPECT_EQ(series::length_of(&b), 0u);
    std::vector<i32> v = shuffled(100);
    cell g = integer_block(v);
    // The grow must fire on the first comparison.
    reset_calls();
    sort_with(grows, g);
    ASSERT_EQ(series::length_of(&g), 600u);
    std::vector<i32> got = parse(integers_of(g));
    std::vector<i32> expected = v;
    std::stable_sort(expected.begin(), expected.end());
    // The first 100 cells are the original values in order. The 500 appended cells follow
    // unsorted, from 1000 at index 100 to 1499 at 599.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin()));
    EXPECT_EQ(got[100], 1000);
    EXPECT_EQ(got[599], 1499);
}

TEST_F(ComparatorFunction, WholeRecordsAsBlocks) {
    cell b = integer_block({3, 1, 1, 2, 2, 0});
    cell f = function(second_cells), two = integer_cell(2);
    sort_handler()(&b, {.skip = &two, .compare = &f, .all = true, .stable = true});
    // Records [3 1] [1 2] [2 0] ordered by second cells 0, 1, 2 become [2 0] [3 1] [1 2]. Under
    // /all the comparator receives whole records.
    EXPECT_EQ(integers_of(b), "2 0 3 1 1 2");
}

TEST_F(ComparatorFunction, SortsInsideAComparator) {
    cell b = integer_block({5, 2, 4});
    sort_with(nests, b);
    EXPECT_EQ(integers_of(b), "2 4 5");
    // The nested sort first gives 1 2 3, then the comparator with /reverse gives 3 2 1. The outer
    // sort is unaffected.
    EXPECT_EQ(integers_of(global_value("inner")), "3 2 1");
}

// A throw or a break out of the comparator ends the sort at once: the series stays as it was
// and the exit reaches the code around the sort.
TEST_F(ComparatorFunction, AnExitLeavesTheSeriesAsItWas) {
    for (const char* source :
         {"catch [sort/compare sorted func [a b] [throw 7]]",
          "loop 1 [sort/compare/stable sorted func [a b] [if a = 9 [break/return 7] a < b]]"}) {
        cell b = integer_block(shuffled(300));
        std::string before = integers_of(b);
        set_global("sorted", b);
        // The 7 carried by the throw or break becomes the result of catch or loop.
        EXPECT_TRUE(libtest::gives(source, "7"));
        EXPECT_EQ(integers_of(b), before) << source;
    }
}

} // namespace
