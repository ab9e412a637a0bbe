// The clipboard of values: text, file lists and images go to the desktop's clipboard when a
// session is found; otherwise an in-process clipboard keeps a copy of the value written. Text
// read back from the desktop has CR LF and lone CR turned into LF, as all text read in does.
#include "library/clipboard.hpp"

#include <optional>
#include <string>
#include <vector>

#include "datatypes/block.hpp"
#include "datatypes/file.hpp"
#include "datatypes/formed.hpp"
#include "datatypes/image.hpp"
#include "datatypes/string_buffer.hpp"
#include "datatypes/text_codec.hpp"
#include "runtime/errors.hpp"
#include "runtime/memory.hpp"
#include "runtime/platform/clipboard.hpp"
#include "runtime/roots.hpp"
#include "runtime/stack.hpp"

namespace zel::clipboard {

namespace {

// The OS path of one value of a file list: a text value as it is, anything else formed; with
// `absolute` a relative name is taken from the current directory (a URI has no relative form).
std::string list_entry_path(const cell* value, bool absolute) {
    std::string path = formed::text_of(value);
    if (absolute && !path.empty() && path[0] != '/') path = file::os_current_dir() + path;
    return path;
}

std::vector<std::string> list_paths(const cell* block, bool absolute) {
    std::vector<std::string> paths;
    for (u32 i = block->w1;; i++) {
        series_buffer* b = buffer_of(block->w2);
        if (i >= used_units(b)) break;
        cell value = head_cell(b)[i];
        paths.push_back(list_entry_path(&value, absolute));
    }
    return paths;
}

// Text from the desktop has its line ends made LF; the in-process clipboard gives back exactly
// what was written.
cell* push_text(const std::string& bytes, bool from_desktop) {
    cell made{};
    utf8::decode_to_new_string(&made, reinterpret_cast<const u8*>(bytes.data()),
                               static_cast<u32>(bytes.size()),
                               utf8::flag::lossless | (from_desktop ? utf8::flag::crlf : 0));
    return stack::push_value(&made);
}

cell* push_file_list(const std::vector<std::string>& paths) {
    cell* list = block::push_new(static_cast<i32>(paths.size() + 1));
    for (const std::string& path : paths) {
        cell made{};
        file::init_cell_os_name(&made, path, false);
        cell* held = stack::push_value(&made);
        block::append_value_copy(list, held);
        stack::top = held;
    }
    return list;
}

cell* push_none() {
    cell none{};
    return stack::push_value(init_none(&none));
}

// The in-process clipboard: one slot of the root block, holding a copy that nothing else can
// reach, so a later change to the value written does not show.
cell* kept() {
    static cell* slot = nullptr;
    if (!slot) {
        cell none{};
        slot = roots::append(init_none(&none));
    }
    return slot;
}

cell* fetch_desktop(desktop d) {
    desktop_contents got = desktop_fetch(d);
    cell failed{};
    switch (got.what) {
    case desktop_contents::kind::failed:
        return stack::push_value(init_logic(&failed, false));
    case desktop_contents::kind::empty:
        return push_none();
    case desktop_contents::kind::text:
        return push_text(got.text, true);
    case desktop_contents::kind::image:
        // Bytes that do not decode are bad media data, as they are from a file.
        return image::push_decoded(reinterpret_cast<const u8*>(got.image.data()), got.image.size());
    case desktop_contents::kind::files:
        break;
    }
    return push_file_list(got.paths);
}

bool store_image_on_desktop(desktop d, const cell* value) {
    if (image::width_of(value) * image::height_of(value) == 0) return desktop_clear(d);
    stack::top_scope scope;
    cell* png = image::push_encoded(value, imaging::png);
    series_buffer* b = buffer_of(png->w2);
    std::string bytes(reinterpret_cast<const char*>(head_ptr(b)), used_bytes(b));
    return desktop_store_png(d, bytes);
}

} // namespace

cell* fetch_contents() {
    desktop d = find_desktop();
    if (d != desktop::none) return fetch_desktop(d);
    // Copies out as well as in: a change to the value read does not reach the clipboard.
    cell* slot = kept();
    if (is(slot, type_id::string))
        return push_text(utf8::encode_string(slot, -1, utf8::flag::lossless), false);
    if (is(slot, type_id::block)) return push_file_list(list_paths(slot, false));
    cell value = *slot;
    return stack::push_value(&value);
}

bool store_contents(const cell* value) {
    u32 t = type_of(value);
    if (t != type_id::none && t != type_id::string && t != type_id::block && t != type_id::image)
        error::raise(err::E("script", "invalid-arg"), value);
    desktop d = find_desktop();
    if (d != desktop::none) {
        if (t == type_id::none) return desktop_clear(d);
        if (t == type_id::string)
            return desktop_store_text(d, utf8::encode_string(value, -1, utf8::flag::lossless));
        if (t == type_id::image) return store_image_on_desktop(d, value);
        return desktop_store_files(d, list_paths(value, true));
    }
    cell* copy;
    if (t == type_id::string) {
        copy = push_text(utf8::encode_string(value, -1, utf8::flag::lossless), false);
    } else if (t == type_id::block) {
        copy = push_file_list(list_paths(value, false));
    } else if (t == type_id::image && image::width_of(value) * image::height_of(value) > 0) {
        cell image = *value;
        image.w2 = memory::clone_series(buffer_of(value->w2));
        copy = stack::push_value(&image);
    } else {
        // none, and an image without pixels: the clipboard is emptied.
        cell none{};
        copy = stack::push_value(init_none(&none));
    }
    *kept() = *copy;
    stack::top = copy;
    return true;
}

} // namespace zel::clipboard
