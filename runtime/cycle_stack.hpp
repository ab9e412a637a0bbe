// The cycle stack of molding, forming, comparing and claiming: the series (or object contexts)
// being walked, so that a value that contains itself is written as a short mark instead of
// recursing forever. Guards pop on every unwind, not only on the stack's own too-deep error.
#pragma once
#include <string_view>

#include "runtime/cell.hpp"

namespace zel::cycle_stack {

constexpr u32 capacity = 1000;

namespace detail {
// The nodes being walked, innermost last. Binding and copying push and test one per block, so the
// stack's operations are inline, on an array of its own that never grows.
inline u32 entries[capacity];
inline u32 count = 0;
[[noreturn]] void too_deep();
} // namespace detail

void set_up();
// Appends the node; when the stack becomes full it is emptied and `internal`/`too-deep` raised.
inline void push_node(u32 node) {
    detail::entries[detail::count++] = node;
    if (detail::count >= capacity) detail::too_deep();
}
void pop_node();
inline void drop_nodes(u32 n) {
    detail::count = n >= detail::count ? 0 : detail::count - n;
}
void clear();
inline bool contains(u32 node) {
    for (u32 i = 0; i < detail::count; i++)
        if (detail::entries[i] == node) return true;
    return false;
}
inline u32 depth() {
    return detail::count;
}
// Rewrites every entry through a forwarding function (the collector's node evacuation).
void forward_nodes(u32 (*forward)(u32 node));

// The key of a value on the stack: the context node of an object, else the series node.
u32 key_of(const cell* value);
// The mark written for a value already on the stack, and the characters it is charged.
std::string_view cycle_mark(const cell* value, bool mold);

// Pushes on construction; on destruction drops back to the depth it found, so that an error
// raised anywhere inside leaves the stack as it was.
class guard {
  public:
    explicit guard(u32 node) : depth_(depth()) { push_node(node); }
    ~guard() {
        if (depth() > depth_) drop_nodes(depth() - depth_);
    }
    guard(const guard&) = delete;
    guard& operator=(const guard&) = delete;

  private:
    u32 depth_;
};

} // namespace zel::cycle_stack
