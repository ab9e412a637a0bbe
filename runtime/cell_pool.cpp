// Cell pool and raw buffers.
#include "runtime/cell_pool.hpp"

#include <cstring>

namespace zel::cell_pool {

namespace {
// The pool's block cell: its word 2 names the cell series that holds the slots, and block() hands
// its address to the collector, so every stored value stays reachable.
cell pool{};
// Index from 0 of the first free slot, or -1 when every slot is taken.
i32 first_free = -1;
// The count of slots, kept equal to the series' used units by setting its tail after each
// allocation or growth.
u32 slots = 0;

cell* slot(u32 i) {
    ZEL_ASSERT(i < slots && slots == used_units(buffer_of(pool.w2)));
    return head_cell(buffer_of(pool.w2)) + i;
}

// The next free slot after slot i, which is free: a free slot holds its successor's number as
// an integer (-1 ends the list).
i32 next_free(u32 i) {
    const cell* c = slot(i);
    ZEL_ASSERT(type_of(c) == type_id::integer && int_of(c) >= -1 && int_of(c) < i32(slots));
    return int_of(c);
}

// Chains slots [from, to) on the free list, in order, ahead of whatever is free already.
void chain(u32 from, u32 to) {
    // For example, chain(0, 3) with first_free at -1 writes 1, 2 and -1 into slots 0 to 2 and
    // makes slot 0 the head. With from == to, nothing is written and the head is kept.
    for (u32 i = from; i < to; i++)
        init_integer(slot(i), (i + 1 < to) ? static_cast<i32>(i + 1) : first_free);
    if (from < to) first_free = static_cast<i32>(from);
}
} // namespace

void set_up() {
    u32 node = memory::new_cell_series(initial_capacity);
    pool = cell{type_id::block, 0, node, 0};
    series_buffer* b = buffer_of(node);
    // Every slot counts as used at once, which slot() asserts.
    b->tail = b->head + initial_capacity * sizeof(cell);
    slots = initial_capacity;
    first_free = -1;
    chain(0, slots);
}

u32 store(const cell* value) {
    if (first_free == -1) {
        cell copy = *value; // the value may live in the pool itself
        // With no slot free, the pool doubles. For example, 100 slots become 200, chain(100, 200)
        // links the new ones, slot 100 is handed out and 101 becomes the head.
        u32 grown = slots * 2;
        series_buffer* b = memory::grow_series(buffer_of(pool.w2), grown * sizeof(cell));
        b->tail = b->head + grown * sizeof(cell);
        u32 old = slots;
        slots = grown;
        chain(old, grown);
        u32 i = static_cast<u32>(first_free);
        first_free = next_free(i);
        *slot(i) = copy;
        // Slot numbers are the index plus one, so 0 never names a slot and free(0) does nothing.
        return i + 1;
    }
    u32 i = static_cast<u32>(first_free);
    first_free = next_free(i);
    *slot(i) = *value;
    return i + 1;
}

cell* cell_at(u32 n) {
    ZEL_ASSERT(n >= 1);
    return slot(n - 1);
}

void free(u32 n) {
    if (n == 0) return;
    // A freed slot that is already the head is caught; one deeper in the list is not.
    ZEL_ASSERT(n <= slots && static_cast<i32>(n - 1) != first_free);
    // The slot now holds a link integer instead of the value, so the value no longer keeps
    // anything alive through the pool.
    init_integer(slot(n - 1), first_free);
    first_free = static_cast<i32>(n - 1);
}

cell* block() { return &pool; }
u32 capacity() { return slots; }

} // namespace zel::cell_pool

namespace zel::raw_buffer {

namespace {
// The unit is the item size, 1 or 4 as create() requires.
u32 item_size(series_buffer* b) { return unit_of(b); }
// Items are read and written only inside the used part.
u8* item_ptr(series_buffer* b, u32 index0) {
    // The end of the item is computed in 64 bits, so a large index cannot wrap past the check.
    ZEL_ASSERT(u64(index0 + 1) * item_size(b) <= used_bytes(b));
    return head_ptr(b) + index0 * item_size(b);
}
// The 32-bit word operations are for buffers of words.
[[maybe_unused]] bool of_words(series_buffer* b) {
    return unit_of(b) == 4;
}
} // namespace

u32 create(u32 count, u32 size) {
    ZEL_ASSERT(size == 1 || size == 4);
    // A count of 0 still reserves room for one item.
    return memory::new_series(count ? count : 1, size, 0);
}

u32 length(u32 node) {
    series_buffer* b = buffer_of(node);
    // For example, 12 used bytes in a buffer of words give 3.
    return used_bytes(b) / item_size(b);
}

void clear(u32 node) {
    series_buffer* b = buffer_of(node);
    b->tail = b->head;
}

void truncate_at(u32 node, u32 index) {
    series_buffer* b = buffer_of(node);
    // Index 0 counts as 1 and empties the buffer. An index past the end leaves the tail alone. For
    // a buffer of words, index 3 keeps items 1 and 2.
    if (index < 1) index = 1;
    u32 at = (index - 1) * item_size(b);
    if (at < used_bytes(b)) b->tail = b->head + at;
}

u32 duplicate(u32 node) { return memory::clone_series(buffer_of(node)); }
u32 flags(u32 node) { return buffer_of(node)->flags; }

void append_bytes(u32 node, const u8* source, u32 n) {
    if (n) std::memmove(memory::reserve_tail_bytes(buffer_of(node), n), source, n);
}

void append_int32(u32 node, i32 value) {
    ZEL_ASSERT(of_words(buffer_of(node)));
    std::memcpy(memory::reserve_tail_bytes(buffer_of(node), 4), &value, 4);
}

void insert_int32(u32 node, i32 value, u32 index) {
    series_buffer* b = buffer_of(node);
    ZEL_ASSERT(of_words(b));
    // When the buffer is full it is grown first, and b is replaced because the buffer may move.
    if (tail_ptr(b) + 4 > data_end(b)) b = memory::grow_series(b, 0);
    u32 count = used_bytes(b) / 4;
    // An index past the end clamps to the count, so the value is appended.
    if (index > count) index = count;
    u8* at = head_ptr(b) + index * 4;
    // Items from index onward move up one word to open the gap.
    std::memmove(at + 4, at, (count - index) * 4);
    std::memcpy(at, &value, 4);
    b->tail += 4;
}

u8 byte_at(u32 node, u32 index) {
    // Bytes are counted whatever the unit.
    ZEL_ASSERT(index >= 1 && index <= used_bytes(buffer_of(node)));
    return head_ptr(buffer_of(node))[index - 1];
}

i32 item_at(u32 node, u32 index) {
    ZEL_ASSERT(index >= 1 && of_words(buffer_of(node)));
    i32 v;
    std::memcpy(&v, item_ptr(buffer_of(node), index - 1), 4);
    return v;
}

void set_item(u32 node, u32 index, i32 value) {
    ZEL_ASSERT(index >= 1 && of_words(buffer_of(node)));
    std::memcpy(item_ptr(buffer_of(node), index - 1), &value, 4);
}

i32 offset_of(u32 node, i32 value) {
    series_buffer* b = buffer_of(node);
    ZEL_ASSERT(of_words(b));
    u32 n = used_bytes(b) / 4;
    for (u32 i = 0; i < n; i++) {
        i32 v;
        std::memcpy(&v, head_ptr(b) + 4 * i, 4);
        // The result is a byte offset, not an index: a match at item 3 gives 8. Only the first
        // match is found.
        if (v == value) return static_cast<i32>(4 * i);
    }
    return -1;
}

void remove_item(u32 node, i32 value) {
    i32 at = offset_of(node, value);
    // Only the first occurrence is removed, and a value that is absent changes nothing.
    if (at >= 0) remove_bytes_at(node, static_cast<u32>(at), 4);
}

void remove_bytes_at(u32 node, u32 byte_offset, u32 n) {
    series_buffer* b = buffer_of(node);
    u32 used = used_bytes(b);
    if (byte_offset >= used) return;
    // An offset at or past the end does nothing, and n is clipped to the bytes that remain.
    if (n > used - byte_offset) n = used - byte_offset;
    u8* at = head_ptr(b) + byte_offset;
    std::memmove(at, at + n, used - byte_offset - n);
    b->tail -= n;
}

} // namespace zel::raw_buffer
