// object!: the field writer of form and mold, path access and comparison. Nested values are
// molded and compared through their own handlers, which may allocate: each field is read through
// the context node again, and the contexts being walked sit on the cycle stack.
#include <string>

#include "datatypes/actions.hpp"
#include "datatypes/change_events.hpp"
#include "datatypes/context.hpp"
#include "datatypes/object.hpp"
#include "datatypes/registry.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/text_out.hpp"
#include "datatypes/words_rt.hpp"
#include "runtime/cycle_stack.hpp"
#include "runtime/errors.hpp"
#include "runtime/stack.hpp"

namespace zel::object {

namespace {
// Writes four spaces per level, so level 2 gives eight spaces. A level of zero or below writes
// nothing and hands back the limit unchanged.
i32 indentation(cell* buffer, i32 level, i32 limit) {
    if (level <= 0) return limit;
    return out::text(buffer, std::string(static_cast<std::size_t>(level) * 4, ' '), limit);
}

// Compares canonical ids, so any symbol whose canonical id matches on-change or on-deep-change
// counts as a handler field. write_fields leaves these out unless the all flag is set.
bool is_handler_field(u32 symbol) {
    u32 s = symbol::canonical_id(symbol);
    return s == symbol::canonical_id(sym::on_change) ||
           s == symbol::canonical_id(sym::on_deep_change);
}
} // namespace

// Writes the fields of the value's context, each as its key, ": " and the molded value, and
// returns what remains of the limit. The context is pushed on the cycle stack while its fields are
// written. A nested value that leads back to this object therefore stops at the check below and
// writes "..." instead of recursing.
i32 write_fields(cell* value, cell* buffer, const fields_layout& layout, cell* part, i32 limit,
                 i32 indent) {
    cell obj = *value;
    u32 ctx = context_node(&obj);
    // A context already being written is shown as "...". With wrapping on, it is shown as the
    // prefix followed by "...]".
    if (cycle_stack::contains(ctx)) {
        if (!layout.wrap) return out::text(buffer, "...", limit);
        limit = out::text(buffer, layout.prefix, limit);
        return out::text(buffer, "...]", limit);
    }
    // The copy stays on the data stack until the top is reset to base at the end. That reset also
    // discards every value pushed in the loop.
    cell* base = stack::push_value(&obj);
    if (layout.wrap) limit = out::text(buffer, layout.prefix, limit);
    // The guard lasts until the function returns, so it covers every nested mold below.
    cycle_stack::guard guard(ctx);
    // With one field per line, fields sit one level deeper than the closing bracket. For example,
    // indent 1 puts the fields at eight spaces and the closing "]" at four.
    i32 level = layout.lines ? indent + 1 : indent;
    bool written = false;
    // The key count and the key words are read from the context node on every pass rather than
    // cached.
    for (u32 i = 0; i < context::key_count(ctx); i++) {
        // When a part limit is given, writing stops once the limit drops below 1.
        if (part && limit < 1) break;
        cell key = *context::key_word(ctx, i);
        if (!layout.all && is_handler_field(symbol_of(&key))) continue;
        // A flat layout uses a single space between fields. Otherwise, with lines on, a newline
        // comes before every field; with lines off, a newline comes only between fields.
        if (layout.flat) {
            if (written) limit = out::text(buffer, " ", limit);
        } else {
            if (layout.lines || written) limit = out::text(buffer, "\n", limit);
            limit = indentation(buffer, level, limit);
        }
        written = true;
        // The header is overwritten with word!, so the key forms as a plain word whatever word
        // kind it was stored as.
        key.header = type_id::word;
        limit = actions::form_typed(&key, buffer, nullptr, limit);
        limit = out::text(buffer, ": ", limit);
        cell* slot = context::values_base(ctx) + i;
        // A slot whose type is none_ is turned into an unset value in place before it is molded.
        if (type_of(slot) == type_id::none_) init_unset(slot);
        cell* v = stack::push_value(slot);
        // A word value is written with a leading "'", in lit-word syntax.
        if (type_of(v) == type_id::word) limit = out::text(buffer, "'", limit);
        // Only all and flat are passed on, so a nested object is molded with its own brackets and
        // line breaks, one level deeper.
        limit = actions::mold_typed(v, buffer, {.all = layout.all, .flat = layout.flat}, part,
                                    limit, level);
        stack::drop_values(1);
    }
    // The closing newline and indentation are written only if some field was written. An empty
    // object therefore gives the prefix followed directly by "]".
    if (layout.lines && !layout.flat && written) {
        limit = out::text(buffer, "\n", limit);
        limit = indentation(buffer, indent, limit);
    }
    if (layout.wrap) limit = out::text(buffer, "]", limit);
    stack::top = base;
    return limit;
}

// Maps the mold flags onto a layout. With only set, the prefix, brackets and the newline before
// the first field are dropped, and fields are still split by newlines unless flat is also set.
i32 mold_fields(std::string_view prefix, cell* value, cell* buffer, const act::mold_flags& flags,
                cell* part, i32 limit, i32 indent) {
    return write_fields(value, buffer,
                        {.prefix = prefix,
                         .wrap = !flags.only,
                         .lines = !flags.only,
                         .all = flags.all,
                         .flat = flags.flat},
                        part, limit, indent);
}

// Gives 0 when both cells share a context node. Under same, different nodes always give -1.
// Otherwise the order is decided first by key count, then field by field by canonical key id, then
// by value; the first non-zero result is returned.
i32 compare_objects(cell* a, cell* b, i32 op) {
    u32 ca = context_node(a), cb = context_node(b);
    if (ca == cb) return 0;
    if (op == compare_op::same) return -1;
    // Cycle check: when a is already being compared further up, the pair counts as equal only if b
    // is also on the cycle stack.
    if (cycle_stack::contains(ca)) return cycle_stack::contains(cb) ? 0 : -1;
    u32 na = context::key_count(ca), nb = context::key_count(cb);
    // Objects with fewer fields sort first, so an object with 2 fields is less than one with 3.
    if (na != nb) return na < nb ? -1 : 1;
    cell* base = stack::top;
    cycle_stack::guard guard_a(ca);
    cycle_stack::guard guard_b(cb);
    // Integer, float and percent values are compared with each other through the compare action,
    // so a field holding 1 and one holding 1.0 reach the same comparison.
    auto numeric = [](u32 t) {
        return t == type_id::integer || t == type_id::float_ || t == type_id::percent;
    };
    for (u32 i = 0; i < na; i++) {
        u32 sa = symbol::canonical_id(symbol_of(context::key_word(ca, i)));
        u32 sb = symbol::canonical_id(symbol_of(context::key_word(cb, i)));
        // Keys are matched by position, so objects with the same fields in a different order
        // compare as unequal.
        if (sa != sb) return sa < sb ? -1 : 1;
        cell* va = stack::push_value(context::values_base(ca) + i);
        cell* vb = stack::push_value(context::values_base(cb) + i);
        u32 ta = type_of(va), tb = type_of(vb);
        i32 r;
        // When the value types differ and don't fall in the same group (word kinds, or numbers),
        // the type ids alone give the order.
        if (ta == tb || (is_any_word_type(ta) && is_any_word_type(tb)) ||
            (numeric(ta) && numeric(tb))) {
            r = actions::compare_three_way(va, vb, op);
        } else {
            r = ta < tb ? -1 : 1;
        }
        // The stack is reset after each field, so pushes from earlier fields don't pile up.
        stack::top = base;
        if (r != 0) return r;
    }
    return 0;
}

// Resolves a word element to a field of the parent's context. A read returns a pointer into the
// context's value slots. A write stores the value and fires the change handler if the object has
// one.
cell* handlers::eval_path(cell* parent, cell* element, cell* value, const path_step& step) {
    // Stands in as the path when the step carries none, so the error still gets a cell to report.
    cell none_path{type_id::none, 0, 0, 0};
    const cell* path = step.path ? step.path : &none_path;
    u32 t = type_of(element);
    if (t != type_id::word && t != type_id::set_word && t != type_id::get_word &&
        t != type_id::lit_word)
        error::raise(err::E("script", "invalid-path"), path, element);
    u32 ctx = context_node(parent);
    i32 index;
    // Fast path: an element already bound to this context, with an index inside the key range, is
    // used without a lookup.
    if (context_node(element) == ctx && slot_index(element) < context::key_count(ctx)) {
        index = static_cast<i32>(slot_index(element));
    } else {
        index = context::find_symbol_index(ctx, symbol_of(element), true);
        if (index >= 0) {
            // Later evaluations of the same path find the field without a lookup.
            set_context_node(element, ctx);
            set_slot_index(element, static_cast<u32>(index));
        }
    }
    // A missing field is one that isn't found, or one that is read while it holds unset. A write
    // to an unset field is allowed.
    bool missing =
        index < 0 || (!value && type_of(context::values_base(ctx) + index) == type_id::unset);
    if (missing) {
        // A failing last step reports invalid-path; an earlier step reports unset-path.
        err::id id = step.last ? err::E("script", "invalid-path") : err::E("script", "unset-path");
        // A read comes from the evaluation of a path or from the action's entry, which hand a
        // posted error on.
        if (!value) {
            error::post(id, path, element);
            return parent;
        }
        error::raise(id, path, element);
    }
    // The read result points straight at the value slot, not at a copy.
    if (!value) return context::values_base(ctx) + index;
    cell obj = *parent;
    cell fresh = *value;
    cell* base = stack::push_value(&obj);
    // The old value is pushed before the store below overwrites the slot. Without this order,
    // notify_change would see the new value twice.
    cell* old = stack::push_value(context::values_base(ctx) + index);
    cell* new_value = stack::push_value(&fresh);
    context::values_base(ctx)[index] = fresh;
    if (object::changes_of(&obj)) {
        cell word = *element;
        notify_change(&obj, &word, old, new_value);
    }
    // Drops the three pushed cells. The caller gets back the value pointer it passed in.
    stack::top = base;
    return value;
}

} // namespace zel::object
