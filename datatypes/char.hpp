// char!: one Unicode code point (0 to 0x10FFFF) as a value, kept in payload word 2. It takes part
// in integer arithmetic through integer!'s core, and every result is range-checked.
#pragma once
#include "datatypes/registry.hpp"
#include "runtime/cell.hpp"

namespace zel::char_ {

// The largest code point a char! holds.
constexpr u32 max_codepoint = 0x10FFFF;

cell* push_new(u32 code_point);
void append_to_block(cell* block, u32 code_point);

// The handlers, each named after its action slot; make is also to. The rest of the number
// slots come from integer!.
struct handlers {
    static act::make_handler make;
    static act::form_handler form;
    static act::mold_handler mold;
    static act::compare_handler compare;
};
// The arithmetic on the current frame (left operand in the result slot), with integer!'s
// operation codes: 0 add, 1 subtract, 2 multiply, 3 divide, 4 remainder, 5 or, 6 and, 7 xor.
void math_op(i32 operation);

void register_type();

} // namespace zel::char_
