// typeset!: making, set operations, membership, comparison and molding.
#include "datatypes/typeset.hpp"

#include "datatypes/basic.hpp"
#include "datatypes/context.hpp"
#include "datatypes/registry.hpp"
#include "datatypes/string_buffer.hpp"
#include "datatypes/text_out.hpp"
#include "datatypes/actions.hpp"
#include "runtime/stack.hpp"
#include "runtime/errors.hpp"
#include "runtime/memory.hpp"
#include "runtime/process.hpp"

namespace zel::typeset {

namespace cop = compare_op;

// Overwrites the whole cell: the header becomes typeset! and the three words become the 96
// membership bits, in the byte layout given in the header. Anything the target held before is
// discarded.
cell* init_cell(cell* target, u32 w1, u32 w2, u32 w3) {
    *target = cell{type_id::typeset, w1, w2, w3};
    return target;
}

// Builds the typeset in a local cell, then copies it into one new cell slot appended to the block,
// so the block grows by exactly one cell.
void append_to_block(cell* block, u32 w1, u32 w2, u32 w3) {
    cell t{};
    init_cell(&t, w1, w2, w3);
    *memory::append_cell_slot(block) = t;
}

// Sets all 96 bits and then clears only unset!. Bit 0 and any bits above the highest registered
// type id therefore stay set, but count_types, to_block and mold skip them.
cell* init_all_but_unset(cell* target) {
    init_cell(target, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
    typeset_clear(target, type_id::unset);
    return target;
}

// Walks the block from its head to its tail. A word is replaced by the value it refers to, and an
// unset value raises no-value. A datatype sets its own bit, and a typeset is OR-ed in whole. A
// value that is itself a word adds object!, a nested block is skipped, and anything else raises
// invalid-type-spec. For example, [integer! string!] gives a set with just those two bits.
cell* build_from_block(cell* target, const cell* block) {
    cell bits{};
    init_cell(&bits, 0, 0, 0);
    cell b = *block;
    for (u32 i = head_index(&b); i < used_units(buffer_of(node_of(&b))); i++) {
        cell element = head_cell(buffer_of(node_of(&b)))[i];
        cell v = element;
        if (type_of(&element) == type_id::word) {
            v = *context::word_value_address(&element);
            if (is_unset(&v)) error::raise(err::E("script", "no-value"), &element);
        }
        switch (type_of(&v)) {
        case type_id::datatype:
            typeset_set(&bits, named_type(&v));
            break;
        case type_id::typeset:
            init_cell(&bits, typeset_word(&bits, 0) | typeset_word(&v, 0),
                      typeset_word(&bits, 1) | typeset_word(&v, 1),
                      typeset_word(&bits, 2) | typeset_word(&v, 2));
            break;
        case type_id::word:
            typeset_set(&bits, type_id::object);
            break;
        case type_id::block:
            break;
        default:
            error::raise(err::E("script", "invalid-type-spec"), &element);
        }
    }
    *target = bits;
    return target;
}

// For unique, the first argument is returned untouched and the second is never read. The second
// argument may be a single datatype, which becomes a one-bit set, or a typeset; anything else
// raises invalid-arg. Example: with first = {integer! string!} and second = {string! block!},
// union gives all three types, intersect gives {string!}, difference (xor) gives {integer!
// block!}, and exclude (first AND NOT second) gives {integer!}.
void set_op(u32 code) {
    cell* first = stack::arg(0);
    if (code == op::unique) return;
    cell* second = stack::arg(1);
    cell other{};
    if (type_of(second) == type_id::datatype) {
        init_cell(&other, 0, 0, 0);
        typeset_set(&other, named_type(second));
    } else if (type_of(second) == type_id::typeset) {
        other = *second;
    } else {
        error::raise(err::E("script", "invalid-arg"), second);
    }
    // The first argument's bits are copied before init_cell overwrites the cell they live in.
    cell a = *first;
    switch (code) {
    case op::or_:
    case op::union_:
        init_cell(first, typeset_word(&a, 0) | typeset_word(&other, 0),
                  typeset_word(&a, 1) | typeset_word(&other, 1),
                  typeset_word(&a, 2) | typeset_word(&other, 2));
        break;
    case op::and_:
    case op::intersect:
        init_cell(first, typeset_word(&a, 0) & typeset_word(&other, 0),
                  typeset_word(&a, 1) & typeset_word(&other, 1),
                  typeset_word(&a, 2) & typeset_word(&other, 2));
        break;
    case op::xor_:
    case op::difference:
        init_cell(first, typeset_word(&a, 0) ^ typeset_word(&other, 0),
                  typeset_word(&a, 1) ^ typeset_word(&other, 1),
                  typeset_word(&a, 2) ^ typeset_word(&other, 2));
        break;
    case op::exclude:
        init_cell(first, typeset_word(&a, 0) & ~typeset_word(&other, 0),
                  typeset_word(&a, 1) & ~typeset_word(&other, 1),
                  typeset_word(&a, 2) & ~typeset_word(&other, 2));
        break;
    default:
        runtime::fatal_error_exit(runtime::fatal::no_switch_match, __builtin_return_address(0));
    }
}

// Scans type ids from 1 to the highest registered id and appends one word per member. Ids that
// have no type word are skipped, so the bits a complement sets outside that range never show up.
void to_block(const cell* bits, cell* block) {
    cell set = *bits;
    for (u32 t = 1; t <= datatype::max_type_id(); t++) {
        if (!typeset_has(&set, t)) continue;
        const cell* w = datatype::word_of(t);
        if (!w) continue;
        cell word = *w;
        *memory::append_cell_slot(block) = word;
    }
}

// Counts over the same range as to_block, so bit 0 and bits above the highest registered type are
// never counted.
u32 count_types(const cell* bits) {
    u32 n = 0;
    for (u32 t = 1; t <= datatype::max_type_id(); t++)
        if (typeset_has(bits, t)) n++;
    return n;
}

namespace {
// The handlers, each named after its action slot. to is make.
struct handlers {
    // row.bind fills each action slot from the member of the same name. The to slot has no member
    // of its own and is set to make by register_type.
    static act::make_handler make;
    static act::form_handler form;
    static act::mold_handler mold;
    static act::compare_handler compare;
    static act::stack_handler and_t, or_t, xor_t;
    static act::value_handler complement;
    static act::find_handler find;
};
} // namespace

// A typeset spec is copied and a block spec is built from; any other spec raises bad-to-arg naming
// typeset!. The third argument, the target type, is ignored.
cell* handlers::make(cell* proto, cell* spec, u32) {
    switch (type_of(spec)) {
    case type_id::typeset:
        *proto = *spec;
        return proto;
    case type_id::block:
        return build_from_block(proto, spec);
    default: {
        cell type{};
        init_datatype(&type, type_id::typeset);
        error::raise(err::E("script", "bad-to-arg"), &type, spec);
    }
    }
}

namespace {
// Shared by form and mold. With `only`, the "make typeset! [" prefix and the closing "]" are left
// out. Each member name is followed by a space; after the loop, the last buffer unit (that
// trailing space) is truncated and limit is given back one. Example: {integer! string!} molds as
// "make typeset! [integer! string!]". With part given, output stops before the next name once
// limit has gone negative.
i32 write(cell* value, cell* buffer, bool only, cell* part, i32 limit) {
    cell set = *value;
    if (!only) limit = out::text(buffer, "make typeset! [", limit);
    bool written = false;
    for (u32 t = 1; t <= datatype::max_type_id(); t++) {
        if (!typeset_has(&set, t)) continue;
        if (part && limit < 0) break;
        limit = out::text(buffer, datatype::name_of(t), limit);
        limit = out::text(buffer, " ", limit);
        written = true;
    }
    if (written) {
        series_buffer* b = buffer_of(node_of(buffer));
        string::truncate_units(b, used_units(b) - 1);
        limit++;
    }
    if (!only) limit = out::text(buffer, "]", limit);
    return limit;
}
} // namespace

i32 handlers::form(cell* value, cell* buffer, cell* part, i32 limit) {
    return write(value, buffer, false, part, limit);
}

i32 handlers::mold(cell* value, cell* buffer, const act::mold_flags& flags, cell* part, i32 limit,
                   i32) {
    return write(value, buffer, flags.only, part, limit);
}

// Answers -2 when the other value is not a typeset, or for an op it does not handle. Every
// equality-family op answers 0 when all 96 bits match and 1 otherwise. The sort ops order sets
// only by their member count, so two different sets of the same size compare as 0.
i32 handlers::compare(cell* a, cell* b, i32 op) {
    if (type_of(b) != type_id::typeset) return -2;
    switch (op) {
    case cop::equal:
    case cop::not_equal:
    case cop::strict_equal:
    case cop::same:
    case cop::find:
        return (typeset_word(a, 0) == typeset_word(b, 0) &&
                typeset_word(a, 1) == typeset_word(b, 1) &&
                typeset_word(a, 2) == typeset_word(b, 2))
                   ? 0
                   : 1;
    case cop::sort:
    case cop::case_sort: {
        u32 x = count_types(a), y = count_types(b);
        return (x > y) - (x < y);
    }
    default:
        return -2;
    }
}

// Inverts all 96 bits, including bit 0 and the bits above the registered types, so complementing
// twice gives back the original set exactly.
void handlers::complement(cell* value) {
    init_cell(value, ~typeset_word(value, 0), ~typeset_word(value, 1), ~typeset_word(value, 2));
}

// Only a datatype can be searched for; any other value raises invalid-arg. The logic answer
// overwrites the series slot, and the search options are ignored.
cell* handlers::find(cell* series, cell* value, const act::search_options&) {
    if (type_of(value) != type_id::datatype) error::raise(err::E("script", "invalid-arg"), value);
    bool member = typeset_has(series, named_type(value));
    return init_logic(series, member);
}

// The two operands are read from the current frame by set_op, which writes the result over the
// first argument.
void handlers::and_t() {
    set_op(op::and_);
}
void handlers::or_t() {
    set_op(op::or_);
}
void handlers::xor_t() {
    set_op(op::xor_);
}

// action_row::bare starts a row with no parent, so every slot not bound from handlers stays empty.
void register_type() {
    action_row row = action_row::bare(type_id::typeset, 0, "typeset!");
    row.bind<handlers>();
    row.to = handlers::make;
    datatype::register_row(row);
}

} // namespace zel::typeset
