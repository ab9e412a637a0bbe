// The GUI backend's own symbols.
#include "gui/tui/gui_words.hpp"

#include "datatypes/symbol.hpp"

namespace zel::gsym {

#define SYM(name, text) u32 name = 0;
#include "gui/tui/gui_words.def"
#undef SYM

void intern_all() {
#define SYM(name, text) name = symbol::intern_text(text);
#include "gui/tui/gui_words.def"
#undef SYM
}

} // namespace zel::gsym
