// The desktop's clipboard. Text goes to the desktop as UTF-8 with LF line ends, file lists as a
// URI list (text/uri-list) and images as PNG, the forms other desktop programs read.
#include "runtime/platform/clipboard.hpp"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "runtime/platform/child_process.hpp"

namespace zel::clipboard {

namespace {

// Long enough for a busy desktop, short enough that a clipboard owner that never answers cannot
// hang the program.
constexpr int tool_timeout_ms = 3000;

bool set(const char* variable) {
    const char* v = std::getenv(variable);
    return v && *v;
}

} // namespace

desktop find_desktop() {
    if (set("WAYLAND_DISPLAY") && process::on_path("wl-copy") && process::on_path("wl-paste"))
        return desktop::wayland;
    if (set("DISPLAY") && process::on_path("xclip")) return desktop::x11;
    return desktop::none;
}

namespace {

process::outcome run_tool(std::vector<std::string> argv, const std::string* input) {
    process::request r;
    r.argv = std::move(argv);
    r.input = input ? process::stream::memory : process::stream::null;
    if (input) r.input_bytes = *input;
    // A copying tool stays behind to serve the selection: it must not hold a pipe of ours, or
    // the run would wait for it.
    r.output = input ? process::stream::null : process::stream::memory;
    r.error = process::stream::null;
    r.timeout_ms = tool_timeout_ms;
    return process::run(r);
}

bool tool_ok(const process::outcome& o) {
    return o.started && !o.timed_out && o.status == 0;
}

std::optional<std::string> read_typed(desktop d, const std::string& type);

// xclip takes the selection in a child it leaves behind after it has read its input: until that
// child owns it, a read gets what the clipboard held before. Waits (a second at most) until the
// clipboard serves what was written, so that a read right after a write sees it.
void settle_x11(const char* type, const std::string& bytes) {
    for (int tries = 0; tries < 100; tries++) {
        std::optional<std::string> now = read_typed(desktop::x11, type);
        if (now && *now == bytes) return;
        struct timespec pause {
            0, 10'000'000
        };
        nanosleep(&pause, nullptr);
    }
}

// Writes data of a MIME type to the desktop clipboard; with no type, empties it.
bool store_typed(desktop d, const char* type, const std::string& data) {
    if (d == desktop::wayland)
        return tool_ok(type ? run_tool({"wl-copy", "--type", type}, &data)
                            : run_tool({"wl-copy", "--clear"}, nullptr));
    // xclip has no way to own an empty selection: it serves empty text instead.
    std::string empty;
    const char* served = type ? type : "UTF8_STRING";
    const std::string& bytes = type ? data : empty;
    if (!tool_ok(run_tool({"xclip", "-selection", "clipboard", "-t", served, "-i"}, &bytes)))
        return false;
    settle_x11(served, bytes);
    return true;
}

std::optional<std::string> read_typed(desktop d, const std::string& type) {
    process::outcome o =
        d == desktop::wayland
            ? run_tool({"wl-paste", "--no-newline", "--type", type}, nullptr)
            : run_tool({"xclip", "-selection", "clipboard", "-o", "-t", type}, nullptr);
    if (!tool_ok(o)) return std::nullopt;
    return o.output;
}

// The types the clipboard offers; none when it cannot be asked, empty when it holds nothing.
std::optional<std::vector<std::string>> offered_types(desktop d) {
    process::outcome o =
        d == desktop::wayland
            ? run_tool({"wl-paste", "--list-types"}, nullptr)
            : run_tool({"xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"}, nullptr);
    if (!o.started || o.timed_out) return std::nullopt;
    std::vector<std::string> types;
    // Both tools fail when no program owns the clipboard: that is an empty clipboard.
    if (o.status != 0) return types;
    std::size_t start = 0;
    while (start < o.output.size()) {
        std::size_t end = o.output.find('\n', start);
        if (end == std::string::npos) end = o.output.size();
        std::string line = o.output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) types.push_back(line);
        start = end + 1;
    }
    return types;
}

bool offers(const std::vector<std::string>& types, std::string_view type) {
    for (const std::string& t : types)
        if (t == type) return true;
    return false;
}

// ---- file lists as URI lists ----------------------------------------------------------------

bool plain_uri_byte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

std::string file_uri(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path) {
        if (plain_uri_byte(c)) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The local path of a file URI ("file://host/path" or "file:/path"); none for other schemes.
std::optional<std::string> uri_path(std::string_view uri) {
    if (!uri.starts_with("file:")) return std::nullopt;
    uri.remove_prefix(5);
    if (uri.starts_with("//")) {
        uri.remove_prefix(2);
        std::size_t slash = uri.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        uri.remove_prefix(slash);
    }
    std::string path;
    for (std::size_t i = 0; i < uri.size(); i++) {
        int high = uri[i] == '%' && i + 2 < uri.size() ? hex_digit(uri[i + 1]) : -1;
        int low = high >= 0 ? hex_digit(uri[i + 2]) : -1;
        if (low >= 0) {
            path += static_cast<char>(high << 4 | low);
            i += 2;
        } else {
            path += uri[i];
        }
    }
    return path;
}

} // namespace

desktop_contents desktop_fetch(desktop d) {
    std::optional<std::vector<std::string>> types = offered_types(d);
    if (!types) return {desktop_contents::kind::failed};
    for (const char* text_type :
         {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "STRING", "TEXT"}) {
        if (!offers(*types, text_type)) continue;
        std::optional<std::string> text = read_typed(d, text_type);
        if (!text) return {desktop_contents::kind::failed};
        // An emptied clipboard (all xclip can serve for it) reads as empty.
        if (text->empty()) return {desktop_contents::kind::empty};
        return {desktop_contents::kind::text, std::move(*text)};
    }
    if (offers(*types, "text/uri-list")) {
        std::optional<std::string> list = read_typed(d, "text/uri-list");
        if (!list) return {desktop_contents::kind::failed};
        desktop_contents files{desktop_contents::kind::files};
        std::size_t start = 0;
        while (start < list->size()) {
            std::size_t end = list->find('\n', start);
            if (end == std::string::npos) end = list->size();
            std::string line = list->substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty() && line[0] != '#')
                if (std::optional<std::string> path = uri_path(line)) files.paths.push_back(*path);
            start = end + 1;
        }
        return files;
    }
    for (const char* image_type : {"image/png", "image/jpeg", "image/gif"}) {
        if (!offers(*types, image_type)) continue;
        std::optional<std::string> bytes = read_typed(d, image_type);
        if (!bytes) return {desktop_contents::kind::failed};
        if (bytes->empty()) return {desktop_contents::kind::empty};
        return {desktop_contents::kind::image, {}, {}, std::move(*bytes)};
    }
    return {desktop_contents::kind::empty};
}

bool desktop_store_text(desktop d, const std::string& text) {
    return store_typed(d, d == desktop::wayland ? "text/plain;charset=utf-8" : "UTF8_STRING", text);
}

bool desktop_store_files(desktop d, const std::vector<std::string>& paths) {
    std::string list;
    for (const std::string& path : paths) list += file_uri(path) + "\r\n";
    return store_typed(d, "text/uri-list", list);
}

bool desktop_store_png(desktop d, const std::string& png) {
    return store_typed(d, "image/png", png);
}

bool desktop_clear(desktop d) {
    return store_typed(d, nullptr, "");
}

} // namespace zel::clipboard
