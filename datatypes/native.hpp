// native!, action! and op!: built-in functions found through the natives table or the generic
// action table by index, and infix operators made from a two-argument callable. A native! or
// action! cell holds its table index (word 1), its spec block's node (word 2) and a two-cell side
// series (word 3: its stack context's cell and the argument descriptor once made).
#pragma once
#include "runtime/cell.hpp"

namespace zel::native_value {

// Word 1: the table index (of an op! made from a function!, that function's context node).
inline u32 index_of(const cell* fn) {
    ZEL_ASSERT(is(fn, type_id::native) || is(fn, type_id::action) || is(fn, type_id::op));
    return fn->w1;
}

// Makes a native! or action! over table index `index` (0-based) with the spec block in the given
// cell (which stays on the data stack meanwhile); pushes the new value.
void make_callable(u32 type, u32 index, cell* spec);

void register_types(); // native!, action!, op!

} // namespace zel::native_value

// The tables a native! or action! indexes are the evaluator's (evaluator/natives.cpp and
// action_entries.cpp), which defines these.
namespace zel::natives {
using native_fn = void (*)(const i32* refinements);
// The natives registered.
u32 count();
} // namespace zel::natives

namespace zel::actions {
// The generic action entry of a slot (1-based; the empty slot has none).
natives::native_fn entry(u32 slot);
} // namespace zel::actions
