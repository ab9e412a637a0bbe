// Hash index over a values block (kinds 0-2): making, inserting, finding, removing, shifting
// positions, cloning. Kind 0 keeps equal values of a bucket in a chain and a position map from
// each cell to its bucket; kinds 1 and 2 keep one position per bucket.
#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "runtime/cell_pool.hpp"
#include "runtime/errors.hpp"
#include "runtime/hash_index_detail.hpp"

namespace zel::hash_index {

using namespace detail;

namespace {

// Tells insert_at whether a key of type t should give a kind-0 index a stamp. The test is a plain
// list plus the range native through get_path, which takes in every type id that lies between
// those two.
bool address_hashed(u32 t) {
    return t == type_id::block || t == type_id::paren ||
           (t >= type_id::native && t <= type_id::get_path) || t == type_id::object ||
           t == type_id::error || t == type_id::hash || t == type_id::map || t == type_id::port ||
           t == type_id::image || t == type_id::event;
}

// Position map (kind 0): bucket + 1 per cell of the values block, -1 when not indexed.
i32* map_words(const index_record* r) {
    // The position map lives in the aux buffer, read as 32-bit words from its head. Each word
    // holds bucket + 1, so 0 never stands for a bucket, and -1 (all 0xFF bytes) means the cell is
    // not indexed.
    return reinterpret_cast<i32*>(head_ptr(buffer_of(r->aux)));
}
// Counts whole 4-byte words between the head and the data end of the aux buffer. This can be fewer
// than the cells in the values block.
u32 map_capacity(const index_record* r) {
    series_buffer* b = buffer_of(r->aux);
    return static_cast<u32>(data_end(b) - head_ptr(b)) / 4;
}
// A position past the map's end reads as -1, so lookups never need the map to be grown first.
i32 map_get(const index_record* r, u32 position) {
    return position < map_capacity(r) ? map_words(r)[position] : -1;
}
// Grows the map only when it has fewer than `entries` words. It asks for entries * 8 bytes, twice
// the 4 bytes an entry needs, filled with 0xFF so every new word reads -1. The 0x10000000 limit
// keeps entries * 8 within 32 bits (0x10000000 * 8 = 2^31).
void ensure_map(u32 index, u32 entries) {
    index_record* r = record_of(index);
    if (map_capacity(r) >= entries) return;
    if (entries > 0x10000000u) error::raise(err::E("internal", "no-memory"));
    memory::grow_series_filled(buffer_of(r->aux), entries * 8, 0xFF);
}
void fill_map(const index_record* r) {
    series_buffer* b = buffer_of(r->aux);
    memory::fill_bytes(head_ptr(b), data_end(b), 0xFF);
}
void set_map(u32 index, u32 position, i32 value) {
    // The record is fetched again after ensure_map rather than kept from before the growth.
    ensure_map(index, position + 1);
    ZEL_ASSERT(position < map_capacity(record_of(index)));
    map_words(record_of(index))[position] = value;
}

u32 chain_node(const index_record* r, u32 k) {
    // Chain k of the chains list (numbered from 1) is the id of a raw buffer of positions. A
    // bucket's key -k points at it.
    return static_cast<u32>(raw_buffer::item_at(r->chains, k));
}

void fill_flags(const index_record* r) {
    // Writes 0xAA over every flag byte. empty_index uses it to reset the state of all buckets in
    // one pass.
    series_buffer* b = buffer_of(r->flags);
    memory::fill_bytes(head_ptr(b), data_end(b), 0xAA);
}

// Adds a position to a live kind-0 bucket, turning a single position into a chain.
void add_to_bucket(u32 index, u32 bucket, u32 position) {
    // A key of 0 or more is one position. A negative key -k names chain k. A single position
    // becomes a new chain holding the old position and then the new one, appended to the chains
    // list. Its number is the list's new length: with 2 chains already, the key becomes -3.
    ZEL_ASSERT(bucket_state(flag_words(record_of(index)), bucket) == live);
    i32 k = key_words(record_of(index))[bucket];
    if (k >= 0) {
        u32 chain = raw_buffer::create(4, 4);
        raw_buffer::append_int32(chain, k);
        raw_buffer::append_int32(chain, static_cast<i32>(position));
        raw_buffer::append_int32(record_of(index)->chains, static_cast<i32>(chain));
        // The record is fetched again because creating and appending buffers comes after the
        // earlier fetch.
        index_record* r = record_of(index);
        key_words(r)[bucket] = -static_cast<i32>(raw_buffer::length(r->chains));
    } else {
        // The bucket already has a chain, so the position is only appended to it and the key stays
        // the same.
        raw_buffer::append_int32(chain_node(record_of(index), static_cast<u32>(-k)),
                                 static_cast<i32>(position));
    }
}

// Takes chain k out of the list. The last chain moves into its slot (so no other chain number
// changes but that one) and its bucket is re-pointed through the position map.
void drop_chain(index_record* r, u32 k) {
    // Example: with 5 chains and k = 2, chain 5 moves into slot 2. Its first position is looked up
    // in the position map to find its bucket, that bucket's key becomes -2, and the list loses its
    // last entry.
    u32 count = raw_buffer::length(r->chains);
    ZEL_ASSERT(k >= 1 && k <= count);
    if (k != count) {
        u32 moved = chain_node(r, count);
        raw_buffer::set_item(r->chains, k, static_cast<i32>(moved));
        // The map holds bucket + 1, so subtracting 1 gives the bucket, or -2 when the first
        // position is not indexed, which the check skips.
        i32 bucket = map_get(r, static_cast<u32>(raw_buffer::item_at(moved, 1))) - 1;
        if (bucket >= 0) key_words(r)[bucket] = -static_cast<i32>(k);
    }
    raw_buffer::truncate_at(r->chains, count);
}

// Drops the entry of one kind-0 position; answers whether it was indexed.
bool remove_position0(u32 index, u32 position) {
    // The map holds bucket + 1, so any value of 0 or less means the position has no entry.
    index_record* r = record_of(index);
    i32 m = map_get(r, position);
    if (m <= 0) return false;
    u32 bucket = static_cast<u32>(m - 1);
    // The position map names the live bucket that holds the position.
    ZEL_ASSERT(bucket < r->buckets && bucket_state(flag_words(r), bucket) == live);
    map_words(r)[position] = -1;
    i32 k = key_words(r)[bucket];
    // When the position sat in a chain and other positions remain there, the bucket stays live and
    // size does not change.
    if (k < 0) {
        u32 chain = chain_node(r, static_cast<u32>(-k));
        raw_buffer::remove_item(chain, static_cast<i32>(position));
        if (raw_buffer::length(chain) > 0) return true;
        drop_chain(r, static_cast<u32>(-k));
    }
    // The bucket is marked deleted, not emptied, and occupied is left as it was: only size drops.
    // The slot counts against the bound until a resize or rebuild.
    set_bucket_state(flag_words(r), bucket, deleted);
    r->size--;
    return true;
}

// Kinds 1 and 2: the live bucket holding `key`, found by hashing the cell now at `cell_at`.
i64 locate(const index_record* r, u32 key, u32 cell_at) {
    // The hash comes from the cell at cell_at, but the match is on the stored position `key`.
    // remap passes the old position as key and the new one as cell_at, because the cell has
    // already moved in the values block.
    const i32* keys = key_words(r);
    return probe(r, hash_cell(value_cells(r) + cell_at),
                 [&](u32 i) { return keys[i] == static_cast<i32>(key); })
        .found;
}

// Kinds 1 and 2: drops the bucket of one position.
void remove_position12(u32 index, u32 position) {
    // Positions past the values block have no bucket to drop.
    index_record* r = record_of(index);
    if (position >= value_count(r)) return;
    i64 b = locate(r, position, position);
    if (b < 0) return;
    set_bucket_state(flag_words(r), static_cast<u32>(b), deleted);
    // A removed map! key (value header 0) is no longer counted in size.
    bool counted = r->kind != kind::map || position + 1 >= value_count(r) ||
                   value_cells(r)[position + 1].header != 0;
    // A map key with no following value cell is also counted, so its removal lowers size.
    if (counted) r->size--;
}

// flag is 0 when the insert finished in place and 2 when the index was rebuilt, which already took
// in every cell. position is the stored position to use: for kinds 1 and 2 it can be an earlier
// equal key's.
struct insert_result {
    u32 flag;
    u32 position;
};

// Kind 0 matches a bucket when the cell at its first position has the same type and is equal under
// compare_op::equal. Equal cells share one bucket through a chain. Kinds 1 and 2 match under
// strict_equal and never store a duplicate.
insert_result insert_at(u32 index, u32 position) {
    index_record* r = record_of(index);
    if (r->kind == kind::hash) {
        // A position is one entry. It may be in already: a rebuild made by an earlier insert of
        // the same change (a swap puts back two cells) took in every cell.
        if (map_get(r, position) > 0) return {0, position};
        // At the bound, rebuild re-inserts every position, this one included, so the caller gets
        // flag 2 and must not go on inserting.
        if (r->occupied >= r->bound) {
            rebuild(index, grow_request(r));
            return {2, position};
        }
        cell* values = value_cells(r);
        const i32* keys = key_words(r);
        const cell* c = values + position;
        u32 t = type_of(c);
        probe_result p = probe(r, hash_cell(c), [&](u32 i) {
            const cell* v = values + first_position(r, keys[i]);
            return type_of(v) == t && keys_equal(v, c, compare_op::equal);
        });
        // No match and no free bucket: the table is rebuilt for one more bucket than it has, which
        // buckets_for rounds up to a power of two.
        if (p.found < 0 && p.slot < 0) {
            rebuild(index, r->buckets + 1ull);
            return {2, position};
        }
        hold_collection hold;
        u32 bucket;
        if (p.found >= 0) {
            bucket = static_cast<u32>(p.found);
            add_to_bucket(index, bucket, position);
        } else {
            bucket = static_cast<u32>(p.slot);
            key_words(r)[bucket] = static_cast<i32>(position);
            take_bucket(r, bucket);
        }
        // The map stores bucket + 1: bucket 0 is written as 1.
        set_map(index, position, static_cast<i32>(bucket + 1));
        // Fetched again because add_to_bucket and set_map can allocate.
        r = record_of(index);
        ZEL_ASSERT(r->size <= r->occupied && r->occupied <= r->bound);
        // Only the first key of an address-hashed type stamps the index. Later ones keep that
        // stamp.
        if (!r->stamp && address_hashed(t)) r->stamp = fresh_stamp();
        return {0, position};
    }
    if (r->occupied >= r->bound) {
        // A map! asks for one bucket more than it has. buckets_for rounds that up to the next
        // power of two, so 16 buckets become 32.
        resize(index, r->kind == kind::map ? r->buckets + 1ull : grow_request(r));
        r = record_of(index);
    }
    cell* values = value_cells(r);
    i32* keys = key_words(r);
    const cell* c = values + position;
    probe_result p = probe(r, hash_cell(c), [&](u32 i) {
        return keys_equal(values + keys[i], c, compare_op::strict_equal);
    });
    // An equal key is already stored, so nothing is inserted. The caller is handed the earlier
    // key's position.
    if (p.found >= 0) return {0, static_cast<u32>(keys[p.found])};
    if (p.slot < 0) { // every bucket live: cannot happen below the bound, but never loop
        resize(index, r->buckets + 1ull);
        // Tries again after the resize, which leaves a free bucket.
        return insert_at(index, position);
    }
    keys[p.slot] = static_cast<i32>(position);
    take_bucket(r, static_cast<u32>(p.slot));
    ZEL_ASSERT(r->occupied <= r->bound);
    return {0, position};
}

// Kinds 1 and 2: the probe for the first live cell of the key's type that satisfies the mode.
// Integers and chars are equal under every mode but not-equal when their payloads are: they are
// compared in place, without the general equality.
probe_result probe_key12(const index_record* r, const cell* key, u32 mode) {
    // Each branch pairs a hash with a matching test. A bucket matches only when its cell's type is
    // the key's type.
    const cell* values = value_cells(r);
    const i32* keys = key_words(r);
    u32 t = type_of(key);
    // not_equal takes the general path at the end, as its equality is not the payload test.
    if ((t == type_id::integer || t == type_id::char_) && mode != compare_op::not_equal) {
        // The payload is compared as 32 bits on both sides.
        u32 payload = static_cast<u32>(int_of(key));
        return probe(r, number_hash(payload), [&](u32 i) {
            const cell* v = values + keys[i];
            return type_of(v) == t && static_cast<u32>(int_of(v)) == payload;
        });
    }
    if (is_any_string_type(t) && mode != compare_op::not_equal && mode != compare_op::same) {
        // A text key's view and hash are taken once for the whole probe.
        text_view text = series_text(key);
        // Case folding depends on the mode. folds_case decides whether letters of different case
        // still match.
        bool fold = folds_case(mode);
        return probe(r, text_view_hash(text), [&](u32 i) {
            const cell* v = values + keys[i];
            return type_of(v) == t && same_text(series_text(v), text, fold);
        });
    }
    if (is_any_word_type(t) && mode != compare_op::not_equal && mode != compare_op::same) {
        // Words of one kind are equal when their symbols are, or under a loose mode their
        // canonical symbols: what the general equality answers, without its dispatch.
        // A probe allocates nothing: the aliases read once serve every key it meets.
        alias_view aliases = symbol_aliases();
        u32 symbol = symbol_of(key), canonical = aliases.canonical(symbol);
        bool loose = folds_case(mode);
        // Hashing the canonical symbol lets every alias of one word reach the same probe sequence
        // under a loose mode.
        return probe(r, canonical_word_hash(canonical), [&](u32 i) {
            const cell* v = values + keys[i];
            return type_of(v) == t && (symbol_of(v) == symbol ||
                                       (loose && aliases.canonical(symbol_of(v)) == canonical));
        });
    }
    // Other types and modes hash the whole cell and use keys_equal under the caller's mode.
    return probe(r, hash_cell(key), [&](u32 i) {
        const cell* v = values + keys[i];
        return type_of(v) == t && keys_equal(v, key, mode);
    });
}

// Answers the stored position of the first matching key, or -1 when the probe finds none.
i64 find_position12(const index_record* r, const cell* key, u32 mode) {
    probe_result p = probe_key12(r, key, mode);
    if (p.found < 0) return -1;
    // A bucket holds a position in the values block.
    ZEL_ASSERT(static_cast<u32>(key_words(r)[p.found]) < value_count(r));
    return key_words(r)[p.found];
}

// A map! index finds every word kind as the set-word it stores.
inline cell map_lookup_key(const index_record* r, const cell* key) {
    // Works on a copy, so the caller's cell keeps its type. Only a map! index retypes word,
    // lit-word and get-word keys to set-word.
    cell k = *key;
    u32 t = type_of(&k);
    if (r->kind == kind::map &&
        (t == type_id::word || t == type_id::lit_word || t == type_id::get_word))
        cell_ops::write_type(&k, type_id::set_word);
    return k;
}

// Clears buckets and counts but leaves a kind 0-2 values block alone. For kinds from records up,
// the values block is emptied too by moving its tail back to its head.
void empty_index(u32 index) {
    index_record* r = record_of(index);
    fill_flags(r);
    r->size = r->occupied = 0;
    if (r->kind == kind::hash) {
        raw_buffer::clear(r->chains);
        fill_map(r);
    }
    if (r->kind >= kind::records) {
        series_buffer* b = buffer_of(r->values);
        b->tail = b->head;
    }
}

// Moves the stored positions of the cells at old positions [lo, hi) to f(position). Buckets are
// all found first, so a position already moved is never taken for one still to move.
template <class F> void remap(u32 index, u32 lo, u32 hi, F f, bool move_map) {
    // Kind 0 finds each bucket through the position map. Kinds 1 and 2 find it by hashing the cell
    // already at its new place, f(p), and skip new places past the block. Chain items are
    // rewritten in place, and chains_done keeps one chain from being rewritten twice when several
    // of its positions fall in range.
    index_record* r = record_of(index);
    bool kind0 = r->kind == kind::hash;
    u32 count = value_count(r);
    i32* keys = key_words(r);
    std::vector<std::pair<u32, u32>> singles;
    std::unordered_set<u32> chains_done;
    for (u32 p = lo; p < hi; p++) {
        i64 b;
        if (kind0) {
            b = map_get(r, p) - 1;
        } else {
            if (f(p) >= count) continue;
            b = locate(r, p, f(p));
        }
        if (b < 0) continue;
        i32 k = keys[b];
        if (k >= 0) {
            singles.emplace_back(static_cast<u32>(b), f(p));
        } else if (chains_done.insert(static_cast<u32>(-k)).second) {
            u32 chain = chain_node(r, static_cast<u32>(-k));
            u32 n = raw_buffer::length(chain);
            for (u32 j = 1; j <= n; j++) {
                u32 q = static_cast<u32>(raw_buffer::item_at(chain, j));
                if (q >= lo && q < hi) raw_buffer::set_item(chain, j, static_cast<i32>(f(q)));
            }
        }
    }
    // Single-position buckets are written only now, after every bucket was found.
    for (auto [b, position] : singles) keys[b] = static_cast<i32>(position);
    if (!kind0 || !move_map) return;
    // The old map words are all read before any is written, because the two ranges can overlap.
    // Shifting [3, 6) by +1 would otherwise write word 4 before reading it.
    std::vector<i32> moved(hi - lo);
    for (u32 p = lo; p < hi; p++) moved[p - lo] = map_get(r, p);
    i32* m = map_words(r);
    u32 capacity = map_capacity(r);
    for (u32 p = lo; p < hi && p < capacity; p++) m[p] = -1;
    for (u32 p = lo; p < hi; p++) {
        if (moved[p - lo] <= 0) continue;
        // The caller made the map long enough for the positions moved to.
        ZEL_ASSERT(f(p) < capacity);
        m[f(p)] = moved[p - lo];
    }
}

} // namespace

namespace detail {

// Gives the smallest power of two that is at least x, never below 4: 3 gives 4 and 17 gives 32. A
// request above max_buckets raises no-memory.
u32 buckets_for(u64 x) {
    if (x > max_buckets) error::raise(err::E("internal", "no-memory"));
    u32 n = 4;
    while (n < x) n <<= 1;
    return n;
}

// A key of 0 or more is the position itself. A negative key answers the first item of chain -key.
i32 first_position(const index_record* r, i32 key) {
    // A chain holds two positions or more; an emptied one is dropped.
    ZEL_ASSERT(key >= 0 || raw_buffer::length(chain_node(r, static_cast<u32>(-key))) >= 1);
    return key >= 0 ? key : raw_buffer::item_at(chain_node(r, static_cast<u32>(-key)), 1);
}

// Does nothing when the current size would reach the new table's bound. Otherwise the keys buffer
// is grown in place, with its new part zeroed, and a fresh flag array is laid out for n buckets.
void resize(u32 index, u64 request) {
    u32 n = buckets_for(request);
    u32 bound = resize_bound(n);
    index_record* r = record_of(index);
    if (r->size >= bound) return;
    hold_collection hold;
    u32 old_n = r->buckets;
    u32 new_flags = new_flag_array(n);
    if (n > old_n) {
        series_buffer* kb = memory::grow_series(buffer_of(record_of(index)->keys), n * 4);
        memory::fill_bytes(head_ptr(kb) + old_n * 4, data_end(kb), 0);
    }
    // Fetched again after the key buffer grew.
    r = record_of(index);
    u32* old_flags = flag_words(r);
    u32* flags = reinterpret_cast<u32*>(head_ptr(buffer_of(new_flags)));
    i32* keys = key_words(r);
    const cell* values = value_cells(r);
    u32 placed = 0;
    // Displacement walk: each live key goes to its new bucket; a live key not yet moved that
    // sits there is taken out and walked on in turn. Moved buckets are marked deleted.
    for (u32 j = 0; j < old_n; j++) {
        if (bucket_state(old_flags, j) != live) continue;
        i32 key = keys[j];
        set_bucket_state(old_flags, j, deleted);
        for (;;) {
            // first_empty looks only at the new flags, so a bucket taken earlier in this walk is
            // never given out twice.
            u32 i = first_empty(flags, hash_cell(values + key), n);
            set_bucket_state(flags, i, live);
            placed++;
            // The new bucket still holds an old live key that has not moved yet. That key is
            // swapped out and placed next, and its old bucket is marked deleted so the outer loop
            // skips it.
            if (i < old_n && bucket_state(old_flags, i) == live) {
                std::swap(key, keys[i]);
                set_bucket_state(old_flags, i, deleted);
            } else {
                keys[i] = key;
                break;
            }
        }
    }
    // Each live key was placed once; the removed map! keys still hold theirs.
    ZEL_ASSERT(r->size <= placed && placed <= bound);
    r->flags = new_flags;
    r->buckets = n;
    r->bound = bound;
    // occupied becomes the count of live buckets placed. Deleted buckets of the old layout do not
    // carry over.
    r->occupied = placed;
}

void rebuild(u32 index, u64 c) {
    hold_collection hold;
    // Asks for 1.5 times the requested count, rounded up to a power of two. c = 100 gives 150, so
    // 256 buckets.
    u32 n = buckets_for(static_cast<u64>(static_cast<double>(c) * 1.5));
    u32 flags = new_flag_array(n);
    u32 keys = new_key_array(n);
    index_record* r = record_of(index);
    bool stamped = r->stamp != 0;
    r->flags = flags;
    r->keys = keys;
    r->buckets = n;
    r->bound = creation_bound(n);
    r->size = r->occupied = 0;
    // The stamp is cleared so the re-inserts start unstamped. An index that had one gets a fresh
    // one at the end.
    r->stamp = 0;
    raw_buffer::clear(r->chains);
    fill_map(r);
    // value_count is read on each pass. A nested rebuild reports flag 2 after inserting everything
    // itself, so the loop stops there.
    for (u32 p = 0; p < value_count(record_of(index)); p++)
        if (insert_at(index, p).flag == 2) break;
    if (stamped) record_of(index)->stamp = fresh_stamp();
    ZEL_ASSERT(record_of(index)->size <= value_count(record_of(index)));
}

// Only a stale index is redone. Kind 0 is rebuilt for its current cell count, record kinds rehash
// their records, and kinds 1 and 2 are left as they are.
void make_fresh(u32 index) {
    index_record* r = record_of(index);
    if (!stale(r)) return;
    if (r->kind == kind::hash)
        rebuild(index, value_count(r));
    else if (r->kind >= kind::records)
        rehash_records(index);
}

} // namespace detail

// A symbols index with extra 2 and a source copies the context's key index over a cloned values
// block instead of building one. Other kinds below records index the source's own block. Record
// kinds get a new block of expected * (extra + 1) cells, capped at 0x0FFFFFFF: expected 10 with
// extra 2 gives 30 cells.
u32 make_index(u32 expected, const cell* source, u32 kind, u32 extra) {
    ZEL_ASSERT(kind <= kind::owners && (kind < kind::records || !source));
    freeze_seed();
    if (kind == kind::symbols && extra == 2 && source) {
        u32 keys_index = context_keys(source);
        hold_collection hold;
        u32 words = memory::clone_series(buffer_of(record_of(keys_index)->values));
        return clone(keys_index, words);
    }
    // Symbol tables of 4000 expected keys or more get twice the room. The upper limit keeps the
    // doubled count within 32 bits.
    if (kind == kind::symbols && expected >= 4000 && expected <= 0x7FFFFFFF) expected *= 2;
    hold_collection hold;
    u32 n = creation_buckets(expected);
    u32 index = memory::new_byte_series(sizeof(index_record));
    series_buffer* b = buffer_of(index);
    // The record lives in the bytes of a byte series, and setting the tail marks all of them used.
    b->tail = b->head + sizeof(index_record);
    u32 flags = new_flag_array(n);
    u32 keys = new_key_array(n);
    u32 values;
    if (source && kind < kind::records) {
        values = node_of(source);
    } else {
        u64 cells = kind >= kind::records ? u64(expected) * (extra + 1) : expected;
        values = memory::new_cell_series(static_cast<u32>(std::min<u64>(cells, 0x0FFFFFFF)));
    }
    u32 aux = 0, chains = 0, stamp = 0;
    if (kind == kind::hash) {
        // Kind 0's aux is the position map: one word per expected cell, with at least 4, all -1.
        // For record kinds aux holds the record width in bytes.
        aux = memory::new_filled_byte_series(std::max<u32>(expected, 4) * 4, 0xFF);
        chains = raw_buffer::create(4, 4);
    } else if (kind >= kind::records) {
        aux = (extra + 1) * sizeof(cell);
        stamp = fresh_stamp();
    }
    *record_of(index) = {0, aux, chains, flags, keys, values, 0, n, creation_bound(n), kind, stamp};
    // A map! block is indexed from position 0 in steps of 2, so only keys are inserted. Other
    // kinds index every cell.
    if (source && kind < kind::records) index_cells(index, 0, kind == kind::map ? 2 : 1);
    return index;
}

namespace {
// A scanned key table over the key words of `values` (0: a new block of room for `expected`).
u32 scanned_keys(u32 expected, u32 values) {
    // Builds a symbols record with no flag or key arrays and zero buckets. A new values block gets
    // room for at least one cell.
    hold_collection hold;
    u32 index = memory::new_byte_series(sizeof(index_record));
    series_buffer* b = buffer_of(index);
    b->tail = b->head + sizeof(index_record);
    if (!values) values = memory::new_cell_series(expected ? expected : 1);
    *record_of(index) = {0, 0, 0, 0, 0, values, 0, 0, 0, kind::symbols, 0};
    return index;
}
} // namespace

u32 make_context_keys(u32 expected) {
    // Tables expecting more than small_keys keys are hashed from the start. Smaller ones are
    // scanned.
    return expected > small_keys ? make_index(expected, nullptr, kind::symbols, 0)
                                 : scanned_keys(expected, 0);
}

namespace detail {
void bucket_keys(u32 index) {
    // Turns a scanned symbols table into a hashed one sized for 2 * small_keys. Every cell already
    // in its values block is inserted.
    ZEL_ASSERT(scanned(record_of(index)) && record_of(index)->kind == kind::symbols);
    hold_collection hold;
    u32 n = creation_buckets(2 * small_keys);
    u32 flags = new_flag_array(n);
    u32 keys = new_key_array(n);
    index_record* r = record_of(index);
    r->flags = flags;
    r->keys = keys;
    r->buckets = n;
    r->bound = creation_bound(n);
    r->size = r->occupied = 0;
    index_cells(index, 0, 1);
}
} // namespace detail

void index_cells(u32 index, u32 start, u32 step) {
    // A step of 0 is taken as 1.
    if (step == 0) step = 1;
    if (record_of(index)->kind != kind::map) {
        for (u32 p = start; p < value_count(record_of(index)); p += step)
            if (insert_at(index, p).flag == 2) break;
        return;
    }
    u32 p = start;
    // Walks key/value pairs. A trailing key with no value cell is never indexed.
    while (p + 1 < value_count(record_of(index))) {
        index_record* r = record_of(index);
        cell key = map_lookup_key(r, value_cells(r) + p);
        i64 found = find_position12(r, &key, 2);
        if (found >= 0) {
            // The later value wins; the earlier key stays and the later pair is cut out.
            series_buffer* b = buffer_of(r->values);
            cell* values = head_cell(b);
            // Example: with pairs (a 1) (b 2) (a 3) at 0, 2 and 4, p = 4 finds a at 0. values[1]
            // becomes 3 and the block shrinks by two cells. p stays put because the next pair has
            // slid into it.
            values[found + 1] = values[p + 1];
            std::memmove(values + p, values + p + 2, (used_units(b) - p - 2) * sizeof(cell));
            b->tail -= 2 * sizeof(cell);
            continue;
        }
        map_key_rule(r->values, p);
        insert_at(index, p);
        p += step;
    }
}

// Only a cell inside the values block of a kind below records is inserted; any other answers null
// and sets *out to 0. The pointer is taken from the block after the insert, since a rebuild or
// resize can replace the index arrays.
cell* insert_cell(u32 index, const cell* c, u32* out) {
    index_record* r = record_of(index);
    i64 position = c - value_cells(r);
    if (out) *out = 0;
    if (r->kind >= kind::records || position < 0 || position >= value_count(r)) return nullptr;
    insert_result result = insert_at(index, static_cast<u32>(position));
    if (out) *out = result.flag;
    return value_cells(record_of(index)) + result.position;
}

// Kind 0 first finds the bucket whose first cell equals the key. Among its positions it keeps
// those at or after head (forward) or before head (reverse) that match under mode, at a distance
// from head that is a multiple of skip. Forward without `last` takes the lowest of these, and the
// others take the highest. Example: head 4, skip 3, positions 4, 5, 7 and 10 give distances 0, 1,
// 3 and 6, so the answer is 4, or 10 with last.
cell* find_cell(u32 index, const cell* key, i32 head, i32 skip, u32 mode, bool last, bool reverse) {
    make_fresh(index);
    index_record* r = record_of(index);
    if (r->kind >= kind::records) return nullptr;
    cell* values = value_cells(r);
    if (r->kind != kind::hash) {
        cell k = map_lookup_key(r, key);
        i64 p = find_position12(r, &k, mode);
        return p >= 0 ? values + p : nullptr;
    }
    const i32* keys = key_words(r);
    if (skip < 1) skip = 1;
    i64 answer = -1;
    probe(r, hash_cell(key), [&](u32 i) {
        if (!keys_equal(values + first_position(r, keys[i]), key, compare_op::equal)) return false;
        i32 k = keys[i];
        u32 chain = k < 0 ? chain_node(r, static_cast<u32>(-k)) : 0;
        u32 n = chain ? raw_buffer::length(chain) : 1;
        i64 best = -1;
        for (u32 j = 1; j <= n; j++) {
            i32 q = chain ? raw_buffer::item_at(chain, j) : k;
            if (reverse ? q >= head : q < head) continue;
            if (!keys_equal(values + q, key, mode)) continue;
            // In reverse the distance is counted from head - 1: with head 10, position 9 is at
            // distance 0.
            i64 distance = reverse ? i64(head) - q - 1 : i64(q) - head;
            i64 rest = distance % skip;
            if (rest < 0) rest += skip;
            if (rest != 0) continue;
            bool lowest = !reverse && !last;
            if (best < 0 || (lowest ? q < best : q > best)) best = q;
        }
        answer = best;
        // The probe stops at the first bucket that yields a candidate. Otherwise it walks on, and
        // answer keeps the last -1.
        return best >= 0;
    });
    return answer >= 0 ? values + answer : nullptr;
}

// Answers the stored position when the key is found. Otherwise, if slot is given, a free bucket is
// written to it, after a resize when the table is at its bound or has no free bucket. The caller
// then appends the pair and calls insert_at_slot.
i64 find_map_key(u32 index, const cell* key, u32 mode, u32* slot) {
    index_record* r = record_of(index);
    cell k = map_lookup_key(r, key);
    probe_result p = probe_key12(r, &k, mode);
    if (p.found >= 0) return key_words(r)[p.found];
    if (!slot) return -1;
    if (r->occupied >= r->bound || p.slot < 0) {
        resize(index, r->buckets + 1ull);
        r = record_of(index);
        p = probe_key12(r, &k, mode);
    }
    ZEL_ASSERT(p.slot >= 0 && r->kind == kind::map);
    *slot = static_cast<u32>(p.slot);
    return -1;
}

void insert_at_slot(u32 index, u32 slot, u32 position) {
    index_record* r = record_of(index);
    // The key's pair is in the values block already.
    ZEL_ASSERT(position + 1 < value_count(r));
    // The bucket gets the key's position, and take_bucket marks it used.
    key_words(r)[slot] = static_cast<i32>(position);
    take_bucket(r, slot);
}

// A probe that can be resumed. state keeps the bucket, perturb and step count between calls, and
// `answered` lists buckets already returned so none is returned twice. Only compare_op::equal and
// the same type match.
cell* find_next_equal(u32 index, const cell* key, probe_state& state) {
    index_record* r = record_of(index);
    if (r->kind >= kind::records) return nullptr;
    cell k = map_lookup_key(r, key);
    u32 n = r->buckets, limit = n + probe_extra;
    const u32* flags = flag_words(r);
    cell* values = value_cells(r);
    const i32* keys = key_words(r);
    probe_walk w;
    if (state.start < 0) {
        w = probe_walk::from(hash_cell(&k), n);
        state.start = static_cast<i32>(w.i);
        state.step = 0;
    } else {
        w = {state.bucket, n - 1, state.perturb, state.step > 0};
        // Every call, the first included, stays within n + probe_extra steps. Reaching an empty
        // bucket sets step to that limit, so every later call returns null at once.
        if (++state.step >= limit) return nullptr;
        w.next();
    }
    for (;;) {
        u32 s = bucket_state(flags, w.i);
        state.bucket = w.i;
        state.perturb = w.perturb;
        if (s == empty) {
            state.step = limit;
            return nullptr;
        }
        if (s == live) {
            cell* v = values + first_position(r, keys[w.i]);
            if (type_of(v) == type_of(&k) && keys_equal(v, &k, compare_op::equal) &&
                std::find(state.answered.begin(), state.answered.end(), w.i) ==
                    state.answered.end()) {
                state.answered.push_back(w.i);
                return v;
            }
        }
        if (++state.step >= limit) return nullptr;
        w.next();
    }
}

// Cells outside the values block are ignored. Record kinds take no branch.
void remove_cell(u32 index, const cell* c) {
    index_record* r = record_of(index);
    i64 position = c - value_cells(r);
    if (position < 0 || position >= value_count(r)) return;
    u32 p = static_cast<u32>(position);
    if (r->kind == kind::hash) {
        remove_position0(index, p);
    } else if (r->kind == kind::map) {
        // The key stays indexed; only its value is marked removed (once).
        if (p + 1 < value_count(r) && value_cells(r)[p + 1].header != 0) {
            value_cells(r)[p + 1].header = 0;
            r->size--;
        }
    } else if (r->kind == kind::symbols) {
        remove_position12(index, p);
    }
}

// count is clamped to the block's end: position 8, count 10 and length 12 remove positions 8 to
// 11. Removing the whole block empties the index instead.
void remove_range(u32 index, u32 position, u32 count) {
    index_record* r = record_of(index);
    if (r->kind >= kind::records) return;
    u32 length = value_count(r);
    if (position >= length) return;
    count = std::min(count, length - position);
    if (position == 0 && count == length) {
        empty_index(index);
        return;
    }
    for (u32 p = position; p < position + count; p++) {
        if (r->kind == kind::hash)
            remove_position0(index, p);
        else
            remove_position12(index, p);
    }
}

// A count over 30000 answers 1 and changes nothing. Otherwise it answers 0. With move, kind 0 also
// moves the position map, which is grown first when shifting up.
u32 shift_positions(u32 index, i32 delta, u32 position, u32 count, bool move) {
    if (count > 30000) return 1;
    index_record* r = record_of(index);
    if (r->kind >= kind::records || delta == 0) return 0;
    bool kind0 = r->kind == kind::hash;
    if (delta > 0) {
        u32 d = static_cast<u32>(delta);
        if (kind0 && move) {
            hold_collection hold;
            ensure_map(index, position + count + d);
        }
        remap(
            index, position, position + count, [d](u32 p) { return p + d; }, kind0 && move);
    } else {
        u32 d = static_cast<u32>(-static_cast<i64>(delta));
        // Shifting down, the cells at [position, position + d) are overwritten, so their kind-0
        // entries are removed first.
        if (kind0 && move)
            for (u32 p = position; p < position + d; p++) remove_position0(index, p);
        remap(
            index, position + d, position + d + count, [d](u32 p) { return p - d; }, kind0 && move);
    }
    return 0;
}

// Moves count cells starting at `from` so that they sit before `to`. Example with to 2, from 5 and
// count 3: positions 2-4 go to 5-7 and 5-7 go to 2-4. A `to` inside [from, from + count] changes
// nothing. A span over 30000 answers 1 without changes.
u32 move_range(u32 index, u32 to, u32 from, u32 count) {
    index_record* r = record_of(index);
    if (r->kind >= kind::records || count == 0 || (to >= from && to <= from + count)) return 0;
    u32 lo = std::min(to, from), hi = std::max(to, from + count);
    if (hi - lo > 30000) return 1;
    if (r->kind == kind::hash) {
        hold_collection hold;
        ensure_map(index, hi);
    }
    bool kind0 = r->kind == kind::hash;
    if (to < from)
        remap(
            index, lo, hi, [=](u32 p) { return p < from ? p + count : p - (from - to); }, kind0);
    else
        remap(
            index, lo, hi,
            [=](u32 p) { return p < from + count ? p + (to - from - count) : p - count; }, kind0);
    return 0;
}

void reset(u32 index) {
    empty_index(index);
}

u32 clone(u32 index, u32 values) {
    hold_collection hold;
    // The record's bytes are copied whole. A scanned table has no arrays, so only its values block
    // is set.
    u32 copy = memory::clone_series(buffer_of(index));
    if (scanned(record_of(index))) {
        record_of(copy)->values = values;
        return copy;
    }
    u32 flags = memory::clone_series(buffer_of(record_of(index)->flags));
    u32 keys = memory::clone_series(buffer_of(record_of(index)->keys));
    // Kinds other than hash keep the aux and chains values as copied.
    u32 aux = record_of(index)->aux, chains = record_of(index)->chains;
    if (record_of(index)->kind == kind::hash) {
        // Chains are copied, not shared: a duplicate added to one index must not show in the
        // other.
        aux = memory::clone_series(buffer_of(aux));
        u32 count = raw_buffer::length(record_of(index)->chains);
        // Chains are duplicated in order, so the chain numbers in the copied keys stay valid.
        chains = raw_buffer::create(std::max<u32>(count, 4), 4);
        for (u32 k = 1; k <= count; k++) {
            u32 dup = raw_buffer::duplicate(chain_node(record_of(index), k));
            raw_buffer::append_int32(chains, static_cast<i32>(dup));
        }
    }
    index_record* r = record_of(copy);
    ZEL_ASSERT(well_sized(r));
    r->flags = flags;
    r->keys = keys;
    r->aux = aux;
    r->chains = chains;
    // The caller's values block replaces the one copied with the record.
    r->values = values;
    return copy;
}

// Does nothing with the index it is given.
void release(u32) {}

// Returns the same index when it is scanned or already no bigger than creation_buckets would make
// for its count. Otherwise it makes a fresh, smaller table over the same values block: scanned up
// to small_keys keys, hashed above that.
u32 fitted_keys(u32 index) {
    ZEL_ASSERT(record_of(index)->kind == kind::symbols);
    u32 count = value_count(record_of(index));
    if (scanned(record_of(index)) || record_of(index)->buckets <= creation_buckets(count))
        return index;
    if (count <= small_keys) return scanned_keys(count, record_of(index)->values);
    // The values block is wrapped in a block cell so make_index can index it as a source.
    cell keys{type_id::block, 0, record_of(index)->values, 0};
    return make_index(count, &keys, kind::symbols, 0);
}

} // namespace zel::hash_index
