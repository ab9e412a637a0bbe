// What the build-time payload tools share: serializing a value with the check that decoding
// gives back the very same cells, the payload's list of names, and writing a payload, framed with
// its CRC-32, as a C++ array.
#pragma once
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "datatypes/block.hpp"
#include "lexer/zelbin.hpp"
#include "lexer/zelbin_format.hpp"
#include "runtime/checksum.hpp"
#include "runtime/errors.hpp"
#include "runtime/memory.hpp"
#include "runtime/stack.hpp"

namespace zel::payload_tool {

inline void put_u32(std::vector<u8>& out, u32 v) {
    for (int i = 0; i < 4; i++) out.push_back(static_cast<u8>(v >> (8 * i)));
}

// A record: its key, its data and its names' indexes, each after its length.
inline void put_record(std::vector<u8>& out, const std::string& key, const std::vector<u8>& data,
                       const std::vector<u8>& names) {
    put_u32(out, static_cast<u32>(key.size()));
    out.insert(out.end(), key.begin(), key.end());
    put_u32(out, static_cast<u32>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    put_u32(out, static_cast<u32>(names.size()));
    out.insert(out.end(), names.begin(), names.end());
}

// A payload's list of names, each once, in the order the records first use them.
class name_list {
  public:
    // For each name of the compact serialized data's own table, its index in the list (as
    // little-endian 32-bit words), the names not met before added.
    std::vector<u8> indexes(const std::vector<u8>& data) {
        std::vector<u8> out;
        const u8* p = data.data() + 8; // after the magic, the version and the flags
        auto varint = [&]() {
            u32 v = 0;
            for (int shift = 0;; shift += 7) {
                u8 b = *p++;
                v |= static_cast<u32>(b & 0x7F) << shift;
                if (!(b & 0x80)) return v;
            }
        };
        if (!(data[7] & zelbin::format::flag::symbols)) return out;
        varint(); // the value count
        varint(); // the records' size
        u32 count = varint();
        varint(); // the names' size
        const u8* offsets = p;
        const char* names = reinterpret_cast<const char*>(offsets + 4 * std::size_t{count});
        for (u32 i = 0; i < count; i++) {
            const u8* o = offsets + 4 * std::size_t{i};
            u32 offset = o[0] | o[1] << 8 | o[2] << 16 | static_cast<u32>(o[3]) << 24;
            auto [at, added] = index_.try_emplace(names + offset, static_cast<u32>(index_.size()));
            put_u32(out, at->second);
        }
        return out;
    }

  private:
    std::map<std::string, u32> index_;
};

// Buffer flags that tell how a series was made or where it lies, not what it holds: a block the
// start-up decoding made is flagged as fresh, the lexer's is not.
constexpr u32 ignored_flags = buffer_flag::mark | buffer_flag::outside | buffer_flag::big |
                              buffer_flag::fresh_code;

// The same cells: headers and payload words alike, series compared by content (a node id may
// differ), down to every nested series.
inline bool same(const cell* a, const cell* b, int depth, std::string* where) {
    if (depth > 10000) return false;
    u32 t = type_of(a);
    if (a->header != b->header) {
        *where = "header " + std::to_string(a->header) + " vs " + std::to_string(b->header);
        return false;
    }
    bool series = is_any_block_type(t) || is_any_string_type(t) || t == type_id::binary ||
                  t == type_id::bitset || t == type_id::vector || t == type_id::map;
    if (!series) {
        bool ok = a->w1 == b->w1 && a->w2 == b->w2 && a->w3 == b->w3;
        if (!ok)
            *where = "payload of a value of type " + std::to_string(t) + ": " +
                     std::to_string(a->w1) + " " + std::to_string(a->w2) + " " +
                     std::to_string(a->w3) + " vs " + std::to_string(b->w1) + " " +
                     std::to_string(b->w2) + " " + std::to_string(b->w3);
        return ok;
    }
    if (a->w1 != b->w1) return false;
    series_buffer* x = buffer_of(a->w2);
    series_buffer* y = buffer_of(b->w2);
    if (unit_of(x) != unit_of(y) || used_bytes(x) != used_bytes(y) ||
        (x->flags & ~ignored_flags) != (y->flags & ~ignored_flags)) {
        *where = "series of type " + std::to_string(t);
        return false;
    }
    if (!is_any_block_type(t) && t != type_id::map)
        return std::memcmp(head_ptr(x), head_ptr(y), used_bytes(x)) == 0;
    u32 n = used_units(x);
    for (u32 i = 0; i < n; i++)
        if (!same(head_cell(buffer_of(a->w2)) + i, head_cell(buffer_of(b->w2)) + i, depth + 1,
                  where))
            return false;
    return true;
}

// Appends the record of the key, the value's compact serialized form and its names' indexes in
// the list; false (saying why) when decoding it as start-up does gives other cells than the
// value's.
inline bool put_checked(std::vector<u8>& out, name_list& names, const std::string& key,
                        const cell* value) {
    std::vector<u8> data = zelbin::encode_bytes(value, true);
    std::vector<u8> indexes = names.indexes(data);
    cell* base = stack::top;
    cell* back = block::push_new(1);
    zelbin::module_words words;
    zelbin::decode_module(data.data(), data.size(), back, words, indexes);
    std::string where;
    series_buffer* bb = buffer_of(back->w2);
    bool ok = used_units(bb) == 1 && same(value, head_cell(bb), 0, &where);
    stack::top = base;
    if (!ok)
        std::fprintf(stderr, "payload: %s does not round-trip (%s)\n", key.c_str(), where.c_str());
    else
        put_record(out, key, data, indexes);
    return ok;
}

// Writes the payload, after the CRC-32 of its bytes, as the arrays `name` and `name`_size of
// namespace `embedded`; the file is left untouched when it holds these bytes already.
inline void write_payload(const char* path, const std::string& name, const std::vector<u8>& bytes,
                          const char* what) {
    std::vector<u8> payload;
    put_u32(payload, checksum::crc32(bytes.data(), bytes.size()));
    payload.insert(payload.end(), bytes.begin(), bytes.end());
    std::ostringstream out;
    out << "// Generated by tools: " << what << " (" << payload.size()
        << " bytes).\n"
           "#include \"runtime/embedded.hpp\"\nnamespace embedded {\n"
           "alignas(8) const unsigned char "
        << name << "[] = {";
    for (std::size_t k = 0; k < payload.size(); k++) {
        if (k % 24 == 0) out << "\n";
        out << static_cast<unsigned>(payload[k]) << ",";
    }
    out << "};\nconst std::size_t " << name << "_size = " << payload.size() << ";\n}\n";
    std::string text = out.str();
    std::ifstream old(path, std::ios::binary);
    std::string prev((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
    if (prev != text) std::ofstream(path, std::ios::binary) << text;
}

// Runs `fill`, which appends the payload's records (false when it said why it failed), and writes
// the payload; the tool's exit status.
inline int make_payload(const char* path, const std::string& name, const char* what,
                        const std::function<bool(std::vector<u8>&)>& fill) {
    std::vector<u8> payload;
    try {
        if (!fill(payload)) return 1;
    } catch (const unwind&) {
        std::fprintf(stderr, "payload: %s failed to load or to serialize (error code %u)\n", what,
                     error::last_code());
        return 1;
    }
    write_payload(path, name, payload, what);
    return 0;
}

} // namespace zel::payload_tool
