// Word and binding natives: get, set, unset, value?, bind, in, context?, and the object makers
// construct and extend. Words are read and written through their contexts, so that the change
// handlers of objects see every assignment.
#include "datatypes/actions.hpp"
#include "datatypes/basic.hpp"
#include "datatypes/block_copy.hpp"
#include "datatypes/change_events.hpp"
#include "datatypes/context.hpp"
#include "datatypes/object.hpp"
#include "datatypes/registry.hpp"
#include "datatypes/series.hpp"
#include "datatypes/words_rt.hpp"
#include "evaluator/native_families.hpp"
#include "evaluator/natives_common.hpp"
#include "runtime/memory.hpp"

namespace zel::natives {

using series::length_of;

// Finds the cell that holds a word's value inside its context's value array. It answers null in
// three cases: the word has no context, its slot is unbound and it is not `self`, or the context
// has no values base. `self` with an unbound slot answers the context's self cell. get turns a
// null into an error, while value? treats it as "no value".
cell* word_value_or_null(const cell* word) {
    u32 ctx = context_node(word);
    if (!ctx) return nullptr;
    if (slot_index(word) == context::unbound)
        return symbol_of(word) == sym::self ? context::self_cell(ctx) : nullptr;
    cell* base = context::values_base(ctx);
    return base ? base + slot_index(word) : nullptr;
}

// Works on a copy of the word cell, which is also the value an error names. A word with no context
// raises not-defined; otherwise the write goes through its context.
void set_word(const cell* word, const cell* value) {
    cell w = *word;
    if (!context_node(&w)) error::raise(err::E("script", "not-defined"), &w);
    context::set_word_value(&w, value);
}

namespace {
using stack::arg;

// Refinements and other word-like types are not accepted as assignment targets.
bool is_assignable_word(u32 t) {
    return t == type_id::word || t == type_id::set_word || t == type_id::get_word ||
           t == type_id::lit_word;
}

// Element i of a block or path from its index; none! past its tail.
cell element(const cell* values, u32 i) {
    u32 at = head_index(values) + i;
    if (at >= length_of(values)) return cell{type_id::none, 0, 0, 0};
    return head_cell(buffer_of(node_of(values)))[at];
}
} // namespace

// Runs two passes. The first checks every word and, when spreading without `any`, every value, so
// a bad entry raises before anything is assigned. The second pass assigns. With `only`, or when
// the values are not a block, each word gets the whole value.
void assign_block(const cell* words_in, const cell* values_in, assign_flags flags) {
    cell words = *words_in;
    cell values = *values_in;
    u32 vt = type_of(&values);
    // Reflects the map into its body block of key/value pairs, then rewrites set-word keys in that
    // block to words.
    if (vt == type_id::map && !flags.only) {
        // A map spreads as its live entries, keys given back as words.
        auto reflect = act::handler<act::slot::reflect>(type_id::map);
        reflect(&values, sym::body_field);
        for (u32 i = 0; i < length_of(&values); i += 2) {
            cell* key = head_cell(buffer_of(node_of(&values))) + i;
            key->header = type_of(key) == type_id::set_word ? type_id::word : type_of(key);
        }
        vt = type_id::block;
    }
    // The spread block stays reachable while change handlers run.
    stack::push_value(&values);
    bool spread = !flags.only && is_any_block_type(vt);
    // Counts the words from the head. A head at or past the tail gives 0.
    u32 n = head_index(&words) < length_of(&words) ? length_of(&words) - head_index(&words) : 0;
    for (u32 i = 0; i < n; i++) {
        cell entry = element(&words, i);
        if (!is_assignable_word(type_of(&entry)))
            error::raise(err::E("script", "invalid-arg"), &entry);
        // Values past the tail read as none!, not unset. So words [a b c] with values [1 2] pass
        // this check, and c gets none.
        if (spread && !flags.any) {
            cell v = element(&values, i);
            if (is_unset(&v)) error::raise(err::E("script", "need-value"), &entry);
        }
    }
    for (u32 i = 0; i < n; i++) {
        // Both are read again: a change handler run by the previous assignment may have
        // changed either block.
        cell entry = element(&words, i);
        // This repeats the first-pass check because the block may have changed since then. A
        // non-word entry is skipped here instead of raising.
        if (!is_assignable_word(type_of(&entry))) continue;
        cell v = spread ? element(&values, i) : values;
        // With `some`, none values are not assigned. For example, words [a b] with values [1 none]
        // set only a.
        if (flags.some && is_none(&v)) continue;
        set_word(&entry, &v);
    }
    // Pops the values cell pushed before the loops.
    stack::drop_values(1);
}

namespace {

// A path of any kind, evaluated as a get-path or set-path.
void eval_path_arg(bool set, const cell* value, bool case_) {
    // Every path kind is retyped to a plain path, so the mode alone decides get or set. A null
    // value selects get.
    cell path = *arg(0);
    cell_ops::write_type(&path, type_id::path);
    cell v = value ? *value : cell{};
    u32 mode = (set ? interp::path_mode::set : interp::path_mode::get) |
               (case_ ? interp::path_mode::case_ : 0);
    interp::evaluate_path(&path, node_of(&path), length_of(&path), mode, value ? &v : nullptr);
}

namespace get_ref {
// A refinement is used when its entry in refs is >= 0.
enum : u32 { any, case_ };
constexpr families::refinement_use uses[] = {{any, "any"}, {case_, "case"}};
} // namespace get_ref

// A path is evaluated, an object gives its values through its reflect handler, and a word gives
// its value. A word with no context raises not-defined. An unset value raises no-value unless
// `any` is used.
void get(const i32* refs) {
    bool any = refs[get_ref::any] >= 0;
    cell* target = arg(0);
    u32 t = type_of(target);
    if (is_any_path_type(t)) {
        eval_path_arg(false, nullptr, refs[get_ref::case_] >= 0);
    } else if (is_object_type(t)) {
        actions::handler_of_value<act::slot::reflect>(target)(target, sym::values);
    } else {
        cell word = *target;
        if (!context_node(&word)) error::raise(err::E("script", "not-defined"), &word);
        cell* v = word_value_or_null(&word);
        if (!v) v = context::word_value_address(&word); // raises the reason it has none
        if (is_unset(v) && !any) error::raise(err::E("script", "no-value"), &word);
        *arg(0) = *v;
    }
    keep_result();
}

namespace set_ref {
enum : u32 { any, case_, only, some };
constexpr families::refinement_use uses[] = {
    {any, "any"}, {case_, "case"}, {only, "only"}, {some, "some"}};
} // namespace set_ref

// An unset value is rejected before dispatch unless `any` is used. Blocks, paths, objects and
// words each take their own route. The value set is also the result.
void set(const i32* refs) {
    bool any = refs[set_ref::any] >= 0, case_ = refs[set_ref::case_] >= 0,
         only = refs[set_ref::only] >= 0, some = refs[set_ref::some] >= 0;
    cell value = *arg(1);
    if (is_unset(&value) && !any) {
        cell target = *arg(0);
        error::raise(err::E("script", "need-value"), &target);
    }
    u32 t = type_of(arg(0));
    if (t == type_id::block) {
        assign_block(arg(0), arg(1), {.any = any, .only = only, .some = some});
    } else if (is_any_path_type(t)) {
        eval_path_arg(true, &value, case_);
    } else if (is_object_type(t)) {
        object::assign_from(arg(0), arg(1), any, only, some);
    } else {
        set_word(arg(0), &value);
    }
    *arg(0) = *arg(1);
    keep_result();
}

// A single word is unset. Otherwise the target is walked from its head, and only plain words are
// unset; other entries are skipped. The result is unset.
void unset_(const i32*) {
    cell target = *arg(0);
    if (type_of(&target) == type_id::word) {
        set_word(&target, &unset::value);
    } else {
        for (u32 i = head_index(&target); i < length_of(&target); i++) {
            cell w = head_cell(buffer_of(node_of(&target)))[i];
            if (type_of(&w) == type_id::word) set_word(&w, &unset::value);
        }
    }
    init_unset(arg(0));
    keep_result();
}

// Unlike get, an unbound word gives false instead of raising. A value that is not a word is tested
// directly.
void value_q(const i32*) {
    cell* v = arg(0);
    bool has;
    if (is_any_word_type(type_of(v))) {
        cell* slot = word_value_or_null(v);
        has = slot && !is_unset(slot);
    } else {
        has = !is_unset(v);
    }
    init_logic(arg(0), has);
    keep_result();
}

// The context a value stands for: a word's context, or the context of an object or function.
u32 context_of(const cell* value) {
    u32 t = type_of(value);
    if (is_any_word_type(t)) {
        if (!context_node(value)) {
            cell w = *value;
            error::raise(err::E("script", "not-defined"), &w);
        }
        return context_node(value);
    }
    if (is_object_type(t) || t == type_id::function || t == type_id::routine)
        return context_node(value);
    return 0;
}

namespace bind_ref {
enum : u32 { copy };
constexpr families::refinement_use uses[] = {{copy, "copy"}};
} // namespace bind_ref

// With `copy`, the block is deep-copied first, so the caller's block keeps its old bindings. The
// last argument passed to the binder tells whether the context is an object's.
void bind(const i32* refs) {
    u32 ctx = context_of(arg(1));
    cell* target = arg(0);
    if (!ctx) {
        keep_result();
        return;
    }
    if (type_of(target) == type_id::block) {
        // The copy replaces arg(0), so the copy becomes the result.
        if (refs[bind_ref::copy] >= 0) *target = block_copy::deep(target);
        cell block = *target;
        context::bind_block_words(&block, ctx, context::kind_of(ctx) == context::kind::object);
    } else {
        context::bind_one_word(ctx, target);
    }
    keep_result();
}

// Answers the word bound into the value's context, or none when the context lacks the word (a
// negative slot) or the value has no context.
void in(const i32*) {
    u32 t = type_of(arg(0));
    // Natives and actions keep no context that a word could be bound to.
    u32 ctx = (is_object_type(t) || t == type_id::function || t == type_id::routine)
                  ? context_node(arg(0))
                  : 0;
    cell word = *arg(1);
    if (ctx && context::bind_one_word(ctx, &word) >= 0) {
        // A refinement found in the context is given back as a plain word.
        if (type_of(&word) == type_id::refinement) cell_ops::write_type(&word, type_id::word);
        *arg(0) = word;
    } else {
        init_none(arg(0));
    }
    keep_result();
}

// Answers the self value when it is an object, function, routine, native or action. The global
// context has no such self, so an object cell is built over it. Everything else gives none.
void context_q(const i32*) {
    u32 ctx = context_node(arg(0));
    cell result{type_id::none, 0, 0, 0};
    if (ctx) {
        cell* self = context::self_cell(ctx);
        u32 st = type_of(self);
        if (is_object_type(st) || st == type_id::function || st == type_id::routine ||
            st == type_id::native || st == type_id::action)
            result = *self;
        else if (ctx == context::global_node())
            result = cell{type_id::object, ctx, 0, 0};
    }
    *arg(0) = result;
    keep_result();
}

namespace construct_ref {
enum : u32 { with, only };
constexpr families::refinement_use uses[] = {{with, "with"}, {only, "only"}};
} // namespace construct_ref

// refs[with] holds the argument index of the prototype, not just a flag.
void construct(const i32* refs) {
    cell* proto =
        refs[construct_ref::with] >= 0 ? arg(static_cast<u32>(refs[construct_ref::with])) : nullptr;
    cell* made = object::new_from_proto(arg(0), proto, refs[construct_ref::only] >= 0);
    *arg(0) = *made;
    keep_result();
}

namespace extend_ref {
enum : u32 { case_ };
constexpr families::refinement_use uses[] = {{case_, "case"}};
} // namespace extend_ref

// Only maps are extended, pair by pair through the map's own put; objects are not.
void extend(const i32* refs) {
    bool case_ = refs[extend_ref::case_] >= 0;
    auto put = act::handler<act::slot::put>(type_id::map);
    if (type_of(arg(0)) != type_id::map || !put) error::raise(err::E("internal", "not-done"));
    cell spec = *arg(1);
    if (type_of(&spec) == type_id::map) spec = cell{type_id::block, 0, node_of(&spec), 0};
    bool from_map = type_of(arg(1)) == type_id::map;
    u32 n = length_of(&spec);
    if (head_index(&spec) > n) set_head_index(&spec, n);
    if ((n - head_index(&spec)) & 1) error::raise(err::E("script", "invalid-arg"), &spec);
    // Each pair is pushed onto the data stack so put gets stack cells. The stack top is restored
    // after every pair.
    for (u32 i = head_index(&spec); i + 1 < length_of(&spec); i += 2) {
        cell* base = stack::top;
        cell* target = stack::push_value(arg(0));
        cell* key = stack::push_value(head_cell(buffer_of(node_of(&spec))) + i);
        cell* value = stack::push_value(head_cell(buffer_of(node_of(&spec))) + i + 1);
        // A removed entry of a map given as spec is skipped.
        if (!(from_map && value->header == 0)) put(target, key, value, case_);
        stack::top = base;
    }
    keep_result();
}

// Maps each native slot to its function and to its refinement names. Natives without refinements
// leave the uses out.
const families::binding table[] = {
    {native_slot::get, get, get_ref::uses},
    {native_slot::set, set, set_ref::uses},
    {native_slot::unset, unset_},
    {native_slot::value_q, value_q},
    {native_slot::bind, bind, bind_ref::uses},
    {native_slot::in, in},
    {native_slot::context_q, context_q},
    {native_slot::construct, construct, construct_ref::uses},
    {native_slot::extend, extend, extend_ref::uses},
};
} // namespace

std::span<const families::binding> families::words() {
    return table;
}

} // namespace zel::natives
