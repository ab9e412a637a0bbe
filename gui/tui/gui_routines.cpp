// The platform routines. Those that act on a face's widget do nothing while the face has none;
// a widget comes only from `make-view`.
#include "gui/tui/gui_routines.hpp"

#include <bit>
#include <sys/ioctl.h>
#include <unistd.h>

#include "datatypes/basic.hpp"
#include "datatypes/context.hpp"
#include "datatypes/face_image.hpp"
#include "datatypes/handle.hpp"
#include "datatypes/object.hpp"
#include "datatypes/pair.hpp"
#include "datatypes/point.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/text_codec.hpp"
#include "gui/tui/draw.hpp"
#include "gui/tui/event_loop.hpp"
#include "gui/tui/facets.hpp"
#include "gui/tui/gui_words.hpp"
#include "gui/tui/requesters.hpp"
#include "gui/tui/text_layout.hpp"
#include "gui/tui/widget_kinds.hpp"
#include "gui/tui/widgets.hpp"
#include "runtime/errors.hpp"
#include "runtime/memory.hpp"
#include "runtime/platform/utf8_stream.hpp"
#include "runtime/print_hooks.hpp"
#include "runtime/stack.hpp"

namespace zel::gui_routines {

namespace {

// A point keeps each coordinate as raw 32-bit float bits, so the stored bits are reinterpreted
// rather than converted.
float point_x(const cell* p) {
    return std::bit_cast<float>(point::bits_of(p, 0));
}
float point_y(const cell* p) {
    return std::bit_cast<float>(point::bits_of(p, 1));
}

cell* arg(u32 i) {
    return stack::arg(i);
}

// The slot of an object's field, or null.
cell* field_slot(const cell& object, u32 name) {
    // Non-objects and objects without the field both give null, so callers can test one pointer.
    if (!is(&object, type_id::object)) return nullptr;
    if (object::find_field(&object, name) < 0) return nullptr;
    return const_cast<cell*>(object::field_value(&object, name));
}

cell field_of(const cell& object, u32 name) {
    // A missing field reads as none, which the callers' type tests then reject.
    cell none{};
    init_none(&none);
    cell* s = field_slot(object, name);
    return s ? *s : none;
}

bool word_is(const cell& w, u32 word) {
    // Any word type qualifies, and the symbols are compared by canonical id rather than raw id.
    return is_any_word_type(type_of(&w)) &&
           symbol::canonical_id(symbol_of(&w)) == symbol::canonical_id(word);
}

[[noreturn]] void raise_invalid_type(const cell* value) {
    // The error carries the datatype of the offending value, not the value itself.
    cell t{};
    init_datatype(&t, type_of(value));
    error::raise(err::E("script", "invalid-type"), &t);
}

std::u32string text_of(const cell* s) {
    // The string is encoded to UTF-8 and decoded into code points, the form the layout code
    // measures.
    return utf8_stream::decode(utf8::encode_string(s));
}

terminal::screen_size terminal_size() {
    winsize ws{};
    // A failed ioctl or a zero width or height falls back to 80 columns by 24 rows.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col < 1 || ws.ws_row < 1)
        return {80, 24};
    return {ws.ws_col, ws.ws_row};
}

// The first screen face's size follows the terminal.
void set_screen_size(int columns, int rows) {
    cell word = context::global_word(gsym::system);
    cell system = *context::word_value_address(&word);
    cell view = field_of(system, gsym::view);
    cell screens = field_of(view, gsym::screens);
    // Only a block of screens with a cell at its head is used. An empty block, or a head past the
    // end, leaves the sizes unchanged.
    if (!is(&screens, type_id::block)) return;
    series_buffer* b = buffer_of(node_of(&screens));
    if (head_index(&screens) >= used_units(b)) return;
    cell screen = head_cell(b)[head_index(&screens)];
    // The size is written only when the first screen already has a `size` field.
    if (cell* size = field_slot(screen, gsym::size)) pair::init_cell(size, columns, rows);
}

void none_result() {
    routines::answer_none();
}

void make_null_handle() {
    cell h{};
    // The handle has value 0 and kind none.
    routines::answer(*handle::init_cell(&h, 0, handle::kind::none));
}

void get_screen_size() {
    terminal::screen_size s = terminal_size();
    cell p{};
    routines::answer(*pair::init_cell(&p, s.columns, s.rows));
}

void size_text() {
    cell face = *arg(0), value = *arg(1);
    cell text{};
    // A string value is measured as given. None means the face's own text is measured, and any
    // other type raises invalid-type.
    if (is(&value, type_id::string))
        text = value;
    else if (is_none(&value))
        text = field_of(face, gsym::text);
    else
        raise_invalid_type(&value);
    // A face whose text is not a string, such as none, answers none rather than raising.
    if (!is(&text, type_id::string)) return none_result();
    tui::measure_result m = tui::measure(text_of(&text));
    cell p{};
    // The answer's x is the widest line's width and its y is the line count.
    routines::answer(
        *point2d::init_cell(&p, static_cast<float>(m.width), static_cast<float>(m.lines)));
}

// The font's word at the place given changed (see font_words).
void update_font() {
    i32 place = int_of(arg(1));
    // Out-of-range places are ignored. A reshaping word, such as size, clears the font's state to
    // none so it is made again, while a colour change keeps it.
    if (place >= 0 && place < static_cast<i32>(facets::font_words::count) &&
        facets::font_words::reshapes(static_cast<facets::font_words::place>(place))) {
        if (cell* state = field_slot(*arg(0), gsym::state)) init_none(state);
    }
    none_result();
}

void update_para() {
    cell face = *arg(0);
    cell type = field_of(face, gsym::type);
    cell state = field_of(face, gsym::state);
    // The second cell of the state block holds the change bits, so they are set only when the face
    // has a word type and the block has an integer there.
    if (is(&type, type_id::word) && is(&state, type_id::block)) {
        series_buffer* b = buffer_of(node_of(&state));
        if (head_index(&state) + 1 < used_units(b)) {
            cell* bits = head_cell(b) + head_index(&state) + 1;
            if (is(bits, type_id::integer))
                set_integer(bits, int_of(bits) | static_cast<i32>(facets::bit(facets::para)));
        }
    }
    none_result();
}

// A face's draw block is painted with the face, so drawing on it has nothing more to do; its
// flags are read all the same, and a flag word the backend does not know raises.
void draw_face() {
    // The result is discarded; the call is made only so that an unknown flag word raises.
    kinds::face_flags(field_of(*arg(0), gsym::flags));
    none_result();
}

void do_event_loop() {
    bool no_wait = is_truthy(arg(0));
    cell word = context::global_word(gsym::system);
    // The mouse flag is read on each call, so a script's change takes effect on the next
    // event-loop call.
    cell platform =
        field_of(field_of(*context::word_value_address(&word), gsym::view), gsym::platform);
    cell mouse = field_of(platform, gsym::mouse_event_q);
    tui::backend& b = tui::program_backend();
    b.mouse_wanted = is_truthy(&mouse);
    routines::answer_logic(b.do_events(no_wait));
}

void exit_event_loop() {
    tui::program_backend().post_quit();
    none_result();
}

// The font object is answered back unchanged; no requester is shown.
void request_font() {
    routines::answer(*arg(0));
}

void text_box_metrics() {
    cell box = *arg(0), a = *arg(1);
    cell type = field_of(box, gsym::type);
    // Only a face whose type is the rich-text word is accepted; others raise face-type with the
    // type.
    if (!word_is(type, gsym::rich_text)) error::raise(err::E("script", "face-type"), &type);
    cell text = field_of(box, gsym::text);
    if (!is(&text, type_id::string)) return none_result();
    cell size = field_of(box, gsym::size);
    int limit = -1;
    // The wrapping width comes from the size's x. Without a pair or point size it is -1.
    if (is(&size, type_id::pair))
        limit = pair::x_of(&size);
    else if (is(&size, type_id::point2d))
        limit = static_cast<int>(point_x(&size));
    double x = 0, y = 0;
    // An integer argument gives x only; a pair or point gives x and y; any other type leaves both
    // 0.
    if (is(&a, type_id::integer))
        x = int_of(&a);
    else if (is(&a, type_id::pair))
        x = pair::x_of(&a), y = pair::y_of(&a);
    else if (is(&a, type_id::point2d))
        x = point_x(&a), y = point_y(&a);
    // The third argument, the integer `type`, selects which metric text_box_metric computes.
    tui::metric m = tui::text_box_metric(text_of(&text), limit, int_of(arg(2)), x, y);
    cell out{};
    // The metric's kind decides whether the answer is a point of x and y, an integer of x, or a
    // float of x.
    switch (m.kind) {
    case tui::metric::point:
        point2d::init_cell(&out, static_cast<float>(m.x), static_cast<float>(m.y));
        break;
    case tui::metric::integer:
        init_integer(&out, static_cast<i32>(m.x));
        break;
    case tui::metric::real:
        init_float(&out, m.x);
        break;
    }
    routines::answer(out);
}

void support_dark_mode() {
    routines::answer_logic(false);
}

// The backend's start: the colour depth, the resize handler, the widget registry; printing goes
// around the UI's screen from then on.
int colour_depth = 4;
// Set once the backend has started: printing goes around its screen from then on.
bool started = false;
// The order matters: `started` is set last, so printing is rerouted only once the resize handler
// and widgets are in place.
void tui_start() {
    colour_depth = int_of(arg(0));
    kinds::set_colour_depth(colour_depth);
    tui::backend& b = tui::program_backend();
    // On each terminal resize, the first screen face's size is updated to the new columns and
    // rows.
    b.on_resize = set_screen_size;
    widgets::install();
    started = true;
    none_result();
}

void find_flag() {
    cell facet = *arg(0), flag = *arg(1);
    bool found = false;
    // The flag is read as a word without a check; its spec requires a word!.
    u32 want = symbol::canonical_id(symbol_of(&flag));
    // A single word matches by canonical id. A block is scanned from its head for a word or
    // lit-word match, and any other facet type answers false.
    if (is(&facet, type_id::word)) {
        found = symbol::canonical_id(symbol_of(&facet)) == want;
    } else if (is(&facet, type_id::block)) {
        series_buffer* b = buffer_of(node_of(&facet));
        for (u32 i = head_index(&facet); i < used_units(b) && !found; ++i) {
            const cell* c = head_cell(b) + i;
            if ((is(c, type_id::word) || is(c, type_id::lit_word)) &&
                symbol::canonical_id(symbol_of(c)) == want)
                found = true;
        }
    }
    routines::answer_logic(found);
}

void event_q() {
    routines::answer_logic(is(arg(0), type_id::event));
}

void send_event_os() {
    routines::answer_logic(false);
}

// Each entry gives a routine's name, its spec and its handler. Entries bound to none_result accept
// their arguments and answer none.
const routines::definition private_table[] = {
    {"_make-null-handle", "[]", make_null_handle},
    {"_fetch-all-screens", "[]", none_result},
    {"_get-screen-size", "[id [integer!]]", get_screen_size},
    {"_size-text", "[face [object!] value [any-type!]]", size_text},
    {"_on-change-facet",
     "[owner [object!] word [any-word!] value [any-type!] action [word!] new [any-type!] index "
     "[integer!] part [integer!]]",
     widgets::update_facet},
    {"_update-text", "[face [object!]]", none_result},
    {"_update-font", "[font [object!] flags [integer!]]", update_font},
    {"_update-para", "[face [object!] flags [integer!]]", update_para},
    {"_destroy-view", "[face [object!] empty? [logic!]]", widgets::destroy_view},
    {"_detach-image", "[img [image!]]", none_result},
    {"_update-view", "[face [any-type!]]", widgets::update_view},
    {"_refresh-window", "[h [handle!]]", widgets::refresh_window},
    {"_redraw", "[face [object!]]", widgets::redraw},
    {"_show-window", "[id [handle!]]", widgets::show_window},
    {"_make-view", "[face [object!] parent [handle!]]", widgets::make_view},
    {"_draw-image", "[image [image!] cmds [block!]]", tui::draw::draw_image},
    {"_draw-face", "[face [object!] cmds [block!]]", draw_face},
    {"_do-event-loop", "[no-wait? [logic!]]", do_event_loop},
    {"_exit-event-loop", "[]", exit_event_loop},
    {"_request-font", "[font [object!] selected [any-type!] mono? [logic!]]", request_font},
    {"_request-file",
     "[title [any-type!] name [any-type!] filter [any-type!] save? [logic!] multi? [logic!]]",
     requesters::request_file},
    {"_request-dir",
     "[title [any-type!] dir [any-type!] filter [any-type!] keep? [logic!] multi? [logic!]]",
     requesters::request_dir},
    {"_text-box-metrics", "[box [object!] arg0 [any-type!] type [integer!]]", text_box_metrics},
    {"_update-scroller", "[scroller [object!] flags [integer!]]", none_result},
    {"_set-dark-mode", "[face [object!] dark? [logic!]]", none_result},
    {"_support-dark-mode?", "[return: [logic!]]", support_dark_mode},
    {"_toggle-GPU", "[]", none_result},
    {"_focused?", "[face [object!]]", widgets::focused},
    {"_widget-data", "[face [object!]]", widgets::widget_data},
    {"_set-face-ui", "[face [object!] ui [string!]]", widgets::set_face_ui},
    {"_set-focus", "[face [object!]]", widgets::set_focus},
    {"_tui-start", "[depth [integer!]]", tui_start},
};

// These are bound as global words by bind_globals, unlike the private table, which the script side
// attaches to its objects.
const routines::definition global_table[] = {
    {"find-flag?", "[facet [any-type!] flag [word!]]", find_flag},
    {"event?", "[value [any-type!] return: [logic!]]", event_q},
    {"send-event-os", "[event [event!] queued? [logic!] return: [logic!]]", send_event_os},
};

} // namespace

std::span<const routines::definition> private_routines() {
    return private_table;
}

void bind_globals() {
    routines::bind_globals(global_table);
}

} // namespace zel::gui_routines

namespace zel {

void print_hooks::console_suspend() {
    // Before the backend starts there is no screen to suspend or resume, so printing goes straight
    // to the console.
    if (gui_routines::started) tui::program_backend().console_suspend();
}

void print_hooks::console_resume() {
    if (gui_routines::started) tui::program_backend().console_resume();
}

// The terminal has no pixels to take a face's picture from.
void face_image::face_to_image(const cell*, cell* out) {
    // The output is set to none.
    init_none(out);
}

} // namespace zel
