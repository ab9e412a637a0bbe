// integer!: the arithmetic kernel (overflow to float, division rules) and rounding.
#include <gtest/gtest.h>

#include <cmath>

#include "datatypes/integer.hpp"
#include "datatypes/number_cores.hpp"
#include "datatypes/registry.hpp"
#include "runtime/errors.hpp"
#include "runtime/stack.hpp"
#include "tests/unit/datatypes/round_rules.hpp"
#include "tests/unit/raised.hpp"

using namespace zel;
namespace op = cores::op;

namespace {
// Two operands, an operation code from cores::op, whether the result must come out as float!, and
// the expected value, held as a double so both kinds fit.
struct arith_case {
    i32 a, b, operation;
    bool is_float;
    double expected;
};

// Expected values as Python computes them (float results where the 32-bit range or exact
// division is left).
const arith_case arith_cases[] = {
    {2147483647, 1, op::add, true, 2147483648.0},
    {-2147483648, 1, op::subtract, true, -2147483649.0},
    {65536, 65536, op::multiply, true, 4294967296.0},
    {-65536, 65536, op::multiply, true, -4294967296.0},
    {6, 3, op::divide, false, 2},
    {7, 2, op::divide, true, 3.5},
    {-7, 2, op::divide, true, -3.5},
    {-7, 2, op::remainder, false, -1},
    {7, -2, op::remainder, false, 1},
    {-2147483648, 1, op::remainder, false, 0},
    {12, 10, op::and_, false, 8},
    {12, 10, op::or_, false, 14},
    {12, 10, op::xor_, false, 6},
    {2147483647, -2147483648, op::add, false, -1},
};

} // namespace

TEST(Integer, ArithmeticKernel) {
    for (const auto& c : arith_cases) {
        cell r;
        init_integer(&r, c.a);
        // r starts as an integer, so a float result shows as a change of type.
        integer::arith_op(c.a, c.b, c.operation, &r);
        // Results past the i32 range, or from a division that is not exact, must switch to float!:
        // 2147483647 + 1 gives 2147483648.0 and 7 / 2 gives 3.5, while 6 / 3 stays integer 2. A
        // remainder takes the sign of the dividend (-7 and 2 give -1), and a sum that lands back
        // in range, such as 2147483647 + -2147483648 = -1, stays integer.
        if (c.is_float) {
            ASSERT_EQ(type_of(&r), type_id::float_) << c.a << " op" << c.operation << " " << c.b;
            EXPECT_EQ(float_of(&r), c.expected);
        } else {
            ASSERT_EQ(type_of(&r), type_id::integer) << c.a << " op" << c.operation << " " << c.b;
            EXPECT_EQ(int_of(&r), static_cast<i32>(c.expected));
        }
    }
    // Pairs whose i32 quotient cannot exist raise instead of giving a result: a zero divisor, and
    // -2147483648 / -1, whose 2147483648 is one past the top of the range. Remainder raises
    // overflow for that pair as well, though its value would be 0.
    EXPECT_EQ(test::raised([] { integer::arith_op(1, 0, op::divide, nullptr); }),
              err::E("math", "zero-divide").code());
    EXPECT_EQ(test::raised([] { integer::arith_op(-2147483648, -1, op::divide, nullptr); }),
              err::E("math", "overflow").code());
    EXPECT_EQ(test::raised([] { integer::arith_op(-2147483648, -1, op::remainder, nullptr); }),
              err::E("math", "overflow").code());
}

TEST(Integer, Rounding) {
    auto round = act::handler<act::slot::round>(type_id::integer);
    struct row {
        i32 value, scale;
        const char* rule;
        i32 expected;
    };
    // Each value rounds to a multiple of the scale. The default rounds halves away from zero (15
    // gives 20, -15 gives -20), and "even" picks the even multiple (25 gives 20, 35 gives 40). A
    // negative scale acts by its size (14 with -10 gives 10), a zero scale leaves the value as it
    // is, and -2147483648 stays put because it is already a multiple of 10.
    const row rows[] = {
        {15, 10, "", 20},
        {-15, 10, "", -20},
        {25, 10, "even", 20},
        {35, 10, "even", 40},
        {15, 10, "half-down", 10},
        {-11, 10, "floor", -20},
        {-11, 10, "ceiling", -10},
        {11, 10, "floor", 10},
        {14, -10, "", 10},
        {7, 0, "", 7},
        {-2147483648, 10, "", -2147483648},
        // Only the multiple picked must fit.
        {2147483647, 10, "down", 2147483640},
        {2147483647, 10, "floor", 2147483640},
    };
    for (const row& r : rows) {
        cell v, s;
        init_integer(&v, r.value);
        init_integer(&s, r.scale);
        std::string rule = r.rule;
        round(&v, &s, test::round_rule_named(rule));
        EXPECT_EQ(int_of(&v), r.expected) << r.value << " " << r.scale << " " << rule;
    }
    // The ceiling of 2147483647 to a multiple of 10 would be 2147483650, beyond i32, so it raises
    // overflow.
    EXPECT_EQ(test::raised([] {
                  cell v, s;
                  init_integer(&v, 2147483647);
                  init_integer(&s, 10);
                  act::handler<act::slot::round>(type_id::integer)(&v, &s, {.ceiling = true});
              }),
              err::E("math", "overflow").code());
    // The size of the scale -2147483648 does not fit in i32, so even rounding 5 raises overflow.
    EXPECT_EQ(test::raised([] {
                  cell v, s;
                  init_integer(&v, 5);
                  init_integer(&s, -2147483648);
                  act::handler<act::slot::round>(type_id::integer)(&v, &s, {});
              }),
              err::E("math", "overflow").code());
}

TEST(Integer, DecimalText) {
    EXPECT_EQ(integer::to_decimal_text(0), "0");
    // -2147483648 is checked because its negation does not fit in i32.
    EXPECT_EQ(integer::to_decimal_text(-2147483648), "-2147483648");
    EXPECT_EQ(integer::to_decimal_text(2147483647), "2147483647");
    EXPECT_EQ(integer::to_decimal_text(-45), "-45");
}
