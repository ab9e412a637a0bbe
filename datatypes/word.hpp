// The word family: word!, set-word!, lit-word!, get-word!, refinement! and issue! share one cell
// (word 1 the bound context's node, word 2 the symbol id as written, word 3 the slot index or -1)
// and differ in their type id, in how the interpreter treats them and in how they mold.
#pragma once
#include <string_view>

#include "runtime/cell.hpp"

namespace zel::word {

// The global context's word for a literal text (interned exactly, found or added
// case-insensitively: a literal written in another case shares the slot, keeps its text).
cell intern_literal(std::string_view text);
cell* init_cell_global(u32 symbol, cell* target);
cell* push_copy(const cell* word);
cell* key_word_at(u32 context, u32 index);

void set_from_second_arg();

// The interner the registry uses for the type names.
void intern_type_name(u32 type);

// Retyped copies and literals of the other kinds.
cell issue_from_literal(std::string_view text);

// word!, lit-word!, set-word!, get-word!, refinement!; issue! registers at its own place.
void register_types();
void register_issue();

} // namespace zel::word
