// The memory manager. Allocation bumps the free pointer of a series frame; space comes back only
// through compaction. Frames are whole pages of the arena, their size kept in the word before.
#include "runtime/memory.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unordered_map>

#include "runtime/code_epoch.hpp"
#include "runtime/collector.hpp"
#include "runtime/errors.hpp"
#include "runtime/memcheck.hpp"
#include "runtime/roots.hpp"

namespace zel::memory {

record mem{};
u8* node_frame_spans = nullptr;

namespace {
std::unordered_map<u32, u32> idle_ages; // empty frame -> collections it has stayed unused
bool set_up_done = false;
u64 tracked_total = 0;
u64 tracked_items = 0;
u64 carved_since = 0; // bytes carved since the last collection
u64 live_after = 0;   // bytes in use when the last collection ended
u64 next_after = 0;   // bytes to carve before the next collection is worth it (beyond the budget)
u64 code_since = 0;   // host bytes of compiled code made since the last collection
u64 code_live = 0;    // ... and left alive by the last collection
bool raising_no_memory = false;
cell* prepared_error = nullptr;

// A collection that falls due while collection is held off (an index being made, the payload
// decoded) is not dropped: it stays pending, the carves of the hold go to bridge frames, and the
// first carve outside the hold that misses the current frame runs it. A bridge is never made
// current, so that this carve misses at once: were it current, the carves outside the hold could
// fill it and the next one again fall due inside a hold. Bridges start small and double up to the
// full frame size while the hold lasts (collection switched off: every carve then takes the slow
// path, which finds the bridge first).
bool collection_pending = false;
u32 bridge_frame = 0;    // the bridge carved from last, or 0
u32 bridge_size = 65536; // the size of the next bridge; doubles while the hold lasts

// A shortage collects when enough was carved since the last collection to be worth it, or
// enough compiled code made (add_host_code_bytes).
bool collection_due(u64 need) {
    if (gc::collecting) return false;
    if (carved_since + need < std::max<u64>(collection_budget, next_after) &&
        code_since < std::max<u64>(collection_budget, code_live / 2))
        return false;
    if (gc::active) return true;
    collection_pending = true;
    return false;
}

// The last resort before running out: a collection however recent the last one was.
bool collect_now() {
    if (!gc::active || gc::collecting) return false;
    gc::run_collection();
    return true;
}

template <class T> T* frame_at(u32 offset) {
    return arena::at<T>(offset);
}

u32 round16(u64 bytes, bool& overflow) {
    u64 r = (bytes + 15) & ~u64(15);
    overflow = r > 0xF0000000u;
    return static_cast<u32>(r);
}

void insert_series_frame(u32 frame) {
    series_frame* f = frame_at<series_frame>(frame);
    if (!mem.first_series_frame) {
        f->next = f->prev = 0;
        mem.first_series_frame = mem.last_series_frame = frame;
        return;
    }
    if (frame < mem.first_series_frame) {
        f->prev = 0;
        f->next = mem.first_series_frame;
        frame_at<series_frame>(mem.first_series_frame)->prev = frame;
        mem.first_series_frame = frame;
        return;
    }
    if (frame > mem.last_series_frame) {
        f->next = 0;
        f->prev = mem.last_series_frame;
        frame_at<series_frame>(mem.last_series_frame)->next = frame;
        mem.last_series_frame = frame;
        return;
    }
    u32 above = mem.first_series_frame;
    while (above && above < frame) above = frame_at<series_frame>(above)->next;
    series_frame* a = frame_at<series_frame>(above);
    f->next = above;
    f->prev = a->prev;
    frame_at<series_frame>(a->prev)->next = frame;
    a->prev = frame;
    // The list stays in address order.
    ZEL_ASSERT(f->prev < frame && frame < f->next);
}

u32 room(u32 frame) {
    series_frame* f = frame_at<series_frame>(frame);
    return f->end - f->free;
}
} // namespace

u64 carved_since_collection() {
    return carved_since;
}
void add_host_code_bytes(u64 bytes) {
    code_since += bytes;
}
void collect_soon() {
    if (gc::active && !gc::collecting && live_after + carved_since <= collection_budget)
        collection_pending = true;
}
void set_live_host_code_bytes(u64 bytes) {
    code_live = bytes;
}
u64 tracked_bytes() {
    return tracked_total;
}
u32 nodes_per_new_frame() {
    return gc::stress ? stress_nodes_per_frame : nodes_per_frame;
}
u64 tracked_count() {
    return tracked_items;
}
bool is_set_up() {
    return set_up_done;
}

void set_up() {
    if (!arena::reserved()) arena::reserve();
    if (!node_frame_spans) {
        // Mapped rather than allocated and cleared: the system's pages read as zero, and only
        // those of the spans that hold node frames are ever touched (one, for most scripts).
        void* table = mmap(nullptr, (u64(1) << 32) >> node_frame_shift, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (table == MAP_FAILED) std::abort();
        node_frame_spans = static_cast<u8*>(table);
    }
    mem = record{};
    mem.initial_series_size = initial_series_frame_size;
    mem.next_series_size = initial_series_frame_size;
    mem.limit = size_limit;
    set_up_done = true;
}

namespace {
// An OS frame (its block starting at a multiple of `align`), or 0 when the arena has no room
// for it even after the idle frames went back.
u32 try_alloc_frame(u64 size, u32 align = arena::page_size) {
    u64 bytes = (size + 4 + arena::page_size - 1) & ~u64(arena::page_size - 1);
    if (bytes > 0xFFFFF000u) return 0;
    // A block of whole huge pages (a full series frame) starts on a huge-page boundary.
    if (bytes % arena::huge_page == 0) align = std::max<u32>(align, arena::huge_page);
    u32 block = arena::take_aligned_pages(bytes, align);
    if (!block && !gc::collecting && release_idle_frames())
        block = arena::take_aligned_pages(bytes, align);
    if (!block) return 0;
    ZEL_ASSERT(block % align == 0);
    *arena::at<u32>(block) = static_cast<u32>(bytes);
    mem.total += bytes;
    return block + 4;
}
} // namespace

void no_memory() {
    arena::open_headroom();
    if (raising_no_memory) {
        if (prepared_error)
            error::raise_value_unhooked(prepared_error, err::E("internal", "no-memory").code());
        u32 code = err::E("internal", "no-memory").code();
        cell bare{type_id::error, 0, code, 0};
        error::raise_value_unhooked(&bare, code);
    }
    struct raising {
        raising() { raising_no_memory = true; }
        ~raising() { raising_no_memory = false; }
    } guard;
    error::raise(err::E("internal", "no-memory"));
}

bool no_memory_ready() {
    return prepared_error != nullptr;
}

void prepare_no_memory_error() {
    cell value = error::build(err::E("internal", "no-memory"));
    prepared_error = roots::append(&value);
}

void after_collection() {
    u64 live = tracked_total;
    for (u32 f = mem.first_series_frame; f; f = frame_at<series_frame>(f)->next)
        live += frame_at<series_frame>(f)->free - (f + sizeof(series_frame));
    for (u32 b = mem.big_list; b; b = frame_at<big_series>(b)->next)
        live += frame_at<big_series>(b)->size;
    // A heap that kept most of what was carved since the last collection is growing: the next
    // collection waits for twice its live bytes, so that the live heap is marked fewer times.
    bool growing = live > live_after && live - live_after > carved_since / 2;
    next_after = growing ? 2 * live : live;
    live_after = live;
    carved_since = 0;
    code_since = 0;
    collection_pending = false;
    bridge_frame = 0;
    bridge_size = 65536;
    arena::close_headroom();
}

void os_free_frame(u32 frame) {
    forget_idle(frame);
    if (frame == bridge_frame) bridge_frame = 0;
    u32 bytes = *arena::at<u32>(frame - 4);
    ZEL_ASSERT(bytes % arena::page_size == 0 && mem.total >= bytes);
    mem.total -= bytes;
    arena::release_pages(frame - 4, bytes);
}

namespace {
u32 try_new_node_frame(u32 n) {
    n = std::min(n, max_nodes_per_frame);
    u32 frame = try_alloc_frame(sizeof(node_frame) + 4ull * n, node_frame_span);
    if (!frame) return 0;
    // The frame of a node is found by masking its address.
    ZEL_ASSERT(((frame - 4) & (node_frame_span - 1)) == 0);
    node_frame_spans[frame >> node_frame_shift] = 1;
    node_frame* f = frame_at<node_frame>(frame);
    *f = node_frame{};
    f->node_count = n;
    f->born = gc::series_cycles;
    u32 first = frame + sizeof(node_frame);
    // Each free node holds the next one's offset, the last 0 (a plain run the compiler can widen:
    // start-up makes frames of tens of thousands of nodes).
    u32* slots = arena::at<u32>(first);
    for (u32 i = 0; i + 1 < n; i++) slots[i] = first + 4 * (i + 1);
    if (n) slots[n - 1] = 0;
    f->free_list = n ? first : 0;
    f->prev = mem.last_node_frame;
    f->next = 0;
    if (mem.last_node_frame) frame_at<node_frame>(mem.last_node_frame)->next = frame;
    mem.last_node_frame = frame;
    if (!mem.first_node_frame) {
        mem.first_node_frame = frame;
        mem.current_node_frame = frame;
    }
    return frame;
}

constexpr u32 small_node_frame = 1000;

u32 frame_with_free_node() {
    for (u32 f = mem.first_node_frame; f; f = frame_at<node_frame>(f)->next) {
        node_frame* nf = frame_at<node_frame>(f);
        if (nf->free_list && !nf->evacuated) return f;
    }
    return 0;
}

u32 try_series_frame_of(u32 s) {
    u32 frame = try_alloc_frame(u64(s) + sizeof(series_frame));
    if (!frame) return 0;
    series_frame* f = frame_at<series_frame>(frame);
    f->size = s + sizeof(series_frame);
    f->free = frame + sizeof(series_frame);
    f->end = frame + f->size;
    // The frame's end lies inside the block taken for it (its size in the word before).
    ZEL_ASSERT(s % 16 == 0 && f->end <= frame - 4 + *arena::at<u32>(frame - 4));
    insert_series_frame(frame);
    return frame;
}

// Near the cap a frame of the usual size may not fit where a small one does: a carve of `need`
// bytes then takes the smallest frame that holds it, so that the out-of-memory error, its
// handler and the code after it share the last stretch below the cap with the node frames.
constexpr u32 small_series_frame = 16384;

u32 try_new_series_frame(u64 need = 0) {
    u32 s = mem.next_series_size;
    if (u32 frame = try_series_frame_of(s)) {
        if (s < mem.limit) mem.next_series_size = s * 2 > mem.limit ? mem.limit : s * 2;
        return frame;
    }
    u32 small = small_series_frame;
    while (small <= need) small *= 2;
    if (small >= s) return 0;
    return try_series_frame_of(small);
}

// A bridge frame for a carve of `need` bytes while a collection is pending, or 0.
u32 try_bridge_frame(u64 need) {
    u64 s = std::max<u64>(bridge_size, need + 16);
    u32 frame = try_series_frame_of(static_cast<u32>((s + 15) & ~u64(15)));
    if (!frame) return 0;
    bridge_frame = frame;
    bridge_size = std::min<u32>(bridge_size * 2, mem.limit);
    return frame;
}

// A big series block for `need` bytes, appended to the big list; 0 when the arena has no room.
u32 try_big_block(u64 need) {
    u32 block = try_alloc_frame(need + sizeof(big_series));
    if (!block) return 0;
    big_series* b = frame_at<big_series>(block);
    b->next = 0;
    b->prev = 0;
    b->size = static_cast<u32>(need);
    if (!mem.big_list) {
        mem.big_list = block;
    } else {
        u32 last = mem.big_list;
        while (frame_at<big_series>(last)->next) last = frame_at<big_series>(last)->next;
        frame_at<big_series>(last)->next = block;
    }
    return block;
}

// The series frame a carve of `need` bytes uses; `current` is set when it may become the
// current frame.
u32 frame_for(u64 need, bool& current) {
    current = true;
    u32 frame = mem.current_series_frame;
    if (frame && room(frame) > need) return frame;
    if (collection_pending && bridge_frame && room(bridge_frame) > need) {
        current = false;
        return bridge_frame;
    }
    frame = find_frame_with_room(static_cast<u32>(need));
    if (frame) {
        current = !collection_pending;
        return frame;
    }
    bool collected = false;
    if (collection_due(need)) {
        gc::run_collection();
        collected = true;
        // A frame with ample room (one kept empty after the collection) serves before a new
        // one is made; the first with any room is the fallback when the arena is full.
        u32 ample = find_frame_with_room(static_cast<u32>(std::max<u64>(need, min_frame_room - 1)));
        if (ample) return ample;
        frame = find_frame_with_room(static_cast<u32>(need));
    }
    if (collection_pending) {
        if (u32 bridge = try_bridge_frame(need)) {
            current = false;
            return bridge;
        }
    }
    if (need >= mem.next_series_size) mem.next_series_size = mem.limit;
    if (u32 made = try_new_series_frame(need)) return made;
    // The arena is full: collect whatever the budget says, and take any room that is left.
    if (!frame && !collected && collect_now()) {
        frame = find_frame_with_room(static_cast<u32>(need));
        if (!frame) frame = try_new_series_frame(need);
    }
    if (!frame) no_memory();
    return frame;
}
} // namespace

u32 new_node_frame(u32 n) {
    u32 frame = try_new_node_frame(n);
    if (!frame) no_memory();
    return frame;
}

u32 take_node() {
    u32 frame = mem.current_node_frame;
    if (!frame || !frame_at<node_frame>(frame)->free_list) {
        // Near the cap a frame of the usual size may not fit where a small one does.
        auto new_frame = [] {
            u32 made = try_new_node_frame(nodes_per_new_frame());
            return made ? made : try_new_node_frame(small_node_frame);
        };
        frame = frame_with_free_node();
        if (!frame) frame = new_frame();
        if (!frame && collect_now()) {
            frame = frame_with_free_node();
            if (!frame) frame = new_frame();
        }
        if (!frame) no_memory();
        mem.current_node_frame = frame;
    }
    node_frame* f = frame_at<node_frame>(frame);
    u32 node = f->free_list;
    ZEL_ASSERT(node_frame_of(node) == frame && f->used < f->node_count);
    // A free node holds the next free node of its frame, the last one 0.
    ZEL_ASSERT(!*arena::at<u32>(node) || node_frame_of(*arena::at<u32>(node)) == frame);
    f->free_list = *arena::at<u32>(node);
    *arena::at<u32>(node) = 0;
    f->used++;
    return node;
}

void give_back_node(u32 node) {
    if (u32 f = node_frame_of(node)) return_node(f, node);
}

u32 new_series_frame() {
    u32 frame = try_new_series_frame();
    if (!frame) no_memory();
    return frame;
}

u32 find_frame_with_room(u32 bytes) {
    for (u32 f = mem.first_series_frame; f; f = frame_at<series_frame>(f)->next)
        if (room(f) > bytes) return f;
    return 0;
}

namespace {
// Fills in the header of a buffer carved at `at`.
inline series_buffer* init_buffer(u32 at, u32 size, u32 unit, u32 big_flag, i32 offset) {
    ZEL_ASSERT(size % 16 == 0 && unit >= 1 && unit <= buffer_flag::unit_mask);
    series_buffer* b = buffer_at(at);
    b->size = size;
    b->node = 0;
    u32 flags = unit | buffer_flag::in_use | big_flag | buffer_flag::always;
    u32 o;
    if (offset == -1) {
        flags |= buffer_flag::middle;
        o = size / 2;
    } else {
        o = static_cast<u32>(offset) > size ? size : static_cast<u32>(offset);
    }
    b->flags = flags;
    // The data area holds what an earlier buffer left there until it is written.
    memcheck::forget(data_start(b), size);
    // The spare word after the data area stays zero.
    *arena::at<u32>(at + sizeof(series_buffer) + size) = 0;
    b->head = b->tail = at + sizeof(series_buffer) + o;
    return b;
}

// Everything but a small carve from the current frame: stress collections, big series, a frame
// that has run out.
[[gnu::noinline]] series_buffer* carve_slow(u32 size, u64 need, u32 unit, i32 offset) {
    if ((gc::stress || collection_pending) && gc::active) gc::run_collection();
    u32 at;
    u32 big_flag = 0;
    if (need >= mem.limit) {
        if (collection_due(need)) gc::run_collection();
        u32 block = try_big_block(need);
        if (!block && collect_now()) block = try_big_block(need);
        if (!block) no_memory();
        at = block + sizeof(big_series);
        big_flag = buffer_flag::big;
    } else {
        bool current;
        u32 frame = frame_for(need, current);
        // A bridge is never made current.
        ZEL_ASSERT(!current || !bridge_frame || frame != bridge_frame);
        if (current) mem.current_series_frame = frame;
        series_frame* f = frame_at<series_frame>(frame);
        ZEL_ASSERT(f->end - f->free > need);
        at = f->free;
        f->free += static_cast<u32>(need);
    }
    carved_since += need;
    return init_buffer(at, size, unit, big_flag, offset);
}

constexpr u32 carve_ahead = 1024;

// The common carve: the current series frame has the room (0 when it has not).
inline series_buffer* carve_fast(u64 size, u64 need, u32 unit, i32 offset) {
    u32 frame = mem.current_series_frame;
    if (!frame || gc::stress || need >= mem.limit) return nullptr;
    series_frame* f = frame_at<series_frame>(frame);
    if (f->end - f->free <= need) return nullptr;
    u32 at = f->free;
    f->free += static_cast<u32>(need);
    carved_since += need;
    // The free tail was last written before the collection that freed it, and is out of the
    // cache by now: claimed ahead, the headers written here do not wait for it.
    __builtin_prefetch(arena::ptr(at + carve_ahead), 1);
    return init_buffer(at, static_cast<u32>(size), unit, 0, offset);
}

series_buffer* carve(u32 units, u32 unit, i32 offset) {
    u64 size = (u64(units) * unit + 15) & ~u64(15);
    u64 need = size + 24;
    if (series_buffer* b = carve_fast(size, need, unit, offset)) return b;
    bool overflow;
    round16(u64(units) * unit, overflow);
    if (overflow) no_memory();
    return carve_slow(static_cast<u32>(size), need, unit, offset);
}

[[gnu::noinline]] u32 new_series_slow(u32 units, u32 unit, i32 offset) {
    u32 node = take_node();
    series_buffer* b;
    try {
        b = carve(units, unit, offset);
    } catch (...) {
        give_back_node(node); // out of memory: the node taken for the buffer is not leaked
        throw;
    }
    b->node = node;
    *arena::at<u32>(node) = arena::offset_of(b);
    return node;
}
} // namespace

series_buffer* carve_buffer(u32 units, u32 unit, i32 offset) {
    return carve(units, unit, offset);
}

namespace {
// The common case in line, so that a caller's constant unit and offset fold away: a free node in
// the current node frame, room in the current series frame; nothing here can fail.
[[gnu::always_inline]] inline u32 take_series(u32 units, u32 unit, i32 offset) {
    u32 frame = mem.current_node_frame;
    if (frame) {
        node_frame* f = frame_at<node_frame>(frame);
        u32 node = f->free_list;
        if (node) {
            u64 size = (u64(units) * unit + 15) & ~u64(15);
            if (series_buffer* b = carve_fast(size, size + 24, unit, offset)) {
                ZEL_ASSERT(node_frame_of(node) == frame && f->used < f->node_count);
                u32* slot = arena::at<u32>(node);
                f->free_list = *slot;
                f->used++;
                b->node = node;
                *slot = arena::offset_of(b);
                return node;
            }
        }
    }
    return new_series_slow(units, unit, offset);
}
} // namespace

u32 new_series(u32 units, u32 unit, i32 offset) {
    return take_series(units, unit, offset);
}

u32 new_cell_series(u32 n) {
    return take_series(n ? n : 1, sizeof(cell), 0);
}

u32 new_unset_cell_series(u32 n) {
    u32 node = new_series(n ? n : 1, sizeof(cell), 0);
    series_buffer* b = buffer_of(node);
    cell* c = reinterpret_cast<cell*>(data_start(b));
    for (u32 i = 0; i < b->size / sizeof(cell); i++) init_unset(c + i);
    return node;
}

u32 new_byte_series(u32 n) {
    return take_series(n ? n : 16, 1, 0);
}

u32 new_filled_byte_series(u32 n, u8 byte) {
    u32 node = new_byte_series(n);
    series_buffer* b = buffer_of(node);
    fill_bytes(data_start(b), data_end(b), byte);
    return node;
}

u32 new_malloc_series(u32 units, u32 unit, u32 offset) {
    bool overflow;
    u32 size = round16(u64(units) * unit, overflow);
    if (overflow) no_memory();
    u64 bytes = u64(size) + sizeof(series_buffer) + 4;
    u32 at = arena::take_pages(bytes);
    if (!at && collect_now()) at = arena::take_pages(bytes);
    if (!at && !gc::collecting && release_idle_frames()) at = arena::take_pages(bytes);
    if (!at) no_memory();
    u32 node = take_node();
    tracked_total += bytes;
    tracked_items++;
    series_buffer* b = buffer_at(at);
    b->flags = unit | 0xA0100000u;
    b->node = node;
    b->size = size;
    b->head = b->tail = at + sizeof(series_buffer) + (offset > size ? size : offset);
    memcheck::forget(data_start(b), size);
    *arena::at<u32>(node) = at;
    ZEL_ASSERT(spans_well(b));
    return node;
}

void fill_bytes(u8* start, u8* end, u8 byte) {
    if (end > start) std::memset(start, byte, end - start);
}

u8* replicate_bytes(u8* buffer, u32 item_size, u32 count) {
    u64 total = u64(item_size) * count;
    if (total == 0) return buffer;
    u64 filled = item_size;
    while (filled < total) {
        u64 n = filled <= total - filled ? filled : total - filled;
        std::memcpy(buffer + filled, buffer, n);
        filled += n;
    }
    return buffer + total;
}

namespace {
// Carves the replacement and moves the node over to it; answers {old, new}. The carve may run a
// collection that moves the old buffer, so the old one is found again through the node.
std::pair<series_buffer*, series_buffer*> replace_buffer(series_buffer* buffer, u32 new_size) {
    ZEL_ASSERT(is_current(buffer));
    u32 node = buffer->node;
    u32 unit = unit_of(buffer);
    if (new_size == 0) new_size = buffer->size * 2;
    if (new_size < 1) no_memory();
    series_buffer* fresh = carve_buffer(new_size / unit ? new_size / unit : 1, unit, 0);
    series_buffer* old = node ? buffer_of(node) : buffer;
    u32 keep = old->flags & ~(buffer_flag::big | buffer_flag::outside | buffer_flag::mark);
    fresh->flags = keep | (fresh->flags & buffer_flag::big);
    fresh->node = node;
    fresh->tail = fresh->head + (old->tail - old->head);
    if (node) *arena::at<u32>(node) = arena::offset_of(fresh);
    if (keep & buffer_flag::cells_held) code_epoch::moved();
    old->node = 0;
    old->flags &= ~buffer_flag::in_use;
    // The replacement holds what the old buffer used.
    ZEL_ASSERT(spans_well(fresh));
    return {old, fresh};
}

// The contents go to the new buffer; the old one's are forgotten (its header stays for the
// collector's walk), so that a read through an address taken before the move shows.
void copy_contents(series_buffer* old, series_buffer* fresh) {
    u32 bytes = static_cast<u32>(data_end(old) - head_ptr(old));
    if (bytes > fresh->size) bytes = fresh->size;
    std::memmove(head_ptr(fresh), head_ptr(old), bytes);
    memcheck::forget(data_start(old), old->size);
}
} // namespace

series_buffer* reallocate_series(series_buffer* buffer, u32 new_size) {
    auto [old, fresh] = replace_buffer(buffer, new_size);
    memcheck::forget(data_start(old), old->size);
    return fresh;
}

series_buffer* grow_series(series_buffer* buffer, u32 new_size) {
    auto [old, fresh] = replace_buffer(buffer, new_size);
    copy_contents(old, fresh);
    return fresh;
}

series_buffer* grow_series_filled(series_buffer* buffer, u32 new_size, u8 byte) {
    auto [old, fresh] = replace_buffer(buffer, new_size);
    u32 old_size = old->size;
    copy_contents(old, fresh);
    u8* from = head_ptr(fresh) + old_size;
    if (from < data_end(fresh)) fill_bytes(from, data_end(fresh), byte);
    return fresh;
}

u32 clone_series(series_buffer* buffer) {
    u32 node = buffer->node;
    u32 size = buffer->size;
    u32 fresh_node = new_series(size ? size : 16, 1, 0);
    series_buffer* old = node ? buffer_of(node) : buffer;
    series_buffer* fresh = buffer_of(fresh_node);
    fresh->flags = old->flags & ~(buffer_flag::big | buffer_flag::outside | buffer_flag::mark |
                                  buffer_flag::owned | buffer_flag::library_code |
                                  buffer_flag::has_code | buffer_flag::code_within |
                                  buffer_flag::cells_held | buffer_flag::passed_on);
    fresh->flags |= buffer_flag::in_use | buffer_flag::always;
    u32 bytes = static_cast<u32>(data_end(old) - head_ptr(old));
    std::memcpy(head_ptr(fresh), head_ptr(old), bytes);
    fresh->tail = fresh->head + (old->tail - old->head);
    ZEL_ASSERT(spans_well(fresh));
    return fresh_node;
}

cell* append_cell_to_buffer(series_buffer* buffer) {
    ZEL_ASSERT(is_current(buffer) && unit_of(buffer) == sizeof(cell));
    if (tail_ptr(buffer) + sizeof(cell) > data_end(buffer)) buffer = grow_series(buffer, 0);
    cell* c = tail_cell(buffer);
    c->header = type_id::unset;
    buffer->tail += sizeof(cell);
    return c;
}

u8* reserve_tail_bytes(series_buffer* buffer, u32 n) {
    ZEL_ASSERT(is_current(buffer));
    if (tail_ptr(buffer) + n > data_end(buffer)) {
        u64 want = buffer->size < n ? u64(n) * 2 : u64(buffer->size) * 2;
        if (want > 0xF0000000u) no_memory();
        buffer = grow_series(buffer, static_cast<u32>(want));
    }
    u8* old_tail = tail_ptr(buffer);
    buffer->tail += n;
    ZEL_ASSERT(tail_ptr(buffer) <= data_end(buffer));
    return old_tail;
}

void sweep_big_series() {
    u32 prev = 0;
    u32 block = mem.big_list;
    while (block) {
        big_series* b = frame_at<big_series>(block);
        u32 next = b->next;
        series_buffer* buf = buffer_at(block + sizeof(big_series));
        // The buffer fills its block: its header, its data and the spare word.
        ZEL_ASSERT((buf->flags & buffer_flag::big) && buf->size + 24 == b->size && b->prev == 0);
        if (!(buf->flags & buffer_flag::mark)) {
            if (buf->node) gc::queue_node_release(buf->node);
            if (prev)
                frame_at<big_series>(prev)->next = next;
            else
                mem.big_list = next;
            os_free_frame(block);
        } else {
            buf->flags &= ~buffer_flag::mark;
            prev = block;
        }
        block = next;
    }
}

namespace {
void unlink_node_frame(u32 frame) {
    node_frame* f = frame_at<node_frame>(frame);
    // Only a frame no node of which is in use goes (an evacuated one has given its nodes away).
    ZEL_ASSERT(f->used == 0);
    if (f->prev)
        frame_at<node_frame>(f->prev)->next = f->next;
    else
        mem.first_node_frame = f->next;
    if (f->next)
        frame_at<node_frame>(f->next)->prev = f->prev;
    else
        mem.last_node_frame = f->prev;
    if (mem.current_node_frame == frame) mem.current_node_frame = mem.last_node_frame;
    node_frame_spans[frame >> node_frame_shift] = 0;
    os_free_frame(frame);
}
} // namespace

bool idle_long_enough(u32 frame) {
    return ++idle_ages[frame] > idle_collections;
}

void forget_idle(u32 frame) {
    if (!idle_ages.empty()) idle_ages.erase(frame);
}

void age_idle_node_frames() {
    for (u32 frame = mem.first_node_frame; frame; frame = frame_at<node_frame>(frame)->next) {
        node_frame* f = frame_at<node_frame>(frame);
        if (f->used == 0 && !f->evacuated)
            ++idle_ages[frame];
        else
            forget_idle(frame);
    }
}

void release_empty_node_frames() {
    bool current_set = false;
    u32 frame = mem.first_node_frame;
    while (frame) {
        node_frame* f = frame_at<node_frame>(frame);
        u32 next = f->next;
        bool idle = false;
        if (f->used == 0 && !f->evacuated) {
            auto age = idle_ages.find(frame);
            idle = age != idle_ages.end() && age->second > idle_collections;
        }
        if (f->evacuated || idle) {
            unlink_node_frame(frame);
        } else {
            if (!current_set && f->used < f->node_count) {
                mem.current_node_frame = frame;
                current_set = true;
            }
            f->history = (f->history << 1) | (f->used == f->last_used ? 1u : 0u);
            f->last_used = f->used;
        }
        frame = next;
    }
    // Nodes are taken from a frame that is still there.
    ZEL_ASSERT(!mem.current_node_frame ||
               node_frame_spans[mem.current_node_frame >> node_frame_shift]);
}

bool release_idle_frames() {
    bool any = false;
    for (u32 frame = mem.first_node_frame; frame;) {
        node_frame* f = frame_at<node_frame>(frame);
        u32 next = f->next;
        if (f->used == 0 && !f->evacuated) {
            unlink_node_frame(frame);
            any = true;
        }
        frame = next;
    }
    if (any) {
        u32 with_room = frame_with_free_node();
        mem.current_node_frame = with_room ? with_room : mem.last_node_frame;
    }
    for (u32 frame = mem.first_series_frame; frame;) {
        series_frame* f = frame_at<series_frame>(frame);
        u32 next = f->next;
        if (f->prev && next && f->free == frame + sizeof(series_frame)) {
            frame_at<series_frame>(f->prev)->next = next;
            frame_at<series_frame>(next)->prev = f->prev;
            if (mem.current_series_frame == frame) mem.current_series_frame = f->prev;
            os_free_frame(frame);
            any = true;
        }
        frame = next;
    }
    return any;
}

u32 count_node_frames() {
    u32 n = 0;
    for (u32 f = mem.first_node_frame; f; f = frame_at<node_frame>(f)->next) n++;
    return n;
}
u32 count_series_frames() {
    u32 n = 0;
    for (u32 f = mem.first_series_frame; f; f = frame_at<series_frame>(f)->next) n++;
    return n;
}
u32 count_big_series() {
    u32 n = 0;
    for (u32 b = mem.big_list; b; b = frame_at<big_series>(b)->next) n++;
    return n;
}

} // namespace zel::memory
