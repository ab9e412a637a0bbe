// pair!: two signed 32-bit integers, x in word 2 and y in word 3 (word 1 is 0), written 10x20.
#pragma once
#include "runtime/cell.hpp"

namespace zel::pair {

ZEL_CELL_ACCESSORS(i32, x_of, set_x, w2, is_type_id<type_id::pair>);
ZEL_CELL_ACCESSORS(i32, y_of, set_y, w3, is_type_id<type_id::pair>);

cell* init_cell(cell* slot, i32 x, i32 y);
cell* push_new(i32 x, i32 y);
void append_to_block(cell* block, i32 x, i32 y);

void register_type();

} // namespace zel::pair
