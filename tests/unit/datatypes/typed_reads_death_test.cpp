// The typed payload readers check the cell's type in the builds that run the tests: a cell of
// another type read as one of theirs stops the program with the broken invariant named, instead
// of answering whatever its words hold (an integer read as an object names a context).
#include <gtest/gtest.h>

#include <functional>

#include "datatypes/error.hpp"
#include "datatypes/handle.hpp"
#include "datatypes/image.hpp"
#include "datatypes/object.hpp"
#include "datatypes/port.hpp"
#include "datatypes/tuple.hpp"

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

} // namespace
} // namespace zel
