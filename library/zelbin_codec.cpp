// The serialized-value codec: encode a value in the compact or plain form, decode a binary!, a
// file or a URL (read whole first) into the value it holds, or a block when it holds several.
#include "library/zelbin_codec.hpp"

#include <vector>

#include "datatypes/actions.hpp"
#include "datatypes/block.hpp"
#include "datatypes/series.hpp"
#include "lexer/zelbin.hpp"
#include "runtime/errors.hpp"
#include "runtime/memory.hpp"
#include "runtime/stack.hpp"

namespace zel::zelbin_codec {

namespace {

void encode() {
    cell* data = stack::arguments;
    bool compact = logic_of(stack::arguments + 1);
    cell* made = zelbin::push_encoded(data, compact);
    routines::answer(*made);
}

// A file or a URL is read whole first, by the read action, so that its errors pass through.
void decode() {
    cell* payload = stack::arguments;
    if (is(payload, type_id::file) || is(payload, type_id::url)) {
        cell* source = stack::push_value(payload);
        *payload = *actions::handler_of_value<act::slot::read>(source)(source, {.binary = true});
    }
    if (!is(payload, type_id::binary)) error::raise(err::E("script", "invalid-data"), payload);
    series_buffer* b = buffer_of(node_of(payload));
    u32 h = series::clamped_head(payload);
    if (used_bytes(b) - h <= 10) error::raise(err::E("script", "invalid-data"), payload);
    // A copy: the decoder allocates, and the binary's buffer may move meanwhile.
    std::vector<u8> bytes(head_ptr(b) + h, head_ptr(b) + used_bytes(b));
    cell* out = block::push_new(4);
    zelbin::decode(bytes.data(), bytes.size(), out, payload);
    series_buffer* ob = buffer_of(node_of(out));
    cell result = used_units(ob) == 1 ? *head_cell(ob) : *out;
    routines::answer(result);
}

const routines::definition table[] = {
    {"_zelbin-encode", "[data [any-type!] compact? [logic!]]", encode},
    {"_zelbin-decode", "[payload [any-type!]]", decode},
};

} // namespace

std::span<const routines::definition> private_routines() {
    return table;
}

} // namespace zel::zelbin_codec
