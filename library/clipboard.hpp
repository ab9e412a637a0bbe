// The clipboard of values: text, file lists and images, on the desktop's clipboard when a
// session is found, else in an in-process clipboard that keeps a copy of the value written.
#pragma once
#include "runtime/cell.hpp"

namespace zel::clipboard {

// The contents on the data stack: a string!, a block! of file! values, an image!, none! when
// the clipboard holds nothing usable, or false when it cannot be read.
cell* fetch_contents();

// Stores a string! as text, a block! as a list of file names (each value's text), an image! (as
// PNG on the desktop), and none! or an image without pixels empties the clipboard. Answers
// whether it was stored; any other value raises script/invalid-arg.
bool store_contents(const cell* value);

} // namespace zel::clipboard
