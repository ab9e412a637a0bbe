// MurmurHash3 (x86, 32-bit) and its finaliser, with the one process-wide seed that every hash
// index reads. Invariant: the seed is fixed before the first index is made and never changes.
#pragma once
#include <cstddef>

#include "runtime/arena.hpp"

namespace zel::hash_index {

// The process seed. Setting it is refused (false) once an index exists, since every stored
// bucket position depends on it.
bool set_seed(u32 seed);
u32 seed();
// Called by the index code when it makes its first index.
void freeze_seed();

// Inline: integer keys hash with it alone on every lookup.
inline u32 fmix32(u32 h) {
    h ^= h >> 16;
    h *= 0x85EBCA6B;
    h ^= h >> 13;
    h *= 0xC2B2AE35;
    h ^= h >> 16;
    return h;
}
u32 murmur3(const void* bytes, std::size_t length);
u32 murmur3_seeded(const void* bytes, std::size_t length, u32 seed);

namespace murmur3_steps {
inline u32 rotl(u32 x, int r) {
    return (x << r) | (x >> (32 - r));
}
inline u32 scramble(u32 k) {
    return rotl(k * 0xCC9E2D51, 15) * 0x1B873593;
}
inline u32 mix(u32 h, u32 k) {
    return rotl(h ^ scramble(k), 13) * 5 + 0xE6546B64;
}
} // namespace murmur3_steps

// Incremental form over 32-bit blocks, for hashes whose blocks are computed (code points).
// Inline: text keys feed it a code point at a time.
struct murmur3_blocks {
    u32 h;
    u32 length = 0; // bytes fed so far
    explicit murmur3_blocks(u32 seed_value) : h(seed_value) {}
    void add(u32 block) {
        h = murmur3_steps::mix(h, block);
        length += 4;
    }
    u32 finish() const { return fmix32(h ^ length); }
};

// MurmurHash3 of bytes after the ASCII letters "A" to "Z" were lowered.
u32 murmur3_ascii_lowered(const u8* bytes, std::size_t length);

} // namespace zel::hash_index
