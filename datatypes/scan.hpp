// What the datatypes floor asks of the lexer: text made into values, for `to` and `make` of a
// string (block!, word!, time! ...). The lexer defines these (lexer/string_scan.cpp). Scanning
// allocates: buffer addresses taken before a call are stale after it.
#pragma once
#include "runtime/cell.hpp"

namespace zel::scan {

// The string's text from its head loaded into a new block in `result`, as transcode loads it; a
// syntax error is raised as such.
void load_string(cell* result, const cell* source);

// Scans the whole text of the string; answers false when the text is not exactly one value's
// worth of source (text left after the value, nothing scanned, or a syntax error). The value
// goes to `out`.
bool value_from_string(const cell* string, cell* out);

} // namespace zel::scan
