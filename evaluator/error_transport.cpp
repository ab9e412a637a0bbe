// How a language error reaches its receiver. An error whose receiver is a `try` (or try/all)
// frame travels to it as the pending exit, the way break and throw travel: every evaluating loop
// returns once it sees the exit, closing its frames on the way, and the C++ unwinder, which costs
// some two thousand instructions for each machine frame it crosses, is not involved. The error
// is thrown as a C++ exception instead (and then every restore that RAII does on the way out
// applies) when
// - nothing on the frame stack receives it: the console's guard, or the report that ends a
//   script, lists the calls while their frames still stand;
// - C++ code that cannot hand a pending exit on lies between the raise and the try: it set up an
//   `error::throw_zone` (the datatypes' calls of language code, callbacks, code that catches
//   errors itself, try/keep, which lists the calls while they stand);
// - a trace is installed: no event may be sent for the code being left.
// Code that raises and can return at once posts the error (`error::post`). `error::raise` never
// returns: its exception crosses the frames of the native, action or routine it came out of, and
// becomes the pending exit at that call (take_thrown), where those frames are gone and the call's
// own frame is the innermost one again. Either way the error got its `near`, `where` and
// recorded stack when it was raised.
#include "evaluator/error_transport.hpp"

#include "evaluator/interp.hpp"
#include "evaluator/trace.hpp"
#include "runtime/errors.hpp"
#include "runtime/stack.hpp"

namespace zel {

bool error_transport::thrown_only = false;

namespace {
// Whether a try frame lies below `top` and above the innermost throw zone's floor.
bool try_frame_reachable(const call_frame* top) {
    if (!stack::frame_bottom) return false;
    const call_frame* floor = stack::frame_bottom + error::throw_zone::floor;
    // A zone set up inside the code being left is gone: the floor lies at or below `top`.
    ZEL_ASSERT(floor <= top && top <= stack::frame_end);
    for (const call_frame* f = top; f > floor;) {
        --f;
        u32 kind = frame_kind_of(f);
        if (kind == frame_kind::try_ || kind == frame_kind::try_all) return true;
    }
    return false;
}

bool pend(const call_frame* top) {
    if (error_transport::thrown_only || trace::active || !try_frame_reachable(top)) return false;
    interp::pending = throw_code::error;
    return true;
}
} // namespace

bool error::make_pending() {
    return pend(stack::frame_top);
}

// The frames above the entry's own are those of code it ran that the exception left: none of
// them is a receiver (a try catches what passes it), so the search starts below them.
bool error_transport::take_thrown(const unwind& u, call_frame* frame_top, cell* arguments) {
    if (u.code != throw_code::error || !pend(frame_top)) return false;
    // The exception left the frames the entry opened: none below the entry's is gone. (The top
    // may lie anywhere: a stack overflow lowers it before it raises.)
    ZEL_ASSERT(frame_top <= stack::frame_top);
    stack::restore({arguments + 1, arguments, frame_top});
    ZEL_ASSERT(interp::pending == throw_code::error);
    return true;
}

bool error::take_pending() {
    if (interp::pending != throw_code::error) return false;
    interp::pending = 0;
    return true;
}

} // namespace zel
