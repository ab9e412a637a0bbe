// point2D! and point3D!: coordinates as 32-bit floats in words 1-2 (word 3 is 0) and in words 1-3.
#pragma once
#include "runtime/cell.hpp"

namespace zel::point {

// The bits of coordinate i (0 to 2) as a 32-bit float.
inline u32 bits_of(const cell* p, u32 i) {
    ZEL_ASSERT((is(p, type_id::point2d) || is(p, type_id::point3d)) && i < 3);
    return i == 0 ? p->w1 : i == 1 ? p->w2 : p->w3;
}
inline void set_bits(cell* p, u32 i, u32 bits) {
    ZEL_ASSERT((is(p, type_id::point2d) || is(p, type_id::point3d)) && i < 3);
    (i == 0 ? p->w1 : i == 1 ? p->w2 : p->w3) = bits;
}

} // namespace zel::point

namespace zel::point2d {

cell* init_cell(cell* slot, float x, float y);
cell* push_new(float x, float y);
void append_to_block(cell* block, float x, float y);

void register_type();

} // namespace zel::point2d

namespace zel::point3d {

cell* init_cell(cell* slot, float x, float y, float z);
cell* push_new(float x, float y, float z);
void append_to_block(cell* block, float x, float y, float z);

void register_type();

} // namespace zel::point3d
