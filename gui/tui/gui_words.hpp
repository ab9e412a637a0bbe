// The GUI backend's own symbols, interned once at start-up and compared by id afterwards, so
// that no facet, flag, kind or key word is looked up by its text while the GUI runs.
#pragma once
#include "runtime/cell.hpp"

namespace zel::gsym {

#define SYM(name, text) extern u32 name;
#include "gui/tui/gui_words.def"
#undef SYM

void intern_all();

} // namespace zel::gsym
