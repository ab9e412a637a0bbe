// Copies of block-kind series.
#include "datatypes/block_copy.hpp"

#include <cstring>

#include "runtime/stack.hpp"
#include "runtime/cycle_stack.hpp"
#include "runtime/memory.hpp"

namespace zel::block_copy {

namespace {
// Copies the cells from the head to the tail into a fresh series with the same header. A head past
// the tail is clamped, so a head of 5 on 3 cells gives 0 cells in a series sized 1.
cell copy(const cell* block, bool deep) {
    series_buffer* b = buffer_of(node_of(block));
    u32 len = used_units(b);
    u32 head = head_index(block) < len ? head_index(block) : len;
    u32 n = len - head;
    u32 node = memory::new_cell_series(n ? n : 1);
    series_buffer* fresh = buffer_of(node);
    std::memcpy(head_ptr(fresh), head_ptr(buffer_of(node_of(block))) + head * sizeof(cell),
                n * sizeof(cell));
    fresh->tail = fresh->head + n * sizeof(cell);
    cell result{block->header, 0, node, 0};
    if (!deep) return result;
    // The result waits on the data stack while the nested copies allocate, and is read back from
    // there afterwards.
    cell* holder = stack::push_value(&result);
    cycle_stack::guard guard(node_of(block));
    for (u32 i = 0; i < n; i++) {
        // The buffer is looked up again for each cell, because a nested allocation may move it.
        cell item = head_cell(buffer_of(node))[i];
        u32 t = type_of(&item);
        // A nested value whose series is already on the cycle stack stays shared and is not copied
        // again.
        if ((t == type_id::block || t == type_id::paren || is_any_path_type(t)) && node_of(&item) &&
            !cycle_stack::contains(node_of(&item))) {
            cell nested = copy(&item, true);
            head_cell(buffer_of(node))[i] = nested;
        }
    }
    result = *holder;
    stack::drop_values(1);
    return result;
}
} // namespace

cell shallow(const cell* block) { return copy(block, false); }
cell deep(const cell* block) { return copy(block, true); }

} // namespace zel::block_copy
