// The boot payload's directory: a CRC-32 of what follows, module count, then per module its path
// and its serialized data, each with a 32-bit length; and the spec payload, read record by record
// as start-up loads the specs. Both are read in place, never copied: the data are spans into them.
#include "lexer/boot_payload.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/checksum.hpp"
#include "runtime/embedded.hpp"
#include "runtime/process.hpp"

namespace zel::boot_payload {

namespace {

struct entry {
    std::string_view path;
    std::span<const u8> data;
};

[[noreturn]] void corrupted() {
    std::fflush(stdout);
    std::fputs("Error: Zelbin compressed data corrupted!\n", stdout);
    std::fflush(stdout);
    runtime::exit_process(1);
}

const std::vector<entry>& directory() {
    static std::vector<entry> entries;
    static bool ready = false;
    if (ready) return entries;
    const u8* p = embedded::payload;
    const u8* end = p + embedded::payload_size;
    auto u32_at = [&](const u8* q) {
        return q[0] | q[1] << 8 | q[2] << 16 | static_cast<u32>(q[3]) << 24;
    };
    auto take_u32 = [&]() {
        if (end - p < 4) corrupted();
        u32 v = u32_at(p);
        p += 4;
        return v;
    };
    u32 crc = take_u32();
    if (checksum::crc32(p, static_cast<std::size_t>(end - p)) != crc) corrupted();
    u32 n = take_u32();
    for (u32 i = 0; i < n; i++) {
        u32 len = take_u32();
        if (static_cast<std::size_t>(end - p) < len) corrupted();
        std::string_view path(reinterpret_cast<const char*>(p), len);
        p += len;
        u32 size = take_u32();
        if (static_cast<std::size_t>(end - p) < size) corrupted();
        entries.push_back({path, std::span<const u8>(p, size)});
        p += size;
    }
    if (p != end) corrupted();
    ready = true;
    return entries;
}

// The spec payload's records, read one after the other as start-up asks for them.
class spec_reader {
  public:
    spec_reader() {
        if (embedded::spec_payload_size == 0) return; // the build tool making it
        p_ = embedded::spec_payload;
        end_ = p_ + embedded::spec_payload_size;
        u32 crc = take_u32();
        if (checksum::crc32(p_, static_cast<std::size_t>(end_ - p_)) != crc) corrupted();
        left_ = take_u32();
    }
    std::span<const u8> next(std::string_view text) {
        if (left_ == 0) return {};
        const u8* record = p_;
        u32 length = take_u32();
        const u8* at = take(length);
        if (std::string_view(reinterpret_cast<const char*>(at), length) != text) {
            p_ = record; // another text: lexed, and this record waits for its own
            return {};
        }
        u32 size = take_u32();
        left_--;
        return std::span<const u8>(take(size), size);
    }

  private:
    u32 take_u32() {
        const u8* q = take(4);
        return q[0] | q[1] << 8 | q[2] << 16 | static_cast<u32>(q[3]) << 24;
    }
    const u8* take(u32 n) {
        if (static_cast<std::size_t>(end_ - p_) < n) corrupted();
        const u8* at = p_;
        p_ += n;
        return at;
    }
    const u8* p_ = nullptr;
    const u8* end_ = nullptr;
    u32 left_ = 0;
};

} // namespace

std::span<const u8> next_spec(std::string_view text) {
    static spec_reader reader;
    return reader.next(text);
}

std::span<const u8> module_data(std::string_view path) {
    for (const entry& e : directory())
        if (e.path == path) return e.data;
    return {};
}

} // namespace zel::boot_payload
