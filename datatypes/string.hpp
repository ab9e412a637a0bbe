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

cell* make(cell* proto, cell* spec, u32 type);
cell* to(cell* proto, cell* spec, u32 type);
i32 form(cell* value, cell* buffer, cell* part, i32 limit);
i32 mold(cell* value, cell* buffer, const act::mold_flags& flags, cell* part, i32 limit,
         i32 indent);
i32 compare(cell* value, cell* other, i32 op);
cell* eval_path(cell* parent, cell* element, cell* value, const path_step& step);

// Search. The series cell is rewritten with the result (the position found, the selected
// element, or none) and answered.
cell* find(cell* series, cell* value, const act::search_options& options);
cell* select(cell* series, cell* value, const act::search_options& options);

// Modification. `part` is a unit count (-1 when absent), `dup` a count (1 when absent).
void append(cell* series, cell* value, const act::insert_options& options);
void insert(cell* series, cell* value, const act::insert_options& options);
void change(cell* series, cell* value, const act::insert_options& options);
cell* take(cell* series, cell* part, const act::take_flags& flags);
void swap(cell* series, cell* other);
void trim(cell* series, const act::trim_options& options);
cell* sort(cell* series, const act::sort_options& options);

void register_type();

} // namespace string_type
} // namespace zel
