// native!, action! and op!.
#include "datatypes/native.hpp"

#include "datatypes/actions.hpp"
#include "datatypes/basic.hpp"
#include "datatypes/context.hpp"
#include "datatypes/function.hpp"
#include "datatypes/registry.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/text_out.hpp"
#include "datatypes/words_rt.hpp"
#include "runtime/errors.hpp"
#include "runtime/memory.hpp"
#include "runtime/stack.hpp"

namespace zel::native_value {

namespace cop = compare_op;

// Builds a function context from spec and holds it on the stack while a two-cell side series
// [context cell, none] is allocated. The new value, carrying its type, index, spec node and side
// node, becomes the context's self and replaces the holder on the stack.
void make_callable(u32 type, u32 index, cell* spec) {
    u32 ctx = context::new_from_spec(spec, {.stack = true}, context::kind::function);
    cell ctx_holder{type_id::object, ctx, 0, 0};
    stack::push_value(&ctx_holder);
    u32 side = memory::new_unset_cell_series(2);
    series_buffer* sb = buffer_of(side);
    // The tail is set by hand so both cells count as used.
    sb->tail = sb->head + 2 * sizeof(cell);
    cell* cells = head_cell(sb);
    cells[0] = *context::context_cell(ctx);
    init_none(cells + 1);
    cell value{type, index, node_of(spec), side};
    *context::self_cell(ctx) = value;
    stack::drop_values(1);
    stack::push_value(&value);
}

namespace {
// Counts units from the buffer's start, not from the block's head, so callers subtract head_index.
u32 block_length(const cell* b) {
    return used_units(buffer_of(node_of(b)));
}

[[noreturn]] void bad_make(cell* proto, cell* spec) { error::raise_with_args(proto, spec); }

cell* make(cell* proto, cell* spec, u32 type) {
    // The spec must hold exactly two items from its head: a spec block and an integer index.
    if (type_of(spec) != type_id::block || block_length(spec) - head_index(spec) != 2)
        bad_make(proto, spec);
    cell s = head_cell(buffer_of(node_of(spec)))[head_index(spec)];
    cell n = head_cell(buffer_of(node_of(spec)))[head_index(spec) + 1];
    if (type_of(&s) != type_id::block || type_of(&n) != type_id::integer) bad_make(proto, spec);
    i32 index = int_of(&n);
    // The index is 1-based: native! checks it against the natives count, and other types need an
    // action slot that is not the empty one and has an entry.
    bool ok = type == type_id::native
                  ? index >= 1 && static_cast<u32>(index) <= natives::count()
                  : index >= 1 && static_cast<u32>(index) <= act::action_count &&
                        static_cast<u32>(index) != act::slot::empty &&
                        actions::entry(static_cast<u32>(index));
    if (!ok) bad_make(proto, spec);
    // The spec block is pushed so make_callable gets a stack-held cell and the 0-based index. The
    // result is copied out, then the stack top is set back to holder.
    cell* holder = stack::push_value(&s);
    make_callable(type, static_cast<u32>(index - 1), holder);
    *proto = *stack::top_value();
    stack::top = holder;
    return proto;
}

// The number of arguments of an operator's spec, or -1 when the spec cannot make an operator.
i32 op_arguments(const cell* spec) {
    i32 count = 0;
    bool normal_seen = false;
    for (u32 i = head_index(spec); i < block_length(spec); i++) {
        cell* e = head_cell(buffer_of(node_of(spec))) + i;
        u32 t = type_of(e);
        // Plain words count as arguments, while lit-words and get-words count only after a plain
        // word. /local or /extern, or a set-word, end the scan; other refinements refuse the spec.
        // E.g. [a b /local c] counts 2.
        if (t == type_id::word) {
            count++;
            normal_seen = true;
        } else if (t == type_id::lit_word || t == type_id::get_word) {
            if (!normal_seen) return -1;
            count++;
        } else if (t == type_id::refinement) {
            u32 s = symbol::canonical_id(symbol_of(e));
            if (s == symbol::canonical_id(sym::local) || s == symbol::canonical_id(sym::extern_))
                break;
            return -1;
        } else if (t == type_id::set_word) {
            break;
        }
    }
    return count;
}

// Wraps any prefix function type with exactly two arguments. The op keeps the source cell's
// fields, its source type shifted into the header, and bits 8–15 of the source header.
cell* make_op(cell* proto, cell* spec, u32) {
    u32 t = type_of(spec);
    if (!is_prefix_function_type(t)) {
        cell type{};
        init_datatype(&type, t);
        error::raise(err::E("script", "invalid-type"), &type);
    }
    cell s{type_id::block, 0, spec_node(spec), 0};
    if (op_arguments(&s) != 2) error::raise(err::E("script", "bad-op-spec"));
    cell op = *spec;
    op.header = type_id::op | (t << op_source_shift) | (spec->header & 0x0000FF00u);
    // For function and routine sources, the source cell is also stored in their op side slot.
    if (t == type_id::function || t == type_id::routine)
        *function::side_cell(spec, function::side::op) = *spec;
    *proto = op;
    return proto;
}

// For an op, the type it was made from; otherwise the value's own type.
u32 source_type(const cell* v) {
    return type_of(v) == type_id::op ? op_source_type(v) : type_of(v);
}

// spec gives the spec block. body gives a function's or routine's body from its side cell, else
// the 1-based native or action index. Other fields raise not-done.
void reflect(cell* value, u32 field) {
    u32 f = symbol::canonical_id(field);
    if (f == symbol::canonical_id(sym::spec)) {
        *value = cell{type_id::block, 0, spec_node(value), 0};
    } else if (f == symbol::canonical_id(sym::body_field)) {
        u32 src = source_type(value);
        if (src == type_id::function || src == type_id::routine)
            *value = *function::side_cell(value, function::side::body);
        else
            init_integer(value, static_cast<i32>(index_of(value)) + 1);
    } else {
        error::raise(err::E("internal", "not-done"));
    }
}

// form writes a fixed placeholder text for each type.
template <const char* Text> i32 form(cell*, cell* buffer, cell*, i32 limit) {
    return out::text(buffer, Text, limit);
}
constexpr char native_text[] = "?native?";
constexpr char action_text[] = "?action?";
constexpr char op_text[] = "?op?";

// Writes "make native! [" or "make action! [", then the spec, then "]"; op! values use mold_op
// instead.
i32 mold_callable(cell* value, cell* buffer, const act::mold_flags& flags, cell* part, i32 limit,
                  i32 indent) {
    limit = out::text(buffer,
                      type_of(value) == type_id::native ? "make native! [" : "make action! [",
                      limit);
    cell spec{type_id::block, 0, spec_node(value), 0};
    limit = actions::mold_typed(&spec, buffer, {.all = flags.all, .flat = flags.flat}, part, limit,
                                indent);
    return out::text(buffer, "]", limit);
}

// A function source molds as "make op! func" followed by its spec and body block; other sources
// mold as "make op! [spec]". The spec is molded inside a native frame named anon that closes right
// after.
i32 mold_op(cell* value, cell* buffer, const act::mold_flags& flags, cell* part, i32 limit,
            i32 indent) {
    u32 src = source_type(value);
    limit = out::text(buffer, "make op! ", limit);
    limit = out::text(buffer, src == type_id::function ? "func " : "[", limit);
    cell spec{type_id::block, 0, spec_node(value), 0};
    cell anon{type_id::word, 0, sym::anon, context::unbound};
    stack::open_native_frame(&anon);
    limit = actions::mold_typed(&spec, buffer, {.all = flags.all, .flat = flags.flat}, part, limit,
                                indent);
    stack::close_frame_drop();
    if (src == type_id::function) {
        cell body = *function::side_cell(value, function::side::body);
        if (type_of(&body) == type_id::block)
            return actions::mold_typed(&body, buffer, {.all = flags.all, .flat = flags.flat}, part,
                                       limit, indent);
        return limit;
    }
    return out::text(buffer, "]", limit);
}

// Different types answer -2, and same is refused for ops. Ops order first by side node, and all
// three types then by index; e.g. natives with indexes 3 and 5 give -1.
i32 compare(cell* a, cell* b, i32 op) {
    if (type_of(b) != type_of(a)) return -2;
    bool accepted = op == cop::equal || op == cop::not_equal || op == cop::strict_equal ||
                    op == cop::sort || op == cop::case_sort || op == cop::find ||
                    (op == cop::same && type_of(a) != type_id::op);
    if (!accepted) return -2;
    if (type_of(a) == type_id::op && side_node(a) != side_node(b))
        return side_node(a) < side_node(b) ? -1 : 1;
    return index_of(a) == index_of(b) ? 0 : (index_of(a) < index_of(b) ? -1 : 1);
}
} // namespace

void register_types() {
    datatype::register_row(action_row{.type = type_id::native,
                                      .parent = 0,
                                      .name = "native!",
                                      .make = make,
                                      .reflect = reflect,
                                      .form = form<native_text>,
                                      .mold = mold_callable,
                                      .compare = compare});
    // action! and op! name native! as their parent and inherit its reflect.
    action_row action = action_row{.type = type_id::action,
                                   .parent = type_id::native,
                                   .name = "action!",
                                   .make = make,
                                   .reflect = act::inherit,
                                   .form = form<action_text>,
                                   .mold = mold_callable,
                                   .compare = compare};
    datatype::register_row(action);
    datatype::register_row(action_row{.type = type_id::op,
                                      .parent = type_id::native,
                                      .name = "op!",
                                      .make = make_op,
                                      .reflect = act::inherit,
                                      .form = form<op_text>,
                                      .mold = mold_op,
                                      .compare = compare});
}

} // namespace zel::native_value
