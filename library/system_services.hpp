// Services of the runtime for the library's own code, and the hand-over of `system`.
#pragma once
#include <span>

#include "lexer/zelbin.hpp"
#include "library/routine_table.hpp"
#include "runtime/cell.hpp"

namespace zel::system_services {

// system/options/float/full?: kept, read by nothing.
extern bool full_float_support;

// Makes the library's private routines (once).
void set_up();
// Adds private routines of a floor above the library (the GUI's), after `set_up`.
void add_routines(std::span<const routines::definition> group);
// Binds the private routines' words ("_" names) in a loaded block of library code, deeply.
void bind_private_words(const cell* block);
// The same binding for the modules decoded from the payload: the private words, by symbol, that
// their decoding binds to the routines' context.
void note_private_words(zelbin::module_words& words);
// Hands the finished system object's parts to the runtime units that read them: the error
// report's state and prototype, the port environment and the month names.
void adopt_system();

} // namespace zel::system_services
