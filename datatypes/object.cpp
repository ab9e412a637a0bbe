// object!: cells, class ids, field helpers, making, the copy engine and `construct`. The values
// buffer of a context moves when it grows and when nested code allocates: every loop here reads
// its cells through the context node again after each call that may allocate.
#include "datatypes/object.hpp"

#include <cstring>
#include <optional>

#include "datatypes/actions.hpp"
#include "datatypes/basic.hpp"
#include "datatypes/change_events.hpp"
#include "datatypes/context.hpp"
#include "datatypes/evaluation.hpp"
#include "datatypes/function.hpp"
#include "datatypes/registry.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/words_rt.hpp"
#include "runtime/cycle_stack.hpp"
#include "runtime/errors.hpp"
#include "runtime/memory.hpp"
#include "runtime/owner.hpp"
#include "runtime/stack.hpp"

namespace zel::object {

namespace {
// Starts far above the fixed error and port classes, and above class 0 of init_cell_empty:
// next_class_id increments before answering, so the first id handed out is 1000001.
i32 class_counter = 1000000;
// Shared none! cell: field_value answers its address for a missing field, and stack slots hold it
// until an object is made into them.
const cell none_cell{type_id::none, 0, 0, 0};

// Series kinds that a deep copy (and `make` from a prototype) copies: every kind, so that no
// binary, vector, image or hash stays shared with the object it came from.
bool is_make_series(u32 t) {
    return is_any_block_type(t) || is_any_string_type(t) || t == type_id::vector ||
           t == type_id::binary || t == type_id::image;
}
// What a type filter copies: series kinds, bitset!, object!, error! and map!.
bool is_filter_copyable(u32 t) {
    return is_make_series(t) || t == type_id::bitset || t == type_id::object ||
           t == type_id::error || t == type_id::map;
}
bool type_in(u32 t, const cell* types) {
    // A datatype! filter matches only its own type; any other filter is read as a typeset.
    if (type_of(types) == type_id::datatype) return named_type(types) == t;
    return typeset_has(types, t);
}

// Copies the source's value cells into the (empty) values series of `to`.
void copy_values(u32 from, u32 to) {
    // The copy is flat: series fields still share their buffers with the source until
    // deepen_fields copies them.
    u32 n = used_units(buffer_of(context_values(context::context_cell(from))));
    series_buffer* tb = buffer_of(context_values(context::context_cell(to)));
    // Sizes are in bytes: six source cells need 6 * sizeof(cell) bytes in the target before the
    // copy.
    if (n * sizeof(cell) > tb->size) tb = memory::grow_series(tb, n * sizeof(cell));
    // The source buffer is looked up again rather than kept from the count, since growing the
    // target may have moved it.
    std::memcpy(head_cell(tb), head_cell(buffer_of(context_values(context::context_cell(from)))),
                n * sizeof(cell));
    // The target was empty, so its tail is set to exactly n cells past its head.
    tb->tail = tb->head + n * sizeof(cell);
}

cell* values_of(u32 ctx) {
    return context::values_base(ctx);
}

} // namespace

i32 next_class_id() {
    return ++class_counter;
}

cell* init_cell_empty(cell* target, u32 n) {
    // A new object context with no parent; make_cell writes the object cell into its self cell
    // before it is stored in `target`.
    u32 ctx = context::new_node(n, {.object = true}, nullptr, context::kind::object);
    *target = make_cell(ctx, 0, 0);
    return target;
}

i32 find_field(const cell* object, u32 symbol) {
    return context::find_symbol_index(context_node(object), symbol, true);
}

const cell* field_value(const cell* object, u32 symbol) {
    i32 i = find_field(object, symbol);
    // The pointer leads into the values buffer, so it goes stale once that buffer moves.
    return i < 0 ? &none_cell : values_of(context_node(object)) + i;
}

cell* key_word_at(u32 ctx, u32 index) {
    return context::key_word(ctx, index);
}
cell* first_value_address(const cell* object) {
    return values_of(context_node(object));
}
u32 field_count(const cell* object) {
    return context::key_count(context_node(object));
}

void clear_new_line_flags(const cell* series) {
    series_buffer* b = buffer_of(node_of(series));
    u32 n = used_units(b);
    // Starts at the series' head index, so cells before the head keep their newline flags.
    for (u32 i = head_index(series); i < n; i++) cell_ops::clear_newline_flag(head_cell(b) + i);
}

void clear_changed_marks(u32 ctx) {
    u32 n = context::key_count(ctx);
    // Clears the changed_key flag on each key word, so that reflect's changed list comes back
    // empty afterwards.
    for (u32 i = 0; i < n; i++) context::key_word(ctx, i)->header &= ~cell_flag::changed_key;
}

cell* push_new(u32 ctx, i32 class_id, u32 info) {
    cell c = make_cell(ctx, class_id, info);
    return stack::push_value(&c);
}

// ---- copies ---------------------------------------------------------------------------------

namespace {
// The copy action of the value's own type (a copy of a series, bitset, map or object).
cell copy_series_value(const cell* value, bool deep, const cell* types) {
    // The source and the output slot are pushed so that they stay on the data stack while the copy
    // action allocates.
    cell* base = stack::top;
    cell* source = stack::push_value(value);
    cell* out = stack::reserve_slot();
    init_unset(out);
    auto handler = actions::handler_of_value<act::slot::copy>(source);
    // The handler's result is read before the stack top is reset, because the slot it may point to
    // is given back right after.
    cell result = *handler(source, out, nullptr, deep, const_cast<cell*>(types));
    stack::top = base;
    return result;
}

// A function! field re-made for a copied object: the same spec, a deep copy of the body bound to
// the object and then to a new function context, and no compiled code, so the copy runs
// interpreted and changes its own object.
cell remake_function(const cell* function, context::method_copies& copies) {
    cell* base = stack::top;
    cell fn = *function;
    stack::push_value(&fn);
    // The body is cell 0 of the function's side series; a none! there means there is no body to
    // copy.
    cell body = head_cell(buffer_of(side_node(&fn)))[0];
    if (is_none(&body)) error::raise(err::E("script", "bad-func-def"), &fn);
    // A new function context that shares the keys of the old one, so the spec's argument words
    // keep their positions.
    u32 fn_ctx = context::new_sharing_keys(context_node(&fn));
    // A block cell over the new context is pushed only so that the context stays on the stack
    // while the body is copied.
    cell holder{type_id::block, 0, fn_ctx, 0};
    stack::push_value(&holder);
    cell* copy = stack::push_value(&body);
    *copy = copies.copy_body(&body, fn_ctx);
    // Marked as a copy: where the copies of a method run again, the evaluator compiles the next
    // ones at their first run.
    buffer_of(node_of(copy))->flags |= buffer_flag::method_copy;
    // Five cells, all unset except the body copy in cell 0; the tail is set to the full five so
    // that every cell counts as used.
    u32 side = memory::new_unset_cell_series(5);
    series_buffer* sb = buffer_of(side);
    sb->tail = sb->head + 5 * sizeof(cell);
    head_cell(sb)[0] = *copy;
    // Keeps the original header and spec node; only the context and the side series are new.
    cell remade{fn.header, fn_ctx, spec_node(&fn), side};
    *context::self_cell(fn_ctx) = remade;
    if (function::making_library) function::mark_library(&remade);
    evaluation::expect_body(&remade);
    stack::top = base;
    return remade;
}

// Replaces every value of a kind by its deep copy and re-makes every function! value.
void deepen_fields(u32 ctx, bool (*kind)(u32), bool copy_series) {
    // The count is read once; only the values pointer is refreshed, after each call that may
    // allocate.
    u32 n = used_units(buffer_of(context_values(context::context_cell(ctx))));
    // The values are re-read only after a copy, which may move them.
    cell* values = values_of(ctx);
    std::optional<context::method_copies> copies; // made at the first method
    for (u32 i = 0; i < n; i++) {
        // The field is copied out of the buffer first, since the copy or re-make below may move
        // the buffer.
        cell v = values[i];
        u32 t = type_of(&v);
        // With copy_series false only the function! branch applies: series fields stay shared.
        if (copy_series && kind(t)) {
            cell c = copy_series_value(&v, true, nullptr);
            values = values_of(ctx);
            values[i] = c;
        } else if (t == type_id::function) {
            // Made lazily with the object's context and shared by every method of this object.
            if (!copies) copies.emplace(ctx);
            cell f = remake_function(&v, *copies);
            values = values_of(ctx);
            values[i] = f;
        }
    }
}
} // namespace

cell* push_copy(const cell* source, bool deep, const cell* types, bool rebuild) {
    cell src = *source;
    // The base slot holds the source while the copy is built and receives the result at the end.
    cell* base = stack::push_value(&src);
    u32 old_ctx = context_node(&src);
    cell holder = src;
    // Gives the holder a new context with cloned keys; `src` keeps the old context for the values
    // copy.
    context::clone_keys(&holder, context::kind::object);
    u32 ctx = context_node(&holder);
    cell* result = stack::push_value(&src);
    *result = make_cell(ctx, class_of(&src), rebuild ? 0 : changes_of(&src), type_of(&src));
    copy_values(old_ctx, ctx);
    if (types) {
        cell filter = *types;
        stack::push_value(&filter);
        // On a deep filtered copy, reaching an object whose context is already being copied raises
        // no-cycle instead of recursing through the copy action again.
        std::optional<cycle_stack::guard> guard;
        if (deep) {
            if (cycle_stack::contains(old_ctx)) error::raise(err::E("internal", "no-cycle"));
            guard.emplace(old_ctx);
        }
        // The bound and the values are re-read at each step, because copying a field may move the
        // values buffer.
        for (u32 i = 0; i < used_units(buffer_of(context_values(context::context_cell(ctx))));
             i++) {
            cell v = values_of(ctx)[i];
            // A field is copied only if the filter lists its type and the type is copyable: an
            // integer! in the typeset is still left as it is.
            if (!type_in(type_of(&v), &filter) || !is_filter_copyable(type_of(&v))) continue;
            cell c = copy_series_value(&v, deep, &filter);
            values_of(ctx)[i] = c;
        }
        // The filtered fields are already copied, so this pass only re-makes the function! fields.
        deepen_fields(ctx, is_make_series, false);
    } else {
        // Without a filter, a deep copy copies every series field, while a shallow one only
        // re-makes the function! fields.
        deepen_fields(ctx, is_make_series, deep);
    }
    if (rebuild) build_change_info(result);
    *base = *result;
    stack::top = base + 1;
    return base;
}

cell* handlers::copy(cell* value, cell* out, cell* part, bool deep, cell* types) {
    // copy/part has no meaning for an object and raises invalid-refine-arg naming part.
    if (part) {
        cell word = context::global_word(sym::part);
        error::raise(err::E("script", "invalid-refine-arg"), &word, part);
    }
    cell* base = stack::top;
    *out = *push_copy(value, deep, types, true);
    stack::top = base;
    return out;
}

// ---- make and construct ---------------------------------------------------------------------

namespace {
// Room for the fields of a new object: the set-words of its block, up to the usual four (an
// object of one field then carves two cells less for its words and values).
u32 fields_expected(const cell* body) {
    // Any non-block spec gets the usual four.
    if (type_of(body) != type_id::block) return 4;
    series_buffer* b = buffer_of(node_of(body));
    u32 n = 0;
    // Counts at most four set-words: [a: 1 b: 2] gives 2, while [print 1] gives 0, which becomes 1
    // below.
    for (const cell* c = head_cell(b) + head_index(body); c < tail_cell(b) && n < 4; c++)
        if (type_of(c) == type_id::set_word) n++;
    return n ? n : 1;
}
} // namespace

cell* handlers::make(cell* proto, cell* spec, u32) {
    cell* base = stack::top;
    cell p = *proto;
    cell s = *spec;
    // The prototype and the spec are pushed so that they stay on the stack while the object is
    // built.
    stack::push_value(&p);
    cell* spec_slot = stack::push_value(&s);
    bool from_object = is_object_type(type_of(&p));
    cell* result;
    if (from_object) {
        // A prototype object is copied deeply, keeping its class and its change information (no
        // rebuild).
        result = push_copy(&p, true, nullptr, false);
    } else {
        // The slot holds none until the object is made: making it may collect.
        result = stack::push_value(&none_cell);
        init_cell_empty(result, fields_expected(&s));
    }
    u32 ctx = context_node(result);
    // An object made without a prototype always gets a new class; a copy gets one only if fields
    // are added below.
    bool fresh_class = !from_object;
    switch (type_of(&s)) {
    case type_id::object:
    case type_id::error:
    case type_id::port: {
        u32 before = context::key_count(ctx);
        u32 from = context_node(&s);
        for (u32 i = 0; i < context::key_count(from); i++) {
            cell key = *context::key_word(from, i);
            i32 slot = context::find_or_add_word(ctx, &key);
            // The slot is found before the values are read, since adding a word may move the
            // buffer.
            values_of(ctx)[slot] = values_of(from)[i];
        }
        deepen_fields(ctx, is_make_series, true);
        // The class changes only when the merged object added keys: `make proto other` with a
        // field missing from proto gets a new id.
        if (context::key_count(ctx) > before) fresh_class = true;
        break;
    }
    case type_id::block: {
        // A true answer from collect_set_words is read as keys added, which gives a new class.
        if (context::collect_set_words(ctx, spec_slot)) fresh_class = true;
        context::bind_block_words(spec_slot, ctx, true);
        if (from_object) {
            // Block fields inherited from the prototype are rebound to the new context as well,
            // not only the spec.
            for (u32 i = 0; i < used_units(buffer_of(context_values(context::context_cell(ctx))));
                 i++) {
                cell v = values_of(ctx)[i];
                if (is_any_block_type(type_of(&v))) context::bind_block_words(&v, ctx, true);
            }
        }
        // An empty block evaluates to nothing: no frame is needed for it.
        if (used_units(buffer_of(node_of(spec_slot))) > head_index(spec_slot)) {
            // The block's result is dropped by resetting the top; only its effect on the fields
            // matters.
            cell* mark = stack::top;
            evaluation::evaluate_block(spec_slot);
            stack::top = mark;
        }
        // Field settings made while evaluating the spec do not count as changes of the new object.
        clear_changed_marks(ctx);
        cell values{type_id::block, 0, context_values(context::context_cell(ctx)), 0};
        clear_new_line_flags(&values);
        break;
    }
    default:
        error::raise(err::E("syntax", "malconstruct"), &s);
    }
    set_class(result, fresh_class ? next_class_id() : class_of(&p));
    *context::self_cell(ctx) = *result;
    build_change_info(result);
    *proto = *result;
    stack::top = base;
    return proto;
}

namespace {
cell construct_value(const cell* value, bool only) {
    // Values other than words, and everything under `only`, are kept as they are, such as the word
    // foo.
    if (only || type_of(value) != type_id::word) return *value;
    // Compared by canonical id, so spelling variants of a word that share one canonical id give
    // the same value.
    u32 s = symbol::canonical_id(symbol_of(value));
    auto is = [s](u32 id) { return s == symbol::canonical_id(id); };
    cell c{};
    if (is(sym::true_) || is(sym::yes) || is(sym::on)) return *init_logic(&c, true);
    if (is(sym::false_) || is(sym::no) || is(sym::off)) return *init_logic(&c, false);
    if (is(sym::none)) return *init_none(&c);
    return *value;
}
} // namespace

cell* new_from_proto(const cell* spec, const cell* proto, bool only) {
    cell s = *spec;
    cell* base = stack::push_value(&s);
    cell* result;
    // A prototype object is copied deeply with its class kept; none!, null or any other value
    // starts an empty object with a new class.
    if (proto && is_object_type(type_of(proto))) {
        result = push_copy(proto, true, nullptr, false);
    } else {
        result = stack::push_value(&none_cell);
        init_cell_empty(result, 4);
        // The self cell is rewritten after set_class, as in make.
        set_class(result, next_class_id());
        *context::self_cell(context_node(result)) = *result;
    }
    u32 ctx = context_node(result);
    u32 i = head_index(&s);
    while (i < used_units(buffer_of(node_of(&s)))) {
        if (type_of(head_cell(buffer_of(node_of(&s))) + i) != type_id::set_word) {
            i++;
            continue;
        }
        // A run of consecutive set-words shares the one value after it: [a: b: 1 c: 2] sets a and
        // b to 1 and c to 2; a run at the end of the block gives none.
        u32 run_end = i;
        while (run_end < used_units(buffer_of(node_of(&s))) &&
               type_of(head_cell(buffer_of(node_of(&s))) + run_end) == type_id::set_word)
            run_end++;
        cell value = run_end < used_units(buffer_of(node_of(&s)))
                         ? head_cell(buffer_of(node_of(&s)))[run_end]
                         : none_cell;
        value = construct_value(&value, only);
        for (u32 k = i; k < run_end; k++) {
            cell word = head_cell(buffer_of(node_of(&s)))[k];
            i32 slot = context::find_or_add_word(ctx, &word);
            // The values are read after find_or_add, since adding a word may move them.
            values_of(ctx)[slot] = value;
        }
        // Skips the value; after a run that ends the block, this passes the end and the loop
        // stops.
        i = run_end + 1;
    }
    *base = *result;
    stack::top = base + 1;
    return base;
}

// ---- reflect, select, put, modify -----------------------------------------------------------

namespace {
cell new_block(u32 n) {
    return cell{type_id::block, 0, memory::new_cell_series(n), 0};
}

void append(cell* block, const cell* value) {
    // The value is copied before the slot is made, since making it may move the buffer the pointer
    // reads from.
    cell v = *value;
    *memory::append_cell_slot(block) = v;
}

cell plain_key(u32 ctx, u32 i) {
    cell w = *context::key_word(ctx, i);
    // Replacing the header makes a plain word and drops the key's flags, such as changed_key.
    w.header = type_id::word;
    return w;
}
} // namespace

void handlers::reflect(cell* value, u32 field) {
    cell obj = *value;
    cell* base = stack::push_value(&obj);
    u32 ctx = context_node(&obj);
    u32 f = symbol::canonical_id(field);
    auto is = [f](u32 id) { return f == symbol::canonical_id(id); };
    cell result{};
    // The class id is answered as an integer!.
    if (is(sym::class_)) {
        init_integer(&result, class_of(&obj));
    } else if (is(sym::words) || is(sym::changed)) {
        bool changed_only = is(sym::changed);
        // The block is pushed so that it stays on the stack while words are appended to it.
        cell* block = stack::push_value(&none_cell);
        *block = new_block(context::key_count(ctx));
        for (u32 i = 0; i < context::key_count(ctx); i++) {
            // For changed, only keys still marked changed_key are listed.
            if (changed_only && !(context::key_word(ctx, i)->header & cell_flag::changed_key))
                continue;
            cell w = plain_key(ctx, i);
            append(block, &w);
        }
        result = *block;
    } else if (is(sym::values)) {
        cell* block = stack::push_value(&none_cell);
        u32 n = used_units(buffer_of(context_values(context::context_cell(ctx))));
        *block = new_block(n);
        series_buffer* b = buffer_of(node_of(block));
        // A flat copy: series values in the block share their buffers with the object's fields.
        std::memcpy(head_cell(b), values_of(ctx), n * sizeof(cell));
        b->tail = b->head + n * sizeof(cell);
        result = *block;
    } else if (is(sym::body_field)) {
        cell* block = stack::push_value(&none_cell);
        *block = new_block(2 * context::key_count(ctx));
        for (u32 i = 0; i < context::key_count(ctx); i++) {
            cell w = plain_key(ctx, i);
            // Each field starts a new line as a set-word.
            w.header = type_id::set_word | cell_flag::newline;
            append(block, &w);
            cell v = values_of(ctx)[i];
            // Words and paths become lit-word and lit-path, so that evaluating the body gives back
            // the same values: a field holding foo appears as a: 'foo.
            if (type_of(&v) == type_id::word)
                cell_ops::write_type(&v, type_id::lit_word);
            else if (type_of(&v) == type_id::path)
                cell_ops::write_type(&v, type_id::lit_path);
            append(block, &v);
        }
        result = *block;
    } else if (is(sym::owner)) {
        // Answers the owns_series flag of the context cell.
        init_logic(&result, context::context_cell(ctx)->header & cell_flag::owns_series);
    } else if (is(sym::events_q)) {
        // True when the object has change-handler information.
        init_logic(&result, changes_of(&obj) != 0);
    } else {
        error::raise(err::E("internal", "not-done"));
    }
    *value = result;
    stack::top = base;
}

cell* handlers::select(cell* series, cell* value, const act::search_options&) {
    // Only any-word keys can select a field; a missing field answers none.
    if (!is_any_word_type(type_of(value))) {
        cell type{};
        init_datatype(&type, type_of(value));
        error::raise(err::E("script", "invalid-type"), &type);
    }
    cell found = *field_value(series, symbol_of(value));
    *series = found;
    return series;
}

cell* handlers::put(cell* series, cell* key, cell* value, bool) {
    // Only word! keys are accepted; other word types raise too. The value is set as the last step
    // of a path.
    if (type_of(key) != type_id::word) {
        cell type{};
        init_datatype(&type, type_of(key));
        error::raise(err::E("script", "invalid-key-type"), &type);
    }
    path_step step;
    step.last = true;
    return eval_path(series, key, value, step);
}

void handlers::modify(cell* target, cell* field, cell* value, bool) {
    cell obj = *target;
    cell v = *value;
    cell* base = stack::push_value(&obj);
    stack::push_value(&v);
    u32 f = symbol::canonical_id(symbol_of(field));
    // Only none! is accepted for changed; it clears every changed mark.
    if (f == symbol::canonical_id(sym::changed)) {
        if (!is_none(&v)) error::raise(err::E("script", "invalid-arg"), &v);
        clear_changed_marks(context_node(&obj));
    } else if (f == symbol::canonical_id(sym::owner)) {
        // The object claims itself as owner, with none as the third argument.
        owner::claim_and_mark_owner(&obj, &obj, &none_cell);
    } else if (f == symbol::canonical_id(sym::owned)) {
        // none! releases every slot from 0 to the key count; a block gives its first value to
        // claim, with the second (or none) as the third argument. An empty block does nothing.
        if (is_none(&v)) {
            owner::release_slots(context_node(&obj), 0, context::key_count(context_node(&obj)));
        } else if (type_of(&v) == type_id::block) {
            series_buffer* b = buffer_of(node_of(&v));
            u32 n = used_units(b);
            if (head_index(&v) < n) {
                cell first = head_cell(b)[head_index(&v)];
                cell next = head_index(&v) + 1 < n ? head_cell(b)[head_index(&v) + 1] : none_cell;
                owner::claim(&first, &obj, &next);
            }
        }
    }
    *target = v;
    stack::top = base;
}

i32 handlers::form(cell* value, cell* buffer, cell* part, i32 limit) {
    // The default layout: no prefix, no wrapping, no line per field.
    return write_fields(value, buffer, {}, part, limit, 0);
}

i32 handlers::mold(cell* value, cell* buffer, const act::mold_flags& flags, cell* part, i32 limit,
                   i32 indent) {
    return mold_fields("make object! [", value, buffer, flags, part, limit, indent);
}

i32 handlers::compare(cell* a, cell* b, i32 op) {
    // A second operand that is not an object! answers -2 without comparing.
    if (type_of(b) != type_id::object) return -2;
    return compare_objects(a, b, op);
}

void register_type() {
    action_row row = action_row::bare(type_id::object, 0, "object!");
    row.bind<handlers>();
    datatype::register_row(row);
}

} // namespace zel::object
