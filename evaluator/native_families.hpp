// The families of natives: each family unit binds the bodies it implements to their slots, with
// the refinements each body reads; the natives table takes each slot's body from here and, in
// the checked builds, refuses to start when a slot has no body or a body reads a refinement at
// another position than its spec gives.
#pragma once
#include <span>
#include <string>
#include <string_view>

#include "evaluator/natives.hpp"

namespace zel::natives::families {

// A refinement a body reads: its position among the spec's refinements (the index into the
// body's refinements array, /local not counted) and its name in the spec.
struct refinement_use {
    u32 index;
    std::string_view name;
};

// A body bound to its slot, with the refinements it reads.
struct binding {
    native_slot slot;
    native_fn fn;
    std::span<const refinement_use> refinements = {};
};

// The family tables.
std::span<const binding> functions();
std::span<const binding> control();
std::span<const binding> loops();
std::span<const binding> evaluation();
std::span<const binding> exits();
std::span<const binding> words();
std::span<const binding> comparison();
std::span<const binding> system();
std::span<const binding> files();
std::span<const binding> conversions();
std::span<const binding> checksums();
std::span<const binding> math();
std::span<const binding> processes();
std::span<const binding> compression();
// The natives that live with the lexer and with parse.
std::span<const binding> others();

// Every family's table.
std::span<const std::span<const binding>> all();

// The faults of binding `families` to slots 1 to `slot_count`: a binding outside them, a slot
// bound twice, a slot without a body. One line per fault; empty when every slot has one body.
std::string slot_faults(std::span<const std::span<const binding>> families, u32 slot_count);

// The faults of a body's refinement uses against its loaded spec block `spec` (of the native
// `name`): a refinement the spec lacks or holds at another position. Empty when all match.
std::string refinement_faults(std::string_view name, const cell* spec,
                              std::span<const refinement_use> uses);

} // namespace zel::natives::families
