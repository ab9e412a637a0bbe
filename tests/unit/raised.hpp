// The error that a piece of test code raises, caught.
#pragma once
#include "runtime/errors.hpp"
#include "runtime/stack.hpp"

namespace zel::test {

// The code of the error that `f` raises, or 0. Both stacks are put back as they were.
template <class F> u32 raised(F&& f) {
    stack::mark m = stack::save();
    try {
        f();
    } catch (const unwind&) {
        stack::restore(m);
        return error::last_code();
    }
    return 0;
}

} // namespace zel::test
