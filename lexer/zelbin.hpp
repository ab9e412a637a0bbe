// The serialized-value format: a value tree written once per shared series, context or object
// and referred to by a path of indexes afterwards, so that sharing and cycles survive a round
// trip. The compact form uses variable-length integers, the plain form 32-bit words. Decoding
// checks every size against the bytes that remain before it allocates; a bad record raises
// `zb-invalid-record` with its 1-based byte position.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "runtime/cell.hpp"

namespace zel::zelbin {

// Serializes one value; pushes the new binary! on the data stack. Raises access/no-codec for a
// value of a type that has no record (routine!, handle!, port!, event!, ...).
cell* push_encoded(const cell* value, bool compact);

// The same bytes, for the build-time payload tool.
std::vector<std::uint8_t> encode_bytes(const cell* value, bool compact);

// Decodes `length` bytes and appends the values to the block `target` (on the data stack).
// A bad magic or compressed data that does not expand raises script/invalid-data with `input`
// as its argument.
void decode(const std::uint8_t* data, std::size_t length, const cell* target, const cell* input);

// What the decoding of the library's modules at start-up keeps from one module to the next, so
// that a name met in many modules is interned once: the symbol and the global word of each of
// the payload's names (by its index in the payload's list of names; 0 until first met), and the
// words bound to another context than the global one (the library's private names; `header` 0
// where none), by symbol.
struct module_words {
    std::vector<u32> symbols;
    std::vector<cell> global_words;
    std::vector<cell> bound_elsewhere;
};

// `decode` of one module of the payload, its words as above (a refinement or issue never bound
// elsewhere). `names` holds, for each name of the module's own table, its index in the payload's
// list of names, as little-endian 32-bit words.
void decode_module(const std::uint8_t* data, std::size_t length, const cell* target,
                   module_words& words, std::span<const std::uint8_t> names);

} // namespace zel::zelbin
