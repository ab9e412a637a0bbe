// url!: the percent codec, mold and the action row.
#include "datatypes/url.hpp"

#include <string>
#include <vector>

#include "datatypes/actions.hpp"
#include "datatypes/context.hpp"
#include "datatypes/evaluation.hpp"
#include "datatypes/object.hpp"
#include "datatypes/registry.hpp"
#include "datatypes/string.hpp"
#include "datatypes/string_buffer.hpp"
#include "datatypes/string_common.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/text_codec.hpp"
#include "datatypes/text_out.hpp"

namespace zel::url {

namespace {
// Accepts both upper- and lower-case hex letters; any other byte answers -1.
i32 hex_value(u8 c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The byte of a "%XX" escape at p, or -1.
i32 escape_at(const u8* p, const u8* end) {
    // Needs all three bytes before `end`. Example: "%2F" gives 0x2F, while "%G1", or a "%" within
    // two bytes of the end, gives -1.
    if (end - p < 3 || p[0] != '%') return -1;
    i32 high = hex_value(p[1]), low = hex_value(p[2]);
    return high < 0 || low < 0 ? -1 : high << 4 | low;
}
} // namespace

bool in_unreserved_set(u32 cp) {
    return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9') ||
           cp == '-' || cp == '.' || cp == '_' || cp == '~';
}

bool in_url_set(u32 cp) {
    if (in_unreserved_set(cp)) return true;
    switch (cp) {
    case '!':
    case '#':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case '/':
    case ':':
    case '=':
    case '?':
    case '@':
        return true;
    default:
        return false;
    }
}

// The buffer is reassigned after every append because appending can replace it. An escape below
// 0x80, or one whose byte has no UTF-8 lead length, is appended as that byte's code point. A lead
// escape gathers the escapes that follow it: "%C3%A9" decodes to U+00E9 and moves on six bytes. If
// too few escapes follow, as in "%C3x", a literal "%" is appended and decoding resumes one byte
// later, so "C3x" comes out as text. Plain text is decoded as UTF-8, with 0xFFFE for a bad
// sequence.
series_buffer* percent_decode(const u8* start, const u8* end, cell* target) {
    // Text inside the arena could move while the target grows: decode from a copy.
    std::vector<u8> copy;
    if (arena::contains(start)) {
        copy.assign(start, end);
        start = copy.data();
        end = start + copy.size();
    }
    series_buffer* b = buffer_of(node_of(target));
    const u8* p = start;
    while (p < end) {
        i32 byte = escape_at(p, end);
        if (byte >= 0) {
            u32 n = byte < 0x80 ? 0 : utf8::lead_byte_length(static_cast<u8>(byte));
            if (n == 0) {
                b = string::append_codepoint(b, static_cast<u32>(byte));
                p += 3;
                continue;
            }
            u8 sequence[4] = {static_cast<u8>(byte)};
            u32 k = 1;
            for (; k < n; k++) {
                i32 next = escape_at(p + 3 * k, end);
                if (next < 0) break;
                sequence[k] = static_cast<u8>(next);
            }
            if (k == n) {
                utf8::step s = utf8::next_codepoint(sequence, sequence + n);
                bool whole = s.code_point >= 0 && s.next == sequence + n;
                b = string::append_codepoint(b, whole ? static_cast<u32>(s.code_point) : 0xFFFE);
                p += 3 * n;
                continue;
            }
            b = string::append_codepoint(b, '%');
            p++;
            continue;
        }
        utf8::step s = utf8::next_codepoint(p, end);
        b = string::append_codepoint(b,
                                     s.code_point >= 0 ? static_cast<u32>(s.code_point) : 0xFFFE);
        // Moves forward at least one byte even when the decoder reports no progress, so the loop
        // always ends.
        p = s.next > p ? s.next : p + 1;
    }
    return b;
}

// The answer subtracts the whole length from the head, even when part cut the appended text
// shorter. A negative limit with part appends nothing.
i32 append_text(cell* buffer, cell* text, cell* part, i32 limit) {
    i32 length = static_cast<i32>(string::units_from_head(text));
    string::append_text_part(buffer, text, part ? (limit < 0 ? 0 : limit) : -1, true);
    return limit - length;
}

// Works byte by byte on the UTF-8 text, so a multi-byte character becomes one escape per byte,
// e.g. "é" becomes "%C3%A9". The limit is checked against the output size before each byte, so a
// final escape can run up to two bytes past it.
std::string escaped(std::string_view utf8, kept which, i64 limit) {
    std::string text;
    text.reserve(utf8.size());
    for (unsigned char c : utf8) {
        if (limit >= 0 && static_cast<i64>(text.size()) >= limit) break;
        bool keep = c < 0x80 &&
                    (which == kept::unreserved ? in_unreserved_set(c) : in_url_set(c)) &&
                    !(which == kept::url_token && (c == '(' || c == ')'));
        if (keep) {
            text += static_cast<char>(c);
        } else {
            text += '%';
            text += string::byte_hex_text(c).view();
        }
    }
    return text;
}

namespace {
// Molds with the url_token set, so "(" and ")" are escaped; the limit is clamped at 0 when part is
// given. The answer is reduced by the size of the escaped text.
i32 mold(cell* value, cell* buffer, const act::mold_flags&, cell* part, i32 limit, i32) {
    std::string text =
        escaped(utf8::encode_string(value), kept::url_token, part ? std::max(limit, 0) : -1);
    string::append_c_text(buffer, text);
    return limit - static_cast<i32>(text.size());
}

using string_type::append_codepoints;
using string_type::codepoints_of;

// Appends the plain text of a value (formed) to a text on the data stack.
void append_formed(cell* text, cell value) {
    // The value is copied onto the data stack for the form call, and the top is set back to that
    // slot afterward.
    cell* held = stack::push_value(&value);
    actions::form_typed(held, text, nullptr, 0x7FFFFFFF);
    stack::top = held;
}

void append_ascii(cell* text, const char* ascii) {
    string::append_c_text(text, ascii);
}

// scheme "://" host [":" port] ["/" segment ...], a segment before an issue! joined by "#".
cell* build_from_block(cell* proto, cell* spec) {
    stack::top_scope scope;
    cell* block = stack::push_value(spec);
    series_buffer* b = buffer_of(node_of(block));
    u32 length = used_units(b);
    u32 head = std::min(head_index(block), length);
    u32 n = length - head;
    if (n == 0) {
        cell t{};
        init_datatype(&t, type_id::url);
        error::raise(err::E("script", "bad-to-arg"), &t, spec);
    }
    // The elements are copied out of the block one at a time: forming may move its buffer.
    auto element = [&](u32 i) {
        return head_cell(buffer_of(node_of(block)))[head_index(block) + i];
    };
    cell* out = string_type::push_new_string(16);
    append_formed(out, element(0));
    append_ascii(out, "://");
    if (n > 1) append_formed(out, element(1));
    u32 i = 2;
    auto is_element = [&](u32 i, u32 type) {
        cell c = element(i);
        return is(&c, type);
    };
    if (i < n && is_element(i, type_id::integer)) {
        append_ascii(out, ":");
        append_formed(out, element(i));
        i++;
    }
    if (i < n) {
        append_ascii(out, "/");
        for (; i < n; i++) {
            append_formed(out, element(i));
            if (i + 1 < n) append_ascii(out, is_element(i + 1, type_id::issue) ? "#" : "/");
        }
    }
    // Retypes the built string! cell as url!; the text it holds is kept as is.
    cell_ops::write_type(out, type_id::url);
    *proto = *out;
    return proto;
}

// The block form applies only when the target is url!, so a file! target made from a block goes on
// to the string! conversion.
bool from_block(u32 type, const cell* spec) {
    u32 st = type_of(spec);
    return type == type_id::url &&
           (st == type_id::block || st == type_id::paren || st == type_id::hash);
}

// file! inherits these: a file! target always takes the string! conversion.
cell* make(cell* proto, cell* spec, u32 type) {
    if (from_block(type, spec)) return build_from_block(proto, spec);
    return string_type::handlers::make(proto, spec, type);
}

cell* to(cell* proto, cell* spec, u32 type) {
    if (from_block(type, spec)) return build_from_block(proto, spec);
    return string_type::handlers::to(proto, spec, type);
}

// A new value of the parent's type (url! or file!) with the segment appended after one "/";
// the parent itself is left as it was.
cell* eval_path(cell* parent, cell* element, cell* value, const path_step& step) {
    static cell answer;
    cell none_path{type_id::none, 0, 0, 0};
    if (value)
        error::raise(err::E("script", "bad-path-set"), step.path ? step.path : &none_path, element);
    stack::top_scope scope;
    cell segment_value = *element;
    if (is(&segment_value, type_id::get_word)) {
        cell* found = context::word_value_address(&segment_value);
        segment_value = found ? *found : none_path;
    }
    cell* segment = string_type::push_new_string(16);
    append_formed(segment, segment_value);
    std::u32string text = codepoints_of(parent);
    std::u32string tail = codepoints_of(segment);
    bool slash_before = !text.empty() && text.back() == U'/';
    bool slash_after = !tail.empty() && tail.front() == U'/';
    if (slash_before && slash_after)
        tail.erase(0, 1);
    else if (!slash_before && !slash_after)
        text.push_back(U'/');
    text += tail;
    cell* result = stack::reserve_slot();
    string_type::init_series(result, type_of(parent), static_cast<u32>(text.size()), 1);
    append_codepoints(result, text);
    answer = *result;
    return &answer;
}

// When port_of answers false, the URL is returned unchanged. Otherwise the url! slot is replaced
// by the opened port. options.allow is pushed onto the stack before the open handler is called.
cell* open(cell* url, const act::open_options& options) {
    stack::top_scope scope;
    cell* port = stack::push_value(url);
    if (!port_of(url, port)) return url;
    act::open_options held = options;
    if (options.allow) held.allow = stack::push_value(options.allow);
    actions::handler_of_value<act::slot::open>(port)(port, held);
    *url = *port;
    return url;
}
} // namespace

// Looks up the global url-parser object and its parse-url field. A missing object or a field that
// is not a function raises invalid-arg. The function and the URL are pushed and called with one
// argument; the word cell gives the call a name. The stack top is reset to `base` on both the
// success and the false path. The object the parser returns is turned into a port! by port!'s make
// handler.
bool port_of(const cell* url, cell* out) {
    cell* base = stack::top;
    cell held = *url;
    cell word = context::global_word(symbol::intern_text("url-parser"));
    cell* parser = context::word_value_address(&word);
    cell fn = parser && is_object_type(type_of(parser))
                  ? *object::field_value(parser, symbol::intern_text("parse-url"))
                  : cell{type_id::none, 0, 0, 0};
    if (!is(&fn, type_id::function)) error::raise(err::E("script", "invalid-arg"), &held);
    cell name{type_id::word, 0, symbol::intern_text("parse-url"), context::unbound};
    stack::push_value(&fn);
    stack::push_value(&held);
    if (!evaluation::call(&fn, 1, &name)) {
        stack::top = base;
        return false;
    }
    cell parts = stack::top[-1];
    if (!is(&parts, type_id::object)) error::raise(err::E("script", "invalid-arg"), &held);
    cell* slot = stack::push_value(&parts);
    act::handler<act::slot::make>(type_id::port)(slot, &parts, type_id::port);
    cell made = *slot;
    stack::top = base;
    *out = made;
    return true;
}

// Inherits every string! slot, then overrides the URL-specific ones and empties four slots so url!
// does not get string!'s versions of them.
void register_type() {
    action_row row = action_row::inheriting(type_id::url, type_id::string, "url!");
    row.make = make;
    row.to = to;
    row.mold = mold;
    row.eval_path = eval_path;
    row.open = open;
    row.read = read;
    row.write = write;
    // Not taken from the parent: random, reflect, sort, trim.
    row.random = {};
    row.reflect = {};
    row.sort = {};
    row.trim = {};
    datatype::register_row(row);
}

} // namespace zel::url
