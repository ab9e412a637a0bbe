// Screen cells to terminal bytes.
#include "gui/tui/screen.hpp"

#include <algorithm>

#include "runtime/platform/utf8_stream.hpp"

namespace zel::tui {

namespace colour {

namespace {
// These are the intensities of the six steps of the 6x6x6 colour cube, palette entries 16 to 231.
constexpr int cube_levels[6] = {0, 95, 135, 175, 215, 255};
constexpr rgb base16[16] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                            {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                            {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                            {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};

// Maps a channel to the index of the nearest cube step; the thresholds are the midpoints between
// steps. For example, 47 gives 0, 114 gives 1 (95), 115 gives 2 (135) and 255 gives 5.
int level(int v) {
    if (v < 48) return 0;
    if (v <= 114) return 1;
    return (v - 35) / 40;
}

// Squared distance is enough, because it is only ever compared.
int distance(rgb a, rgb b) {
    return (a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b);
}
} // namespace

// Entries 0 to 15 come from the table, and 16 to 231 come from the cube. For example, 196 gives c
// = 180, which is red 5, green 0, blue 0, or (255,0,0). Entries 232 to 255 are greys from 8 to 238
// in steps of 10.
rgb palette_rgb(int i) {
    if (i < 16) return base16[i];
    if (i < 232) {
        int c = i - 16;
        return {cube_levels[c / 36], cube_levels[c / 6 % 6], cube_levels[c % 6]};
    }
    int v = 8 + 10 * (i - 232);
    return {v, v, v};
}

// Picks the nearer of one cube entry and one grey-ramp entry, with ties going to the grey. The 16
// base colours are never chosen. For example, (128,128,128) gives cube entry 102 at (135,135,135)
// and grey 244 at 128, so the result is 244.
u32 from_rgba(int r, int g, int b, int a) {
    if (a == 255) return default_;
    int cube = 16 + 36 * level(r) + 6 * level(g) + level(b);
    int average = (r + g + b) / 3;
    int grey = average > 238 ? 23 : (average - 3) / 10;
    if (grey < 0) grey = 0;
    rgb c{r, g, b};
    bool cube_nearer = distance(c, palette_rgb(cube)) < distance(c, palette_rgb(232 + grey));
    return palette(static_cast<u32>(cube_nearer ? cube : 232 + grey));
}

} // namespace colour

namespace {

// These are the background and foreground SGR parameters by table16 index. Index 8 resets
// everything, 9 is the default colour and 10 to 17 are the bright colours, matching how the text
// writer maps 39/49 and 90–107.
constexpr const char* table16_params[18][2] = {
    {"40", "30"},  {"41", "31"},  {"42", "32"},  {"43", "33"},  {"44", "34"},  {"45", "35"},
    {"46", "36"},  {"47", "37"},  {"0", "0"},    {"49", "39"},  {"100", "90"}, {"101", "91"},
    {"102", "92"}, {"103", "93"}, {"104", "94"}, {"105", "95"}, {"106", "96"}, {"107", "97"}};

// Sequences are built in a small local buffer and appended in one piece.
struct sequence {
    // Neither put nor number checks bounds, so every sequence built here must fit in 48 bytes.
    char text[48];
    int n = 0;
    void put(const char* s) {
        while (*s) text[n++] = *s++;
    }
    void put(char c) { text[n++] = c; }
    // Digits are collected least significant first and then copied out reversed. The do-while
    // makes 0 write "0", and ten digits hold the largest u32.
    void number(u32 v) {
        char digits[10];
        int k = 0;
        do {
            digits[k++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        while (k) text[n++] = digits[--k];
    }
};

void append_number(std::string& out, u32 v) {
    sequence q;
    q.number(v);
    out.append(q.text, static_cast<std::size_t>(q.n));
}

// The colour's kind is taken from the top byte. For example, palette(196) as a foreground gives
// ESC[38;5;196m. An unknown kind, or a table16 index past 17, writes ESC[0m.
void append_colour(std::string& out, u32 code, bool foreground) {
    u32 kind = code >> 24, value = code & 0xFFFFFF;
    sequence q;
    q.put("\x1b[");
    switch (kind) {
    case 0:
        q.put(foreground ? "39" : "49");
        break;
    case 1:
        q.put(value < 18 ? table16_params[value][foreground ? 1 : 0] : "0");
        break;
    case 2:
        q.put(foreground ? "38;5;" : "48;5;");
        q.number(value & 0xFF);
        break;
    case 4:
        q.put(foreground ? "38;2;" : "48;2;");
        q.number(value >> 16 & 0xFF);
        q.put(';');
        q.number(value >> 8 & 0xFF);
        q.put(';');
        q.number(value & 0xFF);
        break;
    default:
        q.put('0');
    }
    q.put('m');
    out.append(q.text, static_cast<std::size_t>(q.n));
}

// The character a cell shows. Controls (C0, DEL, C1) would move the cursor or start a sequence in
// the middle of the frame, and surrogates and noncharacters are shown by terminals at widths of
// their own: each is written as the replacement character, in the one cell it was given.
char32_t shown(u32 code) {
    // Code 0 is written as a space.
    if (code == 0) return U' ';
    bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F);
    bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    // The mask catches the last two code points of every plane, for example U+FFFE and U+1FFFF.
    bool noncharacter = (code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE;
    if (control || surrogate || noncharacter || code > 0x10FFFF) return U'\uFFFD';
    return static_cast<char32_t>(code);
}

// Writes ESC [ n and the final byte; for example, 3 and 'A' give ESC[3A, which moves the cursor up
// three rows.
void append_number_sequence(std::string& out, int n, char final) {
    out += "\x1b[";
    append_number(out, static_cast<u32>(n));
    out += final;
}

} // namespace

void append_changes(std::string& out, const screen_cell& p, const screen_cell& q) {
    auto on = [](u32 flags, u32 bit) { return (flags & bit) != 0; };
    bool p_dim = on(p.flags, attr::dim), p_bold = on(p.flags, attr::bold);
    bool q_dim = on(q.flags, attr::dim), q_bold = on(q.flags, attr::bold);
    // One code, 22, ends both bold and dim: whichever of the two stays on is set again after it.
    if (p_dim && !q_dim) {
        // Clearing p_bold makes the bold step below write 1 again when q is still bold.
        out += "\x1b[22m";
        p_bold = false;
    } else if (q_dim && !p_dim) {
        out += "\x1b[2m";
    }
    if (on(p.flags ^ q.flags, attr::reverse))
        out += on(q.flags, attr::reverse) ? "\x1b[7m" : "\x1b[27m";
    if (p_bold && !q_bold) {
        out += "\x1b[22m";
        // The 22 also ended dim, so dim is set again when q keeps it.
        if (q_dim) out += "\x1b[2m";
    } else if (q_bold && !p_bold) {
        out += "\x1b[1m";
    }
    if (on(p.flags ^ q.flags, attr::italic))
        out += on(q.flags, attr::italic) ? "\x1b[3m" : "\x1b[23m";
    if (on(p.flags ^ q.flags, attr::strike))
        out += on(q.flags, attr::strike) ? "\x1b[9m" : "\x1b[29m";
    if (on(p.flags ^ q.flags, attr::underline))
        out += on(q.flags, attr::underline) ? "\x1b[4m" : "\x1b[24m";
    if (p.fg != q.fg) append_colour(out, q.fg, true);
    if (p.bg != q.bg) append_colour(out, q.bg, false);
}

// Negative sizes become 0. Shrinking from 80x24 to 40x10 keeps all 1920 cells and only changes the
// width and height.
void screen_buffer::size_to(int width, int height) {
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    std::size_t need = static_cast<std::size_t>(width) * height;
    if (need > cells_.size()) cells_.resize(need);
    width_ = width;
    height_ = height;
}

// Only the cells inside the current size are reset; cells kept beyond it keep their old contents.
void screen_buffer::clear() {
    std::fill(cells_.begin(), cells_.begin() + static_cast<std::ptrdiff_t>(width_) * height_,
              screen_cell{});
}

// Swapping with an empty vector gives the storage back, which shrinking never does.
void screen_buffer::release() {
    std::vector<screen_cell>().swap(cells_);
    width_ = height_ = 0;
}

std::string frame_bytes(const screen_buffer& buffer, frame_state& state, bool shows_caret) {
    int w = buffer.width(), h = buffer.height();
    std::string out;
    if (w <= 0 || h <= 0) return out;
    // Most cells take a character and a colour change or two.
    out.reserve(std::max<std::size_t>(2000, static_cast<std::size_t>(w) * h * 24));
    if (state.full_screen) {
        out += "\x1b[H";
        // Drawn over the last frame in place: a smaller one would leave the last one's edges.
        if (w < state.width || h < state.height) out += "\x1b[2J";
    } else {
        // In inline mode, the cursor goes back up by the row it was left on to reach the frame's
        // top, then everything below is erased.
        out += '\r';
        if (state.cursor_row > 0) append_number_sequence(out, state.cursor_row, 'A');
        out += "\x1b[0J";
    }
    // The first cell's changes are written against default attributes, which holds because every
    // frame ends by returning to the defaults.
    screen_cell previous{};
    const screen_cell* cells = buffer.data();
    for (int y = 0; y < h; ++y) {
        if (y > 0) {
            // The background returns to the default before each line break, and previous records
            // that, so the next row's first cell writes its own background again.
            previous.bg = colour::default_;
            out += "\x1b[49m\r\n";
        }
        for (int x = 0; x < w; ++x) {
            const screen_cell& c = cells[static_cast<std::size_t>(y) * w + x];
            // The terminal has already advanced two columns for the wide character in the cell
            // before.
            if (c.flags & attr::wide_second) continue;
            append_changes(out, previous, c);
            if (c.flags & attr::masked)
                out += '*';
            else
                utf8_stream::append(out, shown(c.code));
            previous = c;
        }
    }
    append_changes(out, previous, screen_cell{});
    // The cursor is on the last row here. For example, with h 5 and caret row 2 it moves up 2
    // rows, then right by the caret column.
    if (shows_caret && (state.caret_column >= 0 || state.caret_row >= 0)) {
        out += '\r';
        int up = h - state.caret_row - 1;
        if (up > 0) append_number_sequence(out, up, 'A');
        if (state.caret_column > 0) append_number_sequence(out, state.caret_column, 'C');
        // This row is what the next frame and erase_bytes use to climb back to the frame's top.
        state.cursor_row = state.caret_row;
    } else {
        state.cursor_row = h - 1;
    }
    state.height = h;
    state.width = w;
    return out;
}

// Returns nothing when no UI is on screen. It leaves `written` as it was, and it puts cursor_row
// at 0 because the cursor ends on the frame's top row.
std::string erase_bytes(frame_state& state) {
    std::string out;
    if (!state.written) return out;
    out += '\r';
    if (state.cursor_row > 0) append_number_sequence(out, state.cursor_row, 'A');
    // Always erased, whatever row the cursor was on: text printed next lands where the UI was.
    out += "\x1b[0J";
    state.cursor_row = 0;
    return out;
}

std::string leave_bytes(const frame_state& state) {
    std::string out;
    if (!state.written || state.full_screen) return out;
    // For example, height 5 with the cursor on row 2 moves down 2 rows to the last one, then
    // starts a new line.
    int down = state.height - 1 - state.cursor_row;
    if (down > 0) append_number_sequence(out, down, 'B');
    out += "\r\n";
    return out;
}

} // namespace zel::tui
