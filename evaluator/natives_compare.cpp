// Comparison, logic and set-operation natives. Comparisons go through the compare protocol of
// the generic actions, so each datatype answers for its own values; the set operations belong to
// the datatypes too and are only dispatched here.
#include "datatypes/actions.hpp"
#include "datatypes/basic.hpp"
#include "datatypes/bitset.hpp"
#include "datatypes/block.hpp"
#include "datatypes/date.hpp"
#include "datatypes/registry.hpp"
#include "datatypes/string.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/tuple.hpp"
#include "datatypes/typeset.hpp"
#include "evaluator/native_families.hpp"
#include "evaluator/natives_common.hpp"
#include "runtime/memory.hpp"

namespace zel::natives {

namespace {
using stack::arg;
namespace cop = compare_op;

// Each comparison native is this template with its compare op fixed: the datatype's compare
// routine decides, and the answer overwrites the first argument, which is the result slot.
template <i32 Op> void comparison(const i32*) {
    bool truth = actions::compare(arg(0), arg(1), Op);
    init_logic(arg(0), truth);
    keep_result();
}

// Tests identity rather than equality: values of different types are never the same, and otherwise
// the payload words each type keeps its identity in are compared.
bool same(cell* a, cell* b) {
    u32 t = type_of(a);
    if (t != type_of(b)) return false;
    switch (t) {
    case type_id::datatype:
    case type_id::logic:
    case type_id::object:
        return a->w1 == b->w1;
    case type_id::char_:
    case type_id::integer:
    case type_id::bitset:
        return a->w2 == b->w2;
    case type_id::float_:
    case type_id::percent:
    case type_id::pair:
    case type_id::time:
        return a->w2 == b->w2 && a->w3 == b->w3;
    // none! and unset! carry no payload, so any two values of one of these types are the same.
    case type_id::none:
    case type_id::unset:
        return true;
    case type_id::tuple:
        // The tuple comparison pads the shorter one with zeros; identity needs the same length.
        return tuple::length_of(a) == tuple::length_of(b) &&
               actions::compare(a, b, cop::strict_equal);
    case type_id::money:
        return actions::compare(a, b, cop::strict_equal);
    case type_id::native:
    case type_id::action:
    case type_id::point2d:
        return a->w1 == b->w1 && a->w2 == b->w2;
    case type_id::op:
        return a->w2 == b->w2 && a->w3 == b->w3;
    default:
        break;
    }
    // Series kinds are the same only when they share one buffer node at one head index: two blocks
    // with equal content, or one series at positions 1 and 2, are not the same.
    if (is_any_block_type(t) || is_any_string_type(t) || t == type_id::binary ||
        t == type_id::vector || t == type_id::image)
        return head_index(a) == head_index(b) && node_of(a) == node_of(b);
    // Any other type is the same only when all three payload words match.
    return a->w1 == b->w1 && a->w2 == b->w2 && a->w3 == b->w3;
}

void same_q(const i32*) {
    bool truth = same(arg(0), arg(1));
    init_logic(arg(0), truth);
    keep_result();
}

// The answer is true exactly where is_truthy answers false.
void not_(const i32*) {
    init_logic(arg(0), !is_truthy(arg(0)));
    keep_result();
}

namespace type_q_ref {
enum : u32 { word };
constexpr families::refinement_use uses[] = {{word, "word"}};
} // namespace type_q_ref

void type_q(const i32* refs) {
    u32 t = type_of(arg(0));
    // With /word the answer is the datatype's word, or none! when datatype::word_of has none for
    // the type; without it, the datatype itself.
    if (refs[type_q_ref::word] >= 0) {
        const cell* word = datatype::word_of(t);
        if (word)
            *arg(0) = *word;
        else
            init_none(arg(0));
    } else {
        init_datatype(arg(0), t);
    }
    keep_result();
}

// ---- set operations ------------------------------------------------------------------------

bool block_kind(u32 t) {
    // block! and hash! count as one kind, so either may be combined with the other.
    return t == type_id::block || t == type_id::hash;
}

// The set operation of the datatypes; a type whose routine is not part of the build answers
// `not-done`.
// The refinements of the set natives, in their specs' order.
namespace set_ref {
// Each name indexes the refinement array the native receives; an entry of -1 means the refinement
// was not given.
enum : u32 { case_, skip };
constexpr families::refinement_use uses[] = {{case_, "case"}, {skip, "skip"}};
} // namespace set_ref

// Checks the operands, then dispatches on the first one's type; unique has one operand, so it
// skips the check and its first argument stands in for both. A type with no case below, or a date!
// with any operation but difference, raises `expect-arg` naming the native, the type and the word
// set or set1.
void set_operation(u32 code, std::string_view native, const i32* refs) {
    bool case_ = refs[set_ref::case_] >= 0;
    // Points at the /skip argument inside the frame, or is null when /skip is absent.
    cell* skip = refs[set_ref::skip] >= 0 ? arg(static_cast<u32>(refs[set_ref::skip])) : nullptr;
    u32 t1 = type_of(arg(0));
    if (code != op_code::unique) {
        u32 t2 = type_of(arg(1));
        bool compatible = block_kind(t1) ? block_kind(t2) : t1 == t2;
        // Mismatched operands, such as a string! against a block!, raise `expect-val` with both
        // datatypes.
        if (!compatible) {
            cell a{}, b{};
            init_datatype(&a, t1);
            init_datatype(&b, t2);
            error::raise(err::E("script", "expect-val"), &a, &b);
        }
    }
    switch (t1) {
    case type_id::block:
    case type_id::hash:
        block::set_operation(arg(0), code == op_code::unique ? arg(0) : arg(1), case_, skip, code);
        keep_result();
        return;
    case type_id::string: {
        cell result = *string_type::set_operation(case_, skip, static_cast<i32>(code));
        *arg(0) = result;
        keep_result();
        return;
    }
    case type_id::typeset:
        typeset::set_op(code);
        keep_result();
        return;
    // The bitset result is built in a local cell because the result slot is also the first operand
    // logic_op reads.
    case type_id::bitset: {
        cell result{};
        bitset::logic_op(arg(0), code == op_code::unique ? arg(0) : arg(1), code, &result);
        *arg(0) = result;
        keep_result();
        return;
    }
    case type_id::date:
        if (code != op_code::difference) break;
        date::time_between(arg(0), arg(1));
        keep_result();
        return;
    default:
        break;
    }
    cell name = plain_word(symbol::intern_text(native));
    cell w = plain_word(symbol::intern_text(code == op_code::unique ? "set" : "set1"));
    cell type{};
    init_datatype(&type, t1);
    error::raise(err::E("script", "expect-arg"), &name, &type, &w);
}

// Each set native passes only its operation code and its own name, which the `expect-arg` error
// shows.
void union_(const i32* refs) {
    set_operation(op_code::union_, "union", refs);
}
void intersect(const i32* refs) {
    set_operation(op_code::intersect, "intersect", refs);
}
void unique(const i32* refs) {
    set_operation(op_code::unique, "unique", refs);
}
void difference(const i32* refs) {
    set_operation(op_code::difference, "difference", refs);
}
void exclude(const i32* refs) {
    set_operation(op_code::exclude, "exclude", refs);
}

// Only a bitset! is accepted; any other value raises through raise_not_allowed on argument 0. The
// answer is whether the bitset is stored negated.
void complement_q(const i32*) {
    cell* bits = arg(0);
    if (type_of(bits) != type_id::bitset) actions::raise_not_allowed(bits, 0);
    bool negated = bitset::is_negated(bits);
    init_logic(arg(0), negated);
    keep_result();
}

// Binds each slot to its body; only the natives with refinements list their refinement uses.
const families::binding table[] = {
    {native_slot::equal_q, comparison<cop::equal>},
    {native_slot::not_equal_q, comparison<cop::not_equal>},
    {native_slot::strict_equal_q, comparison<cop::strict_equal>},
    {native_slot::lesser_q, comparison<cop::lesser>},
    {native_slot::greater_q, comparison<cop::greater>},
    {native_slot::lesser_or_equal_q, comparison<cop::lesser_or_equal>},
    {native_slot::greater_or_equal_q, comparison<cop::greater_or_equal>},
    {native_slot::same_q, same_q},
    {native_slot::not_, not_},
    {native_slot::type_q, type_q, type_q_ref::uses},
    {native_slot::union_, union_, set_ref::uses},
    {native_slot::intersect, intersect, set_ref::uses},
    {native_slot::unique, unique, set_ref::uses},
    {native_slot::difference, difference, set_ref::uses},
    {native_slot::exclude, exclude, set_ref::uses},
    {native_slot::complement_q, complement_q},
};
} // namespace

std::span<const families::binding> families::comparison() {
    return table;
}

} // namespace zel::natives
