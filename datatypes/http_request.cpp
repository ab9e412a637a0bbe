// One HTTP request made of values: the URL, method, body and headers are taken out of the cells
// first, and the response's values are made only once the transfer is over.
#include "datatypes/http_request.hpp"

#include <algorithm>

#include "datatypes/block.hpp"
#include "datatypes/file_paths.hpp"
#include "datatypes/formed.hpp"
#include "datatypes/map.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/text_codec.hpp"
#include "datatypes/url.hpp"
#include "runtime/memory.hpp"
#include "runtime/platform/http.hpp"
#include "runtime/stack.hpp"

namespace zel::http {

namespace {

std::string name_text(const cell* value) {
    if (is_any_word_type(type_of(value))) return symbol::text(symbol_of(value));
    return formed::text_of(value);
}

// The bytes of a body: a binary! from its index, a string! as UTF-8 with its line ends as they
// are, anything else formed.
std::string body_bytes(const cell* data) {
    return is(data, type_id::binary) ? formed::bytes_of(data) : formed::text_of(data);
}

// The URL as the network takes it: the text holds decoded characters, so everything outside the
// URL set is escaped as mold escapes it ("%" too, and spaces and non-ASCII text), except the
// brackets of an IPv6 host.
std::string wire_url(const cell* url) {
    std::string text = utf8::encode_string(url);
    std::string wire;
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if (c < 0x80 && c > 0x20 && (url::in_url_set(c) || c == '[' || c == ']')) {
            wire += static_cast<char>(c);
        } else {
            wire += '%';
            wire += hex[c >> 4];
            wire += hex[c & 15];
        }
    }
    return wire;
}

// The headers map: one word key per name (names that differ only in case are one key, as map
// keys are), a string value, or a block of the strings when the name came more than once.
cell* push_headers_map(const response& r) {
    std::vector<std::pair<std::string, std::vector<const std::string*>>> names;
    for (const auto& [name, value] : r.headers) {
        auto it = std::find_if(names.begin(), names.end(), [&key = name](const auto& n) {
            return same_header_name(n.first, key);
        });
        if (it == names.end()) {
            names.push_back({name, {}});
            it = names.end() - 1;
        }
        it->second.push_back(&value);
    }
    cell* pairs = block::push_new(static_cast<i32>(names.size() * 2 + 1));
    auto push_string = [](const std::string& text) {
        cell made{};
        utf8::decode_to_new_string(&made, reinterpret_cast<const u8*>(text.data()),
                                   static_cast<u32>(text.size()), utf8::flag::lossless);
        return stack::push_value(&made);
    };
    for (const auto& [name, values] : names) {
        cell word{type_id::word, 0, symbol::intern_text(name), 0xFFFFFFFF};
        block::append_value_copy(pairs, &word);
        cell* value;
        if (values.size() == 1) {
            value = push_string(*values[0]);
        } else {
            value = block::push_new(static_cast<i32>(values.size()));
            for (const std::string* text : values) {
                cell* held = push_string(*text);
                block::append_value_copy(value, held);
                stack::top = held;
            }
        }
        block::append_value_copy(pairs, value);
        stack::top = value;
    }
    cell made{};
    map::init_cell(&made, node_of(pairs), static_cast<u32>(names.size() * 2));
    *pairs = made;
    return pairs;
}

} // namespace

cell* send_request(const cell* url, const cell* method, const cell* data, const cell* headers,
                   bool binary, bool lines, bool info) {
    request q;
    q.url = wire_url(url);
    q.verb = symbol::text(symbol_of(method));
    if (data && sends_body(q.verb)) q.body = body_bytes(data);
    if (headers) {
        q.headers.emplace();
        series_buffer* b = buffer_of(node_of(headers));
        u32 n = used_units(b);
        for (u32 i = head_index(headers); i + 1 < n; i += 2) {
            std::string name = name_text(head_cell(buffer_of(node_of(headers))) + i);
            std::string value = formed::text_of(head_cell(buffer_of(node_of(headers))) + i + 1);
            q.headers->emplace_back(std::move(name), std::move(value));
        }
    }
    response r;
    if (!perform(q, r)) return nullptr;
    if (r.body.size() >= fs::max_read_bytes) return nullptr;

    if (!info) return fs::push_read_bytes(r.body, {.binary = binary, .lines = lines});
    cell* result = block::push_new(3);
    cell code{};
    init_integer(&code, static_cast<i32>(r.status));
    block::append_value_copy(result, &code);
    cell* map = push_headers_map(r);
    block::append_value_copy(result, map);
    stack::top = map;
    cell* body_value = fs::push_read_bytes(r.body, {.binary = binary, .lines = lines});
    block::append_value_copy(result, body_value);
    stack::top = result + 1;
    return result;
}

} // namespace zel::http
