// MurmurHash3 x86_32 with the process seed.
#include "runtime/murmur3.hpp"

#include <cstring>

namespace zel::hash_index {

namespace {
using murmur3_steps::mix;
using murmur3_steps::scramble;
constexpr u32 default_seed = 0x2F6B1D35; // any value will do; no hash outlives the run
// Starts at default_seed and changes only through set_seed before the freeze.
u32 process_seed = default_seed;
// Set by freeze_seed and never cleared, so a refused set_seed stays refused.
bool frozen = false;

// The byte mapper lets one loop serve both the raw and the ASCII-lowered hash; each 4-byte block
// is read little-endian.
template <class Byte> u32 hash_bytes(const u8* p, std::size_t n, u32 h, Byte byte) {
    std::size_t blocks = n / 4;
    for (std::size_t i = 0; i < blocks; i++, p += 4)
        h = mix(h, u32(byte(p[0])) | u32(byte(p[1])) << 8 | u32(byte(p[2])) << 16 |
                       u32(byte(p[3])) << 24);
    u32 k = 0;
    // With n = 7, one block is mixed and the 3 tail bytes form k, which is scrambled and xored
    // into h without the block rotation; with no tail, h is left as it is.
    switch (n & 3) {
    case 3:
        k ^= u32(byte(p[2])) << 16;
        [[fallthrough]];
    case 2:
        k ^= u32(byte(p[1])) << 8;
        [[fallthrough]];
    case 1:
        k ^= byte(p[0]);
        h ^= scramble(k);
    }
    // The byte count, not the block count, goes in before the final mix.
    return fmix32(h ^ static_cast<u32>(n));
}
} // namespace

bool set_seed(u32 value) {
    // Once frozen, the seed stays as it is and the caller learns it from false.
    if (frozen) return false;
    process_seed = value;
    return true;
}
u32 seed() {
    return process_seed;
}
void freeze_seed() {
    frozen = true;
}

u32 murmur3_seeded(const void* bytes, std::size_t length, u32 seed_value) {
    return hash_bytes(static_cast<const u8*>(bytes), length, seed_value, [](u8 b) { return b; });
}

u32 murmur3(const void* bytes, std::size_t length) {
    return murmur3_seeded(bytes, length, process_seed);
}

u32 murmur3_ascii_lowered(const u8* bytes, std::size_t length) {
    // Only 'A' to 'Z' gain bit 0x20, so "ABC" hashes as "abc"; other bytes, non-ASCII ones
    // included, pass unchanged.
    return hash_bytes(bytes, length, process_seed,
                      [](u8 b) { return (b >= 'A' && b <= 'Z') ? u8(b | 0x20) : b; });
}

} // namespace zel::hash_index
