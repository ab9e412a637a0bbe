// The handlers of the compiled form's nodes (compiled_run.cpp), named for the compiler.
#pragma once
#include "evaluator/compiled_nodes.hpp"

namespace zel::compiled {

u32 run_literal(const node* n, cell* out, activation& a);
u32 run_word(const node* n, cell* out, activation& a);
u32 run_get_word(const node* n, cell* out, activation& a);
u32 run_paren(const node* n, cell* out, activation& a);
u32 run_chain(const node* n, cell* out, activation& a);
u32 run_set_word(const node* n, cell* out, activation& a);
u32 run_call(const node* n, cell* out, activation& a);
u32 run_general_call(const node* n, cell* out, activation& a);
u32 run_branch(const node* n, cell* out, activation& a);
u32 run_general(const node* n, cell* out, activation& a);

} // namespace zel::compiled
