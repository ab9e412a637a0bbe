// The choice between the two ways a language error travels (see error_transport.cpp).
#pragma once
#include "runtime/errors.hpp"
#include "runtime/stack.hpp"

namespace zel::error_transport {

// Test switch ZEL_THROWN_ERRORS=1: every error travels as a C++ exception, so that tests can
// compare the two ways on the same programs.
extern bool thrown_only;

// A C++ exception `u` came out of the entry of a native, action or routine whose frame was the
// innermost one, over `arguments`, when it was called: an error whose receiver takes it as the
// pending exit becomes that exit here, the frames the entry left open closed, and the call goes
// on as after a pending exit (true). Otherwise the exception must go on (false).
bool take_thrown(const unwind& u, call_frame* frame_top, cell* arguments);

// Calls an entry; the errors it throws go on from here as take_thrown says.
template <class Entry, class... Args>
[[gnu::always_inline]] inline void call_entry(Entry entry, Args... args) {
    // The call's own frame is open and innermost.
    ZEL_ASSERT(stack::frame_top > stack::frame_bottom && stack::in_order());
    call_frame* frame_top = stack::frame_top;
    cell* arguments = stack::arguments;
    try {
        entry(args...);
        // An entry that returns has closed every frame it opened (an exit it leaves is pending).
        ZEL_ASSERT(stack::frame_top == frame_top && stack::arguments == arguments);
    } catch (const unwind& u) {
        if (!take_thrown(u, frame_top, arguments)) throw;
    }
}

} // namespace zel::error_transport
