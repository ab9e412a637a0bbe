// The widget registry as its three units share it: widgets.cpp (the records, the platform
// routines and what the widget kinds ask of the registry), widget_painting.cpp (a window's face
// tree into the screen buffer) and widget_input.cpp (the backend's input into events for the
// faces). Nothing else includes it. Faces are read afresh at every paint and after every call
// into script code: a record keeps only its face, its parent and its children.
#pragma once
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "gui/tui/event_loop.hpp"
#include "gui/tui/gui_words.hpp"
#include "gui/tui/widgets.hpp"

namespace zel::widgets::detail {

// The facets that painting and hit testing read, as the last push to the widget left them, so that
// changes made while auto-sync? is off wait for `show`.
enum facet {
    f_type,
    f_offset,
    f_size,
    f_text,
    f_color,
    f_visible,
    f_enabled,
    f_font,
    f_para,
    f_options,
    f_draw,
    facet_count
};
const u32* const facet_names[facet_count] = {
    &gsym::type,      &gsym::offset, &gsym::size, &gsym::text,    &gsym::color, &gsym::visible_q,
    &gsym::enabled_q, &gsym::font,   &gsym::para, &gsym::options, &gsym::draw};

// A record's place in the registry together with its generation: the only way the backend
// keeps a widget across a call into script code, since the record may be destroyed and its slot
// reused meanwhile.
struct ref {
    i32 index = -1;
    u32 generation = 0;
};

struct record {
    cell face{type_id::none, 0, 0, 0};
    cell shown[facet_count] = {};
    i32 parent = -1;
    std::vector<i32> children;
    u32 generation = 1;
    bool alive = false;
    bool window = false;
    bool timed = false;
    cell rate{type_id::none, 0, 0, 0}; // the rate its timer was set for
    ref focus;                         // a window's focused widget
    bool focus_untold = false; // that widget took the focus unseen, before the window showed
    std::u32string ui;         // a UI text set by set-face-ui, drawn over the face
    kinds::state kind;         // what the face's kind keeps: caret, scroll, cells
    // A window's content box: its own box grown by the boxes of the children made in it. The
    // screen buffer is sized to it.
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

struct xy {
    int x = 0, y = 0;
};

// The registry and what the input tracks (widgets.cpp).
extern std::deque<record> registry; // records stay where they are while script code makes new ones
extern std::vector<i32> free_slots;
extern std::vector<i32> dead_this_pass; // reused only once no walk can hold them
extern std::vector<ref> windows;        // shown windows, the current one last
extern ref hovered, pressed, last_click;
extern std::vector<ref> pressed_list; // the widgets under the current press, deepest first
extern bool pressed_left;             // the pointer left the pressed widget during the press
extern int posting;                   // calls into script code under way
extern tui::backend* attached;
constexpr int double_click_counter = 500;
constexpr std::size_t registry_limit = 65536;
constexpr u32 index_bits = 16;
constexpr u32 index_mask = (1u << index_bits) - 1;

constexpr u32 ev_down = 1, ev_up = 2, ev_click = 9, ev_dbl_click = 10, ev_wheel = 11, ev_over = 12,
              ev_focus = 17, ev_unfocus = 18;

// Records (widgets.cpp).
cell none_cell();
cell field(const cell& object, u32 name);
bool word_is(const cell& w, u32 word);
bool live(i32 i);
ref ref_of(i32 i);
// The record a ref names, or -1 when it was destroyed since.
i32 get(ref r);
u32 handle_value(i32 i);
i32 index_of_value(u32 v);
// The record of a handle, or -1 for a null or stale handle.
i32 index_of_handle(const cell& h);
cell handle_of(i32 i);
// The widget of a face: its state's first value, checked against the registry.
i32 widget_of(const cell& face);
xy planar(const cell& v);
u32 colour_of(const cell& c);
tui::backend& backend();
void mark_dirty();
// Unlinks nothing: the caller takes the record out of its parent. The record is dead at once
// and its slot waits until no walk of the backend can still name it.
void kill(i32 i);
// Slots of dead records become free when no walk of the backend is under way.
void reclaim();
void snapshot(record& r);

// Painting (widget_painting.cpp).
std::u32string text_of(const cell& s);
// A face's size in cells: its `size`, or without one the size of its text.
xy size_of(const record& r);
// A window's content box starts as its own box, at 0x0 wherever the window stands.
void reset_content(record& w);
// A child made in a window widens the window's content box to hold it.
void grow_content(record& w, const record& child);
// Paints widget i, or the record given: a copy placed elsewhere, or one made for a face that has
// no widget (i is -1 then).
void paint_face(tui::screen_buffer& screen, i32 i, xy origin, const tui::clip_rect& outer,
                bool disabled, const record* unregistered = nullptr);
i32 current_window();
bool paint(tui::screen_buffer& screen, tui::frame_state& frame);

// Input (widget_input.cpp).
i32 window_of(i32 i);
i32 focused_in(i32 w);
bool face_flag(i32 i, u32 flag);
// Posts an event to a widget's face, after the widget's own reaction; a disabled widget
// receives nothing. The record may die meanwhile, so the caller holds nothing but refs across it.
bool post(u32 type, i32 i, xy local, u32 flags, const cell& picked = none_cell());
// Moves a window's focus: `unfocus` to the widget that had it, `focus` to the new one.
void take_focus(i32 i);
// A window becomes current: hover and press start afresh.
void reset_tracking();
void on_mouse(const tui::mouse_event& m);
// A key goes to the focused widget of the current window, or to the window itself.
void on_input(const tui::input_item& item);
void on_timer(u32 value);
// The terminal took a new size: every window hears of it, the size given as the event's offset.
// A window keeps its own size; the screen face has taken the terminal's.
void on_windows_resized(int columns, int rows);
// The outermost loop is over: every widget goes, and the faces that still named one name
// none, so that a later `show` or `unview` starts afresh.
void teardown();

} // namespace zel::widgets::detail
