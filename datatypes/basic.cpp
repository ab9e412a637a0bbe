// datatype!, unset!, none! and logic!.
#include "datatypes/basic.hpp"

#include "datatypes/registry.hpp"
#include "datatypes/text_out.hpp"
#include "datatypes/actions.hpp"
#include "runtime/random.hpp"
#include "runtime/stack.hpp"
#include "runtime/errors.hpp"
#include "runtime/memory.hpp"

namespace zel {

using compare_op::find;
namespace cop = compare_op;

namespace {
// The ops under which two values of one of these types are equal: every equality and both sort
// orders (what is alike has no order).
bool is_plain_op(i32 op) { return cop::is_equality(op) || op == cop::sort || op == cop::case_sort; }

// Writes the bare word, or with `all` wraps it as "#(word)", so `none` molds as "#(none)"; each
// `out::text` call returns the limit left after it, and that value is passed on to the next call.
i32 mold_keyword(cell* buffer, std::string_view word, bool all, i32 limit) {
    if (!all) return out::text(buffer, word, limit);
    limit = out::text(buffer, "#(", limit);
    limit = out::text(buffer, word, limit);
    return out::text(buffer, ")", limit);
}
} // namespace

// ---- datatype! ---------------------------------------------------------------------------

namespace datatype {

void append_to_block(cell* block, u32 type) { init_datatype(memory::append_cell_slot(block), type); }
cell* push_new(u32 type) { return init_datatype(stack::reserve_slot(), type); }

namespace {
// Form writes the short name of the type the value names, while mold writes its full name, wrapped
// in "#(" and ")" under `all`.
i32 form(cell* value, cell* buffer, cell*, i32 limit) {
    return out::text(buffer, short_name(named_type(value)), limit);
}
i32 mold(cell* value, cell* buffer, const act::mold_flags& flags, cell*, i32 limit, i32) {
    if (!flags.all) return out::text(buffer, name_of(named_type(value)), limit);
    limit = out::text(buffer, "#(", limit);
    limit = out::text(buffer, name_of(named_type(value)), limit);
    return out::text(buffer, ")", limit);
}
// Datatypes have only equality: every ordering op answers -2, which `compare` turns into
// `invalid-compare`. Under equality a value of another type answers 1 (unequal) rather than -2, so
// `datatype! = 1` is simply false.
i32 compare(cell* a, cell* b, i32 op) {
    if (!cop::is_equality(op)) return -2;
    return (type_of(b) == type_id::datatype && named_type(b) == named_type(a)) ? 0 : 1;
}
} // namespace

// No parent row is given, so only the four named slots belong to datatype!.
void register_type() {
    datatype::register_row(action_row{.type = type_id::datatype,
                            .parent = 0,
                            .name = "datatype!",
                            .form = form,
                            .mold = mold,
                            .compare = compare});
}
} // namespace datatype

// ---- unset! ------------------------------------------------------------------------------

namespace unset {
// A shared unset cell with a zero payload, for code that needs an unset value without making one.
const cell value{type_id::unset, 0, 0, 0};

void set_result() { init_unset(stack::result()); }
void append_to_block(cell* block) { init_unset(memory::append_cell_slot(block)); }
cell* push_new() { return init_unset(stack::reserve_slot()); }

namespace {
// Ignores the spec and the type, so `make` and `to` (the same handler) give unset for any
// argument.
cell* make(cell* proto, cell*, u32) { return init_unset(proto); }
// Forms to nothing: the limit comes back unchanged.
i32 form(cell*, cell*, cell*, i32 limit) { return limit; }
i32 mold(cell*, cell* buffer, const act::mold_flags& flags, cell*, i32 limit, i32) {
    return mold_keyword(buffer, "unset", flags.all, limit);
}
// Unset equals only unset, under every equality and both sort orders; any other op or type answers
// -2.
i32 compare(cell*, cell* b, i32 op) {
    if (type_of(b) != type_id::unset) return -2;
    return is_plain_op(op) ? 0 : -2;
}
} // namespace

void register_type() {
    datatype::register_row(action_row{.type = type_id::unset,
                            .parent = 0,
                            .name = "unset!",
                            .make = make,
                            .to = make,
                            .form = form,
                            .mold = mold,
                            .compare = compare});
}
} // namespace unset

// ---- none! -------------------------------------------------------------------------------

namespace none {
void set_result() { init_none(stack::result()); }
void append_to_block(cell* block) { init_none(memory::append_cell_slot(block)); }
cell* push_new() { return init_none(stack::reserve_slot()); }

namespace {
// Serves both `make` and `to`, so any spec gives none.
cell* make(cell* proto, cell*, u32) { return init_none(proto); }
i32 form(cell*, cell* buffer, cell*, i32 limit) { return out::text(buffer, "none", limit); }
i32 mold(cell*, cell* buffer, const act::mold_flags& flags, cell*, i32 limit, i32) {
    return mold_keyword(buffer, "none", flags.all, limit);
}
// The same rule as unset: none is equal only to none, and it has no ordering.
i32 compare(cell*, cell* b, i32 op) {
    if (type_of(b) != type_id::none) return -2;
    return is_plain_op(op) ? 0 : -2;
}
// Bound to the `clear` slot: clearing none sets the call's result to none.
void to_none(cell*) {
    init_none(stack::result());
}
// Bound to `find`, as the next two are to `select` and `take`: each writes none over the series
// cell it was given, so these actions on none answer none instead of raising.
cell* find(cell* series, cell*, const act::search_options&) {
    return init_none(series);
}
i32 length(cell*) { return -1; }
// Bound to `remove`: the call's result becomes none.
void remove(cell*, cell*, cell*) {
    init_none(stack::result());
}
cell* select(cell* series, cell*, const act::search_options&) {
    return init_none(series);
}
cell* take(cell* series, cell*, const act::take_flags&) {
    return init_none(series);
}
} // namespace

// Besides the basic actions, none gets handlers in six series slots so that clear, find, length?,
// remove, select and take accept it.
void register_type() {
    datatype::register_row(action_row{.type = type_id::none,
                            .parent = 0,
                            .name = "none!",
                            .make = make,
                            .to = make,
                            .form = form,
                            .mold = mold,
                            .compare = compare,
                            .clear = to_none,
                            .find = find,
                            .length_q = length,
                            .remove = remove,
                            .select = select,
                            .take = take});
}
} // namespace none

// ---- logic! ------------------------------------------------------------------------------

namespace logic {
const cell true_value{type_id::logic, 1, 0, 0};
const cell false_value{type_id::logic, 0, 0, 0};

void set_result(bool truth) { init_logic(stack::result(), truth); }
void append_to_block(cell* block, bool truth) {
    init_logic(memory::append_cell_slot(block), truth);
}
cell* push_new(bool truth) { return init_logic(stack::reserve_slot(), truth); }

namespace {
// The handlers, each named after its action slot.
struct handlers {
    static act::make_handler make, to;
    static act::random_handler random;
    static act::form_handler form;
    static act::mold_handler mold;
    static act::compare_handler compare;
    static act::value_handler complement;
};

// Only none and false convert to false: `to logic! 0` and `to logic! ""` are both true.
cell* handlers::to(cell* proto, cell* spec, u32) {
    if (type_of(spec) == type_id::logic) return init_logic(proto, logic_of(spec));
    return init_logic(proto, type_of(spec) != type_id::none);
}
// Numbers are true only when nonzero: `make logic! 0` and `make logic! 0%` are false, `make logic!
// 2.5` is true. Any other spec goes to `to`, so `make logic! ""` is true.
cell* handlers::make(cell* proto, cell* spec, u32 type) {
    switch (type_of(spec)) {
    case type_id::integer: return init_logic(proto, int_of(spec) != 0);
    case type_id::float_:
    case type_id::percent: return init_logic(proto, float_of(spec) != 0.0);
    default: return to(proto, spec, type);
    }
}
// With /seed the value's truth seeds the generator and the value becomes unset. Otherwise one
// draw, from the secure source under /secure, decides the truth.
void handlers::random(cell* value, const act::random_flags& flags) {
    if (flags.seed) {
        random::seed(logic_of(value));
        init_unset(value);
        return;
    }
    i32 draw = flags.secure ? random::secure_int() : random::next_uint32();
    init_logic(value, draw > 0x3FFFFFFF);
}
i32 handlers::form(cell* value, cell* buffer, cell*, i32 limit) {
    return out::text(buffer, logic_of(value) ? "true" : "false", limit);
}
i32 handlers::mold(cell* value, cell* buffer, const act::mold_flags& flags, cell*, i32 limit, i32) {
    return mold_keyword(buffer, logic_of(value) ? "true" : "false", flags.all, limit);
}
// Under equality a nonzero answer means unequal. Under the sort orders true comes after false:
// true against false gives 1 - 0 = 1, false against true gives -1. Any ordering op gives -2.
i32 handlers::compare(cell* a, cell* b, i32 op) {
    if (type_of(b) != type_id::logic) return -2;
    if (!is_plain_op(op)) return -2;
    return static_cast<i32>(logic_of(a)) - static_cast<i32>(logic_of(b));
}
// Negates the logic in place.
void handlers::complement(cell* value) {
    set_logic(value, !logic_of(value));
}

// Op 0 is and, 1 is or, 2 is xor. The result overwrites the first argument's cell. A second
// argument that is not a logic raises `expect-arg` for spec entry 1.
template <int Op> void bitwise() {
    cell* a = stack::arg(0);
    cell* b = stack::arg(1);
    if (type_of(b) != type_id::logic) actions::raise_not_allowed(b, 1);
    if constexpr (Op == 0) set_logic(a, logic_of(a) && logic_of(b));
    if constexpr (Op == 1) set_logic(a, logic_of(a) || logic_of(b));
    if constexpr (Op == 2) set_logic(a, logic_of(a) != logic_of(b));
}
} // namespace

// `bind` fills the slots named by the members of `handlers`; the three bitwise stubs are then set
// by hand.
void register_type() {
    action_row row = action_row::bare(type_id::logic, 0, "logic!");
    row.bind<handlers>();
    row.and_t = bitwise<0>;
    row.or_t = bitwise<1>;
    row.xor_t = bitwise<2>;
    datatype::register_row(row);
}
} // namespace logic

} // namespace zel
