// Invariant checks. ZEL_ASSERT(condition) stops the program with a report that names the
// condition, the file and the line when an invariant a unit states does not hold. It is on in the
// builds that run the tests (`make test`, `make asan`, `make gc-stress`) and off where NDEBUG is
// defined (`make install`), where the condition is not evaluated at all.
#pragma once

namespace zel::runtime {

// Writes the report to standard error, puts the terminal back and aborts.
[[noreturn]] void assertion_failed(const char* condition, const char* file, int line);

// Whether the invariant checks are on. A check that costs more than a few loads and comparisons
// (a walk over a table) runs under `if constexpr (checked)`, so that nothing of it is left where
// they are off.
#ifdef NDEBUG
inline constexpr bool checked = false;
#else
inline constexpr bool checked = true;
#endif

} // namespace zel::runtime

#ifdef NDEBUG
#define ZEL_ASSERT(condition) static_cast<void>(0)
#else
#define ZEL_ASSERT(condition)                                                                      \
    (__builtin_expect(static_cast<bool>(condition), 1)                                             \
         ? static_cast<void>(0)                                                                    \
         : ::zel::runtime::assertion_failed(#condition, __FILE__, __LINE__))
#endif
