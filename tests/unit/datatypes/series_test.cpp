// series!: the position actions, element access and the unit-generic modifications, on blocks
// and, where the handler works on raw units, on text buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "runtime/random.hpp"
#include "tests/unit/datatypes/block_support.hpp"

using namespace zel;
using namespace zel::test;

namespace {

// Fetches the block type's handler for slot S, so each action is called directly rather than
// through the interpreter.
template <u32 S> auto handler() {
    return act::handler<S>(type_id::block);
}

// Molds from index 0, so the whole block is shown whatever position b holds.
std::string whole(const cell& b) {
    return show(at(b, 0));
}

// Gives a non-integer argument for the invalid-arg checks.
cell float_cell(double d) {
    cell c;
    return *init_float(&c, d);
}

TEST(Series, PositionActions) {
    struct row {
        const char* action;
        i32 head;
        i32 arg;
        i32 expected;
    };
    // Each row gives a start position in "1 2 3", the argument and the index expected in w1. at
    // counts from 1: from index 1, at 2 lands on index 2, while at 0 and at 1 both stay on the
    // start. A negative at steps back, so from index 2, at -1 lands on index 1. Every action
    // clamps to 0..3, as in at 10 giving 3, skip -4 giving 0, back at the head staying 0 and next
    // at the tail staying 3.
    const row rows[] = {
        {"at", 0, 0, 0},   {"at", 0, 1, 0},   {"at", 0, -5, 0},  {"at", 0, 10, 3},
        {"at", 2, -1, 1},  {"at", 1, 2, 2},   {"skip", 1, 1, 2}, {"skip", 1, -4, 0},
        {"skip", 1, 9, 3}, {"back", 0, 0, 0}, {"back", 2, 0, 1}, {"next", 3, 0, 3},
        {"next", 1, 0, 2}, {"head", 2, 0, 0}, {"tail", 1, 0, 3},
    };
    for (const row& r : rows) {
        std::string a = r.action;
        // Picks the handler by action name, falling through to tail. Each handler is held as a
        // plain function pointer for frame_call.
        void (*h)() = a == "at"     ? handler<act::slot::at>()
                      : a == "skip" ? handler<act::slot::skip>()
                      : a == "back" ? handler<act::slot::back>()
                      : a == "next" ? handler<act::slot::next>()
                      : a == "head" ? handler<act::slot::head>()
                                    : handler<act::slot::tail>();
        cell arg = integer_cell(r.arg);
        cell result = frame_call(h, at(load("1 2 3"), r.head), &arg);
        EXPECT_EQ(static_cast<i32>(result.w1), r.expected) << a << " " << r.head << " " << r.arg;
    }
    cell f = float_cell(1.5);
    // A decimal argument is refused by both at and skip rather than truncated.
    EXPECT_RAISES(frame_call(handler<act::slot::at>(), load("1 2"), &f), "script", "invalid-arg");
    EXPECT_RAISES(frame_call(handler<act::slot::skip>(), load("1 2"), &f), "script", "invalid-arg");
}

TEST(Series, PositionQueries) {
    cell b = load("1 2 3");
    // head? is true only at index 0. Neither index 1 nor the position given by at(b, -1) counts as
    // the head.
    EXPECT_EQ(frame_call(handler<act::slot::head_q>(), at(b, 0)).w1, 1u);
    EXPECT_EQ(frame_call(handler<act::slot::head_q>(), at(b, 1)).w1, 0u);
    EXPECT_EQ(frame_call(handler<act::slot::head_q>(), at(b, -1)).w1, 0u);
    EXPECT_EQ(frame_call(handler<act::slot::tail_q>(), at(b, 3)).w1, 1u);
    EXPECT_EQ(frame_call(handler<act::slot::tail_q>(), at(b, 2)).w1, 0u);
    // index? counts from 1, so position 2 reports 3.
    cell index = frame_call(handler<act::slot::index_q>(), at(b, 2));
    EXPECT_EQ(int_of(&index), 3);
    // A position left past the tail by a clear through another reference.
    cell later = at(b, 2);
    cell head = at(b, 1);
    // Clearing from index 1 leaves one element, which puts `later` (index 2) past the new tail.
    handler<act::slot::clear>()(&head);
    EXPECT_EQ(handler<act::slot::length_q>()(&later), 0);
    // Calling length? on it also moves its w1 back to 1, the new tail.
    EXPECT_EQ(later.w1, 1u);
    EXPECT_EQ(handler<act::slot::length_q>()(&head), 0);
}

TEST(Series, PickAndPoke) {
    auto pick = handler<act::slot::pick>();
    auto poke = handler<act::slot::poke>();
    cell b = load("1 2 3");
    struct row {
        i32 head, index;
        const char* expected;
    };
    // pick counts from 1 from the head, and 0 gives none. From head 2, -1 gives the element just
    // before it ("2") and -2 gives "1". -3 would fall before the block, and index 4 from head 0
    // lies past the tail; both give none.
    for (row r : {row{0, 0, "none"}, row{2, -1, "2"}, row{2, -2, "1"}, row{2, -3, "none"},
                  row{0, 3, "3"}, row{0, 4, "none"}, row{1, 1, "2"}}) {
        cell s = at(b, r.head);
        EXPECT_EQ(mold(*pick(&s, r.index, nullptr)), r.expected) << r.head << " " << r.index;
    }
    cell v = integer_cell(9);
    // Indexes 0, 4 (past the three elements) and -1 from head 0 each raise out-of-range instead of
    // writing.
    for (i32 index : {0, 4, -1}) {
        cell s = at(b, 0);
        cell i = integer_cell(index);
        EXPECT_RAISES(poke(&s, index, &v, &i), "script", "out-of-range") << index;
    }
    cell s = at(b, 1);
    // From head 1, index 2 is the third element, so 3 becomes 9.
    poke(&s, 2, &v, nullptr);
    EXPECT_EQ(int_of(&s), 9); // the result is the value poked
    EXPECT_EQ(whole(b), "[1 2 9]");

    // Text: code points in the buffer's unit; a poke widens, a non-char is refused first.
    cell t = keep(make_text(U"ab"));
    cell tp = t;
    cell* c = act::handler<act::slot::pick>(type_id::series)(&tp, 2, nullptr);
    EXPECT_EQ(type_of(c), type_id::char_);
    EXPECT_EQ(c->w2, U'b');
    cell wide;
    init_char(&wide, 0x3A9);
    tp = t;
    // Poking Ω (U+03A9) into one-byte text turns the buffer into two-byte units, and "b" keeps its
    // value.
    act::handler<act::slot::poke>(type_id::series)(&tp, 1, &wide, nullptr);
    EXPECT_EQ(text_of(t), U"\u03A9b");
    EXPECT_EQ(unit_of_text(t), 2u);
    tp = t;
    EXPECT_RAISES(act::handler<act::slot::poke>(type_id::series)(&tp, 1, &v, nullptr), "script",
                  "invalid-arg");
}

TEST(Series, Clear) {
    auto clear = handler<act::slot::clear>();
    cell b = load("1 2 3 4");
    cell s = at(b, 2);
    // clear removes from the head to the tail, so the last two elements go and the first two stay.
    clear(&s);
    EXPECT_EQ(whole(b), "[1 2]");
    EXPECT_EQ(s.w1, 2u); // the head stays
    cell past = at(b, 5);
    // A position past the tail has nothing to clear, and the block is unchanged.
    clear(&past);
    EXPECT_EQ(whole(b), "[1 2]");
}

TEST(Series, Remove) {
    auto remove = handler<act::slot::remove>();
    struct row {
        const char* block;
        i32 head;
        i32 part; // -99: no /part; 100 + n: /part as the position n
        const char* expected;
    };
    // Without /part, one element goes. From index 1, part 2 removes "2 3", and part 10 is clamped
    // at the tail. Parts 0 and -1 remove nothing. Part as position 3 (103) removes the same two
    // elements as count 2. At the tail nothing is removed. In every row the head stays where it
    // was (checked below).
    const row rows[] = {
        {"1 2 3 4", 0, -99, "[2 3 4]"},   {"1 2 3 4", 1, 2, "[1 4]"},
        {"1 2 3 4", 1, 10, "[1]"},        {"1 2 3 4", 1, 0, "[1 2 3 4]"},
        {"1 2 3 4", 1, -1, "[1 2 3 4]"},  {"1 2 3 4", 1, 103, "[1 4]"},
        {"1 2 3 4", 4, -99, "[1 2 3 4]"}, {"1 2 3 4", 3, -99, "[1 2 3]"},
    };
    for (const row& r : rows) {
        cell b = load(r.block);
        cell s = at(b, r.head);
        cell part = r.part >= 100 ? at(b, r.part - 100) : integer_cell(r.part);
        remove(&s, r.part == -99 ? nullptr : &part, nullptr);
        EXPECT_EQ(whole(b), r.expected) << r.block << " " << r.head << " " << r.part;
        EXPECT_EQ(static_cast<i32>(s.w1), r.head);
    }
    cell b = load("1 2 3");
    cell s = b;
    cell other;
    init_logic(&other, true);
    // A logic value as /part, or a position in a different block, raises invalid-refine-arg.
    EXPECT_RAISES(remove(&s, &other, nullptr), "script", "invalid-refine-arg");
    cell elsewhere = load("1 2 3"); // a position in another block
    EXPECT_RAISES(remove(&s, &elsewhere, nullptr), "script", "invalid-refine-arg");
}

TEST(Series, RemoveKey) {
    auto remove = handler<act::slot::remove>();
    cell b = load("1 10 2 20 3 30");
    cell s = b;
    cell key = integer_cell(2);
    // The key 2 sits at index 2, and it is removed together with the value that follows it.
    remove(&s, nullptr, &key);
    EXPECT_EQ(whole(b), "[1 10 3 30]");
    EXPECT_EQ(s.w1, 2u); // where the key was
    s = b;
    cell absent = integer_cell(7);
    // A missing key sets the result to none and leaves the block as it was.
    remove(&s, nullptr, &absent);
    EXPECT_TRUE(is_none(&s));
    EXPECT_EQ(whole(b), "[1 10 3 30]");
    s = b;
    cell one = integer_cell(1);
    cell part = integer_cell(2);
    // From the key 1 at index 0, three elements go ("1 10 3"), leaving only 30.
    remove(&s, &part, &one); // the /part count from the key, plus one
    EXPECT_EQ(whole(b), "[30]");
    // The key is looked for from the head on.
    b = load("1 10 2 20 1 30");
    s = at(b, 2);
    // The 1 at index 0 lies before the head at 2, so the 1 at index 4 and its value are removed,
    // and the result points there.
    remove(&s, nullptr, &one);
    EXPECT_EQ(whole(b), "[1 10 2 20]");
    EXPECT_EQ(s.w1, 4u);
}

TEST(Series, Reverse) {
    auto reverse = handler<act::slot::reverse>();
    struct row {
        const char* block;
        i32 head, part, skip; // part/skip -1: absent
        const char* expected;
    };
    // /skip reverses whole records. With skip 2, "1 2 3 4 5 6" becomes pairs in reverse order;
    // skip 4 on four elements is one record, so nothing changes. Part 4 with skip 2 reverses the
    // first two pairs only. Part 0 changes nothing.
    const row rows[] = {
        {"1 2 3 4 5", 0, -1, -1, "[5 4 3 2 1]"},
        {"1 2 3 4 5", 1, -1, -1, "[1 5 4 3 2]"},
        {"1 2 3 4 5", 1, 2, -1, "[1 3 2 4 5]"},
        {"1 2 3 4 5 6", 0, -1, 2, "[5 6 3 4 1 2]"},
        {"1 2 3 4 5 6", 0, -1, 3, "[4 5 6 1 2 3]"},
        {"1 2 3 4", 0, -1, 4, "[1 2 3 4]"},
        {"1 2 3 4 5 6", 0, 4, 2, "[3 4 1 2 5 6]"},
        {"1 2 3", 0, 0, -1, "[1 2 3]"},
        // The /skip checks use the /part count, the range stops at the tail.
        {"1 2 3 4", 2, 4, 2, "[1 2 3 4]"},
    };
    for (const row& r : rows) {
        cell b = load(r.block);
        cell s = at(b, r.head);
        cell part = integer_cell(r.part), skip = integer_cell(r.skip);
        reverse(&s, r.part < 0 ? nullptr : &part, r.skip < 0 ? nullptr : &skip);
        EXPECT_EQ(whole(b), r.expected) << r.block << " " << r.part << " " << r.skip;
    }
    cell b = load("1 2 3 4 5");
    cell s = b;
    cell two = integer_cell(2), zero = integer_cell(0), six = integer_cell(6);
    // With no /part, skips of 2 and 6 on five elements raise invalid-refine-arg, and skip 0 raises
    // out-of-range. None of the three alters the block.
    EXPECT_RAISES(reverse(&s, nullptr, &two), "script", "invalid-refine-arg");
    EXPECT_RAISES(reverse(&s, nullptr, &zero), "script", "out-of-range");
    EXPECT_RAISES(reverse(&s, nullptr, &six), "script", "invalid-refine-arg");
    EXPECT_EQ(whole(b), "[1 2 3 4 5]");
    // Text units are reversed in place.
    cell t = keep(make_text(U"abc\u0100", 2));
    act::handler<act::slot::reverse>(type_id::series)(&t, nullptr, nullptr);
    EXPECT_EQ(text_of(t), U"\u0100cba");
}

TEST(Series, Take) {
    auto take = handler<act::slot::take>();
    struct row {
        const char* block;
        i32 head, part; // -99: no /part; 100 + n: /part as the position n
        bool last;
        const char* result;
        const char* left;
        i32 head_after;
    };
    // Without /part, take yields a single value, from the head or, with last, from the tail. A
    // negative part takes backward from the head: from 2, -2 gives "1 2", and -5 is clamped at the
    // block start. Backward from index 0, or with last, gives an empty block. Part as a position
    // counts up to it: from 1, position 3 gives "2 3". Taking from an empty block or at the tail
    // gives none.
    const row rows[] = {
        {"1 2 3 4", 0, -99, false, "1", "[2 3 4]", 0},
        {"1 2 3 4", 0, -99, true, "4", "[1 2 3]", 0},
        {"1 2 3 4", 1, 2, false, "[2 3]", "[1 4]", 1},
        {"1 2 3 4", 1, 2, true, "[3 4]", "[1 2]", 1},
        {"1 2 3 4", 1, 9, false, "[2 3 4]", "[1]", 1},
        {"1 2 3 4", 2, -2, false, "[1 2]", "[3 4]", 2},
        {"1 2 3 4", 2, -5, false, "[1 2]", "[3 4]", 2},
        {"1 2 3 4", 0, -2, false, "[]", "[1 2 3 4]", 0},
        {"1 2 3 4", 2, -2, true, "[]", "[1 2 3 4]", 2},
        {"1 2 3 4", 1, 0, false, "[]", "[1 2 3 4]", 1},
        {"1 2 3 4", 1, 103, false, "[2 3]", "[1 4]", 1},
        {"1 2 3 4", 1, 102, true, "[3 4]", "[1 2]", 1},
        {"1 2 3 4", 2, 101, false, "[]", "[1 2 3 4]", 2},
        {"1 [2] 3", 1, -99, false, "[2]", "[1 3]", 0},
        {"", 0, -99, false, "none", "[]", 0},
        {"1 2", 2, -99, false, "none", "[1 2]", 0},
    };
    for (const row& r : rows) {
        cell b = load(r.block);
        cell s = at(b, r.head);
        cell part = r.part >= 100 ? at(b, r.part - 100) : integer_cell(r.part);
        cell* result = take(&s, r.part == -99 ? nullptr : &part, {.last = r.last});
        EXPECT_EQ(mold(*result), r.result) << r.block << " " << r.head << " " << r.part;
        EXPECT_EQ(whole(b), r.left) << r.block << " " << r.head << " " << r.part;
    }
    // /deep copies what it takes.
    cell b = load("[1] [2] 3");
    cell inner = *block::cell_address(&b, 0);
    cell s = b;
    cell part = integer_cell(2);
    // With deep, the two taken inner blocks are copies; the first one's node (w2) differs from the
    // original [1].
    take(&s, &part, {.deep = true});
    EXPECT_EQ(mold(s), "[[1] [2]]");
    EXPECT_NE(block::cell_address(&s, 0)->w2, inner.w2);
    cell bad = load("1/2");
    s = b;
    // A cell taken from loaded "1/2" is refused as a /part argument.
    EXPECT_RAISES(take(&s, block::cell_address(&bad, 0), {}), "script", "invalid-refine-arg");
}

TEST(Series, CopyPart) {
    auto copy = act::handler<act::slot::copy>(type_id::series);
    struct row {
        i32 head;
        const char* part; // "": none; "i n", "pair x y", "pos n"
        const char* expected;
    };
    // An integer part counts forward from the head, or backward when negative: from 3, -2 gives "2
    // 3", and from 1, -5 is clamped to "1". A position before the head copies the range between
    // the two. A pair gives a range, and an inverted pair (3 2) gives an empty block. A head at or
    // past the tail gives an empty block.
    const row rows[] = {
        {1, "", "[2 3 4 5]"},
        {1, "i 2", "[2 3]"},
        {1, "i 9", "[2 3 4 5]"},
        {3, "i -2", "[2 3]"},
        {1, "i -5", "[1]"},
        {1, "pos 3", "[2 3]"},
        {3, "pos 1", "[2 3]"},
        {1, "pair 2 4", "[3 4]"},
        {1, "pair -1 1", "[1 2]"},
        {1, "pair 3 2", "[]"},
        {7, "", "[]"},
        {5, "i 2", "[]"},
    };
    cell b = load("1 2 3 4 5");
    for (const row& r : rows) {
        std::string p = r.part;
        cell part;
        if (p.rfind("i ", 0) == 0) part = integer_cell(std::stoi(p.substr(2)));
        if (p.rfind("pos ", 0) == 0) part = at(b, std::stoi(p.substr(4)));
        if (p.rfind("pair ", 0) == 0) {
            int x, y;
            std::sscanf(p.c_str(), "pair %d %d", &x, &y);
            part = cell{type_id::pair, 0, static_cast<u32>(x), static_cast<u32>(y)};
        }
        cell s = at(b, r.head), out;
        copy(&s, &out, p.empty() ? nullptr : &part, false, nullptr);
        EXPECT_EQ(mold(out), r.expected) << r.head << " " << r.part;
        // Every copy starts at its own head, whatever the source position was.
        EXPECT_EQ(out.w1, 0u);
    }
    EXPECT_EQ(whole(b), "[1 2 3 4 5]");
    // Text keeps its unit.
    cell t = keep(make_text(U"a\u0100bc", 2)), out;
    // The head is moved to 1, so two characters are copied starting at U+0100, and the copy keeps
    // the two-byte unit.
    t.w1 = 1;
    cell two = integer_cell(2);
    copy(&t, &out, &two, false, nullptr);
    EXPECT_EQ(text_of(out), U"\u0100b");
    EXPECT_EQ(unit_of_text(out), 2u);
}

TEST(Series, MoveWithinOneBlock) {
    auto move = handler<act::slot::move>();
    struct row {
        i32 from, to, part; // part -1: absent
        const char* expected;
    };
    // A move places the range before the target position, as counted in the original block. 0→3
    // puts 1 after 3; 0→5 with part 2 moves "1 2" to the end. A target inside or just after the
    // moved range (1→1, 1→2, 1→3 with part 2) changes nothing. Part 9 from 3 is clamped to "4 5".
    const row rows[] = {
        {0, 3, -1, "[2 3 1 4 5]"}, {0, 5, 2, "[3 4 5 1 2]"}, {3, 0, 2, "[4 5 1 2 3]"},
        {1, 1, 2, "[1 2 3 4 5]"},  {1, 2, 2, "[1 2 3 4 5]"}, {1, 3, 2, "[1 2 3 4 5]"},
        {3, 1, 9, "[1 4 5 2 3]"},  {0, 4, 3, "[4 1 2 3 5]"}, {4, 5, 1, "[1 2 3 4 5]"},
    };
    for (const row& r : rows) {
        cell b = load("1 2 3 4 5");
        cell from = at(b, r.from), to = at(b, r.to), part = integer_cell(r.part);
        move(&from, &to, r.part < 0 ? nullptr : &part);
        EXPECT_EQ(whole(b), r.expected) << r.from << " " << r.to << " " << r.part;
    }
}

TEST(Series, MoveBetweenSeries) {
    auto move = handler<act::slot::move>();
    cell a = load("1 2 3"), b = load("7 8");
    cell from = at(a, 1), to = at(b, 1), two = integer_cell(2);
    // The result refers to the target series, the same node as b.
    cell* result = move(&from, &to, &two);
    EXPECT_EQ(result->w2, b.w2);
    EXPECT_EQ(whole(a), "[1]");
    EXPECT_EQ(whole(b), "[7 2 3 8]");
    // Nothing to move from a tail.
    from = at(a, 1);
    move(&from, &to, nullptr);
    EXPECT_EQ(whole(b), "[7 2 3 8]");
    cell t = keep(make_text(U"xy"));
    from = a;
    // Block to text and text to block both raise move-bad, while an integer target raises
    // expect-arg.
    EXPECT_RAISES(move(&from, &t, nullptr), "script", "move-bad");
    EXPECT_RAISES(act::handler<act::slot::move>(type_id::series)(&t, &from, nullptr), "script",
                  "move-bad");
    cell n = integer_cell(3);
    EXPECT_RAISES(move(&from, &n, nullptr), "script", "expect-arg");
    // Texts of different widths move code point by code point.
    cell wide = keep(make_text(U"\u0100\u0101", 2)), narrow = keep(make_text(U"ab", 1));
    // Without /part one code point moves: U+0100 goes from the head of the two-byte text to the
    // head of the one-byte text.
    act::handler<act::slot::move>(type_id::series)(&wide, &narrow, nullptr);
    EXPECT_EQ(text_of(wide), U"\u0101");
    EXPECT_EQ(text_of(narrow), U"\u0100ab");
}

TEST(Series, Random) {
    auto rnd = handler<act::slot::random>();
    std::vector<std::string> shuffles;
    for (int round = 0; round < 2; round++) {
        cell b = load("1 2 3 4 5 6 7 8 9 10 11 12");
        cell seed = b;
        // Seeding takes the block itself and leaves the cell unset. Both rounds seed from the same
        // contents before shuffling, which is why the two shuffles must match.
        rnd(&seed, {.seed = true});
        EXPECT_TRUE(is_unset(&seed));
        cell s = b;
        rnd(&s, {});
        shuffles.push_back(whole(b));
        // Still the same values.
        std::vector<i32> values;
        // The shuffle must be a permutation: after sorting, the values are exactly 1 to 12.
        for (u32 i = 0; i < 12; i++) values.push_back(int_of(block::cell_address(&b, i)));
        std::sort(values.begin(), values.end());
        for (i32 i = 0; i < 12; i++) EXPECT_EQ(values[i], i + 1);
    }
    // Seeding from the same contents gives the same shuffle.
    EXPECT_EQ(shuffles[0], shuffles[1]);
    cell b = load("1 2 3");
    // With only, one value is picked from the head on, so starting at index 1 gives 2 or 3 over
    // twenty tries and never 1.
    for (int i = 0; i < 20; i++) {
        cell s = at(b, 1);
        rnd(&s, {.only = true});
        EXPECT_TRUE(int_of(&s) == 2 || int_of(&s) == 3);
    }
    cell tail = at(b, 3);
    // At the tail there is nothing to pick, and the result is none.
    rnd(&tail, {.only = true});
    EXPECT_TRUE(is_none(&tail));
}

} // namespace
