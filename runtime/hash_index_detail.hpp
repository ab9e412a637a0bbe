// Shared internals of the hash index units: bucket flags, sizing, probing and key equality.
// Nothing here allocates; pointers it hands out are valid until the next allocation.
#pragma once
#include <algorithm>
#include <cstring>

#include "runtime/collector.hpp"
#include "runtime/compare_op.hpp"
#include "runtime/hash_index.hpp"

namespace zel::hash_index::detail {

enum : u32 { live = 0, deleted = 1, empty = 2 };

constexpr double load = 0.77;
constexpr u32 max_buckets = 0x40000000;

inline u32* flag_words(const index_record* r) {
    return reinterpret_cast<u32*>(head_ptr(buffer_of(r->flags)));
}
inline i32* key_words(const index_record* r) {
    return reinterpret_cast<i32*>(head_ptr(buffer_of(r->keys)));
}
inline cell* value_cells(const index_record* r) {
    return head_cell(buffer_of(r->values));
}
inline u32 value_count(const index_record* r) {
    return used_units(buffer_of(r->values));
}

// The counts of a record agree with its table: a power of two of buckets, at least 4; the live
// ones (size) among the live or deleted ones (occupied); the bound below the bucket count, so
// that a table kept under it always has an empty bucket.
inline bool well_sized(const index_record* r) {
    u32 n = r->buckets;
    return n >= 4 && (n & (n - 1)) == 0 && r->size <= r->occupied && r->occupied <= n &&
           r->bound < n;
}

inline u32 bucket_state(const u32* f, u32 i) {
    return (f[i >> 4] >> (2 * (i & 15))) & 3;
}
inline void set_bucket_state(u32* f, u32 i, u32 s) {
    u32 shift = 2 * (i & 15);
    f[i >> 4] = (f[i >> 4] & ~(3u << shift)) | (s << shift);
}
// A flag array for n buckets: n / 4 bytes, every bucket empty.
inline u32 new_flag_array(u32 n) {
    return memory::new_filled_byte_series(n / 4, 0xAA);
}
inline u32 new_key_array(u32 n) {
    u32 node = memory::new_series(n, 4, 0);
    series_buffer* b = buffer_of(node);
    memory::fill_bytes(data_start(b), data_end(b), 0);
    return node;
}

// A scanned key table given its buckets, every key word in them, when a key more is added.
void bucket_keys(u32 index);

// The smallest power of two at or above x, at least 4; raises out-of-memory past the range.
u32 buckets_for(u64 x);
inline u32 creation_buckets(u64 c) {
    return buckets_for(static_cast<u64>(static_cast<double>(std::max<u64>(c, 4)) / load));
}
inline u32 creation_bound(u32 n) {
    return static_cast<u32>(n * load);
}
inline u32 resize_bound(u32 n) {
    return static_cast<u32>(n * load + 0.5);
}
// The request made at the bound: the same size when fewer than half the buckets are live (a
// clean-up of deleted buckets), else double.
inline u64 grow_request(const index_record* r) {
    return 2ull * r->size < r->buckets ? r->buckets - 1ull : r->buckets + 1ull;
}

// Collection (and with it node evacuation) is held off while an index is half-made: its fresh
// arrays are referenced only from C++ locals until the record points at them.
struct hold_collection {
    gc::evacuation_hold no_evacuation;
    bool was_active = gc::active;
    hold_collection() { gc::active = false; }
    ~hold_collection() { gc::active = was_active; }
    hold_collection(const hold_collection&) = delete;
    hold_collection& operator=(const hold_collection&) = delete;
};

inline bool stale(const index_record* r) {
    return r->stamp && r->stamp != gc::series_cycles + 1 && !gc::collecting;
}
inline u32 fresh_stamp() {
    return gc::series_cycles + 1;
}

struct probe_result {
    i64 found = -1; // the live bucket that matched
    i64 slot = -1;  // where an insertion goes: the last deleted bucket passed, else the empty one
};

// The probe sequence: from hash & (n - 1), each step goes to 5i + 1 + perturb, perturb starting as
// the hash mixed and losing five bits before every step. Keys whose hashes share their low bits
// (integers that keep their place) part at once, and once perturb is 0 the steps run through
// every bucket: within n + probe_extra steps every bucket has been visited. The hash is mixed
// only when a first step is taken (most probes end at their first bucket).
struct probe_walk {
    u32 i, mask, perturb;
    bool mixed;
    static probe_walk from(u32 hash, u32 n) { return {hash & (n - 1), n - 1, hash, false}; }
    void next() {
        if (!mixed) {
            perturb = fmix32(perturb);
            mixed = true;
        }
        perturb >>= 5;
        i = (5 * i + 1 + perturb) & mask;
    }
};
constexpr u32 probe_extra = 7; // steps until a 32-bit perturb is 0

template <class Match> probe_result probe(const index_record* r, u32 hash, Match&& match) {
    ZEL_ASSERT(well_sized(r));
    const u32* f = flag_words(r);
    u32 n = r->buckets, mask = n - 1, i = hash & mask;
    i64 last_deleted = -1;
    // The first bucket apart: the hash is mixed only when the probe goes on.
    u32 s = bucket_state(f, i);
    if (s == empty) return {-1, i};
    if (s == deleted)
        last_deleted = i;
    else if (match(i))
        return {i, -1};
    u32 perturb = fmix32(hash);
    for (u32 step = 1; step < n + probe_extra; step++) {
        perturb >>= 5;
        i = (5 * i + 1 + perturb) & mask;
        s = bucket_state(f, i);
        if (s == empty) return {-1, last_deleted >= 0 ? last_deleted : i};
        if (s == deleted)
            last_deleted = i;
        else if (match(i))
            return {i, -1};
    }
    return {-1, last_deleted};
}

// The first empty bucket on the key's probe sequence (a table being filled always has one).
inline u32 first_empty(const u32* flags, u32 hash, u32 n) {
    probe_walk w = probe_walk::from(hash, n);
    [[maybe_unused]] u32 steps = 0;
    while (bucket_state(flags, w.i) != empty) {
        // The walk has visited every bucket by then: the table has no empty one.
        ZEL_ASSERT(++steps < n + probe_extra);
        w.next();
    }
    return w.i;
}

// Marks a bucket live; counts it.
inline void take_bucket(index_record* r, u32 slot) {
    u32* f = flag_words(r);
    ZEL_ASSERT(slot < r->buckets && bucket_state(f, slot) != live);
    if (bucket_state(f, slot) == empty) r->occupied++;
    r->size++;
    set_bucket_state(f, slot, live);
}

// The equalities that match text and words without regard to letter case (not-equal answers
// the opposite of equal).
inline bool folds_case(u32 mode) {
    return mode == compare_op::equal || mode == compare_op::not_equal ||
           mode == compare_op::literal_equal || mode == compare_op::find;
}

// Key equality under a compare mode. The one place that stands in for the generic compare
// action; switch it over when that action exists.
bool keys_equal(const cell* a, const cell* b, u32 mode);

// A text from its head to its tail, in units of 1, 2 or 4 bytes.
struct text_view {
    const u8* p;
    u32 unit;
    u32 n;
    u32 at(u32 i) const {
        if (unit == 1) return p[i];
        if (unit == 2) {
            u16 v;
            std::memcpy(&v, p + 2 * i, 2);
            return v;
        }
        u32 v;
        std::memcpy(&v, p + 4 * i, 4);
        return v;
    }
};
// A series cell's units from its head index (clamped into the used part) to its tail.
text_view series_text(const cell* c);
// Whether two texts hold the same code points (letter case folded when asked).
bool same_text(const text_view& a, const text_view& b, bool fold);
// The hash of a text, letter case folded: text_hash of a cell is this of its view.
u32 text_view_hash(const text_view& t);

// The text of a symbol cell (its UTF-8 byte series from head to tail).
struct bytes_view {
    const u8* p;
    u32 n;
};
bytes_view symbol_bytes(const cell* symbol);

// The first cell of a kind-0 bucket's value (its single position or its chain's first).
i32 first_position(const index_record* r, i32 key);
// In-place resize for kinds 1 and 2 (displacement walk).
void resize(u32 index, u64 request);
// Kind 0 rebuild for c expected values; record-table rehash; both renew the stamp.
void rebuild(u32 index, u64 c);
// Record tables: rehash in place after a collection (records compacted, stamp renewed).
void rehash_records(u32 index);
void make_fresh(u32 index);

} // namespace zel::hash_index::detail
