// Whether a loop body can reach a series. remove-each removes the entries whose pass answered
// truthy; where no pass can see the series, it closes the series up over them once, at the end,
// instead of moving the rest of the series at every removal (which made filtering a long series
// quadratic). The test is conservative: anything it cannot rule out counts as a reach.
#pragma once
#include "runtime/cell.hpp"

namespace zel::natives {

// False only where no pass of `body` can see `series`: every word the body evaluates is one of
// the loop's `words` (a word or a block of words), a native, action, operator or type test that
// works on its arguments alone, or a word whose value holds no reference to the series; the body
// sets no word; and nothing it names, nor any entry of the series (from its head), holds the
// series itself.
bool body_may_reach(const cell* body, const cell* words, const cell* series);

} // namespace zel::natives
