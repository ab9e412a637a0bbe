// block!: helpers, make and to, compare, copy and path access; the action row.
#include "datatypes/block.hpp"

#include <algorithm>
#include <cstring>

#include "datatypes/actions.hpp"
#include "datatypes/block_handlers.hpp"
#include "datatypes/integer.hpp"
#include "datatypes/registry.hpp"
#include "datatypes/scan.hpp"
#include "datatypes/series.hpp"
#include "datatypes/typeset.hpp"
#include "datatypes/vector.hpp"
#include "runtime/code_epoch.hpp"
#include "runtime/cycle_stack.hpp"
#include "runtime/errors.hpp"
#include "runtime/hash_index.hpp"
#include "runtime/process.hpp"
#include "runtime/roots.hpp"
#include "runtime/stack.hpp"

namespace zel::block {

using series::length_of;

namespace cop = compare_op;

namespace {
i32 head_of(const cell* b) {
    return static_cast<i32>(head_index(b));
}
cell* cells(const cell* b) {
    return head_cell(buf(b));
}
} // namespace

// The copy is independent of the block, so later growth or change of the block does not affect it.
std::vector<cell> cells_of(const cell* b) {
    u32 h = series::clamped_head(b);
    return std::vector<cell>(cells(b) + h, cells(b) + length_of(b));
}

// When the source cells lie in the target's own node, as when a block is inserted into itself,
// they are first copied into a fresh block reserved on the stack, so shifting the target cannot
// overwrite them. The caller must restore the stack top afterwards. An empty run is answered as it
// is.
cell_run cells_in_place(const cell* b, u32 target_node) {
    u32 h = series::clamped_head(b);
    cell_run run{node_of(b), h, length_of(b) - h};
    if (run.node != target_node || run.count == 0) return run;
    // The slot is reserved and set to none before the allocation, so it holds a valid cell while
    // the new series is made.
    cell* slot = init_none(stack::reserve_slot());
    u32 node = memory::new_cell_series(run.count);
    *slot = cell{type_id::block, 0, node, 0};
    series_buffer* s = buffer_of(node);
    std::memcpy(head_cell(s), run.first(), std::size_t(run.count) * sizeof(cell));
    s->tail += run.count * static_cast<u32>(sizeof(cell));
    return {node, 0, run.count};
}

series_buffer* make_room(const cell* b, u64 n, bool spare) {
    return series::ensure_room(node_of(b), n, spare);
}

// ---- positions ---------------------------------------------------------------------------

u32 cells_from_head(const cell* b) {
    return length_of(b) - series::clamped_head(b);
}

cell* head_address(cell* b) {
    // A head past the tail is pulled back to the tail in the cell itself. Example: a length of 3
    // with head 5 sets the head to 3 and answers the tail address.
    if (head_of(b) > 0 && static_cast<u32>(head_of(b)) > length_of(b))
        set_head_index(b, length_of(b));
    return cells(b) + series::clamped_head(b);
}

cell* tail_address(const cell* b) {
    return tail_cell(buf(b));
}

bool head_at_tail(const cell* b) {
    return series::head_at_tail(b);
}

cell* cell_address(const cell* b, u32 index) {
    return cells(b) + index;
}

void set_tail_index(const cell* b, u32 index) {
    series_buffer* s = buf(b);
    // The tail is kept in bytes: index 2 places it two cells past the start. The index is not
    // checked against the capacity.
    s->tail = s->head + index * static_cast<u32>(sizeof(cell));
}

// ---- building ----------------------------------------------------------------------------

cell* append_value_copy(const cell* b, const cell* value) {
    cell v = *value; // the value may lie in the buffer that grows
    cell* slot = memory::append_cell_slot(b);
    *slot = v;
    code_epoch::written(b);
    return slot;
}

void drop_last(cell* b) {
    series_buffer* s = buf(b);
    // Dropping from an empty block changes nothing. A head left past the new length is pulled
    // back: length 1 with head 1 becomes head 0.
    if (s->tail > s->head) s->tail -= sizeof(cell);
    code_epoch::written(s);
    if (head_of(b) > 0 && static_cast<u32>(head_of(b)) > used_units(s))
        set_head_index(b, used_units(s));
}

void init_cell(cell* c, i32 n) {
    init_cell_alloc(c, n, false);
}

void init_cell_alloc(cell* c, i32 n, bool outside) {
    // A size below 1 becomes 1. The outside flag chooses a malloc series with cell-sized units
    // instead of the usual cell series. Either way the new block is empty.
    u32 size = n < 1 ? 1 : static_cast<u32>(n);
    u32 node =
        outside ? memory::new_malloc_series(size, sizeof(cell), 0) : memory::new_cell_series(size);
    *c = cell{type_id::block, 0, node, 0};
}

namespace {
cell* append_new(const cell* parent, i32 n, bool outside) {
    cell fresh{};
    init_cell_alloc(&fresh, n, outside);
    // With no parent, the new block is kept in the roots instead of in a parent block.
    if (!parent) return roots::append(&fresh);
    return append_value_copy(parent, &fresh);
}
} // namespace

cell* append_new_sized(const cell* parent, i32 n) {
    return append_new(parent, n, false);
}

cell* push_new(i32 n) {
    cell* slot = stack::reserve_slot();
    init_cell(slot, n < 1 ? 1 : n);
    return slot;
}

void insert_one(cell* b, const cell* value, one_place place) {
    // The value is copied before make_room, since it may lie in the buffer that grows. Example: [a
    // b c] with head 1, inserting x, gives [a x b c]; with advance, the head becomes 2.
    cell v = *value;
    u32 length = length_of(b);
    u32 at = place.at_start ? 0 : series::clamped_head(b);
    series_buffer* s = make_room(b, 1, true);
    cell* base = head_cell(s);
    std::memmove(base + at + 1, base + at, (length - at) * sizeof(cell));
    base[at] = v;
    s->tail += sizeof(cell);
    code_epoch::written(s);
    // Told the old length, so anything synced with the block's indexes can follow the shift.
    series::index_sync::inserted(b, at, 1, length);
    if (place.advance) set_head_index(b, at + 1);
}

void insert_cells_of(cell* target, const cell* source) {
    // Restoring the stack top drops the temporary copy that cells_in_place may have pushed.
    // Example: [1 2] with head 1, inserting [a b], gives [1 a b 2] with head 3.
    cell* stack_base = stack::top;
    cell_run from = cells_in_place(source, node_of(target));
    u32 n = from.count;
    if (n) {
        u32 length = length_of(target);
        u32 at = series::clamped_head(target);
        series_buffer* s = make_room(target, n, true);
        cell* base = head_cell(s);
        std::memmove(base + at + n, base + at, (length - at) * sizeof(cell));
        std::memcpy(base + at, from.first(), n * sizeof(cell));
        s->tail += n * sizeof(cell);
        code_epoch::written(s);
        series::index_sync::inserted(target, at, n, length);
        set_head_index(target, at + n);
    }
    stack::top = stack_base;
}

// ---- lookups -----------------------------------------------------------------------------

cell select_value(const cell* b, const cell* value) {
    cell v = *value, none{};
    init_none(&none);
    for (u32 i = series::clamped_head(b); i < length_of(b); i++) {
        cell c = cells(b)[i];
        if (!actions::compare(&v, &c, cop::find)) continue;
        // Answers the cell after the first match, or none when the match is the last cell or
        // nothing matches.
        return i + 1 < length_of(b) ? cells(b)[i + 1] : none;
    }
    return none;
}

bool remove_first_match(cell* b, const cell* value, bool from_start) {
    cell v = *value;
    // The search starts at 0 or at the head. The answer tells whether the removed cell lay at or
    // before the head: with head 2 and a match at 1 it is true. Without from_start, only a match
    // at the head itself answers true.
    for (u32 i = from_start ? 0 : series::clamped_head(b); i < length_of(b); i++) {
        cell c = cells(b)[i];
        if (!actions::compare(&v, &c, cop::find)) continue;
        u32 length = length_of(b);
        series_buffer* s = buf(b);
        std::memmove(head_cell(s) + i, head_cell(s) + i + 1, (length - i - 1) * sizeof(cell));
        s->tail -= sizeof(cell);
        code_epoch::written(s);
        series::index_sync::removed(b, i, 1, length);
        return i64(i) <= head_of(b);
    }
    return false;
}

cell* cell_after_word(const cell* b, const cell* word, bool exact) {
    // Exact matching compares symbols as they are; otherwise their canonical symbols are compared.
    // The word's kind (word, set-word, lit-word, get-word) does not matter.
    u32 wanted = exact ? symbol_of(word) : hash_index::canonical_symbol(symbol_of(word));
    u32 length = length_of(b);
    for (u32 i = series::clamped_head(b); i < length; i++) {
        cell* c = cells(b) + i;
        u32 t = type_of(c);
        if (t != type_id::word && t != type_id::set_word && t != type_id::lit_word &&
            t != type_id::get_word)
            continue;
        u32 symbol = exact ? symbol_of(c) : hash_index::canonical_symbol(symbol_of(c));
        if (symbol != wanted) continue;
        // The answer points into the block's buffer, so it is only good until the block changes.
        // Null means the word is absent or is the last cell.
        return i + 1 < length ? c + 1 : nullptr;
    }
    return nullptr;
}

cell value_after_word(const cell* b, const cell* word, bool exact) {
    const cell* found = cell_after_word(b, word, exact);
    return found ? *found : cell{type_id::none, 0, 0, 0};
}

// ---- copies ------------------------------------------------------------------------------

namespace {
bool duplicated_kind(u32 t, bool all_kinds) {
    // Block cells are duplicated for any depth other than shallow; parens and paths only for
    // all_kinds.
    return t == type_id::block || (all_kinds && (t == type_id::paren || is_any_path_type(t)));
}

// A block of b's type holding its cells from the head, in `out` (which must not move).
void duplicate_into(cell* out, const cell* b, nesting depth) {
    cell source = *b;
    u32 h = series::clamped_head(&source);
    u32 count = length_of(&source) - h;
    u32 node = memory::new_cell_series(count);
    // The source is read after the allocation, which may have moved it.
    series_buffer* s = buffer_of(node);
    if (count) std::memcpy(head_cell(s), cells(&source) + h, std::size_t(count) * sizeof(cell));
    s->tail += count * static_cast<u32>(sizeof(cell));
    *out = cell{type_of(&source), 0, node, 0};
    if (depth == nesting::shallow) return;
    // A block that holds itself would be duplicated without end.
    if (cycle_stack::contains(node_of(&source))) {
        // The cycle stack is cleared before raising, so later walks do not see this walk's
        // entries.
        cycle_stack::clear();
        error::raise(err::E("internal", "no-cycle"));
    }
    cycle_stack::guard g(node_of(&source));
    // The copy's own cells are the ones to duplicate: it is rooted through `out`.
    for (u32 i = 0; i < count; i++) {
        cell item = head_cell(buffer_of(node))[i];
        if (!duplicated_kind(type_of(&item), depth == nesting::all_kinds)) continue;
        // Each nested copy is made into its own stack slot, since the copy's buffer may move while
        // allocating. The item's newline flag is carried onto its copy.
        cell* slot = stack::reserve_slot();
        duplicate_into(slot, &item, depth);
        cell copy = *slot;
        cell_ops::set_newline(&copy, cell_ops::has_newline(&item));
        head_cell(buffer_of(node))[i] = copy;
        stack::drop_values(1);
    }
}

bool copyable_for_types(u32 t) {
    return series::is_series_type(t) || t == type_id::bitset || t == type_id::object ||
           t == type_id::error || t == type_id::map;
}

bool type_selected(const cell* types, u32 t) {
    // A typeset selects its members and a datatype selects itself; any other value selects
    // nothing.
    if (is(types, type_id::typeset)) return typeset_has(types, t);
    return is(types, type_id::datatype) && named_type(types) == t;
}

// Replaces cell i of b (counted from the buffer start) by its copy through its type's copy
// action. The cell is copied to the stack first: the copy allocates. Each series copied is a
// point where the user's interrupt is taken (a deep copy of a block holding the same block twice,
// again and again, takes exponential time).
void replace_by_copy(const cell* b, u32 i, bool deep, cell* types) {
    runtime::check_interrupt();
    cell* slot = stack::push_value(cells(b) + i);
    auto copy_fn = actions::handler_of_value<act::slot::copy>(slot);
    cell* result = copy_fn(slot, slot, nullptr, deep, types);
    cell copy = *result;
    cell_ops::set_newline(&copy, cell_ops::has_newline(cells(b) + i));
    // The copy is written back only if cell i still lies inside the block.
    if (i < length_of(b)) cells(b)[i] = copy;
    stack::drop_values(1);
}
} // namespace

cell* push_duplicate(const cell* b, nesting depth) {
    cell* slot = stack::reserve_slot();
    // The slot holds none until duplicate_into fills it.
    init_none(slot);
    duplicate_into(slot, b, depth);
    return slot;
}

void copy_matching_types(cell* b, u32 from, u32 to, u32 step, bool deep, const cell* types) {
    cell t = *types;
    // A step of 0 would never advance, so it becomes 1. The length is re-read on every step. Deep
    // copies pass the types on, so nested values are filtered in the same way.
    if (step == 0) step = 1;
    for (u32 i = from; i < to && i < length_of(b); i += step) {
        u32 type = type_of(cells(b) + i);
        if (!copyable_for_types(type) || !type_selected(&t, type)) continue;
        replace_by_copy(b, i, deep, deep ? &t : nullptr);
    }
}

// ---- make and to -------------------------------------------------------------------------

namespace {
// object!, map!: the body through their reflect handler.
bool body_of(cell* out, const cell* spec) {
    auto reflect = act::handler<act::slot::reflect>(type_of(spec));
    u32 body = series::name_symbol("body");
    // Raises `not-done` when the type has no reflect handler or the name `body` has no symbol;
    // otherwise it always answers true.
    if (!reflect || !body) error::raise(err::E("internal", "not-done"));
    cell v = *spec;
    reflect(&v, body);
    *out = v;
    return true;
}

void retype(cell* c, u32 type) {
    *c = cell{type, head_index(c), node_of(c), 0};
}

void one_cell_block(cell* out, const cell* value, u32 type) {
    cell v = *value;
    // The single cell loses its newline flag.
    cell_ops::clear_newline_flag(&v);
    u32 node = memory::new_cell_series(1);
    series_buffer* s = buffer_of(node);
    *head_cell(s) = v;
    s->tail += sizeof(cell);
    *out = cell{type, 0, node, 0};
}
} // namespace

cell* handlers::make(cell* proto, cell* spec, u32 type) {
    u32 t = type_of(spec);
    // Any block type is copied shallowly from its head. A number gives an empty block with that
    // capacity: the float 2.7 is range-checked and cut to 2, and a size below 1 becomes 1. Objects
    // and maps give their body, and vectors their elements. Anything else raises a bad-make error.
    if (is_any_block_type(t)) {
        duplicate_into(proto, spec, nesting::shallow);
        retype(proto, type);
        return proto;
    }
    if (t == type_id::integer || t == type_id::float_) {
        i32 n;
        if (t == type_id::float_) {
            if (integer::float_out_of_range(spec))
                error::raise(err::E("script", "out-of-range"), spec);
            n = static_cast<i32>(float_of(spec));
        } else {
            n = int_of(spec);
        }
        init_cell(proto, n);
        retype(proto, type);
        return proto;
    }
    if (t == type_id::object || t == type_id::map) {
        body_of(proto, spec);
        retype(proto, type);
        return proto;
    }
    if (t == type_id::vector) {
        vector::elements_to_block(proto, spec);
        retype(proto, type);
        return proto;
    }
    error::raise_bad_make(type, spec);
}

cell* handlers::to(cell* proto, cell* spec, u32 type) {
    u32 t = type_of(spec);
    cell v = *spec;
    // Objects, maps and vectors convert as make does. A typeset becomes a block of its types. Any
    // other value becomes a one-cell block, so `to block! 5` gives [5].
    if (t == type_id::object || t == type_id::map || t == type_id::vector)
        return make(proto, spec, type);
    if (is_any_block_type(t)) {
        duplicate_into(proto, &v, nesting::shallow);
    } else if (t == type_id::string) {
        // The text is loaded, as transcode loads it (a syntax error is raised as such).
        scan::load_string(proto, &v);
    } else if (t == type_id::typeset) {
        init_cell(proto, 8);
        typeset::to_block(&v, proto);
    } else {
        one_cell_block(proto, &v, type);
    }
    retype(proto, type);
    return proto;
}

// ---- compare -----------------------------------------------------------------------------

namespace {
bool numeric(u32 t) {
    return t == type_id::integer || t == type_id::float_ || t == type_id::percent;
}

// A negative head counts the whole length; a head at or past the tail counts 0.
u32 length_for_compare(const cell* b) {
    i32 h = head_of(b);
    u32 length = length_of(b);
    if (h < 0) return length;
    return static_cast<u32>(h) >= length ? 0 : length - static_cast<u32>(h);
}
} // namespace

i32 handlers::compare(cell* a, cell* b, i32 op) {
    u32 ta = type_of(a), tb = type_of(b);
    // Cells of different types cannot be compared (-2), except path against lit-path under the
    // literal equality ops.
    if (ta != tb) {
        bool paths = (ta == type_id::path || ta == type_id::lit_path) &&
                     (tb == type_id::path || tb == type_id::lit_path);
        if (!(paths && (op == cop::literal_strict_equal || op == cop::literal_equal))) return -2;
    }
    if (node_of(a) == node_of(b) && head_index(a) == head_index(b)) return 0;
    if (op == cop::same) return -1;
    // A block already on the cycle stack is inside its own comparison. It answers equal only if
    // the other block is too, which stops the recursion on blocks that hold themselves.
    if (cycle_stack::contains(node_of(a))) return cycle_stack::contains(node_of(b)) ? 0 : -1;
    u32 la = length_for_compare(a), lb = length_for_compare(b);
    // Equality needs equal lengths, so a length difference answers "not equal" without reading any
    // cells.
    if (cop::is_equality(op) && la != lb) return 1;
    u32 ha = head_of(a) < 0 ? 0 : head_of(a), hb = head_of(b) < 0 ? 0 : head_of(b);
    cycle_stack::guard ga(node_of(a));
    cycle_stack::guard gb(node_of(b));
    for (u32 i = 0; i < std::min(la, lb); i++) {
        // Every value compared is a point where the user's interrupt is taken: blocks holding
        // the same block twice, again and again, take exponential time.
        runtime::check_interrupt();
        // Re-read on every step: a nested compare may allocate.
        if (ha + i >= length_of(a) || hb + i >= length_of(b)) break;
        cell x = cells(a)[ha + i], y = cells(b)[hb + i];
        u32 tx = type_of(&x), ty = type_of(&y);
        // Cells of one type, two words of any kind, or two numbers are compared by their type's
        // compare; otherwise the lower type id orders first. When all shared cells are equal, the
        // shorter block orders first: [1 2] against [1 2 3] gives -1.
        if (tx == ty || (is_any_word_type(tx) && is_any_word_type(ty)) ||
            (numeric(tx) && numeric(ty))) {
            i32 r = actions::compare_three_way(&x, &y, op);
            if (r != 0) return r;
        } else {
            return tx < ty ? -1 : 1;
        }
    }
    return la < lb ? -1 : (la > lb ? 1 : 0);
}

// ---- copy --------------------------------------------------------------------------------

cell* handlers::copy(cell* value, cell* out, cell* part, bool deep, cell* types) {
    if (!out) out = value;
    u32 source_node = node_of(value);
    cell result{};
    // A null `out` means the copy replaces `value`. A hash copied deep or by types becomes a plain
    // block.
    series::copy(value, &result, part, deep, types);
    if ((deep || types) && is(&result, type_id::hash))
        cell_ops::write_type(&result, type_id::block);
    *out = result;
    if (!deep && !types) return out;
    // The copy is kept on the stack while its cells are copied in turn.
    cell* held = stack::push_value(&result);
    if (deep) {
        if (cycle_stack::contains(source_node)) {
            cycle_stack::clear();
            error::raise(err::E("internal", "no-cycle"));
        }
    }
    {
        cycle_stack::guard g(source_node);
        // Deep without types replaces every series cell by its deep copy. With types, only the
        // selected types are copied, deep or not.
        if (!types) {
            for (u32 i = 0; i < length_of(held); i++)
                if (series::is_series_type(type_of(cells(held) + i)))
                    replace_by_copy(held, i, true, nullptr);
        } else {
            cell t = *types;
            copy_matching_types(held, 0, length_of(held), 1, deep, &t);
        }
    }
    *out = *held;
    stack::drop_values(1);
    return out;
}

// ---- eval-path ---------------------------------------------------------------------------

namespace {
// Shared by every call and overwritten by the next one.
cell path_value; // the value reached, read by the path evaluator at once
} // namespace

cell* handlers::eval_path(cell* parent, cell* element, cell* value, const path_step& step) {
    cell p = *parent, e = *element;
    if (!value) {
        if (is(&e, type_id::integer)) {
            // Reading: an integer picks, a word (except in a hash) takes the value after it, and
            // any other element goes through the type's select with only.
            cell* r = series::pick(&p, int_of(&e), &e);
            path_value = *r;
        } else if (is(&e, type_id::word) && !is(&p, type_id::hash)) {
            path_value = value_after_word(&p, &e, step.case_);
        } else {
            auto select = actions::handler_of_value<act::slot::select>(&p);
            path_value = *select(&p, &e, {.only = true, .case_ = step.case_});
        }
        return &path_value;
    }
    cell v = *value;
    auto poke = actions::handler_of_value<act::slot::poke>(&p);
    if (is(&e, type_id::integer)) {
        poke(&p, int_of(&e), &v, &e);
    } else {
        auto find = actions::handler_of_value<act::slot::find>(&p);
        cell at = p;
        // Writing by key finds the key and pokes the cell after it. For [a 1 b 2] with the path
        // set `/b: 5`, the find answers the position at b, and poke 2 overwrites the 2. A missing
        // key raises `bad-path-set` with the path, or with none when there is no path.
        cell* found = find(&at, &e, {.case_ = step.case_});
        if (is_none(found)) {
            cell path{};
            if (step.path)
                path = *step.path;
            else
                init_none(&path);
            error::raise(err::E("script", "bad-path-set"), &path, &e);
        }
        cell position = *found;
        cell two{};
        init_integer(&two, 2);
        poke(&position, 2, &v, &two);
    }
    path_value = v;
    return &path_value;
}

namespace {
// The slot says where the value goes, whatever the caller's `append`.
void append_at_tail(cell* s, cell* v, const act::insert_options& options) {
    // Forces append whatever the caller passed.
    act::insert_options at_tail = options;
    at_tail.append = true;
    handlers::insert(s, v, at_tail);
}
void insert_at_head(cell* s, cell* v, const act::insert_options& options) {
    act::insert_options at_head = options;
    at_head.append = false;
    handlers::insert(s, v, at_head);
}
} // namespace

void register_type() {
    // Starts from the series row, binds the block handlers, then replaces append and insert so
    // each one fixes where the value goes.
    action_row row = action_row::inheriting(type_id::block, type_id::series, "block!");
    row.bind<handlers>();
    row.append = append_at_tail;
    row.insert = insert_at_head;
    datatype::register_row(row);
}

} // namespace zel::block
