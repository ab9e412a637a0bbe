// The natives table. Each family of natives lives in a unit of its own and binds its bodies to
// their slots; this unit holds the slot order, the interface texts and the registration that
// binds every native to its word.
#include "evaluator/natives.hpp"

#include <cstdio>

#include "datatypes/context.hpp"
#include "datatypes/native.hpp"
#include "datatypes/symbol.hpp"
#include "evaluator/load_text.hpp"
#include "evaluator/native_families.hpp"
#include "runtime/assert.hpp"
#include "runtime/errors.hpp"
#include "runtime/memory.hpp"
#include "runtime/process.hpp"
#include "runtime/stack.hpp"

namespace zel::natives {

namespace {
struct named_spec {
    std::string_view name;
    std::string_view spec;
};
constexpr named_spec specs[] = {
#define NATIVE(id, word, text) {word, text},
#include "evaluator/native_specs.inc"
#undef NATIVE
};
static_assert(sizeof specs / sizeof specs[0] == native_count);

native_fn bodies[native_count] = {};
std::span<const families::refinement_use> uses[native_count] = {};
definition definitions[native_count];
bool built = false;

// Each slot takes the body its family binds to it; a slot without one answers `not-done` (the
// checked builds refuse to start instead, see `check_bindings`).
void build_table() {
    if (built) return;
    for (std::span<const families::binding> family : families::all())
        for (const families::binding& b : family) {
            u32 n = number_of(b.slot);
            if (n < 1 || n > native_count || !b.fn) continue;
            bodies[n - 1] = b.fn;
            uses[n - 1] = b.refinements;
        }
    for (u32 i = 0; i < native_count; i++) {
        if (!bodies[i]) bodies[i] = not_done;
        definitions[i] = {specs[i].name, specs[i].spec, bodies[i]};
    }
    built = true;
}

} // namespace

// A broken table is a fault of the program: the report names every fault, then the invariant
// stops the program.
void stop_on_faults(const std::string& faults) {
    if (faults.empty()) return;
    std::fflush(stdout);
    std::fprintf(stderr, "*** The table of natives or actions does not match its specs:\n%s",
                 faults.c_str());
    ZEL_ASSERT(faults.empty());
}

cell load_spec(std::string_view name, std::string_view text) {
    cell spec{};
    if (!load_text::spec_from_text(text, &spec)) {
        std::fflush(stdout);
        std::fprintf(stdout, "*** Start-up failed: the spec of `%.*s` does not load\n",
                     static_cast<int>(name.size()), name.data());
        runtime::exit_process(1);
    }
    return spec;
}

void not_done(const i32*) {
    error::raise(err::E("internal", "not-done"));
}

native_fn entry(u32 slot) {
    build_table();
    return slot >= 1 && slot <= native_count ? bodies[slot - 1] : nullptr;
}

native_fn entry(native_slot slot) {
    return entry(number_of(slot));
}

u32 count() {
    return native_count;
}

const definition* definition_of(u32 slot) {
    build_table();
    return slot >= 1 && slot <= native_count ? &definitions[slot - 1] : nullptr;
}

void register_natives_table() {
    build_table();
#ifndef NDEBUG
    stop_on_faults(families::slot_faults(families::all(), native_count));
#endif
    for (u32 i = 0; i < native_count; i++) {
        cell spec = load_spec(specs[i].name, specs[i].spec);
        cell* holder = stack::push_value(&spec);
#ifndef NDEBUG
        stop_on_faults(families::refinement_faults(specs[i].name, holder, uses[i]));
#endif
        native_value::make_callable(type_id::native, i, holder);
        cell* value = stack::top_value();
        cell word = context::global_word(symbol::intern_text(specs[i].name));
        context::set_word_value(&word, value);
        stack::top = holder;
    }
}

} // namespace zel::natives
