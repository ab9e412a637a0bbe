// The word family.
#include "datatypes/word.hpp"

#include "datatypes/actions.hpp"
#include "datatypes/basic.hpp"
#include "datatypes/context.hpp"
#include "datatypes/registry.hpp"
#include "datatypes/scan.hpp"
#include "datatypes/string_buffer.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/text_out.hpp"
#include "datatypes/words_rt.hpp"
#include "runtime/errors.hpp"
#include "runtime/memory.hpp"
#include "runtime/stack.hpp"

namespace zel::word {

namespace cop = compare_op;

cell intern_literal(std::string_view text) {
    return context::global_word_for(symbol::intern_text(text), true);
}

// Builds a word! cell in target from the global context's word for the symbol, copying its context
// node, symbol and slot index; the type is word! whatever kind the global word has, and target is
// also returned.
cell* init_cell_global(u32 symbol, cell* target) {
    cell w = context::global_word(symbol);
    *target = cell{type_id::word, context_node(&w), symbol_of(&w), slot_index(&w)};
    return target;
}

cell* push_copy(const cell* word) { return stack::push_value(word); }

cell* key_word_at(u32 ctx, u32 index) { return context::key_word(ctx, index); }

// Argument 0 is the word and argument 1 the value. An unset value raises need-value naming the
// word before anything is assigned. After the assignment the value replaces the word in argument
// 0, the slot the action entries also leave their results in.
void set_from_second_arg() {
    cell* word = stack::arg(0);
    cell* value = stack::arg(1);
    if (type_of(value) == type_id::unset) error::raise(err::E("script", "need-value"), word);
    cell w = *word;
    context::set_word_value(&w, value);
    *stack::arg(0) = *value;
}

// Interns the datatype's registered name in the global context and records that word as the type's
// word, the one that to word! on a datatype! later reads back.
void intern_type_name(u32 type) {
    cell w = intern_literal(datatype::name_of(type));
    datatype::set_word(type, w);
    // The type's word names its datatype! value.
    cell value{};
    init_datatype(&value, type);
    context::set_word_value(&w, &value);
}

// An issue! literal carries the global context's node but an unbound slot, so it names the global
// context without referring to any slot in it.
cell issue_from_literal(std::string_view text) {
    return cell{type_id::issue, context::global_node(), symbol::intern_text(text),
                context::unbound};
}

namespace {
// Raises bad-to-arg with the target type as a datatype! value, followed by the spec that could not
// be converted.
[[noreturn]] void bad_to(u32 target, cell* value) {
    cell t{};
    init_datatype(&t, target);
    error::raise(err::E("script", "bad-to-arg"), &t, value);
}

// Relies on the six word-family type ids being contiguous from word! to issue!; the refinement and
// issue branch of to narrows this to word! through get-word!.
bool is_word_kind(u32 t) { return t >= type_id::word && t <= type_id::issue; }

// A one-character string for a char!.
cell char_string(const cell* c) {
    cell s{};
    string::init_cell_bytes(&s, 4);
    string::append_codepoint(buffer_of(node_of(&s)), code_point_of(c));
    return s;
}

// Retypes a copy of value by writing the whole header as the target type id, so context node,
// symbol and slot index come through unchanged; the copy lands in proto, which is also returned.
cell* finish(cell* proto, cell value, u32 type) {
    value.header = type;
    *proto = value;
    return proto;
}

// make and to for the word kinds. The target kind is applied last by finish, so a spec that scans
// or already is another word kind keeps its symbol and binding and only changes type.
cell* to(cell* proto, cell* spec, u32 type) {
    switch (type_of(spec)) {
    case type_id::datatype: {
        // A datatype! gives the word registered for that type by intern_type_name; a type with no
        // registered word is bad-to-arg.
        const cell* w = datatype::word_of(named_type(spec));
        if (!w) bad_to(type, spec);
        return finish(proto, *w, type);
    }
    case type_id::logic:
        // A logic! gives the global word true or false.
        return finish(proto, context::global_word(logic_of(spec) ? sym::true_ : sym::false_), type);
    case type_id::char_:
    case type_id::string: {
        cell text = type_of(spec) == type_id::char_ ? char_string(spec) : *spec;
        cell scanned{};
        // The text must scan as one value, and that value must be a word kind; anything else
        // raises invalid-chars with no arguments.
        if (!scan::value_from_string(&text, &scanned) || !is_word_kind(type_of(&scanned)))
            error::raise(err::E("script", "invalid-chars"));
        return finish(proto, scanned, type);
    }
    case type_id::word:
    case type_id::set_word:
    case type_id::lit_word:
    case type_id::get_word: return finish(proto, *spec, type);
    case type_id::refinement:
    case type_id::issue: {
        // A refinement or issue is rescanned from its spelling and only a word! through get-word!
        // result is kept, rebound from scratch to the global context: for #abc the text abc scans
        // as a word!, which comes back as the target kind bound globally. A spelling that scans as
        // anything else, or not at all, is bad-to-arg.
        cell text{type_id::string, 0, symbol::cached_string(symbol_of(spec)), 0};
        cell scanned{};
        if (scan::value_from_string(&text, &scanned)) {
            u32 t = type_of(&scanned);
            if (t >= type_id::word && t <= type_id::get_word) {
                set_context_node(&scanned, context::global_node());
                set_slot_index(&scanned, context::unbound);
                context::bind_one_word(context::global_node(), &scanned);
                return finish(proto, scanned, type);
            }
        }
        bad_to(type, spec);
    }
    default: bad_to(type, spec);
    }
}

// issue!'s make and to: word kinds are only retyped, and a string or char is interned as it
// stands, without scanning, so its text need not be valid word syntax; every other spec goes
// through to.
cell* issue_to(cell* proto, cell* spec, u32 type) {
    u32 t = type_of(spec);
    if (is_word_kind(t)) return finish(proto, *spec, type);
    if (t == type_id::string || t == type_id::char_) {
        cell text = t == type_id::char_ ? char_string(spec) : *spec;
        u32 symbol = symbol::intern_string(&text);
        // Header 0 is overwritten by finish with the target type; the cell has the global node and
        // an unbound slot, like an issue literal.
        return finish(proto, cell{0, context::global_node(), symbol, context::unbound}, type);
    }
    return to(proto, spec, type);
}

// Appends the symbol's spelling and returns the limit left over, which can go below zero: limit 10
// and the word hello return 5. Only an integer /part passes a cut, the limit itself or 0 when the
// limit is negative; otherwise the cut passed is -1.
i32 form(cell* value, cell* buffer, cell* part, i32 limit) {
    cell text{type_id::string, 0, symbol::cached_string(symbol_of(value)), 0};
    i32 length = static_cast<i32>(string::units_from_head(&text));
    i32 cut = -1;
    if (part && type_of(part) == type_id::integer) cut = limit < 0 ? 0 : limit;
    string::append_text_part(buffer, &text, cut, true);
    return limit - length;
}

i32 mold_plain(cell* value, cell* buffer, const act::mold_flags&, cell* part, i32 limit, i32) {
    return form(value, buffer, part, limit);
}

// The marker is written first and charged to the limit before the spelling: 'abc molded with limit
// 10 writes the quote, forms abc with 9 and returns 6.
template <char Marker>
i32 mold_marked(cell* value, cell* buffer, const act::mold_flags&, cell* part, i32 limit, i32) {
    out::codepoint(buffer, static_cast<u8>(Marker), limit);
    return form(value, buffer, part, limit - 1);
}

// The colon follows the spelling and is charged to what form left: abc with limit 10 leaves 7
// after form and returns 6.
i32 mold_set_word(cell* value, cell* buffer, const act::mold_flags&, cell* part, i32 limit, i32) {
    i32 left = form(value, buffer, part, limit);
    out::codepoint(buffer, ':', left);
    return left - 1;
}

i32 compare_texts(cell* a, cell* b, i32 op) {
    cell ta{type_id::string, 0, symbol::cached_string(symbol_of(a)), 0};
    cell tb{type_id::string, 0, symbol::cached_string(symbol_of(b)), 0};
    return string::compare_texts(&ta, &tb, static_cast<u32>(op), false);
}

// For the equality ops 0 means a match and 1 no match; -2 is returned without comparing when b is
// not a word kind, or when b is an issue and a is not. equal, find and literal_equal compare
// canonical symbol ids, the strict ops the ids as written, same also the context node. word! and
// lit-word! count as one type only for the literal ops; any other op compares the spellings as
// strings.
i32 compare(cell* a, cell* b, i32 op) {
    u32 ta = type_of(a), tb = type_of(b);
    if ((tb == type_id::issue && ta != type_id::issue) || !is_word_kind(tb)) return -2;
    auto canon = [](const cell* c) { return symbol::canonical_id(symbol_of(c)); };
    auto word_lit = [&] {
        return (ta == type_id::word && tb == type_id::lit_word) ||
               (ta == type_id::lit_word && tb == type_id::word);
    };
    switch (op) {
    case cop::equal:
    case cop::find: return canon(a) == canon(b) ? 0 : 1;
    case cop::not_equal: return canon(a) == canon(b) ? 0 : 1;
    case cop::strict_equal:
        return (ta == tb && symbol_of(a) == symbol_of(b)) ? 0 : 1;
    case cop::same:
        return (ta == tb && symbol_of(a) == symbol_of(b) && context_node(a) == context_node(b)) ? 0
                                                                                                : 1;
    case cop::literal_strict_equal:
        if (word_lit()) return symbol_of(a) == symbol_of(b) ? 0 : 1;
        return (ta == tb && symbol_of(a) == symbol_of(b)) ? 0 : 1;
    case cop::literal_equal:
        if (word_lit()) return canon(a) == canon(b) ? 0 : 1;
        return (ta == tb && canon(a) == canon(b)) ? 0 : 1;
    default: return compare_texts(a, b, op);
    }
}

// An issue compares only with another issue; the rest is the word family's compare.
i32 issue_compare(cell* a, cell* b, i32 op) {
    if (type_of(b) != type_id::issue) return -2;
    return compare(a, b, op);
}

// index? on a word: its slot index plus one, so slot 0 gives 1, or none when unbound. The result
// replaces the word in argument 0.
void index_of() {
    cell* w = stack::arg(0);
    if (slot_index(w) == context::unbound)
        init_none(w);
    else
        init_integer(w, static_cast<i32>(slot_index(w)) + 1);
}
} // namespace

// word! has symbol as parent and uses to for both make and to. The other four kinds inherit
// word!'s row and replace only its mold; refinement! also has its index? handler cleared.
void register_types() {
    datatype::register_row(action_row{.type = type_id::word,
                                      .parent = type_id::symbol,
                                      .name = "word!",
                                      .make = to,
                                      .to = to,
                                      .form = form,
                                      .mold = mold_plain,
                                      .compare = compare,
                                      .index_q = index_of});
    auto kind_row = [](u32 type, const char* name, act::mold_handler* mold, bool index) {
        action_row row = action_row::inheriting(type, type_id::word, name);
        row.mold = mold;
        if (!index) row.index_q = {};
        datatype::register_row(row);
    };
    kind_row(type_id::lit_word, "lit-word!", mold_marked<'\''>, true);
    kind_row(type_id::set_word, "set-word!", mold_set_word, true);
    kind_row(type_id::get_word, "get-word!", mold_marked<':'>, true);
    kind_row(type_id::refinement, "refinement!", mold_marked<'/'>, false);
}

// issue! starts from a bare row under word! and sets make, to, form (as act::inherit), mold with a
// leading # and compare itself.
void register_issue() {
    action_row row = action_row::bare(type_id::issue, type_id::word, "issue!");
    row.make = issue_to;
    row.to = issue_to;
    row.form = act::inherit;
    row.mold = mold_marked<'#'>;
    row.compare = issue_compare;
    datatype::register_row(row);
}

} // namespace zel::word
