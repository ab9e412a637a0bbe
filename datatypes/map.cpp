// map!: the maker, the key rules, make and to, form and mold.
#include "datatypes/map.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "datatypes/actions.hpp"
#include "datatypes/block.hpp"
#include "datatypes/integer.hpp"
#include "datatypes/registry.hpp"
#include "datatypes/string_buffer.hpp"
#include "datatypes/text_out.hpp"
#include "datatypes/words_rt.hpp"
#include "runtime/cycle_stack.hpp"
#include "runtime/errors.hpp"
#include "runtime/hash_index.hpp"
#include "runtime/memory.hpp"
#include "runtime/stack.hpp"

namespace zel::map {

namespace {
// Wraps `type` in a datatype cell so the raised error carries both that datatype and the offending
// argument.
[[noreturn]] void raise_datatype_error(err::id id, const cell* arg, u32 type) {
    cell t{};
    init_datatype(&t, type);
    error::raise(id, &t, arg);
}

// Raises invalid-path with the path cell when one is given, else the key itself, plus the key's
// own datatype; the caller's path is copied into a local first.
[[noreturn]] void bad_key(const cell* path, const cell* key) {
    cell t{};
    init_datatype(&t, type_of(key));
    cell where = *(path ? path : key);
    error::raise(err::E("script", "invalid-path"), &where, &t);
}

// The four word kinds that canonical_key folds into one stored form, set-word.
bool is_word_key(u32 t) {
    return t == type_id::word || t == type_id::set_word || t == type_id::lit_word ||
           t == type_id::get_word;
}

// Key types whose series is copied on the way in and on the way out, so the stored key shares no
// buffer with a caller's value.
bool is_copied_key(u32 t) {
    return is_any_string_type(t) || t == type_id::binary;
}

// A copy of a series' units from its head, in a new buffer of the same unit size.
u32 copy_units_from_head(const cell* key) {
    // The buffer is only used here for its unit size and length; the copy's source is fetched
    // again after new_series, so no pointer from before the allocation is used.
    series_buffer* b = buffer_of(node_of(key));
    u32 unit = unit_of(b);
    u32 total = used_units(b);
    i32 head = static_cast<i32>(head_index(key));
    // The head is clamped into 0..total: with total 10, head 3 copies 7 units, head -2 copies all
    // 10, head 12 copies none.
    u32 from = head < 0 ? 0 : (static_cast<u32>(head) < total ? static_cast<u32>(head) : total);
    u32 n = total - from;
    // An empty key still gets a one-unit buffer; its tail is set to its head, so it reads as
    // empty.
    u32 node = memory::new_series(n ? n : 1, unit, 0);
    series_buffer* source = buffer_of(node_of(key));
    series_buffer* copy = buffer_of(node);
    std::memcpy(head_ptr(copy), head_ptr(source) + std::size_t(from) * unit, std::size_t(n) * unit);
    copy->tail = copy->head + n * unit;
    return node;
}

u32 live_count(const cell* m) {
    // Counts live entries, not cells: the index record's size, which store raises again when it
    // revives a removed entry.
    return hash_index::record_of(lookup_index_of(m))->size;
}

// Checks every key of a key/value block before anything is indexed.
void check_keys(u32 block) {
    series_buffer* b = buffer_of(block);
    u32 n = used_units(b);
    // Steps over key cells only. A trailing key without a value is not checked here; init_cell
    // rejects the odd length right after.
    for (u32 i = 0; i + 1 < n; i += 2) {
        const cell* key = head_cell(buffer_of(block)) + i;
        if (!key_allowed(type_of(key))) bad_key(nullptr, key);
    }
}
} // namespace

// Both switch macros expand to case labels, so every string and word type counts as a key type
// along with the listed scalars.
bool key_allowed(u32 type) {
    switch (type) {
    case ZEL_ANY_STRING_TYPES:
    case ZEL_ANY_WORD_TYPES:
    case type_id::char_:
    case type_id::integer:
    case type_id::float_:
    case type_id::pair:
    case type_id::percent:
    case type_id::tuple:
    case type_id::binary:
    case type_id::time:
    case type_id::date:
    case type_id::money:
    case type_id::point2d:
    case type_id::point3d:
        return true;
    default:
        return false;
    }
}

void canonical_key(cell* key, const cell* path) {
    u32 t = type_of(key);
    if (is_word_key(t)) {
        // Every word spelling of a name becomes a set-word, so a word, lit-word, get-word or
        // set-word key all store as the same key.
        key->header = type_id::set_word;
    } else if (is_copied_key(t)) {
        // The key is repointed at a fresh copy from its head, with head 0, so later changes to the
        // caller's string cannot move it within the index.
        u32 node = copy_units_from_head(key);
        set_head_index(key, 0);
        set_node(key, node);
    } else if (!key_allowed(t)) {
        // Only reached for types that are neither folded nor copied; allowed scalar keys are
        // stored unchanged.
        bad_key(path, key);
    }
}

void hand_out_key(cell* key, bool as_word) {
    u32 t = type_of(key);
    // Stored word keys are always set-words: `as_word` turns them back into plain words; otherwise
    // they stay set-words, as reflect's body needs.
    if (t == type_id::set_word) {
        if (as_word) key->header = type_id::word;
    } else if (is_copied_key(t)) {
        u32 node = copy_units_from_head(key);
        set_head_index(key, 0);
        set_node(key, node);
    }
}

// Every key is checked before the length test, so a block with both a bad key and an odd length
// raises the key error.
cell* init_cell(cell* slot, u32 block_node, u32 size) {
    if (block_node) {
        check_keys(block_node);
        if (used_units(buffer_of(block_node)) & 1) {
            cell block{type_id::block, 0, block_node, 0};
            error::raise(err::E("script", "invalid-arg"), &block);
        }
    } else {
        // With no block given a new one is made; a size of 0 still reserves 2 cells.
        block_node = memory::new_cell_series(size ? size : 2);
    }
    cell source{type_id::block, 0, block_node, 0};
    // The index is built over the whole block from head 0. The slot is written only after that, as
    // the header comment requires.
    u32 index = hash_index::make_index(size, &source, hash_index::kind::map, 0);
    *slot = cell{type_id::map, 0, block_node, index};
    return slot;
}

namespace {
// Four spaces per level: level 2 writes 8 spaces; zero or negative levels write nothing.
void write_indent(cell* buffer, i32 level) {
    if (level > 0)
        string::append_c_text(buffer, std::string(static_cast<std::size_t>(level) * 4, ' '));
}

// Selects between form's bare lines and mold's indented, bracketed layout; `only` drops the
// leading line feed and the indent.
struct entry_style {
    bool all = false;
    bool flat = false;
    bool indent = false; // write the indent before each entry
    i32 level = 0;       // the indent level of the entries
    bool leading_newline = false;
    bool only = false;
};

// The entries: the molded key, a space and the molded value for each live pair, separated by
// line feeds (spaces when flat).
i32 mold_entries(cell* value, cell* buffer, const entry_style& style, cell* part, i32 limit) {
    // An empty map writes nothing at all, not even the leading line feed, so mold's check at its
    // end sees no output and produces "#[]".
    if (live_count(value) == 0) return limit;
    bool indenting = style.indent && !style.flat;
    const char* separator = style.flat ? " " : "\n";
    // The leading line feed costs one unit of the limit; with `only` it is skipped, and indenting
    // is turned off for the whole call.
    if (!style.flat && style.leading_newline) {
        if (style.only) {
            indenting = false;
        } else {
            string::append_c_text(buffer, "\n");
            limit -= 1;
        }
    }
    u32 block = node_of(value);
    // Registers the block on the cycle stack for the nested molds, so a map that holds itself is
    // written as a cycle mark by form or mold.
    cycle_stack::guard on_stack(block);
    u32 written = 0;
    for (u32 i = 0; i + 1 < used_units(buffer_of(block)); i += 2) {
        const cell* pair = head_cell(buffer_of(block)) + i;
        // A removed entry keeps its key; only its zero value header tells readers to skip it.
        if (pair[1].header == 0) continue;
        written++;
        // The nested molds may allocate: they work on copies held on the data stack.
        cell* key = stack::push_value(&pair[0]);
        cell* item = stack::push_value(&pair[1]);
        if (indenting) write_indent(buffer, style.level);
        limit = actions::mold_typed(key, buffer, {.all = style.all, .flat = style.flat}, part,
                                    limit, style.level);
        limit = out::text(buffer, " ", limit);
        limit = actions::mold_typed(item, buffer, {.all = style.all, .flat = style.flat}, part,
                                    limit, style.level);
        stack::drop_values(2);
        // A separator only before another live entry: removed entries after the last one
        // would otherwise leave a dangling space or line feed.
        if (indenting || written < live_count(value)) limit = out::text(buffer, separator, limit);
        // Output stops only when a part limit was asked for and used up; without `part` the limit
        // is just carried along.
        if (part && limit <= 0) break;
    }
    return limit;
}

// Default style: not flat, no indent, no leading line feed, so the form is key-value lines with
// nothing around them.
i32 form(cell* value, cell* buffer, cell* part, i32 limit) {
    if (cycle_stack::contains(node_of(value)))
        return out::text(buffer, cycle_stack::cycle_mark(value, false), limit);
    entry_style style{};
    return mold_entries(value, buffer, style, part, limit);
}

i32 mold(cell* value, cell* buffer, const act::mold_flags& flags, cell* part, i32 limit,
         i32 indent) {
    if (cycle_stack::contains(node_of(value)))
        return out::text(buffer, cycle_stack::cycle_mark(value, true), limit);
    if (!flags.only) limit = out::text(buffer, "#[", limit);
    // The buffer length before the entries is how mold later tells whether anything was written.
    series_buffer* before = buffer_of(node_of(buffer));
    u32 length_before = used_units(before);
    entry_style style{.all = flags.all,
                      .flat = flags.flat,
                      .indent = true,
                      .level = indent + 1,
                      .leading_newline = true,
                      .only = flags.only};
    limit = mold_entries(value, buffer, style, part, limit);
    if (flags.only) return limit;
    bool wrote = used_units(buffer_of(node_of(buffer))) != length_before;
    // A nested map that wrote entries puts its "]" at its own level (4 spaces at indent 1); an
    // empty or flat one closes on the same line.
    if (wrote && indent > 0 && !flags.flat) write_indent(buffer, indent);
    return out::text(buffer, "]", limit);
}

// Replaces every value (not key) whose type is selected by its copy.
void copy_matching_types_of_values(cell* block_cell, bool deep, cell* types) {
    u32 n = used_units(buffer_of(node_of(block_cell)));
    // Starts at cell 1 and steps by 2, so only value cells are considered and keys are never
    // replaced.
    block::copy_matching_types(block_cell, 1, n, 2, deep, types);
}

// The cells of a block from its head, copied into a new block; new-line marks cleared.
u32 copy_cells_from_head(const cell* block, bool clear_newlines) {
    series_buffer* b = buffer_of(node_of(block));
    u32 total = used_units(b);
    i32 head = static_cast<i32>(head_index(block));
    // Same clamping of the head as copy_units_from_head; the cells are copied as they are,
    // new-line flags cleared only when asked.
    u32 from = head < 0 ? 0 : (static_cast<u32>(head) < total ? static_cast<u32>(head) : total);
    u32 n = total - from;
    u32 node = memory::new_cell_series(n);
    series_buffer* source = buffer_of(node_of(block));
    series_buffer* copy = buffer_of(node);
    std::memcpy(head_ptr(copy), head_ptr(source) + std::size_t(from) * sizeof(cell),
                std::size_t(n) * sizeof(cell));
    copy->tail = copy->head + n * static_cast<u32>(sizeof(cell));
    if (clear_newlines)
        for (u32 i = 0; i < n; i++) cell_ops::clear_newline_flag(head_cell(copy) + i);
    return node;
}

cell* make_map(cell* proto, cell* spec, bool from_to) {
    u32 t = type_of(spec);
    u32 block = 0;
    u32 size = 0;
    switch (t) {
    case type_id::integer:
    case type_id::float_: {
        // A number gives a size only to make; to rejects it with bad-to-arg.
        if (from_to) raise_datatype_error(err::E("script", "bad-to-arg"), spec, type_id::map);
        i64 n;
        if (t == type_id::float_) {
            if (integer::float_out_of_range(spec)) {
                cell it{};
                init_datatype(&it, type_id::integer);
                error::raise(err::E("script", "type-limit"), &it);
            }
            // The float is truncated toward zero: 3.9 gives 3, and -0.5 gives 0, which passes the
            // negative check.
            n = static_cast<i64>(float_of(spec));
        } else {
            n = int_of(spec);
        }
        if (n < 0) error::raise(err::E("script", "out-of-range"), spec);
        // Counts above the limit raise no-memory before the doubling, which then cannot overflow.
        if (n > 0x07FFFFFF) error::raise(err::E("internal", "no-memory"));
        // Each entry takes two cells: make map! 5 reserves 10 cells.
        size = static_cast<u32>(n * 2);
        break;
    }
    case type_id::block:
    case type_id::paren:
    case type_id::hash: {
        // The spec's cells from its head go into a new block, so the map never shares the caller's
        // block; an odd count raises with the spec itself.
        block = copy_cells_from_head(spec, true);
        if (used_units(buffer_of(block)) & 1) error::raise(err::E("script", "invalid-arg"), spec);
        size = used_units(buffer_of(block));
        break;
    }
    case type_id::map: {
        // A map spec is copied whole from head 0: the new block keeps the cells and their flags,
        // and the index is cloned onto it, so nothing is re-indexed or re-checked.
        cell copy = *spec;
        set_head_index(&copy, 0);
        set_node(&copy, copy_cells_from_head(&copy, false));
        set_lookup_index(&copy, hash_index::clone(lookup_index_of(spec), node_of(&copy)));
        copy.header = type_id::map;
        *proto = copy;
        return proto;
    }
    default:
        raise_datatype_error(err::E("script", "bad-to-arg"), spec, type_id::map);
    }
    // Zero counts and empty blocks still reserve room for one entry.
    if (size == 0) size = 2;
    // A local cell, so init_cell writes its slot outside any buffer that can move; proto gets the
    // finished cell afterwards.
    cell made{type_id::map, 0, 0, 0};
    init_cell(&made, block, size);
    *proto = made;
    return proto;
}

cell* make(cell* proto, cell* spec, u32) {
    return make_map(proto, spec, false);
}

// ---- lookup and change ---------------------------------------------------------------------

u32 lookup_mode(bool case_, bool same) {
    // `same` wins over `case_`; with neither, keys match with letter case folded.
    return same ? compare_op::same : (case_ ? compare_op::strict_equal : compare_op::equal);
}

// The position of the key's cell in the key/value block, or -1. A removed entry is found too.
i64 find_key(const cell* m, const cell* key, u32 mode) {
    return hash_index::find_map_key(lookup_index_of(m), key, mode, nullptr);
}

bool removed_at(const cell* m, i64 position) {
    // A removed entry is one whose value cell has header 0; the key cell at `position` stays.
    return head_cell(buffer_of(node_of(m)))[position + 1].header == 0;
}

// Stores the value under the key, adding the key when absent (its stored form made from a copy,
// `path` feeding the error) and reviving a removed entry in its old place. Answers the position
// of the entry's key.
i64 store(cell* m, const cell* key, const cell* value, bool case_, const cell* path) {
    u32 slot;
    // On a miss, `slot` receives the free index slot for the key, used by insert_at_slot once the
    // pair is appended.
    i64 at = hash_index::find_map_key(lookup_index_of(m), key, lookup_mode(case_, false), &slot);
    if (at < 0) {
        // Nothing below touches the index before the key goes into its slot.
        cell* k = stack::push_value(key);
        canonical_key(k, path);
        series_buffer* b = buffer_of(node_of(m));
        // The new key's position is the block's length before the two cells are reserved: a block
        // of 6 cells puts the key at 6 and its value at 7.
        at = used_units(b);
        cell* pair = reinterpret_cast<cell*>(memory::reserve_tail_bytes(b, 2 * sizeof(cell)));
        pair[0] = *k;
        // The value cell is unset until the common write below.
        pair[1] = cell{type_id::unset, 0, 0, 0};
        hash_index::insert_at_slot(lookup_index_of(m), slot, static_cast<u32>(at));
        stack::drop_values(1);
    } else if (removed_at(m, at)) {
        // The revived entry reuses its old key and place; only the live count rises.
        hash_index::record_of(lookup_index_of(m))->size++;
    }
    // The buffer is fetched again because the reserve above may have moved it.
    head_cell(buffer_of(node_of(m)))[at + 1] = *value;
    return at;
}

cell none_cell{type_id::none, 0, 0, 0};

// The value cell of the key's live entry under the lookup `mode`, or null.
[[gnu::always_inline]] inline cell* entry_value(const cell* m, const cell* key, u32 mode) {
    i64 at = find_key(m, key, mode);
    if (at < 0 || removed_at(m, at)) return nullptr;
    return head_cell(buffer_of(node_of(m))) + at + 1;
}

cell* eval_path(cell* parent, cell* element, cell* value, const path_step& step) {
    if (value) {
        // The value is taken as a local copy before store, which may grow the key/value block.
        cell v = *value;
        i64 at = store(parent, element, &v, step.case_, step.path);
        // Answers the value cell inside the map, fetched after store, which may have moved the
        // block.
        return head_cell(buffer_of(node_of(parent))) + at + 1;
    }
    cell* found = entry_value(parent, element, lookup_mode(step.case_, false));
    // A missing or removed key reads as none through the shared none cell, not as an error.
    return found ? found : &none_cell;
}

cell* put(cell* series, cell* key, cell* value, bool case_) {
    // The entry's position is not needed: put answers the value it was given.
    store(series, key, value, case_, nullptr);
    return value;
}

cell* select(cell* series, cell* value, const act::search_options& options) {
    // Same lookup as a path read, but case and sameness come from the options.
    cell* found = entry_value(series, value, lookup_mode(options.case_, options.same));
    return found ? found : &none_cell;
}

cell* find(cell* series, cell* value, const act::search_options& options) {
    i64 at = find_key(series, value, lookup_mode(options.case_, options.same));
    if (at < 0 || removed_at(series, at)) return &none_cell;
    *series = head_cell(buffer_of(node_of(series)))[at];
    hand_out_key(series);
    return series;
}

void remove(cell* series, cell*, cell* key) {
    if (!key) error::raise(err::E("script", "missing-arg"));
    // The exact key first; without one, the key that select finds, so that a key reachable by
    // lookup can always be removed.
    i64 at = find_key(series, key, compare_op::strict_equal);
    if (at < 0) at = find_key(series, key, compare_op::equal);
    if (at < 0 || removed_at(series, at)) return;
    // The index is given the key cell itself; the cells stay in the block, so a later store of the
    // key revives it in place.
    hash_index::remove_cell(lookup_index_of(series), head_cell(buffer_of(node_of(series))) + at);
}

void clear(cell* value) {
    // The index is reset and the block's tail moved to its head, so removed entries are dropped
    // with the live ones.
    hash_index::reset(lookup_index_of(value));
    series_buffer* b = buffer_of(node_of(value));
    b->tail = b->head;
}

i32 length(cell* series) {
    return static_cast<i32>(live_count(series));
}

cell* copy(cell* value, cell* out, cell*, bool deep, cell* types) {
    bool typed_deep = deep && types;
    // A typed deep copy of a map already being copied is a cycle: the cycle stack is emptied
    // before raising no-cycle.
    if (typed_deep && cycle_stack::contains(node_of(value))) {
        cycle_stack::clear();
        error::raise(err::E("internal", "no-cycle"));
    }
    std::optional<cycle_stack::guard> on_stack;
    if (typed_deep) on_stack.emplace(node_of(value));
    cell source{type_id::block, 0, node_of(value), 0};
    cell* dup;
    if (deep && !types) {
        // A deep copy shares no series with the map it came from: strings and binaries included.
        dup = stack::push_value(&source);
        // A plain deep copy runs the block's own copy handler, deep, on the pushed block.
        actions::handler_of_value<act::slot::copy>(dup)(dup, dup, nullptr, true, nullptr);
    } else {
        dup = block::push_duplicate(&source, block::nesting::shallow);
    }
    // The new map is in `out` before the typed copies allocate, so its index stays reachable.
    u32 index = hash_index::clone(lookup_index_of(value), node_of(dup));
    *out = cell{type_id::map, 0, node_of(dup), index};
    // Selected value types are copied after the index exists, so new copies of values never
    // disturb the keys the index points at.
    if (types) copy_matching_types_of_values(dup, deep, types);
    return out;
}

bool field_is(u32 field_symbol, u32 name) {
    // A zero symbol never matches; the two names are compared by canonical_symbol, not by raw id.
    return field_symbol && name &&
           hash_index::canonical_symbol(field_symbol) == hash_index::canonical_symbol(name);
}

void reflect(cell* value, u32 field) {
    enum { words, values, body } what;
    if (field_is(field, sym::words))
        what = words;
    else if (field_is(field, sym::values))
        what = values;
    else if (field_is(field, sym::body_field))
        what = body;
    else
        error::raise(err::E("internal", "not-done"));
    u32 count = live_count(value);
    // Body needs a key and a value per entry: 3 live entries reserve 6 cells; an empty map still
    // reserves 1 or 2.
    u32 room = std::max<u32>(count, 1) * (what == body ? 2 : 1);
    // The map is kept on the data stack while the new block grows, and the loop stops once every
    // live entry has been seen.
    cell* result = stack::push_value(value);
    cell made{};
    block::init_cell(&made, static_cast<i32>(room));
    cell* out = stack::push_value(&made);
    u32 seen = 0;
    for (u32 i = 0; seen < count && i + 1 < used_units(buffer_of(node_of(result))); i += 2) {
        cell pair[2] = {head_cell(buffer_of(node_of(result)))[i],
                        head_cell(buffer_of(node_of(result)))[i + 1]};
        if (pair[1].header == 0) continue;
        seen++;
        if (what != values) {
            // Kept on the data stack: the key's copy must live through the append.
            cell* key = stack::push_value(&pair[0]);
            hand_out_key(key, what == words);
            // In body each key keeps its set-word form and starts a new line, so the block reads
            // as one entry per line.
            if (what == body) cell_ops::set_newline(key, true);
            *memory::append_cell_slot(out) = *key;
            stack::drop_values(1);
        }
        if (what != words) *memory::append_cell_slot(out) = pair[1];
    }
    *value = *out;
    stack::drop_values(2);
}

// The entries of m1 against those of m2: 0 when every live entry of m1 has an equal value
// under an equal key in m2 (strictly equal ones for op 2).
i32 compare_entries(cell* m1, cell* m2, i32 op) {
    u32 count = live_count(m1);
    bool strict = op == compare_op::strict_equal;
    i32 result = 0;
    u32 seen = 0;
    for (u32 i = 0; result == 0 && seen < count && i + 1 < used_units(buffer_of(node_of(m1)));
         i += 2) {
        // The values are compared on the stack: a comparison may run code that changes the maps.
        cell* key = stack::push_value(head_cell(buffer_of(node_of(m1))) + i);
        cell* item = stack::push_value(head_cell(buffer_of(node_of(m1))) + i + 1);
        if (item->header == 0) {
            stack::drop_values(2);
            continue;
        }
        seen++;
        if (strict) {
            // Strict comparison looks up only the strictly equal key, so a key that differs only
            // in letter case counts as missing.
            i64 at = find_key(m2, key, compare_op::strict_equal);
            if (at < 0 || removed_at(m2, at)) {
                result = 1;
            } else {
                cell* other = stack::push_value(head_cell(buffer_of(node_of(m2))) + at + 1);
                result = actions::compare_three_way(item, other, op) == 0 ? 0 : 1;
            }
        } else {
            // Under equal, several stored keys may match: each candidate is tried, removed ones
            // skipped, until one's value is equal.
            hash_index::probe_state state;
            result = 1;
            for (;;) {
                cell* candidate = hash_index::find_next_equal(lookup_index_of(m2), key, state);
                if (!candidate) break;
                cell* other = stack::push_value(candidate + 1);
                if (other->header == 0) continue;
                if (actions::compare_three_way(item, other, compare_op::equal) == 0) {
                    result = 0;
                    break;
                }
            }
        }
        // Drops everything pushed since the key, whose count varies: the key, the value and each
        // candidate value pushed by the loop.
        stack::drop_values(static_cast<u32>(stack::top - key));
    }
    return result;
}

i32 compare(cell* value1, cell* value2, i32 op) {
    namespace cop = compare_op;
    // -2 answers that the pair cannot be compared: the other value is not a map, or the operator
    // is not handled.
    if (!is(value2, type_id::map)) return -2;
    if (op == cop::sort || op == cop::case_sort) {
        // An identity order: nodes never move, and a three-way test cannot overflow.
        return node_of(value1) < node_of(value2) ? -1 : (node_of(value1) > node_of(value2) ? 1 : 0);
    }
    if (op != cop::equal && op != cop::not_equal && op != cop::strict_equal && op != cop::same &&
        op != cop::find)
        return -2;
    // Two cells over one block at one head are the same map; sameness goes no further.
    bool same = node_of(value1) == node_of(value2) && head_index(value1) == head_index(value2);
    if (op == cop::same) return same ? 0 : -1;
    if (same) return 0;
    // A map already being compared further up meets itself: the pair counts as equal only if the
    // other map is also on the cycle stack.
    if (cycle_stack::contains(node_of(value1)))
        return cycle_stack::contains(node_of(value2)) ? 0 : -1;
    u32 n1 = live_count(value1), n2 = live_count(value2);
    // Different live counts can never be equal, so no entry is looked at; two empty maps are
    // equal.
    if (n1 != n2) return 1;
    if (n1 == 0) return 0;
    // Both nodes stay on the cycle stack through the entry comparison, so nested values that lead
    // back to either map stop at the check above.
    cycle_stack::guard first(node_of(value1));
    cycle_stack::guard second(node_of(value2));
    // compare_entries works on stack copies of both map cells.
    cell* m1 = stack::push_value(value1);
    cell* m2 = stack::push_value(value2);
    i32 result = compare_entries(m1, m2, op);
    stack::drop_values(2);
    return result;
}
cell* to(cell* proto, cell* spec, u32) {
    // The same builder as make, but numbers are refused.
    return make_map(proto, spec, true);
}
} // namespace

cell* value_of_key(const cell* m, const cell* key) {
    // Folded letter case, the path-read mode; finds nothing for removed entries and raises
    // nothing.
    return entry_value(m, key, lookup_mode(false, false));
}

void register_type() {
    // Binds the actions map! supports to the functions above; actions not named keep the row's
    // defaults.
    datatype::register_row(action_row{.type = type_id::map,
                                      .parent = 0,
                                      .name = "map!",
                                      .make = make,
                                      .reflect = reflect,
                                      .to = to,
                                      .form = form,
                                      .mold = mold,
                                      .eval_path = eval_path,
                                      .compare = compare,
                                      .clear = clear,
                                      .copy = copy,
                                      .find = find,
                                      .length_q = length,
                                      .put = put,
                                      .remove = remove,
                                      .select = select});
}

} // namespace zel::map

namespace zel {

void hash_index::map_key_rule(u32 block, u32 position) {
    // Brings one key, read into a local copy, to its stored form; with no path, an error reports
    // the key itself, and the result goes back into the block.
    cell key = head_cell(buffer_of(block))[position];
    map::canonical_key(&key, nullptr);
    head_cell(buffer_of(block))[position] = key;
}

} // namespace zel
