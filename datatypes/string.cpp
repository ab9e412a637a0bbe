// string!: making, converting, forming, molding, comparing and path access, and the action row.
// A mold writes the literal syntax that the lexer reads back: it picks its delimiters from the
// text and escapes what the delimiters cannot hold.
#include "datatypes/string.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "datatypes/actions.hpp"
#include "datatypes/registry.hpp"
#include "datatypes/string_buffer.hpp"
#include "datatypes/string_common.hpp"
#include "datatypes/text_codec.hpp"
#include "runtime/memory.hpp"

namespace zel::string_type {

namespace {
// The escape letters of the code points below 0x20 (0 where another rule applies).
constexpr char control_escape(u32 cp) {
    // The default maps a code point to the letter 0x40 above it, so 0x00 gives '@' and 0x01 gives
    // 'A'. The cases override this for tab, line feed and 0x1B to 0x1F. 0x1E answers 0, but
    // escape_codepoint catches 0x1E in its hexadecimal branch before it ever calls here.
    switch (cp) {
    case 0x09:
        return '-';
    case 0x0A:
        return '/';
    case 0x1B:
        return '[';
    case 0x1C:
        return '\\';
    case 0x1D:
        return ']';
    case 0x1E:
        return 0;
    case 0x1F:
        return '_';
    default:
        return static_cast<char>(0x40 + cp);
    }
}
} // namespace

// A surrogate has no UTF-8 form: written raw it would make text that neither loads nor reads
// back, so it is always written as its code.
void escape_codepoint(std::u32string& out, u32 cp, bool all) {
    // The hexadecimal form is tested first, so it wins over the control-letter branch for 0x1E.
    // The digits come from int_hex_text with trimming, so 0x1E is written as ^(1E).
    if (cp == 0x1E || (cp >= 0x80 && cp <= 0x9F) || (cp >= 0xD800 && cp <= 0xDFFF) ||
        (all && cp > 0x7F)) {
        out += U"^(";
        string::hex_text digits = string::int_hex_text(static_cast<i32>(cp), true);
        for (char c : digits.view()) out.push_back(c);
        out.push_back(U')');
    } else if (cp < 0x20) {
        out.push_back(U'^');
        out.push_back(static_cast<char32_t>(control_escape(cp)));
    } else if (cp == 0x22 || cp == 0x5E) {
        out.push_back(U'^');
        out.push_back(static_cast<char32_t>(cp));
    } else if (cp == 0x7F) {
        out += U"^~";
    } else {
        out.push_back(static_cast<char32_t>(cp));
    }
}

void append_escaped_codepoint(cell* buffer, u32 code_point, bool all) {
    // The escape is built in a temporary and then appended once, so the buffer is widened or grown
    // at most once per code point.
    std::u32string out;
    escape_codepoint(out, code_point, all);
    append_codepoints(buffer, out);
}

namespace {

[[noreturn]] void bad_to(u32 type, cell* spec) {
    cell t;
    // The error names the requested type as a datatype! value, not as its number.
    init_datatype(&t, type);
    error::raise(err::E("script", "bad-to-arg"), &t, spec);
}

// A copy of the spec's text from its head, in the spec's unit.
void copy_text(cell* out, cell* spec, u32 type) {
    text_view v = view(spec);
    u32 n = v.from_head();
    // The result keeps the spec's unit, so the units are copied byte for byte with no conversion.
    // The tail is then set to exactly n units past the head.
    init_series(out, type, n, v.unit);
    series_buffer* from = buffer_of(v.node);
    series_buffer* to = buffer_of(node_of(out));
    std::memcpy(head_ptr(to), head_ptr(from) + std::size_t(v.head) * v.unit,
                std::size_t(n) * v.unit);
    to->tail = to->head + n * v.unit;
}

// The bytes of a binary! from its head.
std::vector<u8> bytes_of(cell* binary) {
    series_buffer* b = buffer_of(node_of(binary));
    u32 length = used_bytes(b);
    i32 h = static_cast<i32>(head_index(binary));
    // A negative head counts as 0 and a head past the length gives an empty vector. The bytes are
    // copied out, so the allocations in decode_binary cannot move them.
    u32 head = h < 0 ? 0 : std::min(static_cast<u32>(h), length);
    return std::vector<u8>(head_ptr(b) + head, head_ptr(b) + length);
}

void decode_binary(cell* out, cell* spec) {
    std::vector<u8> bytes = bytes_of(spec);
    u32 remaining = 0;
    utf8::decode_to_new_string(out, bytes.data(), static_cast<u32>(bytes.size()), 0, &remaining);
    // remaining counts the trailing bytes left undecoded. The error value is a binary! holding
    // exactly those last bytes, taken from the copied vector.
    if (remaining) {
        // The cut-off sequence at the end travels with the error as a binary!.
        cell* rest = stack::reserve_slot();
        u32 node = memory::new_byte_series(remaining);
        series_buffer* b = buffer_of(node);
        std::memcpy(head_ptr(b), bytes.data() + bytes.size() - remaining, remaining);
        b->tail = b->head + remaining;
        *rest = cell{type_id::binary, 0, node, 0};
        error::raise(err::E("access", "invalid-utf8"), rest);
    }
}

i32 size_from_number(cell* spec) {
    if (is(spec, type_id::integer)) return int_of(spec);
    double d = float_of(spec);
    // Doubles at or above 2^31, at or below -2^31-1, and NaN all raise. Values that pass are
    // truncated toward zero, so 3.7 gives 3 and -2147483648.9 gives the lowest i32.
    if (std::isnan(d) || d >= 2147483648.0 || d <= -2147483649.0) raise_out_of_range(spec);
    return static_cast<i32>(d);
}

} // namespace

cell* handlers::to(cell* proto, cell* spec, u32 type) {
    stack::top_scope scope;
    // The result is built in a data-stack slot and copied to proto only at the end.
    cell* result = init_none(stack::reserve_slot());
    u32 st = type_of(spec);
    switch (st) {
    // Any text type is copied in its own unit, and the type is rewritten below, so `to file! "a"`
    // keeps the units and changes only the type.
    case ZEL_ANY_STRING_TYPES:
        copy_text(result, spec, type);
        break;
    case type_id::binary:
        decode_binary(result, spec);
        break;
    case type_id::block:
    case type_id::paren:
    case type_id::hash:
        *result = *push_new_string();
        append(result, spec, {});
        break;
    // bad_to never returns, so this case does not fall into the refinement case.
    case type_id::none:
        bad_to(type_id::string, spec);
    // A string! gets the formed text and other text types get the molded text. 0x7FFFFFFF is the
    // largest i32, which leaves the output unbounded.
    case type_id::refinement:
        *result = *push_new_string();
        if (type == type_id::string)
            actions::form_typed(spec, result, nullptr, 0x7FFFFFFF);
        else
            actions::mold_typed(spec, result, {}, nullptr, 0x7FFFFFFF, 0);
        break;
    default:
        *result = *push_new_string();
        actions::form_typed(spec, result, nullptr, 0x7FFFFFFF);
        break;
    }
    // Every result starts at its head and carries the requested type, whatever type the conversion
    // produced.
    set_head_index(result, 0);
    cell_ops::write_type(result, type);
    *proto = *result;
    return proto;
}

cell* handlers::make(cell* proto, cell* spec, u32 type) {
    u32 st = type_of(spec);
    // A number makes an empty series with room for that many bytes, for example `make string! 10`.
    // A negative size raises. Any other spec converts as `to` does.
    if (st == type_id::integer || st == type_id::float_) {
        i32 size = size_from_number(spec);
        if (size < 0) raise_out_of_range(spec);
        u32 node = memory::new_byte_series(static_cast<u32>(size));
        *proto = cell{type, 0, node, 0};
        return proto;
    }
    if (type == type_id::binary && st == type_id::money)
        error::raise_bad_make(type_id::binary, spec);
    return to(proto, spec, type);
}

i32 handlers::form(cell* value, cell* buffer, cell* part, i32 limit) {
    u32 length = view(value).from_head();
    i32 count = -1;
    // Without a part the whole text is appended (-1). With a part, the limit, floored at 0, bounds
    // the units appended.
    if (part && !is_none(part)) count = std::max(limit, 0);
    string::append_text_part(buffer, value, count, true);
    // The answer subtracts the full length from the head even when a part wrote fewer units. For
    // example, limit 10 and length 4 answer 6.
    return limit - static_cast<i32>(length);
}

i32 handlers::mold(cell* value, cell* buffer, const act::mold_flags& flags, cell* part, i32 limit,
                   i32) {
    text_view v = view(value);
    u32 count = v.from_head();
    // A part of integer 0 counts as no part.
    bool counted = part && !is_none(part) && !(is(part, type_id::integer) && int_of(part) == 0);
    if (counted) count = limit < 0 ? 0 : std::min(count, static_cast<u32>(limit));
    std::u32string text = codepoints_at(v.node, v.head, count);

    u32 line_feeds = 0;
    bool quote = false;
    for (char32_t c : text) {
        if (c == '"') quote = true;
        if (c == '\n') line_feeds++;
    }
    // The delimiters depend on the copied units for quotes and line feeds, but on the full length
    // from the head for the 50-unit rule. For example, three line feeds, or one double quote
    // anywhere, choose braces.
    bool braces = quote || line_feeds >= 3 || v.from_head() >= 50;

    std::u32string out;
    out.reserve(text.size() + 2);
    if (!braces) {
        out.push_back(U'"');
        for (char32_t c : text) escape_codepoint(out, c, flags.all);
        out.push_back(U'"');
    } else {
        // A "{" is balanced when the running count from it falls back to its own level later
        // on: the lowest level of everything after it is no higher than the level before it.
        std::size_t n = text.size();
        // level[i] is the brace depth before unit i. lowest_after[i] is the lowest depth from i to
        // the end.
        std::vector<i32> level(n + 1, 0);
        for (std::size_t i = 0; i < n; i++)
            level[i + 1] = level[i] + (text[i] == '{') - (text[i] == '}');
        std::vector<i32> lowest_after(n + 1, 0);
        lowest_after[n] = level[n];
        for (std::size_t i = n; i-- > 0;) lowest_after[i] = std::min(level[i], lowest_after[i + 1]);

        out.push_back(U'{');
        bool balancing = true;
        u32 depth = 0;
        for (std::size_t i = 0; i < n; i++) {
            char32_t c = text[i];
            if (c == '{') {
                // Take "{}": the levels are 0,1,0 and lowest_after[1] is 0, so the brace is kept.
                // For "{a" lowest_after[1] is 1, so it is written ^{. After the first escaped "{",
                // balancing stays off and every later "{" is escaped too.
                if (balancing && lowest_after[i + 1] <= level[i]) {
                    out.push_back(c);
                    depth++;
                } else {
                    balancing = false;
                    out += U"^{";
                }
            } else if (c == '}') {
                // A "}" is written raw only while it closes a "{" that was written raw. So "}{"
                // molds as {^}^{}.
                if (depth > 0) {
                    out.push_back(c);
                    depth--;
                } else {
                    out += U"^}";
                }
            } else if (c == '"') {
                // Inside braces a double quote needs no escape. Every other code point still goes
                // through escape_codepoint, so a line feed becomes ^/.
                out.push_back(c);
            } else {
                escape_codepoint(out, c, flags.all);
            }
        }
        out.push_back(U'}');
    }
    append_codepoints(buffer, out);
    // The 2 accounts for the two delimiters. Escapes are not counted.
    return limit - static_cast<i32>(count) - 2;
}

i32 handlers::compare(cell* value, cell* other, i32 op) {
    // Different types answer -2, except that any text type may be tested for equality or
    // inequality against a string, for example a file! against a string!. Ordering across types
    // always answers -2.
    if (type_of(value) != type_of(other) &&
        !(is_text_type(type_of(other)) && (op == compare_op::equal || op == compare_op::not_equal)))
        return -2;
    return string::compare_texts(value, other, static_cast<u32>(op), false);
}

cell* handlers::eval_path(cell* parent, cell* element, cell* value, const path_step& step) {
    // The answer is static so that its address stays valid after the scope below ends. The next
    // select through this handler overwrites it.
    static cell answer;
    cell path;
    if (step.path)
        path = *step.path;
    else
        init_none(&path);
    u32 et = type_of(element);
    // An integer selector picks or pokes through the parent's own handlers, so file! and url!
    // paths use their handlers.
    if (et == type_id::integer) {
        if (!value)
            return actions::handler_of_value<act::slot::pick>(parent)(parent, int_of(element),
                                                                      element);
        actions::handler_of_value<act::slot::poke>(parent)(parent, int_of(element), value, element);
        return value;
    }
    if (et == type_id::word) error::raise(err::E("script", "invalid-path"), &path, element);

    stack::top_scope scope;
    cell* series = stack::push_value(parent);
    if (!value) {
        answer = *select(series, element, {});
        return &answer;
    }
    // Setting finds the selector and then pokes index 2, which is the unit one past the found
    // position. A failed find leaves none in the series slot, and that raises.
    find(series, element, {});
    if (is_none(series)) error::raise(err::E("script", "bad-path-set"), &path, element);
    cell index;
    init_integer(&index, 2);
    actions::handler_of_value<act::slot::poke>(series)(series, 2, value, &index);
    return value;
}

void register_type() {
    // The row first takes the series! row, then binds the handlers that `handlers` declares.
    action_row row = action_row::inheriting(type_id::string, type_id::series, "string!");
    row.bind<handlers>();
    datatype::register_row(row);
}

} // namespace zel::string_type
