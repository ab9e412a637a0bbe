// The desktop's clipboard: text, file lists and images. Where a desktop session is found (a Wayland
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
// an image (its PNG, JPEG or GIF bytes, taken in that order of preference), nothing usable, or
// it could not be read.
struct desktop_contents {
    enum class kind { failed, empty, text, files, image };
    kind what;
    std::string text;
    std::vector<std::string> paths;
    std::string image;
};
desktop_contents desktop_fetch(desktop d);

// Each answers whether the desktop took it. File paths go as a URI list, an image as PNG bytes.
bool desktop_store_text(desktop d, const std::string& text);
bool desktop_store_files(desktop d, const std::vector<std::string>& paths);
bool desktop_store_png(desktop d, const std::string& png);
bool desktop_clear(desktop d);

} // namespace zel::clipboard
