// The arithmetic cores of the number-like types. The integer! and float! cores hand mixed
// operations to the core of the other operand's type. Every core works on the current frame: the
// left operand in the result slot, the right operand in the next argument cell, the result left in
// the result slot.
#pragma once
#include "datatypes/op_codes.hpp"
#include "datatypes/registry.hpp"
#include "runtime/cell.hpp"

namespace zel::cores {

namespace op = op_code;

// Each type's unit defines its core (float.cpp, money.cpp, tuple.cpp, pair.cpp, point.cpp for
// both point types, date.cpp, vector.cpp).
using math_fn = void (*)(i32 operation);
void float_math(i32 operation);
void money_math(i32 operation);
void tuple_math(i32 operation);
void pair_math(i32 operation);
void point_math(i32 operation);
void date_math(i32 operation);
// The vector core's scalar operation (operation, vector, scalar); answers the new vector.
void vector_math(i32 operation, cell* vector, cell* scalar, cell* result);
// Compares a money! with another value under a compare op.
i32 money_compare(cell* money, cell* other, i32 op);
void money_of_integer(cell* target, double value);
// The seconds since 1970 of a date!, the integer part of a money!.
i32 date_unix_seconds(const cell* date);
i32 money_as_integer(const cell* money);
double money_as_double(const cell* money);

// The arithmetic slots of a type's row, each calling the type's core with its operation: add,
// subtract, multiply, divide and remainder, and with `bitwise` also and~, or~ and xor~.
template <void (*Core)(i32), i32 Op> void core_entry() {
    Core(Op);
}
template <void (*Core)(i32)> void set_arithmetic(action_row& row, bool bitwise) {
    row.add = core_entry<Core, op::add>;
    row.subtract = core_entry<Core, op::subtract>;
    row.multiply = core_entry<Core, op::multiply>;
    row.divide = core_entry<Core, op::divide>;
    row.remainder = core_entry<Core, op::remainder>;
    if (!bitwise) return;
    row.and_t = core_entry<Core, op::and_>;
    row.or_t = core_entry<Core, op::or_>;
    row.xor_t = core_entry<Core, op::xor_>;
}

// `not-related` with the action word and the datatype, `invalid-type` with the datatype.
[[noreturn]] void raise_not_related(const char* action, u32 type);
[[noreturn]] void raise_invalid_type(u32 type);
// The action word of an operation code ("add", "subtract", ...), for the errors above.
const char* op_word(i32 operation);
// A number on the left of a composite (tuple!, pair!, a point): the composite's core computes
// with the operands swapped, which is only sound for an operation that commutes; the others
// raise `not-related` with the action word and the datatype given.
void check_swappable(i32 operation, u32 type);

} // namespace zel::cores
