// The desktop's clipboard: text and file lists. Where a desktop session is found (a Wayland
// display with wl-copy and wl-paste, or an X display with xclip) its clipboard is used through
// those tools, each given a short time to answer so that nothing ever blocks.
#pragma once
#include <string>
#include <vector>

namespace zel::clipboard {

enum class desktop { none, wayland, x11 };
// The session found from the environment and the tools on the path.
desktop find_desktop();

// What the desktop clipboard holds: text (UTF-8, as the desktop gave it), a list of file paths,
// nothing usable, or it could not be read.
struct desktop_contents {
    enum class kind { failed, empty, text, files };
    kind what;
    std::string text;
    std::vector<std::string> paths;
};
desktop_contents desktop_fetch(desktop d);

// Each answers whether the desktop took it. File paths go as a URI list.
bool desktop_store_text(desktop d, const std::string& text);
bool desktop_store_files(desktop d, const std::vector<std::string>& paths);
bool desktop_clear(desktop d);

} // namespace zel::clipboard
