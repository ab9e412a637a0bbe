// The backend's input turned into events for the faces: the mouse to the deepest enabled face
// under it (hover, press, click and double click tracked by refs, since script code run by an
// event may destroy any widget), keys to the focused widget, timers to their widgets.
#include <algorithm>
#include <vector>

#include "datatypes/basic.hpp"
#include "gui/tui/posting.hpp"
#include "gui/tui/widget_records.hpp"
#include "runtime/collector.hpp"

namespace zel::widgets {

using namespace detail;

namespace {

// The deepest visible face under a point of the window, searched from the last face of each
// pane to the first, and the point relative to it.
i32 hit(i32 i, xy point, xy origin, xy& local) {
    const record& r = registry[i];
    cell visible = r.shown[f_visible];
    if (!is_truthy(&visible)) return -1;
    xy at = r.window ? xy{} : planar(r.shown[f_offset]);
    xy size = size_of(r);
    xy pos{origin.x + at.x, origin.y + at.y};
    if (!r.window && (point.x < pos.x || point.y < pos.y || point.x >= pos.x + size.x ||
                      point.y >= pos.y + size.y))
        return -1;
    for (std::size_t k = r.children.size(); k-- > 0;)
        if (live(r.children[k])) {
            i32 found = hit(r.children[k], point, pos, local);
            if (found >= 0) return found;
        }
    local = {point.x - pos.x, point.y - pos.y};
    return i;
}

// The origin of a face in its window.
xy origin_of(i32 i) {
    xy o;
    for (i32 k = i; live(k) && !registry[k].window; k = registry[k].parent) {
        xy at = planar(registry[k].shown[f_offset]);
        o.x += at.x;
        o.y += at.y;
    }
    return o;
}

xy local_to(i32 i, xy point) {
    xy o = origin_of(i);
    return {point.x - o.x, point.y - o.y};
}

bool enabled(i32 i) {
    cell e = registry[i].shown[f_enabled];
    return is_truthy(&e);
}

// Input reaches a face only while it and every face around it are enabled: a disabled panel
// is painted dim with all it holds.
bool enabled_path(i32 i) {
    for (; live(i); i = registry[i].parent)
        if (!enabled(i)) return false;
    return true;
}

// Script code runs inside: records destroyed meanwhile keep their slots until it is over.
struct posting_scope {
    posting_scope() { ++posting; }
    ~posting_scope() { --posting; }
};

// The widgets under a point, deepest first, up to the window.
std::vector<ref> path_of(i32 i) {
    std::vector<ref> path;
    for (; live(i); i = registry[i].parent) path.push_back(ref_of(i));
    return path;
}

bool pressed_has(ref r) {
    return std::any_of(pressed_list.begin(), pressed_list.end(), [&](const ref& p) {
        return p.index == r.index && p.generation == r.generation;
    });
}

xy last_hover;

void motion(i32 w, i32 target, xy point, xy local, u32 flags) {
    ref t = ref_of(target);
    if (get(hovered) < 0 && target != w) post(ev_over, w, point, flags);
    i32 h = get(hovered);
    if (get(t) != h) {
        if (h >= 0) {
            if (h == get(pressed)) pressed_left = true;
            post(ev_over, h, local_to(h, last_hover), flags | tui::event_flag::away);
        }
        if (get(t) >= 0 && get(t) == get(pressed)) pressed_left = false;
        hovered = t;
        post(ev_over, get(t), local, flags);
    } else if (face_flag(target, gsym::all_over)) {
        post(ev_over, target, local, flags);
    }
    last_hover = point;
    // A pressed face the pointer has left follows it when it asks for every motion (dragging).
    i32 p = get(pressed);
    if (p >= 0 && pressed_left && p != get(t) && face_flag(p, gsym::all_over))
        post(ev_over, p, local_to(p, point), flags);
}

void button_up(i32 target, xy point, xy local, u32 flags) {
    tui::backend& b = backend();
    std::vector<ref> path = path_of(target);
    ref was = pressed;
    bool left = pressed_left;
    post(ev_up, target, local, flags);
    // The click goes to the deepest face on the path that the press went to as well.
    for (const ref& r : path) {
        i32 c = get(r);
        if (c < 0 || !pressed_has(r)) continue;
        bool twice =
            b.click_state == 2 && b.click_counter < double_click_counter && get(last_click) == c;
        last_click = twice ? ref{} : r;
        post(ev_click, c, local_to(c, point), flags);
        if (twice && get(r) >= 0) {
            b.click_state = 10;
            post(ev_dbl_click, r.index, local_to(r.index, point), flags);
        }
        // A click focuses the deepest face when it takes the focus.
        i32 t = get(path.front());
        if (t >= 0 && face_flag(t, gsym::focusable) && focused_in(window_of(t)) != t) take_focus(t);
        break;
    }
    i32 p = get(was);
    if (p >= 0 && left && p != get(path.front())) post(ev_up, p, local_to(p, point), flags);
    pressed = {};
    pressed_list.clear();
    pressed_left = false;
    b.click_state = b.click_state == 10 ? 0 : 2;
    b.click_counter = 0;
}

} // namespace

namespace detail {

i32 window_of(i32 i) {
    while (live(i) && !registry[i].window) i = registry[i].parent;
    return live(i) ? i : -1;
}

i32 focused_in(i32 w) {
    return live(w) ? get(registry[w].focus) : -1;
}

bool face_flag(i32 i, u32 flag) {
    return kinds::has_flag(field(registry[i].face, gsym::flags), flag);
}

bool post(u32 type, i32 i, xy local, u32 flags, const cell& picked) {
    if (!live(i) || !enabled(i)) return false;
    kinds::event(i, type, local.x, local.y);
    if (!live(i)) return false;
    posting_scope scope;
    gc::rooted_cell face(registry[i].face);
    gc::rooted_cell p(picked);
    bool done = tui::post_event(type, face.value, static_cast<float>(local.x),
                                static_cast<float>(local.y), none_cell(), p.value, flags);
    mark_dirty();
    return done;
}

void take_focus(i32 i) {
    i32 w = window_of(i);
    if (w < 0) return;
    i32 old = focused_in(w);
    if (old == i) return;
    ref now = ref_of(i);
    registry[w].focus = now;
    registry[w].focus_untold = false;
    mark_dirty();
    if (old >= 0) post(ev_unfocus, old, {}, 0);
    if (get(now) >= 0 && focused_in(window_of(now.index)) == now.index)
        post(ev_focus, now.index, {}, 0);
}

void on_mouse(const tui::mouse_event& m) {
    i32 w = current_window();
    if (w < 0) return;
    xy point{static_cast<int>(m.x), static_cast<int>(m.y)};
    xy local;
    i32 target = hit(w, point, {}, local);
    if (target < 0) return;
    switch (m.type) {
    case ev_over:
        motion(w, target, point, local, m.flags);
        break;
    case ev_down: {
        // A press may come with no motion reported before it: the pointer is where it is.
        ref t = ref_of(target);
        if (get(hovered) != target) motion(w, target, point, local, m.flags);
        if (get(t) < 0) break;
        pressed = t;
        pressed_left = false;
        pressed_list = path_of(target);
        if (enabled_path(target)) post(ev_down, target, local, m.flags);
        break;
    }
    case ev_up:
        if (enabled_path(target))
            button_up(target, point, local, m.flags);
        else
            pressed = {}, pressed_list.clear();
        break;
    case ev_wheel: {
        cell amount{};
        init_float(&amount, m.wheel);
        if (enabled_path(target)) post(ev_wheel, target, local, m.flags, amount);
        break;
    }
    default:
        if (enabled_path(target)) post(m.type, target, local, m.flags);
    }
}

void on_input(const tui::input_item& item) {
    i32 w = current_window();
    if (w < 0) return;
    i32 to = focused_in(w) >= 0 ? focused_in(w) : w;
    if (!enabled_path(to)) return;
    posting_scope scope;
    gc::rooted_cell face(registry[to].face);
    if (!tui::post_key(face.value, item.code, item.flags) && live(to))
        kinds::key(to, item.code, item.flags);
    mark_dirty();
}

void on_timer(u32 value) {
    i32 i = index_of_value(value);
    if (i >= 0) post(tui::event_type::time, i, {}, 0);
}

void on_windows_resized(int columns, int rows) {
    std::vector<ref> all = windows;
    for (const ref& w : all)
        if (i32 i = get(w); i >= 0) post(tui::event_type::resize, i, {columns, rows}, 0);
}

void teardown() {
    for (std::size_t i = 0; i < registry.size(); ++i)
        if (registry[i].alive && !live(registry[i].parent)) kill(static_cast<i32>(i));
    windows.clear();
    hovered = pressed = last_click = {};
    pressed_list.clear();
    pressed_left = false;
    reclaim();
}

void reset_tracking() {
    hovered = pressed = {};
    pressed_list.clear();
    pressed_left = false;
}

} // namespace detail

bool has_focus(i32 w) {
    return w >= 0 && focused_in(window_of(w)) == w;
}

void post_to(i32 w, u32 type, int x, int y) {
    post(type, w, {x, y}, 0);
}

} // namespace zel::widgets
