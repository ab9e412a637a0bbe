// The compress and decompress natives over the DEFLATE codec in its three framings.
#include <optional>
#include <string>
#include <string_view>

#include "datatypes/binary.hpp"
#include "datatypes/series.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/text_codec.hpp"
#include "evaluator/native_families.hpp"
#include "lexer/deflate.hpp"
#include "runtime/errors.hpp"
#include "runtime/stack.hpp"

namespace zel::natives {

namespace {
using stack::arg;

// The order matches method_names, so the index of a matching name is cast straight to the method.
enum class method { zlib, deflate, gzip };
constexpr std::string_view method_names[] = {"zlib", "deflate", "gzip"};

// Matches the word by canonical symbol id against each method name; a word that names none of them
// raises `invalid-arg`.
method method_of(const cell* word) {
    u32 wanted = symbol::canonical_id(symbol_of(word));
    for (std::size_t i = 0; i < std::size(method_names); i++)
        if (symbol::canonical_id(symbol::intern_text(method_names[i])) == wanted)
            return static_cast<method>(i);
    error::raise(err::E("script", "invalid-arg"), word);
}

// Output larger than a binary! can hold is refused as bad data.
constexpr std::size_t output_limit = 0x7FFFFFFF;

// Pushes a new binary! holding the codec output and copies it into the result slot before the
// frame is cut back to its result.
void binary_result(const deflate::bytes& out) {
    cell* made = binary::push_from_bytes(out.data(), static_cast<u32>(out.size()));
    *arg(0) = *made;
    stack::keep_result_only();
}

// A binary! is read in place from its clamped head, so a 10-byte binary at index 3 compresses 7
// bytes; any other value is taken as its UTF-8.
void compress_native(const i32*) {
    method m = method_of(arg(1));
    std::string own;
    const u8* data;
    std::size_t size;
    if (is(arg(0), type_id::binary)) {
        series_buffer* b = buffer_of(node_of(arg(0)));
        u32 h = series::clamped_head(arg(0));
        data = head_ptr(b) + h;
        size = used_bytes(b) - h;
        // The compressor allocates nothing of the arena: the bytes cannot move under it.
    } else {
        own = utf8::encode_string(arg(0));
        data = reinterpret_cast<const u8*>(own.data());
        size = own.size();
    }
    deflate::bytes out;
    int r = m == method::zlib      ? deflate::zlib_compress(data, size, out)
            : m == method::deflate ? deflate::compress_raw(data, size, out)
                                   : deflate::gzip_compress(data, size, out);
    // A codec failure or an output longer than output_limit raises `invalid-data` on the input.
    if (r != deflate::ok || out.size() > output_limit)
        error::raise(err::E("script", "invalid-data"), arg(0));
    binary_result(out);
}

namespace decompress_ref {
enum : u32 { size };
constexpr families::refinement_use uses[] = {{size, "size"}};
} // namespace decompress_ref

// Decompresses the binary from its clamped head; /size only sets the initial reservation, and a
// negative size raises `invalid-arg`. For 100 input bytes, a /size of 1000000 is cut to 100 * 1032
// + 16 = 103216.
void decompress_native(const i32* refinements) {
    method m = method_of(arg(1));
    std::size_t hint = 0;
    if (refinements[decompress_ref::size] >= 0) {
        cell* sz = arg(static_cast<u32>(refinements[decompress_ref::size]));
        if (int_of(sz) < 0) error::raise(err::E("script", "invalid-arg"), sz);
        hint = static_cast<std::size_t>(int_of(sz));
    }
    series_buffer* b = buffer_of(node_of(arg(0)));
    u32 h = series::clamped_head(arg(0));
    const u8* data = head_ptr(b) + h;
    std::size_t size = used_bytes(b) - h;
    // A stated size is only a reservation: DEFLATE expands at most 1032 times.
    hint = std::min<std::size_t>(hint, size * 1032 + 16);
    deflate::bytes out;
    // gzip takes no reservation; all three framings stop at output_limit bytes of output.
    int r = m == method::zlib      ? deflate::zlib_decompress(data, size, out, hint, output_limit)
            : m == method::deflate ? deflate::decompress_raw(data, size, out, hint, output_limit)
                                   : deflate::gzip_decompress(data, size, out, output_limit);
    if (r != deflate::ok) error::raise(err::E("script", "invalid-data"), arg(0));
    binary_result(out);
}

// decompress alone has a refinement, /size.
const families::binding table[] = {
    {native_slot::compress, compress_native},
    {native_slot::decompress, decompress_native, decompress_ref::uses},
};
} // namespace

std::span<const families::binding> families::compression() {
    return table;
}

} // namespace zel::natives
