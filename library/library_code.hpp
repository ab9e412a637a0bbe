// Library functions behave as compiled ones: every function the embedded library makes is marked
// as it is made (a header flag on the function and on its context's self cell) and the blocks of
// its body are marked as library code. Call listings leave marked calls out, the
// tracer sends no events for library code, and an error raised there keeps the user's position.
#pragma once
#include "runtime/stack.hpp"
#include "runtime/cell.hpp"

namespace zel::library_code {

// Ends the library's start-up: functions made from now on are not the library's (checked builds
// walk everything reachable from the global context to confirm that each function was marked),
// and compiled code is enabled.
void finish_library();

// A call that the call listings show: a function! call that is not the library's.
bool user_visible_call(const call_frame* frame);

} // namespace zel::library_code
