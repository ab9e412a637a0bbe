// Widget records of the text UI and the platform routines that make, show, update and destroy
// them; the kinds reach the registry through the functions at the end. Painting and input live
// in widget_painting.cpp and widget_input.cpp, over the same records (widget_records.hpp).
#include "gui/tui/widgets.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "datatypes/basic.hpp"
#include "datatypes/block.hpp"
#include "datatypes/context.hpp"
#include "datatypes/handle.hpp"
#include "datatypes/object.hpp"
#include "datatypes/pair.hpp"
#include "datatypes/point.hpp"
#include "datatypes/series.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/tuple.hpp"
#include "gui/tui/facets.hpp"
#include "gui/tui/widget_records.hpp"
#include "runtime/collector.hpp"
#include "runtime/errors.hpp"
#include "runtime/memory.hpp"
#include "runtime/stack.hpp"

namespace zel::widgets {

using namespace detail;

namespace detail {

// A deque: records stay where they are while script code run from a walk makes new ones.
std::deque<record> registry;
std::vector<i32> free_slots;
std::vector<i32> dead_this_pass;
std::vector<ref> windows;
ref hovered, pressed, last_click;
std::vector<ref> pressed_list;
bool pressed_left = false;
int posting = 0;
tui::backend* attached = nullptr;

cell none_cell() {
    return cell{type_id::none, 0, 0, 0};
}

cell field(const cell& object, u32 name) {
    if (!is(&object, type_id::object)) return none_cell();
    return *object::field_value(&object, name);
}

bool word_is(const cell& w, u32 word) {
    return is_any_word_type(type_of(&w)) &&
           symbol::canonical_id(symbol_of(&w)) == symbol::canonical_id(word);
}

bool live(i32 i) {
    return i >= 0 && static_cast<std::size_t>(i) < registry.size() && registry[i].alive;
}

ref ref_of(i32 i) {
    return live(i) ? ref{i, registry[i].generation} : ref{};
}

i32 get(ref r) {
    return live(r.index) && registry[r.index].generation == r.generation ? r.index : -1;
}

u32 handle_value(i32 i) {
    return static_cast<u32>(i) | registry[i].generation << index_bits;
}

i32 index_of_value(u32 v) {
    return get({static_cast<i32>(v & index_mask), v >> index_bits});
}

i32 index_of_handle(const cell& h) {
    if (!is(&h, type_id::handle) || handle::kind_of(&h) != handle::kind::window) return -1;
    return index_of_value(handle::value_of(&h));
}

cell handle_of(i32 i) {
    cell h{};
    handle::init_cell(&h, handle_value(i), handle::kind::window);
    return h;
}

// The live widget made for this very face, or -1. A face made from a shown one copies its state
// block and so the handle in it; the widget's own face must be the same object, not merely one
// of its class, or a copy would move, repaint or destroy the original's widget.
i32 widget_of(const cell& face) {
    cell state = field(face, gsym::state);
    if (!is(&state, type_id::block)) return -1;
    series_buffer* b = buffer_of(node_of(&state));
    if (head_index(&state) >= used_units(b)) return -1;
    i32 i = index_of_handle(head_cell(b)[head_index(&state)]);
    if (i < 0 || object::context_of(&registry[i].face) != object::context_of(&face)) return -1;
    return i;
}

xy planar(const cell& v) {
    if (is(&v, type_id::pair)) return {pair::x_of(&v), pair::y_of(&v)};
    if (is(&v, type_id::point2d))
        return {static_cast<int>(std::bit_cast<float>(point::bits_of(&v, 0))),
                static_cast<int>(std::bit_cast<float>(point::bits_of(&v, 1)))};
    return {};
}

u32 colour_of(const cell& c) {
    if (!is(&c, type_id::tuple)) return tui::paint_state::keep;
    const u8* b = tuple::bytes_of(&c);
    int a = tuple::length_of(&c) > 3 ? b[3] : 0;
    return tui::colour::from_rgba(b[0], b[1], b[2], a);
}

tui::backend& backend() {
    return attached ? *attached : tui::program_backend();
}

void mark_dirty() {
    backend().frame.dirty = true;
}

} // namespace detail

namespace {

// The timer interval of a `rate` in milliseconds, 0 for none; any other value raises.
int rate_interval(const cell& rate) {
    if (is_none(&rate)) return 0;
    int ms = 0;
    if (is(&rate, type_id::integer)) ms = tui::interval_of_rate(int_of(&rate));
    if (is(&rate, type_id::time)) ms = tui::interval_of_seconds(float_of(&rate));
    // A rate too fast to count in milliseconds still fires at every pass.
    bool positive = is(&rate, type_id::integer) ? int_of(&rate) > 0
                    : is(&rate, type_id::time)  ? float_of(&rate) > 0
                                                : false;
    if (!positive) error::raise(err::E("script", "invalid-facet-type"), &rate);
    return std::max(ms, 1);
}

void sync_timer(i32 i) {
    cell rate = field(registry[i].face, gsym::rate);
    int ms = rate_interval(rate);
    record& r = registry[i];
    r.rate = rate;
    if (r.timed) backend().timers.remove(handle_value(i));
    r.timed = ms > 0;
    if (r.timed) backend().timers.add(handle_value(i), ms);
}

// The face leaves the lists of faces that its font and its para keep, so that a change of the
// font or para no longer reaches it.
void leave_sub_lists(const cell& face) {
    for (u32 facet : {gsym::font, gsym::para}) {
        cell sub = field(face, facet);
        if (!is(&sub, type_id::object) || object::find_field(&sub, gsym::parent) < 0) continue;
        cell list = field(sub, gsym::parent);
        if (!is(&list, type_id::block)) continue;
        series_buffer* b = buffer_of(node_of(&list));
        u32 length = used_units(b);
        for (u32 k = 0; k < length; ++k) {
            const cell* c = head_cell(b) + k;
            if (!is(c, type_id::object) || object::context_of(c) != object::context_of(&face))
                continue;
            std::memmove(head_cell(b) + k, head_cell(b) + k + 1, (length - k - 1) * sizeof(cell));
            b->tail -= sizeof(cell);
            series::index_sync::removed(&list, k, 1, length);
            break;
        }
    }
}

// The backend takes up a shown face's font: the font's `state` becomes a block, after which the
// font's change handler pushes its changes to every face that uses it.
void take_up_font(const cell& face) {
    cell font = field(face, gsym::font);
    if (!is(&font, type_id::object) || object::find_field(&font, gsym::state) < 0) return;
    if (is(object::field_value(&font, gsym::state), type_id::block)) return;
    gc::rooted_cell held(font);
    gc::rooted_cell fresh;
    block::init_cell(&fresh.value, 1);
    *const_cast<cell*>(object::field_value(&held.value, gsym::state)) = fresh.value;
}

// A shown face's offset is a point2D!: a pair! is rewritten in the face itself, with the same
// coordinates, so that a later move (a drag) keeps the type.
void offset_as_point(const cell& face) {
    if (object::find_field(&face, gsym::offset) < 0) return;
    cell* offset = const_cast<cell*>(object::field_value(&face, gsym::offset));
    if (!is(offset, type_id::pair)) return;
    i32 x = pair::x_of(offset), y = pair::y_of(offset);
    point2d::init_cell(offset, static_cast<float>(x), static_cast<float>(y));
}

void mark_widgets() {
    for (record& r : registry)
        if (r.alive) {
            gc::mark_cell(&r.face);
            gc::mark_cell(&r.rate);
            for (cell& c : r.shown) gc::mark_cell(&c);
        }
}

void sync_window_count() {
    backend().open_windows = static_cast<int>(windows.size());
}

cell* arg(u32 i) {
    return stack::arg(i);
}

} // namespace

namespace detail {

void kill(i32 i) {
    record& r = registry[i];
    leave_sub_lists(r.face);
    for (std::size_t k = 0; k < r.children.size(); ++k)
        if (live(r.children[k])) kill(r.children[k]);
    if (r.timed) backend().timers.remove(handle_value(i));
    // The face no longer names a widget.
    if (widget_of(r.face) == i)
        init_none(const_cast<cell*>(object::field_value(&r.face, gsym::state)));
    r.alive = false;
    r.timed = false;
    r.children.clear();
    r.ui.clear();
    r.focus = {};
    r.focus_untold = false;
    r.kind = kinds::state{};
    ++r.generation;
    if (r.generation > 0xFFFF) r.generation = 1;
    r.face = none_cell();
    for (cell& c : r.shown) c = none_cell();
    dead_this_pass.push_back(i);
}

void reclaim() {
    if (posting > 0) return;
    free_slots.insert(free_slots.end(), dead_this_pass.begin(), dead_this_pass.end());
    dead_this_pass.clear();
}

void snapshot(record& r) {
    for (int k = 0; k < facet_count; ++k) r.shown[k] = field(r.face, *facet_names[k]);
}

} // namespace detail

void make_view() {
    cell face = *arg(0);
    i32 parent = index_of_handle(*arg(1));
    // An invalid rate or flag raises before anything is made.
    rate_interval(field(face, gsym::rate));
    kinds::face_flags(field(face, gsym::flags));
    offset_as_point(face);
    reclaim();
    i32 i;
    if (!free_slots.empty()) {
        i = free_slots.back();
        free_slots.pop_back();
    } else {
        // Handles carry the index in 16 bits.
        if (registry.size() >= registry_limit) error::raise(err::E("internal", "no-memory"));
        i = static_cast<i32>(registry.size());
        registry.emplace_back();
    }
    record& r = registry[i];
    r.face = face;
    r.parent = parent;
    r.alive = true;
    r.window = word_is(field(face, gsym::type), gsym::window);
    r.children.clear();
    r.focus = {};
    r.focus_untold = false;
    snapshot(r);
    take_up_font(face);
    if (r.window) reset_content(r);
    if (r.window && face_flag(i, gsym::fullscreen)) backend().full_screen_wanted = true;
    if (parent >= 0) {
        registry[parent].children.push_back(i);
        if (registry[parent].window) grow_content(registry[parent], r);
    }
    // The first focusable face made in a window takes its focus; it hears of it when the window
    // is shown.
    if (parent >= 0 && face_flag(i, gsym::focusable)) {
        i32 w = window_of(i);
        if (w >= 0 && focused_in(w) < 0) {
            registry[w].focus = ref_of(i);
            registry[w].focus_untold = true;
        }
    }
    sync_timer(i);
    mark_dirty();
    kinds::made(i);
    routines::answer(handle_of(i));
}

void destroy_view() {
    cell face = *arg(0);
    i32 i = widget_of(face);
    if (i < 0) return routines::answer_none();
    bool window = registry[i].window;
    bool was_current = current_window() == i;
    i32 parent = registry[i].parent;
    if (live(parent)) {
        auto& c = registry[parent].children;
        c.erase(std::remove(c.begin(), c.end(), i), c.end());
    }
    kill(i);
    if (window) {
        windows.erase(
            std::remove_if(windows.begin(), windows.end(), [](const ref& r) { return get(r) < 0; }),
            windows.end());
        if (was_current) reset_tracking();
        sync_window_count();
        // Closing a window ends one loop level; children never end one.
        if (backend().depth() > 0) backend().post_quit();
    }
    mark_dirty();
    routines::answer_none();
}

void show_window() {
    i32 i = index_of_handle(*arg(0));
    // `show` of a window shown already (a face dragged in it shows its parent) keeps the press
    // and hover; a window that becomes current starts them afresh.
    if (i >= 0 && current_window() != i) {
        windows.erase(std::remove_if(windows.begin(), windows.end(),
                                     [&](const ref& r) { return get(r) < 0 || r.index == i; }),
                      windows.end());
        windows.push_back(ref_of(i));
        reset_tracking();
        sync_window_count();
    }
    if (i >= 0 && registry[i].focus_untold) {
        registry[i].focus_untold = false;
        if (i32 f = focused_in(i); f >= 0) post(ev_focus, f, {}, 0);
    }
    mark_dirty();
    routines::answer_none();
}

void refresh_window() {
    mark_dirty();
    routines::answer_none();
}

void redraw() {
    mark_dirty();
    routines::answer_none();
}

namespace {
// The change bits in a face's state.
u32 change_bits(const cell& face) {
    cell state = field(face, gsym::state);
    if (!is(&state, type_id::block)) return 0;
    series_buffer* b = buffer_of(node_of(&state));
    if (head_index(&state) + 1 < used_units(b) &&
        is(&head_cell(b)[head_index(&state) + 1], type_id::integer))
        return static_cast<u32>(int_of(&head_cell(b)[head_index(&state) + 1]));
    return 0;
}

void update_one(const cell& face) {
    i32 i = widget_of(face);
    if (i < 0) return;
    if (change_bits(face) & facets::bit(facets::flags)) kinds::face_flags(field(face, gsym::flags));
    take_up_font(face);
    snapshot(registry[i]);
    // Only a new rate restarts the timer: other changes leave its count running.
    cell rate = field(face, gsym::rate), &was = registry[i].rate;
    cell rate_payload = rate, was_payload = was;
    rate_payload.header = was_payload.header = 0;
    if (type_of(&rate) != type_of(&was) ||
        std::memcmp(&rate_payload, &was_payload, sizeof(cell)) != 0)
        sync_timer(i);
    u32 bits = change_bits(face);
    // A window given a new size forgets what its children added to its content box.
    if (registry[i].window && (bits & facets::bit(facets::size))) reset_content(registry[i]);
    kinds::updated(i, bits);
    i = widget_of(face);
    if (i < 0) return;
    // A window's `selected` names the face that holds its focus; none gives it to the window.
    if (registry[i].window && (bits & facets::bit(facets::selected))) {
        cell chosen = field(face, gsym::selected);
        i32 s = is(&chosen, type_id::object) ? widget_of(chosen) : -1;
        take_focus(s >= 0 && window_of(s) == i ? s : i);
        i = widget_of(face);
        if (i < 0) return;
    }
    cell state = field(face, gsym::state);
    series_buffer* b = buffer_of(node_of(&state));
    if (head_index(&state) + 1 < used_units(b) &&
        is(&head_cell(b)[head_index(&state) + 1], type_id::integer))
        set_integer(&head_cell(b)[head_index(&state) + 1], 0);
}

[[noreturn]] void raise_invalid_type(const cell& v) {
    cell t{};
    init_datatype(&t, type_of(&v));
    error::raise(err::E("script", "invalid-type"), &t);
}
} // namespace

void update_view() {
    cell v = *arg(0);
    if (is(&v, type_id::block)) {
        // Every value is checked before any face is updated.
        for (u32 k = head_index(&v); k < used_units(buffer_of(node_of(&v))); ++k)
            if (!is(&head_cell(buffer_of(node_of(&v)))[k], type_id::object))
                raise_invalid_type(head_cell(buffer_of(node_of(&v)))[k]);
        for (u32 k = head_index(&v); k < used_units(buffer_of(node_of(&v))); ++k)
            update_one(head_cell(buffer_of(node_of(&v)))[k]);
    } else if (is(&v, type_id::object)) {
        update_one(v);
    } else {
        raise_invalid_type(v);
    }
    mark_dirty();
    routines::answer_none();
}

void update_facet() {
    cell owner = *arg(0), word = *arg(1), value = *arg(2), action = *arg(3);
    i32 index = int_of(arg(5)), part = int_of(arg(6));
    i32 i = widget_of(owner);
    cell type = field(owner, gsym::type);
    if (word_is(word, gsym::data) && is(&value, type_id::block)) {
        if ((word_is(type, gsym::drop_list) || word_is(type, gsym::drop_down)) && part == 0)
            return routines::answer_none();
        bool shrinks = word_is(action, gsym::remove) || word_is(action, gsym::take) ||
                       word_is(action, gsym::clear) || word_is(action, gsym::move);
        if (i >= 0 && word_is(type, gsym::text_list) && shrinks) {
            u32 used = used_units(buffer_of(node_of(&value)));
            i32 length =
                used > head_index(&value) ? static_cast<i32>(used - head_index(&value)) : 0;
            record& r = registry[i];
            if (r.kind.first_line > index) r.kind.first_line = index;
            if (index == 0 && part >= length) r.kind.first_line = 0;
            cell* selected = const_cast<cell*>(object::field_value(&owner, gsym::selected));
            if (is(selected, type_id::integer) && int_of(selected) > std::max(0, length - part))
                init_integer(selected, std::max(0, length - part));
        }
    }
    update_one(owner);
    mark_dirty();
    routines::answer_none();
}

void focused() {
    i32 i = widget_of(*arg(0));
    routines::answer_logic(i >= 0 && focused_in(window_of(i)) == i);
}

void widget_data() {
    i32 i = widget_of(*arg(0));
    if (i < 0) return routines::answer_none();
    cell n{};
    routines::answer(*init_integer(&n, kinds::widget_data(i)));
}

void set_face_ui() {
    i32 i = widget_of(*arg(0));
    if (i >= 0) {
        registry[i].ui = text_of(*arg(1));
        mark_dirty();
    }
    routines::answer_none();
}

void set_focus() {
    i32 i = widget_of(*arg(0));
    if (i >= 0) take_focus(i);
    routines::answer_logic(i >= 0);
}

void attach(tui::backend& b) {
    static bool marked = false;
    if (!marked) gc::add_mark_callback(mark_widgets);
    marked = true;
    attached = &b;
    b.paint = paint;
    b.on_mouse = on_mouse;
    b.on_input = on_input;
    b.on_timer = on_timer;
    b.on_windows_resized = on_windows_resized;
    b.on_pass_end = reclaim;
    b.on_teardown = teardown;
}

void install() {
    static bool done = false;
    if (done) return;
    done = true;
    attach(tui::program_backend());
}

bool alive(i32 w) {
    return live(w);
}

cell face_of(i32 w) {
    return registry[w].face;
}

kinds::state& kind_state(i32 w) {
    return registry[w].kind;
}

i32 widget_of_face(const cell& face) {
    return widget_of(face);
}

void size_of(i32 w, int& width, int& height) {
    xy s = planar(registry[w].shown[f_size]);
    width = s.x;
    height = s.y;
}

void set_ui(i32 w, const std::u32string& ui) {
    registry[w].ui = ui;
    mark_dirty();
}

void reread(i32 w) {
    snapshot(registry[w]);
    mark_dirty();
}

void request_repaint() {
    mark_dirty();
}

int live_count() {
    return static_cast<int>(
        std::count_if(registry.begin(), registry.end(), [](const record& r) { return r.alive; }));
}

} // namespace zel::widgets
