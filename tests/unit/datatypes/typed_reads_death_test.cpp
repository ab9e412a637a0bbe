// The typed payload readers check the cell's type in the builds that run the tests: a cell of
// another type read as one of theirs stops the program with the broken invariant named, instead
// of answering whatever its words hold (an integer read as an object names a context).
#include <gtest/gtest.h>

#include <functional>

#include "datatypes/date.hpp"
#include "datatypes/error.hpp"
#include "datatypes/event.hpp"
#include "datatypes/handle.hpp"
#include "datatypes/image.hpp"
#include "datatypes/object.hpp"
#include "datatypes/pair.hpp"
#include "datatypes/point.hpp"
#include "datatypes/port.hpp"
#include "datatypes/tuple.hpp"
#include "datatypes/vector.hpp"

namespace zel {
namespace {

TEST(TypedReadsDeathTest, AnotherTypeIsRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static const cell number{type_id::integer, 0, 7, 0};
    struct read_case {
        const char* reader;
        std::function<void()> read;
    };
    const read_case cases[] = {
        {"tuple", [] { (void)tuple::length_of(&number); }},
        {"image", [] { (void)image::width_of(&number); }},
        {"object", [] { (void)object::context_of(&number); }},
        {"error", [] { (void)error::field_of(&number, error::field::code); }},
        {"port", [] { (void)port::actor_of(&number); }},
        {"handle", [] { (void)handle::object_of(&number); }},
    };
    for (const read_case& c : cases) EXPECT_DEATH(c.read(), "Invariant broken: ") << c.reader;
}

// Each payload word means one thing per type: read under another meaning (a block's node taken
// for a symbol, a word's symbol taken for a node ...) it is refused.
TEST(TypedReadsDeathTest, APayloadReadUnderAnotherMeaningIsRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static cell number{type_id::integer, 0, 7, 0};
    static cell block{type_id::block, 0, 40, 0};
    static cell word{type_id::word, 0, 12, 0xFFFFFFFF};
    static cell text{type_id::string, 0, 40, 0};
    static cell spot{type_id::point2d, 0, 0, 0};
    static cell pair_value{type_id::pair, 0, 3, 4};
    struct read_case {
        const char* reader;
        std::function<void()> read;
    };
    const read_case cases[] = {
        {"head index of an integer", [] { (void)head_index(&number); }},
        {"node of a word", [] { (void)node_of(&word); }},
        {"symbol of a block", [] { (void)symbol_of(&block); }},
        {"slot of a string", [] { (void)slot_index(&text); }},
        {"context of a block", [] { (void)context_node(&block); }},
        {"spec of a word", [] { (void)spec_node(&word); }},
        {"integer of a block", [] { (void)int_of(&block); }},
        {"integer of a pair", [] { (void)int_of(&pair_value); }},
        {"float of an integer", [] { (void)float_of(&number); }},
        {"code point of an integer", [] { (void)code_point_of(&number); }},
        {"logic of an integer", [] { (void)logic_of(&number); }},
        {"datatype of a word", [] { (void)named_type(&word); }},
        {"context keys of a block", [] { (void)context_keys(&block); }},
        {"hash index of a plain block", [] { (void)lookup_index_of(&block); }},
        {"typeset word of an integer", [] { (void)typeset_word(&number, 0); }},
        {"pair x of a point", [] { (void)pair::x_of(&spot); }},
        {"point bits of a pair", [] { (void)point::bits_of(&number, 0); }},
        {"vector kind of a string", [] { (void)vector::kind_of(&text); }},
        {"date of an integer", [] { (void)date::packed_of(&number); }},
        {"event flags of a block", [] { (void)event::flags_of(&block); }},
        {"writing a head index into a word", [] { set_head_index(&word, 0); }},
        {"writing a symbol into a block", [] { set_symbol(&block, 1); }},
    };
    for (const read_case& c : cases) EXPECT_DEATH(c.read(), "Invariant broken: ") << c.reader;
}

// The type classes hold every type that keeps that meaning in that word: integer!'s handlers
// serve char! and handle!, the series helpers serve bitset! and map!, and date! keeps its time
// where float! keeps its number.
TEST(TypedReads, EveryTypeOfAClassIsRead) {
    struct read_case {
        cell value;
        u32 (*read)(const cell*);
        u32 expected;
    };
    auto integer = [](const cell* c) { return static_cast<u32>(int_of(c)); };
    auto head = [](const cell* c) { return head_index(c); };
    auto node = [](const cell* c) { return node_of(c); };
    auto context = [](const cell* c) { return context_node(c); };
    const read_case cases[] = {
        {{type_id::integer, 0, 5, 0}, integer, 5},
        {{type_id::char_, 0, 0x41, 0}, integer, 0x41},
        {{type_id::handle, 1, 9, 0xFFFFFFFF}, integer, 9},
        {{type_id::pair, 0, 3, 4},
         [](const cell* c) { return static_cast<u32>(pair::x_of(c)); },
         3},
        {{type_id::map, 0, 8, 0}, node, 8},
        {{type_id::bitset, 0, 8, 0}, node, 8},
        {{type_id::image, 2, 8, 0}, head, 2},
        {{type_id::get_path, 1, 8, 0}, head, 1},
        {{type_id::refinement, 6, 2, 0}, context, 6},
        {{type_id::port, 6, 2, 0}, context, 6},
        {{type_id::routine, 6, 2, 3}, context, 6},
    };
    for (const read_case& c : cases) EXPECT_EQ(c.read(&c.value), c.expected) << type_of(&c.value);
    cell d{type_id::date, 0, 0, 0};
    cell f{};
    init_float(&f, 1.5);
    set_float_payload(&d, float_of(&f));
    EXPECT_EQ(float_of(&d), 1.5);
}

} // namespace
} // namespace zel
