// The natives table. Each family of natives lives in a unit of its own; this unit holds the slot
// order, the interface texts and the registration that binds every native to its word.
#include "evaluator/natives.hpp"

#include "datatypes/context.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/native.hpp"
#include "evaluator/native_families.hpp"
#include "runtime/stack.hpp"
#include "evaluator/load_text.hpp"
#include "runtime/errors.hpp"
#include "runtime/memory.hpp"

namespace zel::natives {

namespace {
// Pairs a native's word with the source text of its spec block.
struct named_spec {
    std::string_view name;
    std::string_view spec;
};
// One entry per native, in slot order: entry i belongs to slot i + 1.
const named_spec specs[] = {
#include "evaluator/native_specs.inc"
};
constexpr u32 native_count = sizeof specs / sizeof specs[0];
// The slot count is fixed, so adding or removing a spec stops the build until this number follows.
static_assert(native_count == 107);

native_fn bodies[capacity] = {};
definition definitions[native_count];
bool built = false;

// Fills both tables once, on the first call of entry, definition_of or register_natives_table; a
// name families::lookup finds no body for gets not_done, so calling it raises `not-done` instead
// of reaching null.
void build_table() {
    if (built) return;
    for (u32 i = 0; i < native_count; i++) {
        native_fn fn = families::lookup(specs[i].name);
        bodies[i] = fn ? fn : not_done;
        definitions[i] = {specs[i].name, specs[i].spec, bodies[i]};
    }
    built = true;
}
} // namespace

void not_done(const i32*) { error::raise(err::E("internal", "not-done")); }

native_fn entry(u32 slot) {
    build_table();
    // Slots are 1-based: slot 1 reads bodies[0], slot 107 reads bodies[106], and slot 0 or 108
    // gives null.
    return slot >= 1 && slot <= native_count ? bodies[slot - 1] : nullptr;
}

u32 count() { return native_count; }

const definition* definition_of(u32 slot) {
    build_table();
    return slot >= 1 && slot <= native_count ? &definitions[slot - 1] : nullptr;
}

void register_natives_table() {
    build_table();
    for (u32 i = 0; i < native_count; i++) {
        cell spec{};
        // A spec that does not load leaves its native unbound, and the loop goes on with the next
        // one.
        if (!load_text::spec_from_text(specs[i].spec, &spec)) continue;
        cell* holder = stack::push_value(&spec);
        native_value::make_callable(type_id::native, i, holder);
        cell* value = stack::top_value();
        cell word = context::global_word(symbol::intern_text(specs[i].name));
        context::set_word_value(&word, value);
        // Brings the stack top back to the spec's holder cell before the next native is built.
        stack::top = holder;
    }
}

} // namespace zel::natives
