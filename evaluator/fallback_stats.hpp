// Where expressions ran: counts of the expressions compiled code ran and of those the general
// evaluator took, by the reason it took them, printed at exit (to standard error) when the
// test-only switch ZEL_FALLBACK_STATS=1 is set. An expression is one of a block or a paren as it
// is written; a part of a compiled expression handed to the general evaluator counts as one the
// general evaluator took. While the switch is off, a counting point costs one test of `on`.
#pragma once
#include <string>
#include <string_view>

#include "runtime/cell.hpp"

namespace zel::fallback {

extern bool on;
// Expressions compiled code ran since start-up ended (it may go below zero for a moment: a part
// handed over takes its expression back from here).
extern i64 compiled;

// Reads the switch; with it, the report is printed at exit.
void start_up();
// The library's top-level code has run: counts from now on are the script's.
void start_up_done();

// The counter of a reason (`why`, then `detail` after a colon when there is one).
u32 key(std::string_view why, std::string_view detail = {});
// `n` expressions the general evaluator took, for the reason `k`.
void add(u32 k, u64 n = 1);
inline void general(std::string_view why, std::string_view detail = {}) {
    if (on) [[unlikely]]
        add(key(why, detail));
}

// The reason the general evaluator is about to run a block's (or a native's) expressions: set
// just before it is entered, taken (and cleared) where it starts.
void set_next(std::string_view why, std::string_view detail);
inline void next(std::string_view why, std::string_view detail = {}) {
    if (on) [[unlikely]]
        set_next(why, detail);
}
// The reason set by `next`, or 0 when none was.
u32 take();

// The name of the innermost frame (the native whose expressions run), for a detail.
std::string frame_name();
// A datatype's name, for a detail.
std::string_view type_name(u32 type);

} // namespace zel::fallback
