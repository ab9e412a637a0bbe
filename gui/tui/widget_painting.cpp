// Painting a window's face tree into the screen buffer: each face through its kind, its draw
// block over it, its children clipped to every ancestor below the window.
#include <algorithm>

#include "datatypes/basic.hpp"
#include "datatypes/pair.hpp"
#include "datatypes/text_codec.hpp"
#include "gui/tui/draw.hpp"
#include "gui/tui/text_layout.hpp"
#include "gui/tui/widget_records.hpp"
#include "runtime/platform/utf8_stream.hpp"

namespace zel::widgets {

using namespace detail;

namespace {

tui::clip_rect intersect(const tui::clip_rect& a, const tui::clip_rect& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
}

// The alignment comes from the para alone: a face without one (a button, a base) has its text
// at the top left, which is why labels that want room carry their own spaces.
u32 align_bits(const record& r) {
    cell para = r.shown[f_para];
    if (!is(&para, type_id::object)) return 0;
    u32 bits = 0;
    cell a = field(para, gsym::align), v = field(para, gsym::v_align);
    if (word_is(a, gsym::center)) bits |= tui::align::center;
    if (word_is(a, gsym::right)) bits |= tui::align::right;
    if (word_is(v, gsym::middle)) bits |= tui::align::middle;
    if (word_is(v, gsym::bottom)) bits |= tui::align::bottom;
    cell wrap = field(para, gsym::wrap_q);
    if (is_truthy(&wrap)) bits |= tui::align::wrap;
    return bits;
}

} // namespace

namespace detail {

std::u32string text_of(const cell& s) {
    return utf8_stream::decode(utf8::encode_string(&s));
}

xy size_of(const record& r) {
    const cell& size = r.shown[f_size];
    if (is(&size, type_id::pair) || is(&size, type_id::point2d)) return planar(size);
    if (!is(&r.shown[f_text], type_id::string)) return {};
    tui::measure_result m = tui::measure(text_of(r.shown[f_text]));
    return {m.width, m.lines};
}

void reset_content(record& w) {
    xy size = planar(w.shown[f_size]);
    w.x1 = w.y1 = 0;
    w.x2 = size.x;
    w.y2 = size.y;
}

void grow_content(record& w, const record& child) {
    xy at = planar(child.shown[f_offset]), size = size_of(child);
    w.x1 = std::min(w.x1, at.x);
    w.y1 = std::min(w.y1, at.y);
    w.x2 = std::max(w.x2, at.x + size.x);
    w.y2 = std::max(w.y2, at.y + size.y);
}

void paint_face(tui::screen_buffer& screen, i32 i, xy origin, const tui::clip_rect& outer,
                bool disabled, const record* unregistered) {
    const record& r = unregistered ? *unregistered : registry[i];
    cell visible = r.shown[f_visible];
    if (!is_truthy(&visible)) return;
    cell enabled = r.shown[f_enabled];
    disabled = disabled || !is_truthy(&enabled);
    xy at = r.window ? xy{} : planar(r.shown[f_offset]);
    xy size = size_of(r);
    cell text = r.shown[f_text];
    xy pos{origin.x + at.x, origin.y + at.y};
    tui::clip_rect clip = intersect(outer, {pos.x, pos.y, pos.x + size.x, pos.y + size.y});
    u32 bg = colour_of(r.shown[f_color]);
    u32 fg = tui::colour::default_;
    cell font = r.shown[f_font];
    if (is(&font, type_id::object)) {
        u32 c = colour_of(field(font, gsym::color));
        if (c != tui::paint_state::keep) fg = c;
    }
    if (clip.left < clip.right && clip.top < clip.bottom) {
        kinds::canvas c{screen,
                        pos.x,
                        pos.y,
                        size.x,
                        size.y,
                        clip,
                        bg,
                        fg,
                        disabled ? tui::paint::dim : 0u,
                        text,
                        r.shown[f_options],
                        align_bits(r),
                        &r.ui,
                        r.window};
        kinds::paint(r.kind, r.face, has_focus(i), c);
        cell draw = r.shown[f_draw];
        if (is(&draw, type_id::block))
            tui::draw::run(draw, {&screen, pos.x, pos.y, clip, disabled ? tui::paint::dim : 0});
    }
    // Children are clipped to every ancestor below the window, not only to this face; a
    // window's children are cut to the screen buffer alone, which spans all of them.
    const tui::clip_rect& inner = r.window ? outer : clip;
    for (std::size_t k = 0; k < r.children.size(); ++k)
        if (live(r.children[k])) paint_face(screen, r.children[k], pos, inner, disabled);
}

i32 current_window() {
    while (!windows.empty() && get(windows.back()) < 0) windows.pop_back();
    return windows.empty() ? -1 : get(windows.back());
}

bool paint(tui::screen_buffer& screen, tui::frame_state&) {
    i32 w = current_window();
    if (w < 0) {
        screen.size_to(0, 0);
        return false;
    }
    const record& r = registry[w];
    xy size{r.x2 - r.x1, r.y2 - r.y1};
    auto term = backend().size();
    size.x = std::clamp(size.x, 1, std::max(1, term.columns));
    size.y = std::clamp(size.y, 1, std::max(1, term.rows));
    screen.size_to(size.x, size.y);
    screen.clear();
    kinds::start_frame();
    paint_face(screen, w, {}, {0, 0, size.x, size.y}, false);
    tui::frame_state& frame = backend().frame;
    return kinds::caret(frame.caret_column, frame.caret_row);
}

} // namespace detail

void paint_face_at(tui::screen_buffer& screen, const cell& face, int x, int y,
                   const tui::clip_rect& clip) {
    // A face without a widget gets a record of its own for this painting only: it is never
    // registered, so it takes no focus, runs no timer and closes no loop when it goes.
    i32 i = widget_of(face);
    record temporary;
    if (i < 0) {
        temporary.face = face;
        snapshot(temporary);
    }
    record r = i < 0 ? temporary : registry[i];
    r.window = false;
    pair::init_cell(&r.shown[f_offset], 0, 0);
    paint_face(screen, i, {x, y}, clip, false, &r);
}

} // namespace zel::widgets
