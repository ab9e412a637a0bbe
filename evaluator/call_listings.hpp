// Call listings of the frame stack: the `where` and `stack` of errors (the listings themselves
// are declared for the datatypes floor in datatypes/evaluation.hpp).
#pragma once
#include "datatypes/evaluation.hpp"

namespace zel::stack {

// The frame position of the first `throw` in flight (0: none); the `where` search starts there.
extern u32 throw_origin;

// Records the frame-stack top in the error's `stack` field unless that holds a block! already.
void record_error_stack(cell* error);

} // namespace zel::stack
