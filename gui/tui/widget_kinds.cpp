// The widget kinds. The registry (widgets.cpp) owns the records; this unit keeps each record's
// kind state and does what the kind adds to painting and to the events the widget receives.
#include "gui/tui/widget_kinds.hpp"

#include <algorithm>

#include "datatypes/actions.hpp"
#include "datatypes/basic.hpp"
#include "datatypes/change_events.hpp"
#include "datatypes/context.hpp"
#include "datatypes/image.hpp"
#include "datatypes/object.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/text_codec.hpp"
#include "datatypes/tuple.hpp"
#include "evaluator/interp.hpp"
#include "gui/tui/facets.hpp"
#include "gui/tui/gui_words.hpp"
#include "gui/tui/input.hpp"
#include "gui/tui/posting.hpp"
#include "gui/tui/rich_text.hpp"
#include "gui/tui/widgets.hpp"
#include "runtime/collector.hpp"
#include "runtime/display_width.hpp"
#include "runtime/errors.hpp"
#include "runtime/hash_index.hpp"
#include "runtime/memory.hpp"
#include "runtime/platform/utf8_stream.hpp"
#include "runtime/stack.hpp"

namespace zel::kinds {

namespace colour = tui::colour;
namespace attr = tui::attr;

namespace {

// Event type codes: event() compares its type argument against these, and ev_select and ev_change
// are the types that list_selected and toggle post.
constexpr u32 ev_click = 9, ev_focus = 17, ev_unfocus = 18, ev_select = 25, ev_change = 26;

// The depth passed to image_cells by make_image; set_colour_depth changes it. At its starting
// value of 4, image_cells takes its rgb24 branch.
int depth = 4;
// The terminal caret found while painting a frame: start_frame sets both to -1, and a focused
// field or a caret base sets them. caret() reports them, and -1 means no caret this frame.
int caret_column = -1, caret_row = -1;

// Columns one codepoint takes on screen: write_cells skips a code of width 0 and gives a code of
// width 2 a second cell.
int width_of(char32_t c) {
    return display_width::codepoint_columns(static_cast<u32>(c));
}

cell none_cell() {
    return cell{type_id::none, 0, 0, 0};
}

// True only for a cell of any word type whose symbol has the same canonical id as `word`, so
// option keys, flags and type words are matched by canonical id rather than by raw symbol.
bool word_is(const cell& w, u32 word) {
    return is_any_word_type(type_of(&w)) &&
           symbol::canonical_id(symbol_of(&w)) == symbol::canonical_id(word);
}

// Answers a copy of the field's value, so a caller writing to the result leaves the object
// unchanged; a non-object gives none.
cell field(const cell& object, u32 name) {
    if (!is(&object, type_id::object)) return none_cell();
    return *object::field_value(&object, name);
}

// A pointer into the object's own storage, so that writing through it changes the field in place
// (quiet_sync needs that). Null when the cell is not an object or has no such field.
cell* field_slot(const cell& object, u32 name) {
    if (!is(&object, type_id::object) || object::find_field(&object, name) < 0) return nullptr;
    return const_cast<cell*>(object::field_value(&object, name));
}

// Round-trips through UTF-8 to get one char32_t per codepoint, which is the unit that
// edit_state::index and the series insert/remove positions count in.
std::u32string text_of(const cell& s) {
    return utf8_stream::decode(utf8::encode_string(&s));
}

// The value after a key word (a word or set-word) in an options block, or none.
cell option(const cell& options, u32 key) {
    // Every position is tested, not only even ones, and the loop stops one short of the tail so k
    // + 1 is always valid. The first match wins, and a key in the last cell gives none.
    if (!is(&options, type_id::block)) return none_cell();
    series_buffer* b = buffer_of(node_of(&options));
    for (u32 k = head_index(&options); k + 1 < used_units(b); ++k)
        if (word_is(head_cell(b)[k], key)) return head_cell(b)[k + 1];
    return none_cell();
}

// system/view/auto-sync? off while the kind changes its own face, so that the change handlers
// queue the change instead of pushing it back here.
class quiet_sync {
  public:
    // Finds system/view/auto-sync?, remembers its value and sets it to false. If system, its view
    // or that field is missing, slot_ stays null and the destructor restores nothing.
    quiet_sync() {
        cell word = context::global_word(gsym::system);
        cell* system = context::word_value_address(&word);
        if (system) slot_ = field_slot(field(*system, gsym::view), gsym::auto_sync_q);
        if (slot_) {
            saved_ = *slot_;
            init_logic(slot_, false);
        }
    }
    // Looks the slot up again instead of reusing the pointer from construction, so the saved value
    // is written into the field as it exists after the quiet section. Nothing is restored unless
    // the constructor found the slot.
    ~quiet_sync() {
        if (!slot_) return;
        cell word = context::global_word(gsym::system);
        cell* system = context::word_value_address(&word);
        if (system) slot_ = field_slot(field(*system, gsym::view), gsym::auto_sync_q);
        if (slot_) *slot_ = saved_;
    }
    // Not copyable, so each saved value is restored at most once.
    quiet_sync(const quiet_sync&) = delete;
    quiet_sync& operator=(const quiet_sync&) = delete;

  private:
    // Null when nothing was saved; otherwise the field that saved_ is written back into.
    cell* slot_ = nullptr;
    // The auto-sync? value as it was before the constructor set it to false.
    cell saved_{};
};

// Sets a facet as a script assignment does: the face's change handler hears of it.
void set_facet(const cell& face, u32 name, const cell& value) {
    // A face without this field is left unchanged, and no error is raised.
    i32 index = object::find_field(&face, name);
    if (index < 0) return;
    cell obj = face;
    cell fresh = value;
    // The object, old value and new value are pushed onto the evaluation stack so that
    // notify_change gets stable addresses. The old value is pushed before the write, so it keeps
    // the value from before the change. Resetting stack::top to base pops all three.
    cell* base = stack::push_value(&obj);
    cell* slot = const_cast<cell*>(object::field_value(&obj, name));
    cell* old = stack::push_value(slot);
    cell* new_value = stack::push_value(&fresh);
    *slot = fresh;
    // The change handler is called only when the object has a changes record; it receives an
    // unbound word that names the field.
    if (object::changes_of(&obj)) {
        cell word{type_id::word, 0, name, context::unbound};
        object::notify_change(&obj, &word, old, new_value);
    }
    stack::top = base;
}

// Calls a function of TUI-helpers with a face; answers its result (none when there is none).
cell call_helper(u32 name, const cell& face) {
    // Missing tui-helpers, a missing field or a field that is not a function all give none without
    // calling anything.
    cell word = context::global_word(gsym::tui_helpers);
    cell* helpers = context::word_value_address(&word);
    if (!helpers) return none_cell();
    cell fn = field(*helpers, name);
    if (!is(&fn, type_id::function)) return none_cell();
    cell* base = stack::top;
    // The function and then the face are pushed as its one argument. The call leaves its result in
    // the slot where the function was pushed, which is why the answer is read from base before the
    // stack is popped.
    cell* f = stack::push_value(&fn);
    stack::push_value(&face);
    cell n{type_id::word, 0, name, context::unbound};
    interp::call_with_arguments(f, 1, &n);
    cell answer = *base;
    stack::top = base;
    return answer;
}

// event() and key() ignore a widget unless its face's enabled? is truthy.
bool enabled(i32 w) {
    cell e = field(widgets::face_of(w), gsym::enabled_q);
    return is_truthy(&e);
}

// --- set-up and rebuild ---

void make_image(i32 w) {
    // The old image is cleared first, so a face whose image facet is not an image paints none. The
    // image is scaled to the widget's size at the current depth. image_width stays 0 for an empty
    // result, which makes write_image do nothing.
    state& s = widgets::kind_state(w);
    s.image.clear();
    s.image_width = 0;
    cell img = field(widgets::face_of(w), gsym::image);
    if (!is(&img, type_id::image)) return;
    int width = 0, height = 0;
    widgets::size_of(w, width, height);
    series_buffer* b = buffer_of(node_of(&img));
    const u32* px = reinterpret_cast<const u32*>(head_ptr(b));
    s.image = image_cells(px, static_cast<int>(image::width_of(&img)),
                          static_cast<int>(image::height_of(&img)), width, height, depth);
    s.image_width = s.image.empty() ? 0 : width;
}

// The caret goes to the end of the part of the text that fits the width. edit_text records the
// string's series node, so updated() can tell when a script puts a different string in place.
void setup_edit(i32 w) {
    state& s = widgets::kind_state(w);
    cell text = field(widgets::face_of(w), gsym::text);
    int width = 0, height = 0;
    widgets::size_of(w, width, height);
    if (is(&text, type_id::string)) {
        s.edit = measure_edit(text_of(text), width);
        s.edit_text = node_of(&text);
    } else {
        s.edit = {};
        s.edit_text = 0;
    }
}

// styled_made stays false unless cells are made, and in that case paint falls back to plain text.
void make_styled(i32 w) {
    state& s = widgets::kind_state(w);
    cell face = widgets::face_of(w);
    cell text = field(face, gsym::text), data = field(face, gsym::data),
         color = field(face, gsym::color);
    s.styled.clear();
    s.styled_made = false;
    if (!is(&text, type_id::string) || !is(&data, type_id::block)) return;
    std::u32string t = text_of(text);
    if (t.empty()) return;
    u32 bg = colour::default_;
    // The face colour becomes the background only for a 3-part tuple or one whose fourth byte is
    // 0; any other tuple keeps the default background.
    if (is(&color, type_id::tuple) &&
        (tuple::length_of(&color) == 3 || tuple::bytes_of(&color)[3] == 0))
        bg = tui::colour_of_tuple(&color);
    // data is rooted while styled_cells runs.
    gc::rooted_cell keep(data);
    std::vector<tui::screen_cell> cells = tui::styled_cells(t, &keep.value, colour::default_, bg);
    // After the alive check the state is fetched again instead of using s, because the registry
    // may have changed while styled_cells ran.
    if (!widgets::alive(w)) return;
    widgets::kind_state(w).styled = std::move(cells);
    widgets::kind_state(w).styled_made = true;
}

void rebuild(i32 w);

// A radio that was set cleared its siblings' data: their marks follow.
void rebuild_sibling_radios(i32 w) {
    // The siblings are the parent's pane. Faces are compared by context node, so this face is
    // skipped.
    cell face = widgets::face_of(w);
    cell parent = field(face, gsym::parent);
    cell pane = field(parent, gsym::pane);
    if (!is(&pane, type_id::block)) return;
    gc::rooted_cell keep(pane);
    // The buffer is fetched again on each pass because the helper runs script that can change the
    // pane; keep holds the pane itself.
    for (u32 k = head_index(&pane);; ++k) {
        series_buffer* b = buffer_of(node_of(&keep.value));
        if (k >= used_units(b)) break;
        cell f = head_cell(b)[k];
        if (!is(&f, type_id::object) || context_node(&f) == context_node(&face)) continue;
        i32 other = widgets::widget_of_face(f);
        // Only other radio widgets get their UI remade, and one that the helper destroyed is not
        // reread.
        if (other >= 0 && widgets::kind_state(other).k == kind::radio) {
            gc::rooted_cell keep_face(f);
            call_helper(gsym::make_radio_ui, keep_face.value);
            if (widgets::alive(other)) widgets::reread(other);
        }
    }
}

void rebuild(i32 w) {
    if (!widgets::alive(w)) return;
    // auto-sync? stays off for the whole rebuild, so the helpers' writes to the face are queued
    // rather than pushed back into this widget.
    quiet_sync quiet;
    gc::rooted_cell face(widgets::face_of(w));
    switch (widgets::kind_state(w).k) {
    case kind::progress:
        call_helper(gsym::make_progress_ui, face.value);
        break;
    case kind::text_list:
        call_helper(gsym::make_text_list_ui, face.value);
        break;
    case kind::check:
    case kind::radio: {
        bool radio = widgets::kind_state(w).k == kind::radio;
        // A check or radio uses the string the helper answers as its UI text; if the answer is not
        // a string, the UI text is left as it was.
        cell ui = call_helper(radio ? gsym::make_radio_ui : gsym::make_checkbox_ui, face.value);
        if (!widgets::alive(w)) return;
        if (is(&ui, type_id::string)) widgets::set_ui(w, text_of(ui));
        cell data = field(face.value, gsym::data);
        // Only a radio that is now set clears and redraws its siblings.
        if (radio && is_truthy(&data)) rebuild_sibling_radios(w);
        break;
    }
    case kind::rich_text:
        make_styled(w);
        break;
    // Kinds that have no helper return here without rereading.
    default:
        return;
    }
    if (widgets::alive(w)) widgets::reread(w);
}

// --- events of the kinds ---

// The caret made consistent with the text as it is now (a script may have changed it).
edit_state caret_now(const std::u32string& text, const edit_state& e) {
    // The index is clamped to [0, size], and column and width are recounted from the text.
    // Example: "aあb" with index 2 and a wide あ gives column 1+2=3 and width 4; index 9 clamps to 3
    // with column 4.
    edit_state c;
    c.index = std::clamp(e.index, 0, static_cast<int>(text.size()));
    for (int i = 0; i < static_cast<int>(text.size()); ++i) {
        if (i < c.index) c.column += width_of(text[i]);
        c.width += width_of(text[i]);
    }
    return c;
}

// The face's text, an empty string put in its place when it has none.
cell field_text(i32 w) {
    cell face = widgets::face_of(w);
    cell text = field(face, gsym::text);
    if (is(&text, type_id::string)) return text;
    // With no string, a new empty one is set through set_facet so that the change handler hears of
    // it. The text is then read again, since the handler may have replaced it; none if the widget
    // died.
    gc::rooted_cell keep(face);
    cell fresh{};
    utf8::decode_to_new_string(&fresh, nullptr, 0);
    set_facet(keep.value, gsym::text, fresh);
    if (!widgets::alive(w)) return none_cell();
    return field(widgets::face_of(w), gsym::text);
}

void field_key(i32 w, i32 code, bool special) {
    cell text = field_text(w);
    if (!is(&text, type_id::string)) return;
    state& s = widgets::kind_state(w);
    std::u32string t = text_of(text);
    int width = 0, height = 0;
    widgets::size_of(w, width, height);
    // The caret is recomputed against the current text because a script may have changed the text
    // since the last key.
    edit_state before = caret_now(t, s.edit);
    edit_step step = edit_key(t, before, width, code, special);
    if (!step.handled) return;
    s.edit = step.after;
    // Stored before the series change, together with the node, so updated() sees the same string
    // and keeps the caret.
    s.edit_text = node_of(&text);
    // Through the series actions, so that the face's owner notification runs.
    if (step.insert || step.remove) {
        cell* base = stack::top;
        cell* at = stack::push_value(&text);
        // A copy of the text is moved to the edit position. An insert uses the caret before the
        // key, and a removal uses the new index, which is the character before the old caret.
        // Example: "abc" with the caret at 2: backspace gives index 1 and removes "b", leaving
        // "ac"; typing x inserts at 2, giving "abxc".
        set_head_index(at, head_index(at) +
                               static_cast<u32>(step.insert ? before.index : step.after.index));
        if (step.insert) {
            cell* ch = stack::push_value(&text);
            init_char(ch, static_cast<u32>(step.character));
            actions::handler_of_value<act::slot::insert>(at)(at, ch, {});
        } else {
            actions::handler_of_value<act::slot::remove>(at)(at, nullptr, nullptr);
        }
        stack::top = base;
    }
    widgets::request_repaint();
}

// A text list's new selection: `select`, then `change` unless the select was answered done.
void list_selected(i32 w, const list_move& m) {
    state& s = widgets::kind_state(w);
    // The scroll position is kept even when the selection does not change.
    s.first_line = m.first_line;
    gc::rooted_cell face(widgets::face_of(w));
    cell old = field(face.value, gsym::selected);
    int was = is(&old, type_id::integer) ? int_of(&old) : 0;
    // The same integer selection only repaints and posts nothing.
    if (m.selected == was && is(&old, type_id::integer)) {
        widgets::request_repaint();
        return;
    }
    cell picked{};
    init_integer(&picked, m.selected);
    bool done = tui::post_event(ev_select, face.value, 0, 0, none_cell(), picked, 0);
    if (!widgets::alive(w)) return;
    cell now = field(face.value, gsym::selected);
    // Type and payload are compared to see whether the select handler set selected itself. If it
    // did not, the new index is written quietly and the list is rebuilt; if it did, the handler's
    // value is kept.
    if (type_of(&now) == type_of(&old) && now.w2 == old.w2) {
        {
            quiet_sync quiet;
            set_facet(face.value, gsym::selected, picked);
        }
        rebuild(w);
        widgets::request_repaint();
    }
    // `change` is skipped when the select handler answered done.
    if (!done && widgets::alive(w))
        tui::post_event(ev_change, face.value, 0, 0, none_cell(), picked, 0);
}

int entry_count(const cell& data) {
    // For a block or hash, the units from the head to the tail are counted: 5 used units with the
    // head at 2 gives 3. A head past the tail gives 0. A map answers its index's size, and any
    // other type answers 0.
    if (is(&data, type_id::block) || is(&data, type_id::hash)) {
        u32 n = used_units(buffer_of(node_of(&data)));
        return head_index(&data) < n ? static_cast<int>(n - head_index(&data)) : 0;
    }
    if (is(&data, type_id::map))
        return static_cast<int>(hash_index::record_of(lookup_index_of(&data))->size);
    return 0;
}

void list_event(i32 w, bool click, int row, i32 code, bool special) {
    cell face = widgets::face_of(w);
    cell selected = field(face, gsym::selected);
    // A selection that is not an integer counts as 0, meaning nothing is selected.
    int sel = is(&selected, type_id::integer) ? int_of(&selected) : 0;
    int count = entry_count(field(face, gsym::data));
    if (!widgets::alive(w)) return;
    int width = 0, height = 0;
    widgets::size_of(w, width, height);
    state& s = widgets::kind_state(w);
    list_move m = click ? list_click(sel, s.first_line, count, row)
                        : list_key(sel, s.first_line, count, height, code, special);
    if (m.handled) list_selected(w, m);
}

// Space or a click: a check box toggles, a radio button is set.
void toggle(i32 w, bool post_change) {
    // Example: a check whose data is true becomes false, and one whose data is none becomes true.
    // A radio always becomes true. The write is made quietly, and then the UI is rebuilt from the
    // helper.
    gc::rooted_cell face(widgets::face_of(w));
    cell data = field(face.value, gsym::data);
    cell next{};
    init_logic(&next, toggled(widgets::kind_state(w).k, data));
    {
        quiet_sync quiet;
        set_facet(face.value, gsym::data, next);
    }
    rebuild(w);
    widgets::request_repaint();
    cell picked{};
    init_integer(&picked, 0);
    // A change event is posted only when post_change is set and the widget survived the rebuild.
    if (post_change && widgets::alive(w))
        tui::post_event(ev_change, face.value, 0, 0, none_cell(), picked, 0);
}

// --- painting ---

void fill(canvas& c) {
    // Each cell inside the clip is cleared to code 0 with no flags. Its background is set only
    // when bg is not paint_state::keep, which leaves the cells beneath showing through.
    for (int y = c.clip.top; y < c.clip.bottom; ++y) {
        tui::screen_cell* row = c.screen.row(y);
        for (int x = c.clip.left; x < c.clip.right; ++x) {
            row[x].code = 0;
            if (c.bg != tui::paint_state::keep) row[x].bg = c.bg;
            row[x].flags = 0;
        }
    }
}

// Cells that carry their own colours: a row per line feed, cut at the clip's right edge.
void write_cells(canvas& c, const std::vector<tui::screen_cell>& cells, int x, int y, u32 flags) {
    // A line feed starts the next row back at x. A code of width 0 is dropped. A cell that does
    // not fit wholly inside the clip is not drawn, but it still moves the column on.
    int row = y, col = x;
    for (const tui::screen_cell& cell : cells) {
        if (row >= c.clip.bottom) break;
        if (cell.code == U'\n') {
            ++row;
            col = x;
            continue;
        }
        int w = width_of(cell.code);
        if (w == 0) continue;
        if (row >= c.clip.top && col >= c.clip.left && col + w <= c.clip.right) {
            tui::screen_cell* at = c.screen.row(row) + col;
            *at = cell;
            at->flags |= flags;
            // A wide code also fills the next cell with a copy of the first cell carrying code 0
            // and wide_second. Example: a wide code at column 2 covers columns 2 and 3, and the
            // next code lands at 4.
            if (w == 2) {
                at[1] = *at;
                at[1].code = 0;
                at[1].flags |= attr::wide_second;
            }
        }
        col += w;
    }
}

void write_image(canvas& c, const state& s) {
    if (s.image_width <= 0) return;
    // The image cells form rows of image_width cells each. They are copied one to one from c.x,
    // c.y, and any cell outside the clip is skipped.
    int rows = static_cast<int>(s.image.size()) / s.image_width;
    for (int r = 0; r < rows; ++r) {
        int y = c.y + r;
        if (y < c.clip.top || y >= c.clip.bottom) continue;
        for (int k = 0; k < s.image_width; ++k) {
            int x = c.x + k;
            if (x < c.clip.left || x >= c.clip.right) continue;
            c.screen.row(y)[x] = s.image[static_cast<std::size_t>(r * s.image_width + k)];
        }
    }
}

// The UI text, then (unless skip_text) the face text or the hint, aligned in the face.
void paint_text(canvas& c, u32 flags) {
    tui::paint_state st;
    st.flags = flags | c.flags;
    st.fg = c.fg;
    // The UI text is drawn unaligned at the widget's top-left corner, before any face text.
    if (c.ui && !c.ui->empty()) {
        tui::paint_state ui = st;
        tui::write_text(c.screen, *c.ui, c.x, c.y, c.clip, ui);
    }
    if (flags & tui::paint::skip_text) return;
    std::u32string t;
    // A window never shows its text here; when the text is empty or absent, the hint option is
    // shown dimmed instead.
    if (is(&c.text, type_id::string) && !c.window) t = text_of(c.text);
    if (t.empty()) {
        cell hint = option(c.options, gsym::hint);
        if (!is(&hint, type_id::string)) return;
        t = text_of(hint);
        st.flags |= tui::paint::dim;
    }
    st.align = c.align;
    tui::offset o = tui::aligned(t, c.width, c.height, st.align);
    tui::write_text(c.screen, t, c.x + o.x, c.y + o.y, c.clip, st);
}

// A password shows one star per character: the second half of a wide one becomes a space.
void unmask_second_halves(canvas& c) {
    // Only row c.y is checked, because a field is clipped to a single row.
    int y = c.y;
    if (y < c.clip.top || y >= c.clip.bottom) return;
    tui::screen_cell* row = c.screen.row(y);
    for (int x = c.clip.left; x < c.clip.right; ++x)
        if ((row[x].flags & attr::masked) && (row[x].flags & attr::wide_second)) {
            row[x].flags &= ~(attr::masked | attr::wide_second);
            row[x].code = 0;
        }
}

void paint_group_box(canvas& c) {
    fill(c);
    cell corners = option(c.options, gsym::border_corners);
    cell colour = option(c.options, gsym::border_color);
    bool round = word_is(corners, gsym::round);
    u32 fg = is(&colour, type_id::tuple) ? tui::colour_of_tuple(&colour) : c.fg;
    // With a width of 1, x1 equals x2, so no horizontal run is drawn and the corners overwrite one
    // another; the last put wins.
    int x1 = c.x, y1 = c.y, x2 = c.x + c.width - 1, y2 = c.y + c.height - 1;
    auto put = [&](int x, int y, char32_t code) {
        if (x < c.clip.left || x >= c.clip.right || y < c.clip.top || y >= c.clip.bottom) return;
        tui::screen_cell& cell = c.screen.row(y)[x];
        cell.code = static_cast<u32>(code);
        cell.fg = fg;
        cell.flags = c.flags;
    };
    if (c.width >= 1 && c.height >= 1) {
        for (int x = x1 + 1; x < x2; ++x) {
            put(x, y1, U'\u2500');
            put(x, y2, U'\u2500');
        }
        for (int y = y1 + 1; y < y2; ++y) {
            put(x1, y, U'\u2502');
            put(x2, y, U'\u2502');
        }
        put(x1, y1, round ? U'\u256D' : U'\u250C');
        put(x2, y1, round ? U'\u256E' : U'\u2510');
        put(x1, y2, round ? U'\u2570' : U'\u2514');
        put(x2, y2, round ? U'\u256F' : U'\u2518');
    }
    // The title is written over the top border, one column in from the left corner.
    if (is(&c.text, type_id::string)) {
        tui::paint_state st;
        st.flags = tui::paint::escapes | c.flags;
        st.fg = c.fg;
        tui::write_text(c.screen, text_of(c.text), c.x + 1, c.y, c.clip, st);
    }
}

// A base whose options name caret faces: when one of them has the focus, the cursor stands at
// the base. Answers whether the base names any.
bool caret_base(canvas& c) {
    if (!is(&c.options, type_id::block)) return false;
    series_buffer* b = buffer_of(node_of(&c.options));
    // The count of cells from the head is 0 when the head is past the tail. An odd count means the
    // options are not key–value pairs, so the function answers false and the base paints normally.
    u32 n = used_units(b) - std::min(used_units(b), head_index(&c.options));
    if (n % 2) return false;
    bool any = false;
    for (u32 k = head_index(&c.options); k + 1 < used_units(b); k += 2) {
        if (!word_is(head_cell(b)[k], gsym::caret)) continue;
        any = true;
        cell v = head_cell(b)[k + 1];
        // A word value is looked up to the face it names; an unset word gives none.
        if (is_any_word_type(type_of(&v))) {
            cell* held = context::word_value_address(&v);
            v = held ? *held : none_cell();
        }
        i32 named = is(&v, type_id::object) ? widgets::widget_of_face(v) : -1;
        // When a named face is focused, the caret goes to the base's top-left corner. paint()
        // draws nothing else for a base that names caret faces.
        if (named >= 0 && widgets::has_focus(named)) {
            caret_column = c.x;
            caret_row = c.y;
        }
    }
    return any;
}

} // namespace

// A single word is compared directly, a block matches if any of its cells is the word, and any
// other type gives false.
bool has_flag(const cell& facet, u32 flag) {
    if (is_any_word_type(type_of(&facet))) return word_is(facet, flag);
    if (!is(&facet, type_id::block)) return false;
    series_buffer* b = buffer_of(node_of(&facet));
    for (u32 i = head_index(&facet); i < used_units(b); ++i)
        if (word_is(head_cell(b)[i], flag)) return true;
    return false;
}

namespace {
u32 flag_bit(const cell& word) {
    // Each flag word has one bit.
    static const std::pair<const u32*, u32> table[] = {
        {&gsym::all_over, 0x1},         {&gsym::focusable, 0x2},
        {&gsym::tri_state, 0x20000},    {&gsym::scrollable, 0x40000},
        {&gsym::password, 0x80000},     {&gsym::no_sync, 0x100000},
        {&gsym::fullscreen, 0x200000},  {&gsym::popup, 0x1000000},
        {&gsym::modal, 0x2000000},      {&gsym::resize, 0x4000000},
        {&gsym::no_buttons, 0x8000000}, {&gsym::no_max, 0x10000000},
        {&gsym::no_min, 0x20000000},    {&gsym::no_title, 0x40000000},
        {&gsym::no_border, 0x80000000}};
    for (auto& [name, bit] : table)
        if (word_is(word, *name)) return bit;
    // A word not in the table raises script invalid-arg with a copy of the word.
    cell unknown = word; // out of the block: raising allocates
    error::raise(err::E("script", "invalid-arg"), &unknown);
}
} // namespace

// The bits of every word in the block are ORed together, and non-word cells are ignored. An
// unknown word raises through flag_bit, and a facet that is neither a word nor a block gives 0.
u32 face_flags(const cell& facet) {
    if (is_any_word_type(type_of(&facet))) return flag_bit(facet);
    if (!is(&facet, type_id::block)) return 0;
    u32 bits = 0;
    series_buffer* b = buffer_of(node_of(&facet));
    for (u32 i = head_index(&facet); i < used_units(b); ++i) {
        const cell& c = head_cell(b)[i];
        if (is_any_word_type(type_of(&c))) bits |= flag_bit(c);
    }
    return bits;
}

// Any type word not in the table, and any cell that is not a word, gives kind::plain.
kind kind_of_type(const cell& type) {
    static const std::pair<const u32*, kind> table[] = {
        {&gsym::window, kind::window},       {&gsym::base, kind::base},
        {&gsym::field, kind::field},         {&gsym::button, kind::button},
        {&gsym::progress, kind::progress},   {&gsym::text_list, kind::text_list},
        {&gsym::rich_text, kind::rich_text}, {&gsym::group_box, kind::group_box},
        {&gsym::check, kind::check},         {&gsym::radio, kind::radio}};
    for (auto& [name, k] : table)
        if (word_is(type, *name)) return k;
    return kind::plain;
}

edit_state measure_edit(const std::u32string& text, int width) {
    // A negative width counts as 0. The caret sits after the codepoints that fit, and both column
    // and width are the measured width.
    tui::measure_result m = tui::measure(text, std::max(width, 0));
    edit_state e;
    e.index = m.consumed;
    e.column = m.width;
    e.width = m.width;
    return e;
}

edit_step edit_key(const std::u32string& text, const edit_state& caret, int field_width, i32 code,
                   bool special) {
    edit_step s;
    s.after = caret;
    edit_state& a = s.after;
    int length = static_cast<int>(text.size());
    // Non-special codes 0, 9 and 13 come back unhandled so that the caller leaves them alone.
    // Every other key is handled, even when nothing changes, which makes field_key repaint.
    if (!special && (code == 0 || code == 9 || code == 13)) return s;
    s.handled = true;
    // A non-special code 2 moves like left and a code 6 moves like right.
    bool left = special ? code == tui::key_code::left : code == 2;
    bool right = special ? code == tui::key_code::right : code == 6;
    if (left) {
        if (a.index > 0) {
            --a.index;
            // The caret's column drops by the width of the codepoint it steps back over.
            a.column -= width_of(text[static_cast<std::size_t>(a.index)]);
        }
    } else if (right) {
        if (a.index < length) {
            a.column += width_of(text[static_cast<std::size_t>(a.index)]);
            ++a.index;
        }
    } else if (special) {
        // Home, End, Delete and the rest do nothing in a field.
    } else if (code == 8 || code == 127) {
        if (a.index > 0) {
            --a.index;
            int w = width_of(text[static_cast<std::size_t>(a.index)]);
            a.column -= w;
            a.width -= w;
            s.remove = true;
        }
    } else if (code >= 32) {
        char32_t c = static_cast<char32_t>(code);
        int w = width_of(c);
        // The insert is refused when the text would grow wider than the field. Example: with width
        // 10 and text 9 columns wide, a 2-column codepoint is not inserted, though the key still
        // counts as handled.
        if (a.width + w <= field_width) {
            s.insert = true;
            s.character = c;
            ++a.index;
            a.column += w;
            a.width += w;
        }
    }
    return s;
}

edit_state click_edit(const std::u32string& text, const edit_state& caret, int column) {
    // The caret goes after the codepoints that fit within the clicked column; the total width is
    // kept from the caret passed in.
    tui::measure_result m = tui::measure(text, std::max(column, 0));
    edit_state e = caret;
    e.index = m.consumed;
    e.column = m.width;
    return e;
}

list_move list_key(int selected, int first_line, int count, int height, i32 code, bool special) {
    // Selections are 1-based, with 0 meaning none, and first_line is the number of entries
    // scrolled off the top. Non-special keys are not handled.
    list_move m{false, selected, first_line};
    if (!special) return m;
    if (code == tui::key_code::up) {
        m.handled = true;
        if (m.selected > 1) --m.selected;
        // If the selection moves to the top visible row or above it, the list scrolls so that the
        // selection is the first entry shown.
        if (m.selected >= 1 && m.selected <= m.first_line) m.first_line = m.selected - 1;
    } else if (code == tui::key_code::down) {
        m.handled = true;
        if (m.selected < count) ++m.selected;
        // Example: with height 5, first_line 0 and the selection moved down to 6, since 6 > 0+5,
        // first_line becomes 1 and entry 6 sits on the last row.
        if (height > 0 && m.selected > m.first_line + height) m.first_line = m.selected - height;
    }
    return m;
}

list_move list_click(int selected, int first_line, int count, int row) {
    list_move m{false, selected, first_line};
    // The row counts from the widget's top. Example: first_line 3 and row 0 give entry 4.
    int at = first_line + row + 1;
    // A click below the last entry selects nothing.
    if (row < 0 || at > count) return m;
    m.handled = true;
    m.selected = at;
    return m;
}

bool toggled(kind k, const cell& data) {
    // A radio is always set, none counts as off so it turns on, a logic value flips, and any other
    // value becomes false.
    if (k == kind::radio || is(&data, type_id::none)) return true;
    if (is(&data, type_id::logic)) return !logic_of(&data);
    return false;
}

std::vector<tui::screen_cell> image_cells(const u32* pixels, int image_width, int image_height,
                                          int width, int height, int depth_code) {
    std::vector<tui::screen_cell> out;
    if (width <= 0 || height <= 0 || image_width <= 0 || image_height <= 0) return out;
    out.resize(static_cast<std::size_t>(width) * height);
    // Each cell stands for two source pixel rows, so pixels are sampled over twice the widget's
    // height.
    int ph = height * 2;
    auto pixel = [&](int x, int y) {
        // Nearest-pixel scaling, computed in i64 so the product cannot overflow int. Example: an
        // image 100 wide shown 20 wide maps x=3 to pixel 15.
        int sx = static_cast<int>(static_cast<i64>(x) * image_width / width);
        int sy = static_cast<int>(static_cast<i64>(y) * image_height / ph);
        return pixels[static_cast<std::size_t>(sy) * image_width + sx];
    };
    auto code_of = [&](u32 p) {
        int a = static_cast<int>(p >> 24), r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
        // A fully transparent pixel takes the default colour. When depth_code is 4, alpha is
        // ignored apart from that; at other depths, 255 minus alpha is passed to from_rgba.
        if (a == 0) return colour::default_;
        if (depth_code == 4) return colour::rgb24(static_cast<u32>(r), static_cast<u32>(g),
                                                   static_cast<u32>(b));
        return colour::from_rgba(r, g, b, 255 - a);
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            u32 upper = pixel(x, y * 2), lower = pixel(x, y * 2 + 1);
            tui::screen_cell& c = out[static_cast<std::size_t>(y) * width + x];
            // A transparent upper pixel leaves the whole cell blank in default colours, whatever
            // the lower pixel is. Otherwise the cell's two colours come from the upper and lower
            // pixels.
            if ((upper >> 24) == 0) {
                c = {0, colour::default_, colour::default_, 0};
            } else {
                c = {0x2584, code_of(upper), code_of(lower), 0};
            }
        }
    return out;
}

void set_colour_depth(int d) {
    // Takes effect only for images made later by make_image; cells already built keep their
    // colours.
    depth = d;
}

void made(i32 w) {
    state& s = widgets::kind_state(w);
    // The whole kind state is reset. The image is made for every kind; a field then sets up its
    // caret, and the kinds that have helpers build their UI.
    s = state{};
    s.k = kind_of_type(field(widgets::face_of(w), gsym::type));
    make_image(w);
    switch (s.k) {
    case kind::field:
        setup_edit(w);
        break;
    case kind::progress:
    case kind::text_list:
    case kind::check:
    case kind::radio:
    case kind::rich_text:
        rebuild(w);
        break;
    default:
        break;
    }
}

void updated(i32 w, u32 bits) {
    if (!widgets::alive(w)) return;
    // The image is remade only when the image facet changed.
    if (bits & facets::bit(facets::image)) make_image(w);
    state& s = widgets::kind_state(w);
    if (s.k == kind::field) {
        // A text put in by a script gets the caret at its end, as a new field does.
        cell text = field(widgets::face_of(w), gsym::text);
        // The caret is reset only when the text is no longer a string or is a different series.
        // Edits made by field_key keep the same node, so the caret stays where it is.
        if (!is(&text, type_id::string) || node_of(&text) != s.edit_text) setup_edit(w);
        return;
    }
    // Every other kind rebuilds on any update; rebuild does nothing for kinds that have no helper.
    rebuild(w);
}

void start_frame() {
    // Must be called before each frame is painted, or caret() reports a position left from the
    // previous frame.
    caret_column = caret_row = -1;
}

bool caret(int& column, int& row) {
    column = caret_column;
    row = caret_row;
    // True only when this frame set both coordinates.
    return caret_column >= 0 && caret_row >= 0;
}

void paint(const state& s, const cell& face, bool focused, canvas& c) {
    // A base whose options name caret faces paints nothing itself, not even its background. A
    // group box paints only its border and title.
    if (s.k == kind::base && caret_base(c)) return;
    if (s.k == kind::group_box) return paint_group_box(c);
    fill(c);
    if (!s.image.empty()) write_image(c, s);
    switch (s.k) {
    case kind::field: {
        // A field shows a single row. Its password flag masks the text, and the halves of wide
        // characters are then made blank.
        c.clip.bottom = std::min(c.clip.bottom, c.y + 1);
        cell flags = field(face, gsym::flags);
        bool password = has_flag(flags, gsym::password);
        paint_text(c, tui::paint::escapes | (password ? tui::paint::masked : 0));
        if (password) unmask_second_halves(c);
        // The caret stands at the column of the caret index in the text as it is now.
        if (focused) {
            std::u32string t = is(&c.text, type_id::string) ? text_of(c.text) : std::u32string();
            edit_state e = caret_now(t, s.edit);
            caret_column = c.x + e.column;
            caret_row = c.y;
        }
        break;
    }
    case kind::button:
        paint_text(c, tui::paint::escapes | (focused ? tui::paint::reverse : 0));
        break;
    case kind::progress:
        paint_text(c, 0);
        break;
    case kind::rich_text:
        if (s.styled_made) {
            // Styled cells are placed by aligning the plain text, so they start where paint_text
            // would put it.
            std::u32string t = text_of(c.text);
            tui::offset o = tui::aligned(t, c.width, c.height, c.align);
            write_cells(c, s.styled, c.x + o.x, c.y + o.y, c.flags);
        } else {
            paint_text(c, 0);
        }
        break;
    case kind::check:
    case kind::radio:
        // A check or radio shows only its UI text, which rebuild makes from its data.
        paint_text(c, tui::paint::escapes | tui::paint::skip_text |
                          (focused ? tui::paint::reverse : 0));
        break;
    default:
        paint_text(c, tui::paint::escapes);
    }
}

void event(i32 w, u32 type, int x, int y) {
    if (!widgets::alive(w) || !enabled(w)) return;
    state& s = widgets::kind_state(w);
    switch (s.k) {
    case kind::field:
        // x is the column clicked inside the field; the caret moves to the codepoint boundary at
        // that column.
        if (type == ev_click) {
            cell text = field(widgets::face_of(w), gsym::text);
            std::u32string t = is(&text, type_id::string) ? text_of(text) : std::u32string();
            s.edit = click_edit(t, caret_now(t, s.edit), x);
            widgets::request_repaint();
        }
        break;
    case kind::text_list:
        // y is the row clicked, which list_click turns into an entry index.
        if (type == ev_click) list_event(w, true, y, 0, false);
        // Only the focused list shows its selection.
        if (type == ev_focus || type == ev_unfocus) {
            rebuild(w);
            widgets::request_repaint();
        }
        break;
    case kind::check:
    case kind::radio:
        // A radio's click becomes `change` in the engine's radio handler: no second one here.
        if (type == ev_click) toggle(w, s.k == kind::check);
        if (type == ev_focus || type == ev_unfocus) widgets::request_repaint();
        break;
    case kind::button:
        if (type == ev_focus || type == ev_unfocus) widgets::request_repaint();
        break;
    default:
        break;
    }
}

void key(i32 w, i32 code, u32 flags) {
    if (!widgets::alive(w) || !enabled(w)) return;
    bool special = flags & tui::event_flag::special;
    switch (widgets::kind_state(w).k) {
    case kind::field:
        field_key(w, code, special);
        break;
    case kind::button:
        // Space posts a click to the button through the widget's own event path; every key
        // repaints the button.
        if (!special && code == ' ') widgets::post_to(w, ev_click, 0, 0);
        widgets::request_repaint();
        break;
    case kind::text_list:
        list_event(w, false, 0, code, special);
        break;
    case kind::check:
    case kind::radio:
        // Space toggles a check or radio and posts `change` for both, unlike a click.
        if (!special && code == ' ') toggle(w, true);
        break;
    default:
        break;
    }
}

int widget_data(i32 w) {
    // A list's scroll offset, the number of entries above the first one shown; 0 for a dead
    // widget.
    return widgets::alive(w) ? widgets::kind_state(w).first_line : 0;
}

} // namespace zel::kinds
