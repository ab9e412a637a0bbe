// string!: the text value and the action handlers that file!, url!, tag!, email! and ref! inherit.
// Handlers work on a cell of the data stack (the result slot) and leave their result there; a
// buffer address is never held across anything that may allocate or run language code.
// Text code is split three ways: `text_units` reads and writes units by width (text_units.hpp),
// `string` works on text buffers for every unit that holds text (string_buffer.hpp), and
// `string_type` is this datatype: its handlers (string*.cpp) and their helpers (string_common.hpp).
#pragma once
#include "datatypes/registry.hpp"
#include "runtime/cell.hpp"

namespace zel {

struct path_step;

namespace string_type {

// Appends one code point of a molded text: "^(HEX)", "^" with its escape letter, "^~", or the
// code point itself (with `all`, everything above 0x7F in the hexadecimal form).
void append_escaped_codepoint(cell* buffer, u32 code_point, bool all);

// The set natives on texts: the two series are the first two argument cells of the current
// frame. op: a set operation of op_codes.hpp. `skip` is null or an
// integer! cell. Answers the result slot.
cell* set_operation(bool case_, cell* skip, i32 op);

// The handlers, each named after its action slot (string.cpp binds them by name). Search
// rewrites the series cell with the result (the position found, the selected element, or none)
// and answers it; in modification `part` is a unit count (-1 when absent), `dup` a count (1 when
// absent).
struct handlers {
    static act::make_handler make, to;
    static act::form_handler form;
    static act::mold_handler mold;
    static act::compare_handler compare;
    static act::eval_path_handler eval_path;
    static act::find_handler find;
    static act::select_handler select;
    static act::insert_handler append, insert;
    static act::change_handler change;
    static act::take_handler take;
    static act::swap_handler swap;
    static act::trim_handler trim;
    static act::sort_handler sort;
};

void register_type();

} // namespace string_type
} // namespace zel
