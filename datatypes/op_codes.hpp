// The operation codes that the math, logic and set natives and actions hand to the datatypes:
// one numbering for the arithmetic (0-4), the logic of and~, or~ and xor~ (5-7) and the set
// operations (8-12). Bitsets and typesets take a set operation as its logic counterpart.
#pragma once
#include "runtime/arena.hpp"

namespace zel::op_code {
enum : i32 {
    add, subtract, multiply, divide, remainder,     // 0-4
    or_, and_, xor_,                                // 5-7
    unique, union_, intersect, exclude, difference, // 8-12
};
} // namespace zel::op_code
