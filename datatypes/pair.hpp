// pair!: two signed 32-bit integers, x in word 2 and y in word 3 (word 1 is 0), written 10x20.
#pragma once
#include "runtime/cell.hpp"

namespace zel::pair {

inline i32 x_of(const cell* p) {
    ZEL_ASSERT(is(p, type_id::pair));
    return static_cast<i32>(p->w2);
}
inline i32 y_of(const cell* p) {
    ZEL_ASSERT(is(p, type_id::pair));
    return static_cast<i32>(p->w3);
}
inline void set_x(cell* p, i32 x) {
    ZEL_ASSERT(is(p, type_id::pair));
    p->w2 = static_cast<u32>(x);
}
inline void set_y(cell* p, i32 y) {
    ZEL_ASSERT(is(p, type_id::pair));
    p->w3 = static_cast<u32>(y);
}

cell* init_cell(cell* slot, i32 x, i32 y);
cell* push_new(i32 x, i32 y);
void append_to_block(cell* block, i32 x, i32 y);

void register_type();

} // namespace zel::pair
