// The file layer under the file! actions. Bytes read are checked and made values only once the
// read is whole, and a value to write is converted before the file is opened, so a failure
// never leaves a file truncated.
#include "datatypes/file_paths.hpp"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include "datatypes/actions.hpp"
#include "datatypes/binary.hpp"
#include "datatypes/block.hpp"
#include "datatypes/date.hpp"
#include "datatypes/file.hpp"
#include "datatypes/series.hpp"
#include "datatypes/string_buffer.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/text_codec.hpp"
#include "datatypes/text_out.hpp"
#include "runtime/errors.hpp"
#include "runtime/memory.hpp"
#include "runtime/stack.hpp"

namespace zel::fs {

namespace {
[[noreturn]] void cannot_open(const cell* file) {
    if (file) error::raise(err::E("access", "cannot-open"), file);
    cell none{};
    init_none(&none);
    error::raise(err::E("access", "cannot-open"), &none);
}

// The integer of a /part or /seek argument of a read: a float counts by its whole part.
i64 read_count(const cell* value, std::string_view name) {
    if (!value) return -1;
    if (is(value, type_id::integer)) return int_of(value);
    if (is(value, type_id::float_)) {
        double d = float_of(value);
        if (std::isfinite(d) && std::fabs(d) < 9.0e18) return static_cast<i64>(d);
    }
    series::raise_refine_arg(name, value);
}

// A text read in: CR LF and a lone CR become LF. A sequence cut off by the end of the file is
// invalid text; one cut off by a /part limit is left out.
cell* push_text(const std::string& bytes, bool whole, u32 flags) {
    cell text{};
    u32 left = 0;
    utf8::decode_to_new_string(&text, reinterpret_cast<const u8*>(bytes.data()),
                               static_cast<u32>(bytes.size()), flags, &left);
    cell* slot = stack::push_value(&text);
    if (left && whole) {
        cell* tail = binary::push_from_bytes(
            reinterpret_cast<const u8*>(bytes.data()) + bytes.size() - left, left);
        error::raise(err::E("access", "invalid-utf8"), tail);
    }
    return slot;
}

// The text cut at each LF into a block of strings; a CR just before an LF goes with it, and a
// last LF gives no empty last line.
cell* push_lines(const std::string& bytes, bool whole) {
    cell* text = push_text(bytes, whole, 0);
    cell made{};
    block::init_cell(&made, 8);
    cell* lines = stack::push_value(&made);
    u32 units = used_units(buffer_of(node_of(text)));
    u32 start = 0;
    while (start < units) {
        i32 lf = string::find_codepoint(text, '\n');
        u32 end = lf < 0 ? units : start + static_cast<u32>(lf);
        u32 next = lf < 0 ? units : end + 1;
        if (lf >= 0 && end > start && string::char_at_index(text, end - 1) == '\r') end--;
        cell line{};
        string::init_cell_unit(&line, end - start, unit_of(buffer_of(node_of(text))));
        cell* held = stack::push_value(&line);
        string::append_text_part(held, text, static_cast<i32>(end - start), false);
        block::append_value_copy(lines, held);
        stack::top = held;
        start = next;
        set_head_index(text, next);
    }
    *text = *lines;
    stack::top = text + 1;
    return text;
}

// The empty value of the shape, in the order push_read_bytes takes them: binary! first.
cell* push_empty(read_shape shape) {
    cell made{};
    if (shape.binary)
        binary::init_cell_bytes(&made, 0);
    else if (shape.lines)
        block::init_cell(&made, 1);
    else
        string::init_cell_bytes(&made, 0);
    return stack::push_value(&made);
}
} // namespace

cell* read_path(const cell* file, const cell* part, const cell* seek, read_shape shape) {
    i64 part_n = read_count(part, "part");
    i64 seek_n = read_count(seek, "seek");
    std::optional<std::string> name = file::to_os_text(file);
    if (!name) cannot_open(file);
    if (names_dir(*name)) return list_directory(file);
    std::string bytes;
    bool whole = true;
    switch (read_file_bytes(*name, part_n, seek_n, bytes, whole)) {
    case read_status::failed:
        cannot_open(file);
    case read_status::too_large:
        error::raise(err::E("script", "size-limit"), file);
    case read_status::done:
        break;
    }
    return push_read_bytes(bytes, shape, whole);
}

cell* push_read_bytes(const std::string& bytes, read_shape shape, bool whole) {
    if (bytes.empty()) return push_empty(shape);
    if (shape.binary)
        return binary::push_from_bytes(reinterpret_cast<const u8*>(bytes.data()),
                                       static_cast<u32>(bytes.size()));
    if (shape.lines) return push_lines(bytes, whole);
    return push_text(bytes, whole, utf8::flag::crlf);
}

cell* list_directory(const cell* file) {
    std::optional<std::string> name = file::to_os_text(file);
    if (!name) cannot_open(file);
    std::vector<dir_entry> entries;
    if (!list_dir(*name, entries)) cannot_open(file);
    cell made{};
    block::init_cell(&made, 16);
    cell* names = stack::push_value(&made);
    for (const dir_entry& entry : entries) {
        cell item{};
        file::init_cell_os_name(&item, entry.name, entry.folder);
        cell* held = stack::push_value(&item);
        block::append_value_copy(names, held);
        stack::top = held;
    }
    return names;
}

namespace {
// The bytes of one value as written: a string! as UTF-8, a binary! as its bytes, anything else
// molded first; /part limits units of the text or bytes of the binary. Bytes that came in from
// the OS undecoded (a program's output, a file name) go out as they came, as print writes them.
void append_value_bytes(std::string& out, const cell* value, i32 part) {
    if (is(value, type_id::binary)) {
        series_buffer* b = buffer_of(node_of(value));
        u32 n = used_units(b) > head_index(value) ? used_units(b) - head_index(value) : 0;
        if (part >= 0 && static_cast<u32>(part) < n) n = static_cast<u32>(part);
        out.append(reinterpret_cast<const char*>(head_ptr(b)) + head_index(value), n);
        return;
    }
    if (is(value, type_id::string)) {
        out += utf8::encode_string(value, part, utf8::flag::lossless);
        return;
    }
    cell* held = stack::push_value(value);
    cell text{};
    out::new_string(&text);
    cell* molded = stack::push_value(&text);
    actions::mold_typed(held, molded, {}, nullptr, INT32_MAX, 0);
    out += utf8::encode_string(molded, part, utf8::flag::lossless);
    stack::top = held;
}
} // namespace

i64 write_path(const cell* file, const cell* data, const cell* part, const cell* seek, bool,
               bool append, bool lines, write_failure* why) {
    i32 part_n = -1;
    if (part) {
        // A negative count is refused as the argument it is: reported as a file that cannot be
        // opened, it would send the user looking for a fault in the file.
        if (!is(part, type_id::integer) || int_of(part) < 0) series::raise_refine_arg("part", part);
        part_n = int_of(part);
    }
    std::optional<i64> seek_n;
    if (seek) seek_n = read_count(seek, "seek");
    std::optional<std::string> name;
    if (file) {
        name = file::to_os_text(file);
        if (!name) return -1;
    }
    // Everything is converted before the file is opened: a value that cannot be molded must not
    // leave the file truncated.
    std::string bytes;
    if (lines && is(data, type_id::block)) {
        cell* block = stack::push_value(data);
        for (u32 i = head_index(block);; i++) {
            series_buffer* b = buffer_of(node_of(block));
            if (i >= used_units(b)) break;
            cell item = head_cell(b)[i];
            append_value_bytes(bytes, &item, part_n);
            bytes += '\n';
        }
        stack::top = block;
    } else {
        append_value_bytes(bytes, data, part_n);
        if (lines) bytes += '\n';
    }
    return write_file_bytes(name ? &*name : nullptr, bytes, seek_n, append, why);
}

bool remove_path(const cell* file) {
    std::optional<std::string> name = file::to_os_text(file);
    return name && remove_os_path(*name);
}

cell* stat_path(const cell* file) {
    cell result{};
    init_none(&result);
    std::optional<std::string> name = file::to_os_text(file);
    if (std::optional<utc_stamp> t = name ? last_write(*name) : std::nullopt)
        date::init_cell_hms(&result, t->year, t->month, t->day, t->hour, t->minute, t->second,
                            t->nanoseconds);
    return stack::push_value(&result);
}

bool move_path(const cell* from, const cell* to) {
    std::optional<std::string> old_name = file::to_os_text(from);
    std::optional<std::string> new_name = file::to_os_text(to);
    return old_name && new_name && move_os_path(*old_name, *new_name);
}

i64 file_size(const cell* file) {
    std::optional<std::string> name = file::to_os_text(file);
    return name ? os_file_size(*name) : -1;
}

void create_dir(const cell* path) {
    std::optional<std::string> name = file::to_os_text(path);
    if (!name || !create_directory(*name)) error::raise(err::E("access", "no-create"), path);
}

bool exists(const cell* path) {
    std::optional<std::string> name = file::to_os_text(path);
    return name && path_exists(*name);
}

void raise_write_failure(const cell* file, int error_number) {
    cell target = file ? *file : cell{type_id::word, 0, symbol::intern_text("stdout"), 0xFFFFFFFF};
    cell* held = stack::push_value(&target);
    std::string_view reason = std::strerror(error_number);
    cell text{};
    utf8::decode_to_new_string(&text, reinterpret_cast<const u8*>(reason.data()),
                               static_cast<u32>(reason.size()));
    cell* because = stack::push_value(&text);
    error::raise(err::E("access", "cannot-write"), held, because);
}

} // namespace zel::fs
