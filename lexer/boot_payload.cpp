// The boot payloads, each a CRC-32 of what follows, a record count, then per record its key (a
// module's path, a spec's text), its serialized data and its names' indexes, each with a 32-bit
// length. The module payload's directory is read once; the interface payload record by record as
// start-up loads the specs. Both are read in place, never copied: records are spans into them.
#include "lexer/boot_payload.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/checksum.hpp"
#include "runtime/embedded.hpp"
#include "runtime/process.hpp"

namespace zel::boot_payload {

namespace {

[[noreturn]] void corrupted() {
    std::fflush(stdout);
    std::fputs("Error: Zelbin compressed data corrupted!\n", stdout);
    std::fflush(stdout);
    runtime::exit_process(1);
}

// Reads a payload's records: every length is checked against the bytes that remain.
class reader {
  public:
    // An empty payload (the build tool making it) has no records.
    reader(const u8* payload, std::size_t size) : p_(payload), end_(payload + size) {
        if (size == 0) return;
        u32 crc = take_u32();
        if (checksum::crc32(p_, static_cast<std::size_t>(end_ - p_)) != crc) corrupted();
        left_ = take_u32();
    }
    u32 left() const { return left_; }
    bool at_end() const { return p_ == end_; }
    std::string_view key() {
        u32 length = take_u32();
        return std::string_view(reinterpret_cast<const char*>(take(length)), length);
    }
    // The rest of the record after its key.
    record rest() {
        record r;
        r.data = part();
        r.names = part();
        left_--;
        return r;
    }
    // Back to a record's start, its key read: the record stays for later.
    void unread(const u8* record_start) { p_ = record_start; }
    const u8* position() const { return p_; }

  private:
    std::span<const u8> part() {
        u32 size = take_u32();
        return std::span<const u8>(take(size), size);
    }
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
    const u8* p_;
    const u8* end_;
    u32 left_ = 0;
};

struct entry {
    std::string_view path;
    record r;
};

const std::vector<entry>& directory() {
    static std::vector<entry> entries;
    static bool ready = false;
    if (ready) return entries;
    reader in(embedded::payload, embedded::payload_size);
    while (in.left() > 0) {
        std::string_view path = in.key();
        entries.push_back({path, in.rest()});
    }
    if (!in.at_end()) corrupted();
    ready = true;
    return entries;
}

} // namespace

record next_spec(std::string_view text) {
    static reader specs(embedded::interface_payload, embedded::interface_payload_size);
    if (specs.left() == 0) return {};
    const u8* start = specs.position();
    if (specs.key() != text) {
        specs.unread(start); // another text: lexed, and this record waits for its own
        return {};
    }
    return specs.rest();
}

record module_data(std::string_view path) {
    for (const entry& e : directory())
        if (e.path == path) return e.r;
    return {};
}

} // namespace zel::boot_payload
