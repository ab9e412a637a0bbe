// Console output. Text is encoded into one fixed buffer and written when it fills: no allocation
// happens per call.
#include "runtime/console_output.hpp"

#include <cerrno>
#include <unistd.h>

#include "runtime/file_io.hpp"
#include "runtime/print_hooks.hpp"
#include "runtime/unicode.hpp"

namespace zel::conout {

namespace {
bool console = false;
bool failed_stdout = false;
u8 output[buffer_bytes];
u32 pending = 0;
int target = STDOUT_FILENO;
int failure = 0; // the error of the first write that failed in this call

int write_all(int fd, const u8* p, std::size_t n) {
    return fs::write_handle(fd, p, n) < 0 ? errno : 0;
}

// Once a write has failed in this call, later flushes drop the buffered bytes without writing
// them, so the rest of the text is lost. Resetting `pending` lets the buffer be reused either way.
void flush() {
    if (pending && !failure) failure = write_all(target, output, pending);
    pending = 0;
}

void put(u32 cp) {
    // These code points carry a raw byte kept by lossless decoding: subtracting 0xDC00 gives
    // 0x80–0xFF, so U+DCE9 goes out as the single byte 0xE9. Values above U+10FFFF are written as
    // U+FFFD.
    if (cp >= 0xDC80 && cp <= 0xDCFF) {
        output[pending++] = static_cast<u8>(cp - 0xDC00);
    } else {
        if (cp > 0x10FFFF) cp = 0xFFFD;
        pending += utf8::encode_codepoint(cp, output + pending);
    }
    // With at most 1020 bytes pending before a put, one code point of up to 4 UTF-8 bytes still
    // fits the 1024-byte buffer.
    if (pending > flush_above) flush();
}

void put_byte(u8 byte) {
    output[pending++] = byte;
    if (pending > flush_above) flush();
}
} // namespace

// Any bytes still buffered are discarded, not written.
void detect_console() {
    console = ::isatty(STDOUT_FILENO) == 1;
    pending = 0;
}

bool stdout_failed() {
    return failed_stdout;
}

int write_text(const u8* start, u32 byte_length, u32 unit, bool newline, int fd) {
    target = fd;
    failure = 0;
    // Trailing bytes that do not fill a whole unit are ignored: 5 bytes in 2-byte units give 2
    // code points.
    u32 n = byte_length / unit;
    for (u32 i = 0; i < n && !failure; i++) {
        const u8* p = start + i * unit;
        u32 cp;
        switch (unit) {
        case 1:
            cp = *p;
            break;
        case 2:
            // Units are read little-endian.
            cp = static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8;
            break;
        default:
            cp = static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 |
                 static_cast<u32>(p[2]) << 16 | static_cast<u32>(p[3]) << 24;
        }
        put(cp);
    }
    if (newline && !failure) put('\n');
    flush();
    // Only writes to standard output set or clear this flag, so a later successful write there
    // clears it.
    if (fd == STDOUT_FILENO) failed_stdout = failure != 0;
    target = STDOUT_FILENO;
    return failure;
}

void print_report(std::string_view text) {
    // The result of `flush` is not returned, and the hooks receive the text even when writing
    // failed.
    failure = 0;
    for (char c : text) put_byte(static_cast<u8>(c));
    flush();
    print_hooks::call_text_hooks(reinterpret_cast<const u8*>(text.data()),
                                 static_cast<u32>(text.size()), 0);
}

} // namespace zel::conout
