// event!: making, field access by path and by pick, form, mold and compare.
#include "datatypes/event.hpp"

#include <array>

#include "datatypes/context.hpp"
#include "datatypes/pair.hpp"
#include "datatypes/registry.hpp"
#include "datatypes/scalar_common.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/text_out.hpp"
#include "runtime/stack.hpp"
#include "runtime/errors.hpp"
#include "runtime/memory.hpp"

namespace zel::event {

namespace {

// Entry i names event type id i+1, so type_of_word and field 1 convert between them with an offset
// of one; the array's size is tied to type_count (38).
constexpr std::array<std::string_view, type_count> type_names = {
    "down",   "up",        "mid-down", "mid-up",   "alt-down", "alt-up",   "aux-down", "aux-up",
    "click",  "dbl-click", "wheel",    "over",     "key",      "key-down", "key-up",   "ime",
    "focus",  "unfocus",   "enter",    "zoom",     "pan",      "rotate",   "two-tap",  "press-tap",
    "select", "change",    "menu",     "close",    "move",     "resize",   "moving",   "resizing",
    "time",   "drawing",   "scroll",   "minimize", "maximize", "restore"};

// Pairs a flag word with its bit in word 3 of the event.
struct flag_word {
    std::string_view name;
    u32 bit;
};
// The order in which the flags field lists them.
constexpr flag_word listed_flags[] = {{"away", 0x4000000},     {"down", 0x2000000},
                                      {"mid-down", 0x1000000}, {"alt-down", 0x800000},
                                      {"aux-down", 0x400000},  {"control", 0x10000000},
                                      {"shift", 0x20000000},   {"alt", 0x40000000}};
// Set by the word `command` in the flags block given to make, but absent from listed_flags, so the
// flags field never lists it.
constexpr u32 command_bit = 0x80000000;

// Position i names field i+1 for both paths and pick; fields 8-14 are predicates answered from
// predicate_bits.
constexpr std::array<std::string_view, 15> field_names = {
    "type",  "face",      "window",    "offset",    "key",   "picked", "flags",      "away?",
    "down?", "mid-down?", "alt-down?", "aux-down?", "ctrl?", "shift?", "orientation"};
// Entry i answers field i+8: index 8 (away?) tests 0x4000000, and index 13 (ctrl?) tests
// 0x10000000, the control bit.
constexpr u32 predicate_bits[] = {0x4000000, 0x2000000,  0x1000000, 0x800000,
                                  0x400000,  0x10000000, 0x20000000};

// Compares canonical ids rather than raw symbols, so two spellings sharing a canonical form count
// as the same word.
bool same_word(u32 symbol, std::string_view text) {
    return symbol::canonical_id(symbol) == symbol::canonical_id(symbol::intern_text(text));
}

cell word_cell(std::string_view text) {
    return cell{type_id::word, 0, symbol::intern_text(text), context::unbound};
}

// Index 1-15 of a field word, 0 for none.
u32 field_index(const cell* w) {
    // A non-word answers 0, which eval_path and pick turn into an error.
    if (!is_any_word_type(type_of(w))) return 0;
    for (u32 i = 0; i < field_names.size(); ++i)
        if (same_word(symbol_of(w), field_names[i])) return i + 1;
    return 0;
}

// Slot i of the event's field block, or null.
const cell* stored(const cell* ev, u32 i) {
    // An event whose fields node is 0 reads every slot as absent, so field falls back to its
    // defaults.
    if (!fields_of(ev)) return nullptr;
    series_buffer* b = buffer_of(fields_of(ev));
    // Made events hold 4 slots, so slot 4 (the key) is absent for them; field reads their key from
    // the flags instead.
    if (i >= used_units(b)) return nullptr;
    return head_cell(b) + i;
}

// Both layouts share slots 0-3 (face, window, offset, picked); only backend events add the key at
// slot 4. An absent slot leaves none! except where a case supplies a default.
cell field(const cell* ev, u32 index) {
    cell out{};
    init_none(&out);
    u32 flags = flags_of(ev);
    bool made = ev->header & header_bit::made;
    switch (index) {
    case 1:
        // A kind of 0, or one above type_count, leaves none!.
        if (kind_of(ev) >= 1 && kind_of(ev) <= type_count)
            out = word_cell(type_names[kind_of(ev) - 1]);
        break;
    case 2:
    case 3:
        if (const cell* c = stored(ev, index - 2)) out = *c;
        break;
    case 4:
        // An absent offset reads as 0x0.
        if (const cell* c = stored(ev, 2))
            out = *c;
        else
            pair::init_cell(&out, 0, 0);
        break;
    case 5:
        // A made event keeps its key in the low 16 bits of the flags; a zero there means no key
        // and leaves none!, while 0x41 reads as #"A".
        if (made) {
            if (flags & 0xFFFF) init_char(&out, flags & 0xFFFF);
        } else if (const cell* c = stored(ev, 4)) {
            out = *c;
        }
        break;
    case 6:
        if (const cell* c = stored(ev, 3))
            out = *c;
        else
            init_integer(&out, 0);
        break;
    case 7: {
        // The words first: interning may allocate, and the new block must not be left unheld.
        cell words[8]{};
        u32 count = 0;
        for (const flag_word& f : listed_flags)
            if (flags & f.bit) words[count++] = word_cell(f.name);
        // Capacity 8 is enough for every word of listed_flags.
        cell block{type_id::block, 0, memory::new_cell_series(8), 0};
        for (u32 i = 0; i < count; ++i) *memory::append_cell_slot(&block) = words[i];
        out = block;
        break;
    }
    // Orientation is always none!.
    case 15:
        break;
    default:
        // Only indexes 8-14 reach here, since 1-7 and 15 are handled above.
        init_logic(&out, flags & predicate_bits[index - 8]);
    }
    return out;
}

// Values other than word! and lit-word! answer 0 and are ignored by callers; an unknown word
// raises script/not-event-type.
u32 type_from(const cell* value) {
    u32 t = type_of(value);
    if (t != type_id::word && t != type_id::lit_word) return 0;
    u32 id = type_of_word(symbol_of(value));
    if (!id) {
        cell w = *value;
        error::raise(err::E("script", "not-event-type"), &w);
    }
    return id;
}

// The spec is read as set-word/value pairs, and pairs whose key is no set-word! are skipped. The
// result lives in one static cell, so each make overwrites the previous answer.
cell* make(cell*, cell* spec, u32) {
    static cell made;
    made = cell{type_id::event | header_bit::made, 0, 0, 0};
    if (!is(spec, type_id::block)) error::raise_bad_make(type_id::event, spec);
    cell kept[4] = {};
    bool keep[4] = {false, false, false, false};
    series_buffer* b = buffer_of(node_of(spec));
    u32 n = used_units(b);
    // Stopping at i + 1 < n drops a trailing key that has no value.
    for (u32 i = head_index(spec); i + 1 < n; i += 2) {
        const cell* key = head_cell(buffer_of(node_of(spec))) + i;
        cell value = key[1];
        if (!is(key, type_id::set_word)) continue;
        u32 vt = type_of(&value);
        // A bound word or get-word is replaced by its value, so `type: t` takes whatever t holds.
        if ((vt == type_id::word || vt == type_id::get_word) &&
            slot_index(&value) != context::unbound) {
            if (cell* v = context::word_value_address(&value)) value = *v;
        }
        vt = type_of(&value);
        u32 sym = symbol_of(key);
        if (same_word(sym, "type")) {
            if (u32 id = type_from(&value)) set_kind(&made, id);
        } else if (same_word(sym, "key")) {
            if (vt == type_id::char_)
                set_flags(&made, (flags_of(&made) & ~0xFFFFu) | (code_point_of(&value) & 0xFFFF));
        } else if (same_word(sym, "flags")) {
            if (vt != type_id::block) continue;
            for (u32 j = head_index(&value); j < used_units(buffer_of(node_of(&value))); ++j) {
                // Read afresh each time: interning a name may move the block.
                const cell* w = head_cell(buffer_of(node_of(&value))) + j;
                if (!is_any_word_type(type_of(w))) continue;
                u32 word = symbol_of(w);
                for (const flag_word& f : listed_flags)
                    if (same_word(word, f.name)) set_flags(&made, flags_of(&made) | f.bit);
                if (same_word(word, "command")) set_flags(&made, flags_of(&made) | command_bit);
            }
        } else if (same_word(sym, "face") || same_word(sym, "window")) {
            if (vt != type_id::object) continue;
            // Face goes to slot 0 and window to slot 1, matching the layout field reads.
            int slot = same_word(sym, "face") ? 0 : 1;
            kept[slot] = value;
            keep[slot] = true;
        } else if (same_word(sym, "offset")) {
            if (vt != type_id::pair && vt != type_id::point2d) continue;
            kept[2] = value;
            keep[2] = true;
        } else if (same_word(sym, "picked")) {
            if (vt != type_id::integer) continue;
            kept[3] = value;
            keep[3] = true;
        }
    }
    // A block is made only when some field was given. The defaults filled in match what field
    // answers for an absent slot, so both paths read the same.
    if (keep[0] || keep[1] || keep[2] || keep[3]) {
        if (!keep[0]) init_none(&kept[0]);
        if (!keep[1]) init_none(&kept[1]);
        if (!keep[2]) pair::init_cell(&kept[2], 0, 0);
        if (!keep[3]) init_integer(&kept[3], 0);
        cell block{type_id::block, 0, memory::new_cell_series(4), 0};
        for (const cell& c : kept) *memory::append_cell_slot(&block) = c;
        set_fields(&made, node_of(&block));
    }
    return &made;
}

i32 form(cell*, cell* buffer, cell*, i32 limit) {
    // Every event forms as "event" whatever it holds, and mold uses the same routine.
    return out::text(buffer, "event", limit);
}

i32 compare(cell*, cell* b, i32) {
    // Any two events compare equal; against a non-event the answer is -2.
    return is(b, type_id::event) ? 0 : -2;
}

// Any of the 15 fields can be read, but only `type` can be set, and only with a word. Any other
// set raises script/bad-path-set.
cell* eval_path(cell* parent, cell* element, cell* value, const path_step& step) {
    static cell reached;
    cell none_path{type_id::none, 0, 0, 0};
    const cell* path = step.path ? step.path : &none_path;
    u32 index = field_index(element);
    if (!index) error::raise(err::E("script", "invalid-path"), path, element);
    if (!value) {
        reached = field(parent, index);
        return &reached;
    }
    if (index == 1 && is_any_word_type(type_of(value))) {
        if (u32 id = type_from(value)) set_kind(parent, id);
        // set_kind changed only the parent cell; store_back writes it back to where the path
        // reached it.
        scalar::store_back(parent, step);
        reached = *value;
        return &reached;
    }
    error::raise(err::E("script", "bad-path-set"), path, element);
}

cell* pick(cell* value, i32, cell* index) {
    static cell picked;
    u32 i = 0;
    if (is(index, type_id::integer)) {
        i32 n = int_of(index);
        // Integer picks outside 1-15 raise script/out-of-range; a non-word, non-integer index
        // raises script/cannot-use.
        if (n < 1 || n > 15) error::raise(err::E("script", "out-of-range"), index);
        i = static_cast<u32>(n);
    } else {
        i = field_index(index);
        if (!i) {
            cell target{};
            init_datatype(&target, type_id::event);
            error::raise(err::E("script", "cannot-use"), index, &target);
        }
    }
    picked = field(value, i);
    return &picked;
}

} // namespace

u32 type_of_word(u32 symbol) {
    for (u32 i = 0; i < type_count; ++i)
        if (same_word(symbol, type_names[i])) return i + 1;
    return 0;
}

// Face, key and picked are pushed first, so they stay held on the stack while new_cell_series may
// allocate. Afterwards held[0] is the face, held[1] the key and held[2] the picked value.
cell* push_backend(u32 type, const cell& face, float x, float y, const cell& key,
                   const cell& picked, u32 flags) {
    cell* base = stack::top;
    cell* held = stack::push_value(&face);
    stack::push_value(&key);
    stack::push_value(&picked);
    cell block{type_id::block, 0, memory::new_cell_series(5), 0};
    cell fields[5] = {};
    fields[0] = held[0];
    init_none(&fields[1]);
    pair::init_cell(&fields[2], static_cast<i32>(x), static_cast<i32>(y));
    fields[3] = held[2];
    fields[4] = held[1];
    for (const cell& c : fields) *memory::append_cell_slot(&block) = c;
    // The stack is reset to base before the event is pushed, so the event takes the slot where
    // face was.
    stack::top = base;
    cell made{type_id::event | header_bit::backend, type, node_of(&block), flags};
    return stack::push_value(&made);
}

void register_type() {
    action_row row = action_row::bare(type_id::event, 0, "event!");
    row.make = make;
    row.form = form;
    // Mold answers the same text as form.
    row.mold = act::mold_as_form<form>;
    row.compare = compare;
    row.eval_path = eval_path;
    row.pick = pick;
    datatype::register_row(row);
}

} // namespace zel::event
