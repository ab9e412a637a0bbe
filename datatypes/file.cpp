// file!: mold, the OS form of names, the I/O actions and the action row.
#include "datatypes/file.hpp"

#include <string>

#include "datatypes/file_paths.hpp"
#include "datatypes/registry.hpp"
#include "datatypes/string_buffer.hpp"
#include "datatypes/text_codec.hpp"
#include "datatypes/text_out.hpp"
#include "datatypes/url.hpp"
#include "runtime/errors.hpp"
#include "runtime/os_services.hpp"
#include "runtime/stack.hpp"

namespace zel::file {

std::optional<std::string> to_os_text(const cell* file) {
    std::string text = utf8::encode_string(file, -1, utf8::flag::lossless);
    if (text.find('\0') != std::string::npos) return std::nullopt;
    return text;
}

void to_os_separators(const cell* file, cell* target, bool full) {
    cell source = *file;
    cell* held = stack::push_value(&source);
    if (full && (string::units_from_head(held) == 0 ||
                 string::char_at_index(held, head_index(held)) != '/')) {
        std::string dir = os_current_dir();
        if (dir.empty()) error::raise(err::E("access", "cannot-open"), held);
        cell prefix{};
        init_cell_os_name(&prefix, dir, false);
        cell* p = stack::push_value(&prefix);
        string::append_text_part(target, p, -1, true);
    }
    string::append_text_part(target, held, -1, true);
    stack::top = held;
}

std::string os_current_dir() {
    std::string dir = os::current_dir_text();
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}

void init_cell_os_name(cell* slot, std::string_view os_name, bool folder) {
    cell made{};
    utf8::decode_to_new_string(&made, reinterpret_cast<const u8*>(os_name.data()),
                               static_cast<u32>(os_name.size()), utf8::flag::lossless);
    cell_ops::write_type(&made, type_id::file);
    if (folder) {
        cell* held = stack::push_value(&made);
        string::append_codepoint(buffer_of(node_of(held)), '/');
        made = *held;
        stack::top = held;
    }
    *slot = made;
}

namespace {
// A byte of an OS name that is not UTF-8 is kept as U+DC80-U+DCFF; the lexer reads such a code
// point only as an escape.
bool surrogate(u32 cp) {
    return cp >= 0xD800 && cp <= 0xDFFF;
}

// Whether the name must be quoted to read back as one file: a character below 127 outside the
// URL set, one that ends an unquoted file ("(", ")", ":", "@"), or a surrogate.
bool needs_quotes(u32 cp) {
    if (cp >= 127) return surrogate(cp);
    return !url::in_url_set(cp) || cp == '(' || cp == ')' || cp == ':' || cp == '@';
}

// Inside the quotes a double quote, "^", control characters other than TAB and surrogates are
// escaped, so that the quoted text reads back as the same name.
void append_quoted_char(std::u32string& text, u32 cp) {
    static const char hex[] = "0123456789ABCDEF";
    if (cp == '^') {
        text += U"^^";
    } else if (cp == '\n') {
        text += U"^/";
    } else if (cp == '"' || (cp < 0x20 && cp != '\t') || surrogate(cp)) {
        text += U"^(";
        for (int shift = cp > 0xFF ? 12 : 4; shift >= 0; shift -= 4)
            text += static_cast<char32_t>(hex[(cp >> shift) & 15]);
        text += U')';
    } else {
        text += static_cast<char32_t>(cp);
    }
}

i32 mold(cell* value, cell* buffer, const act::mold_flags&, cell* part, i32 limit, i32) {
    limit = out::text(buffer, "%", limit);
    u32 n = string::units_from_head(value);
    if (n == 0) return out::text(buffer, "\"\"", limit);
    if (part && limit >= 0 && static_cast<u32>(limit) < n) n = static_cast<u32>(limit);
    u32 unit = unit_of(buffer_of(node_of(value)));
    const u8* head = string::head_address(value);
    bool quoted = false;
    for (u32 i = 0; i < n && !quoted; i++)
        quoted = needs_quotes(string::read_unit(head + i * unit, unit));
    if (!quoted) return url::append_text(buffer, value, part, limit);
    std::u32string text = U"\"";
    for (u32 i = 0; i < n; i++) append_quoted_char(text, string::read_unit(head + i * unit, unit));
    text += U'"';
    series_buffer* out = buffer_of(node_of(buffer));
    for (char32_t cp : text) out = string::append_codepoint(out, cp);
    return limit - static_cast<i32>(text.size());
}

[[noreturn]] void not_done() {
    error::raise(err::E("internal", "not-done"));
}

cell* read(cell* source, const act::read_options& options) {
    if (options.as) not_done();
    return fs::read_path(source, options.part, options.seek,
                         {.binary = options.binary, .lines = options.lines});
}

cell* write(cell* destination, cell* data, const act::write_options& options) {
    if (options.allow || options.as) not_done();
    fs::write_failure why;
    if (fs::write_path(destination, data, options.part, options.seek, options.binary,
                       options.append, options.lines, &why) < 0) {
        if (why.opened) fs::raise_write_failure(destination, why.error);
        error::raise(err::E("access", "cannot-open"), destination);
    }
    cell done{};
    return stack::push_value(init_unset(&done));
}

void delete_(cell* file) {
    init_logic(file, fs::remove_path(file));
}

void query(cell* file) {
    cell* result = fs::stat_path(file);
    cell date = *result;
    stack::top = result;
    *file = date;
}

void rename(cell* from, cell* to) {
    if (!is_any_string_type(type_of(to))) error::raise(err::E("script", "invalid-arg"), to);
    init_logic(from, fs::move_path(from, to));
}
} // namespace

void register_type() {
    action_row row = action_row::inheriting(type_id::file, type_id::url, "file!");
    row.mold = mold;
    row.delete_ = delete_;
    row.query = query;
    row.read = read;
    row.rename = rename;
    row.write = write;
    // Not taken from the parent: open.
    row.open = {};
    datatype::register_row(row);
}

} // namespace zel::file
