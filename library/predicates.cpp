// The type predicates: one routine per datatype that compares the argument's type id with a
// constant, and one per named typeset that tests the argument's type in the typeset its word
// holds at the time of the call.
#include <array>
#include <string>
#include <string_view>

#include "datatypes/context.hpp"
#include "datatypes/symbol.hpp"
#include "evaluator/interp_steps.hpp"
#include "library/routine_table.hpp"
#include "runtime/errors.hpp"
#include "runtime/stack.hpp"

namespace zel::routines {

namespace {

// Shared by every datatype predicate: bind_type_predicates wraps it, unchanged, into each one's
// spec.
constexpr std::string_view single_doc = "Returns true if the value is this type";

// Each T gives its own function, so each predicate has a distinct entry address, which tested_type
// uses to map a routine back to the type it checks. The answer is true only when the argument's
// type id equals T.
template <u32 T> void is_type() {
    answer_logic(type_of(stack::arg(0)) == T);
}

// One datatype predicate. It holds the name to bind, its entry and the type id that entry compares
// against, so tested_type can report the type without running the entry.
struct single {
    std::string_view name;
    routine::entry fn;
    u32 type;
};
// In binding order.
const single singles[] = {
    {"bitset?", is_type<type_id::bitset>, type_id::bitset},
    {"binary?", is_type<type_id::binary>, type_id::binary},
    {"block?", is_type<type_id::block>, type_id::block},
    {"char?", is_type<type_id::char_>, type_id::char_},
    {"email?", is_type<type_id::email>, type_id::email},
    {"file?", is_type<type_id::file>, type_id::file},
    {"float?", is_type<type_id::float_>, type_id::float_},
    {"get-path?", is_type<type_id::get_path>, type_id::get_path},
    {"get-word?", is_type<type_id::get_word>, type_id::get_word},
    {"hash?", is_type<type_id::hash>, type_id::hash},
    {"integer?", is_type<type_id::integer>, type_id::integer},
    {"issue?", is_type<type_id::issue>, type_id::issue},
    {"lit-path?", is_type<type_id::lit_path>, type_id::lit_path},
    {"lit-word?", is_type<type_id::lit_word>, type_id::lit_word},
    {"logic?", is_type<type_id::logic>, type_id::logic},
    {"map?", is_type<type_id::map>, type_id::map},
    {"none?", is_type<type_id::none>, type_id::none},
    {"pair?", is_type<type_id::pair>, type_id::pair},
    {"paren?", is_type<type_id::paren>, type_id::paren},
    {"path?", is_type<type_id::path>, type_id::path},
    {"percent?", is_type<type_id::percent>, type_id::percent},
    {"refinement?", is_type<type_id::refinement>, type_id::refinement},
    {"set-path?", is_type<type_id::set_path>, type_id::set_path},
    {"set-word?", is_type<type_id::set_word>, type_id::set_word},
    {"string?", is_type<type_id::string>, type_id::string},
    {"tag?", is_type<type_id::tag>, type_id::tag},
    {"time?", is_type<type_id::time>, type_id::time},
    {"typeset?", is_type<type_id::typeset>, type_id::typeset},
    {"tuple?", is_type<type_id::tuple>, type_id::tuple},
    {"unset?", is_type<type_id::unset>, type_id::unset},
    {"url?", is_type<type_id::url>, type_id::url},
    {"word?", is_type<type_id::word>, type_id::word},
    {"image?", is_type<type_id::image>, type_id::image},
    {"date?", is_type<type_id::date>, type_id::date},
    {"money?", is_type<type_id::money>, type_id::money},
    {"ref?", is_type<type_id::ref>, type_id::ref},
    {"point2D?", is_type<type_id::point2d>, type_id::point2d},
    {"point3D?", is_type<type_id::point3d>, type_id::point3d},
    {"handle?", is_type<type_id::handle>, type_id::handle},
    {"error?", is_type<type_id::error>, type_id::error},
    {"action?", is_type<type_id::action>, type_id::action},
    {"native?", is_type<type_id::native>, type_id::native},
    {"datatype?", is_type<type_id::datatype>, type_id::datatype},
    {"function?", is_type<type_id::function>, type_id::function},
    {"object?", is_type<type_id::object>, type_id::object},
    {"op?", is_type<type_id::op>, type_id::op},
    {"routine?", is_type<type_id::routine>, type_id::routine},
    {"vector?", is_type<type_id::vector>, type_id::vector},
};

// The typeset predicates, in binding order, with the word each one reads.
constexpr std::string_view typeset_words[] = {
    "any-list!",   "any-block!", "any-function!", "any-object!", "any-path!",
    "any-string!", "any-word!",  "series!",       "number!",     "immediate!",
    "scalar!",     "all-word!",  "any-point!",    "planar!",
};
// Fourteen words, so fourteen typeset routines, fourteen slots and fourteen entries in
// typeset_fns.
constexpr u32 typeset_count = sizeof typeset_words / sizeof typeset_words[0];
// bind_type_predicates fills these with each typeset word's slot, taken from the bound word's w3.
// Until then every slot is 0. in_typeset and tested_typeset both index them by the word's position
// in typeset_words.
std::array<u32, typeset_count> typeset_slots{}; // global-context slots: keys are never moved

// The word's value is read at every call, not captured at binding. Rebinding, for example, number!
// to another typeset changes what number? answers, with no need to rebind the predicate.
template <u32 I> void in_typeset() {
    cell* value = context::values_base(context::global_node()) + typeset_slots[I];
    // A typeset word rebound to another kind of value holds no bit map to read.
    if (!is(value, type_id::typeset)) {
        // The error names the type the word now holds, as a datatype value.
        cell type{};
        init_datatype(&type, type_of(value));
        error::raise(err::E("script", "invalid-type"), &type);
    }
    // The bit tested is the argument's type id, read from the typeset currently held by the word.
    answer_logic(typeset_has(value, type_of(stack::arg(0))));
}

// The index pack expands into one in_typeset instantiation per typeset. For a count of 14 that is
// in_typeset<0> through in_typeset<13>, in the order of typeset_words, so typeset_fns[i] reads
// typeset_slots[i].
template <u32... I>
constexpr std::array<routine::entry, sizeof...(I)>
typeset_entries(std::integer_sequence<u32, I...>) {
    return {in_typeset<I>...};
}
const auto typeset_fns = typeset_entries(std::make_integer_sequence<u32, typeset_count>{});

} // namespace

// Datatype predicates are bound first, in table order. Each typeset's slot is recorded before its
// predicate is bound, so a bound typeset predicate never reads an unfilled slot.
void bind_type_predicates() {
    std::string spec;
    for (const single& s : singles) {
        // Every datatype predicate gets the same spec; only the name and entry differ.
        spec = "[\"" + std::string(single_doc) + "\" value [any-type!]]";
        // A one-element span per definition, so each predicate is bound on its own.
        bind_globals(
            std::span<const definition>(std::array<definition, 1>{definition{s.name, spec, s.fn}}));
    }
    for (u32 i = 0; i < typeset_count; i++) {
        std::string_view word = typeset_words[i];
        cell w = context::global_word(symbol::intern_text(word));
        typeset_slots[i] = w.w3;
        // "any-list!" -> "any-list?", and the doc names the typeset without its "!".
        std::string name(word.substr(0, word.size() - 1));
        // The doc is built before the '?' is appended, so "any-list!" yields "Returns true if the
        // value is any type of any-list".
        spec = "[\"Returns true if the value is any type of " + name + "\" value [any-type!]]";
        name += '?';
        bind_globals(std::span<const definition>(
            std::array<definition, 1>{definition{name, spec, typeset_fns[i]}}));
    }
}

} // namespace zel::routines

namespace zel::interp {

// A linear search over singles by entry address. It returns the tested type id, or -1 when fn is
// no datatype predicate.
i32 tested_type(routine_fn fn) {
    for (const routines::single& s : routines::singles)
        if (s.fn == fn) return static_cast<i32>(s.type);
    return -1;
}

// The search returns the typeset word's global slot, not a type id, or -1 when fn is no typeset
// predicate.
i32 tested_typeset(routine_fn fn) {
    for (u32 i = 0; i < routines::typeset_count; i++)
        if (routines::typeset_fns[i] == fn) return static_cast<i32>(routines::typeset_slots[i]);
    return -1;
}

} // namespace zel::interp
