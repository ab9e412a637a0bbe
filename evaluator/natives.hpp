// The natives table: the built-in functions of the runtime, one entry per slot in the fixed slot
// order, each with its interface text. Every native works on the current frame: the first argument
// is the result slot at `stack::arguments`, the others follow in spec order; each refinement
// arrives as -1 when absent, else as the position (in cells from the first argument) of its first
// argument. The generic actions follow the same convention.
#pragma once
#include <string>
#include <string_view>

#include "datatypes/native.hpp"

namespace zel::natives {

// The native slots, numbered 1, 2, 3 ... in the order native_specs.inc lists them (0 is no slot).
enum class native_slot : u32 {
    none = 0,
#define NATIVE(id, word, spec) id,
#include "evaluator/native_specs.inc"
#undef NATIVE
};
// The number of native slots.
constexpr u32 native_count = 0
#define NATIVE(id, word, spec) +1
#include "evaluator/native_specs.inc"
#undef NATIVE
    ;
constexpr u32 number_of(native_slot slot) {
    return static_cast<u32>(slot);
}

struct definition {
    std::string_view name;
    std::string_view spec; // source text of the spec block
    native_fn fn;
};

// The entry of slot n (1-based), or null past the last one.
native_fn entry(u32 slot);
// The body bound to a slot.
native_fn entry(native_slot slot);
const definition* definition_of(u32 slot);

// Registers the natives in slot order and binds each to its word as a native! value; needs the
// lexer (to load the specs). A spec that does not load ends start-up; in the checked builds so
// does a slot without a body or a refinement a body reads at another position than its spec's.
void register_natives_table();

// The spec block of the native or action `name` from its source text; a spec that does not load
// is a fault of the program and ends start-up.
cell load_spec(std::string_view name, std::string_view text);

// Stops the program (an invariant) after reporting `faults` when there are any: a table of natives
// or actions that does not match its specs.
void stop_on_faults(const std::string& faults);

// A native whose body a later stage builds: raises `not-done`.
void not_done(const i32*);

} // namespace zel::natives

namespace zel::actions {
std::string_view spec_of(u32 slot);
std::string_view name_of(u32 slot);
// Registers the action words as action! values.
void register_action_table();
} // namespace zel::actions
