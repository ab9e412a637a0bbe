// The operation codes that the math, logic and set natives and actions hand to the datatypes:
// one numbering for the arithmetic (0-4), the logic of and~, or~ and xor~ (5-7) and the set
// operations (8-12). Bitsets and typesets take a set operation as its logic counterpart.
#pragma once
#include "runtime/arena.hpp"

namespace zel::op_code {
enum : i32 {
    add = 0,
    subtract = 1,
    multiply = 2,
    divide = 3,
    remainder = 4,
    or_ = 5,
    and_ = 6,
    xor_ = 7,
    unique = 8,
    union_ = 9,
    intersect = 10,
    exclude = 11,
    difference = 12,
};
} // namespace zel::op_code
