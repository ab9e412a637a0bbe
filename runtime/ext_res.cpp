// External-resource registry: a kind table and a growable record table with a used list (newest
// first) and a free list.
#include "runtime/ext_res.hpp"

#include <vector>

#include "runtime/assert.hpp"

namespace zel::ext_res {

namespace {
// One entry per registered kind. A kind number is the 1-based position, so kind k lives at kinds[k
// - 1].
struct kind_entry {
    u32 flags;
    release_fn release;
};
std::vector<kind_entry> kinds;
std::vector<record> records;
// -1 marks an empty list. Both lists link through record::next.
i32 used_head = -1;
i32 free_head = -1;

// Links records [from, to) in index order, with the last one pointing at the old free head, so
// `from` becomes the new head: for 0..4 the list is 0→1→2→3→old head.
void chain_free(u32 from, u32 to) {
    for (u32 i = from; i < to; i++) {
        records[i] = record{free_bit, nullptr, (i + 1 < to) ? static_cast<i32>(i + 1) : free_head, 0};
    }
    free_head = static_cast<i32>(from);
}

// Walks the used list through a pointer to each link, so removal costs a scan from the newest
// record.
void unlink_used(i32 index) {
    i32* link = &used_head;
    while (*link != -1 && *link != index) link = &records[*link].next;
    // A record in use is on the used list.
    ZEL_ASSERT(*link == index);
    if (*link == index) *link = records[index].next;
}

[[maybe_unused]] bool in_table(i32 index) {
    return index >= 0 && static_cast<u32>(index) < records.size();
}
} // namespace

void set_up_tables() {
    kinds.clear();
    kinds.reserve(max_kinds);
    // Replaces all records without calling any release callback.
    records.assign(initial_records, record{});
    used_head = -1;
    free_head = -1;
    chain_free(0, initial_records);
}

u32 push_entry(u32 kind_flags, release_fn release) {
    ZEL_ASSERT(kinds.size() < max_kinds);
    kinds.push_back({kind_flags, release});
    // The returned kind number is the new count, so the first kind is 1.
    return static_cast<u32>(kinds.size());
}

i32 add_record(void* object, u32 kind) {
    if (free_head == -1) {
        u32 old = static_cast<u32>(records.size());
        // Growth doubles the table and may move it, so pointers returned by `at` do not survive an
        // add_record.
        records.resize(old * 2);
        chain_free(old, old * 2);
    }
    i32 index = free_head;
    record& r = records[index];
    ZEL_ASSERT((r.kind_word & free_bit) && kind >= 1 && kind <= kinds.size());
    free_head = r.next;
    // Only the kind's low 8 bits are kept, which also clears the free and mark bits.
    r.kind_word = kind & 0xFF;
    r.object = object;
    r.next = used_head;
    used_head = index;
    return index;
}

void release(u32 kind_word, void* object) {
    u32 kind = kind_word & 0xFF;
    if (kind >= 1 && kind <= kinds.size() && kinds[kind - 1].release)
        kinds[kind - 1].release(object);
}

void replace_object(i32 index, void* object) {
    ZEL_ASSERT(in_table(index) && !(records[index].kind_word & free_bit));
    record& r = records[index];
    void* old = r.object;
    r.object = object;
    if (old != object) release(r.kind_word, old);
}

void drop_record(i32 index, bool release_first) {
    ZEL_ASSERT(in_table(index));
    record& r = records[index];
    // Dropping an already free record does nothing, so a second drop has no effect.
    if (r.kind_word & free_bit) return;
    if (release_first) release(r.kind_word, r.object);
    unlink_used(index);
    r.kind_word = free_bit;
    r.object = nullptr;
    // Bumping the generation makes is_live reject every (index, generation) pair handed out before
    // the drop.
    r.generation++;
    r.next = free_head;
    free_head = index;
}

bool set_mark(i32 index, void* object) {
    ZEL_ASSERT(in_table(index));
    record& r = records[index];
    bool was = r.kind_word & mark_bit;
    r.kind_word |= mark_bit;
    if (object) r.object = object;
    // True only on the first mark of a cycle; sweep_unmarked clears the mark again.
    return !was;
}

void sweep_unmarked() {
    i32 i = used_head;
    while (i != -1) {
        // `next` is read before the drop, because drop_record relinks the record onto the free
        // list.
        i32 next = records[i].next;
        if (records[i].kind_word & mark_bit) {
            records[i].kind_word &= ~mark_bit;
        } else {
            drop_record(i, true);
        }
        i = next;
    }
}

const record* at(i32 index) {
    if (index < 0 || static_cast<u32>(index) >= records.size()) return nullptr;
    return &records[index];
}

u32 capacity() { return static_cast<u32>(records.size()); }

bool is_live(i32 index, u32 generation) {
    const record* r = at(index);
    return r && !(r->kind_word & free_bit) && r->generation == generation;
}

} // namespace zel::ext_res
