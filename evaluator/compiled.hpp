// The compiled form of blocks: a block evaluated more than once (a function's body, a loop's
// body, a branch) is compiled into a tree of nodes kept beside it, and later evaluations run the
// tree. Compiled code does what the general evaluator does, with the same values, errors, frames
// and positions; it runs only while no trace is active and no exit is pending, and only while
// the cells it was made from are unchanged, which the code epoch tells in one comparison
// (runtime/code_epoch.hpp).
#pragma once
#include "runtime/cell.hpp"

namespace zel::compiled {

void start_up();
// Blocks are compiled once the library's top-level code has run (each of its blocks runs once,
// as a rule).
void enable();

// Evaluates the block (from its position) through its compiled form, as interp::evaluate_block
// would; false when the general evaluator must take it (nothing was done then).
bool evaluate(const cell* block, bool pass_result);

struct program;
// A loop's body (or condition) evaluated pass after pass: its compiled form is found once, and
// found again only when its block changed. Holds the program while the loop runs.
class passes {
  public:
    explicit passes(const cell* block);
    ~passes();
    passes(const passes&) = delete;
    passes& operator=(const passes&) = delete;
    // One evaluation of the block, as interp::evaluate_block does it; the interrupt is taken.
    void run(const cell* block, bool pass_result);
    // A loop's condition: 1 or 0 where its program tells its truth without making its value
    // (one comparison of plain operands, which cannot raise), else -1 and run must evaluate it.
    int test(const cell* block);

  private:
    void again(const cell* block, bool pass_result);
    bool ready();
    program* p_ = nullptr;
    bool pending_ = false;  // compiled after the first pass
    cell* base_ = nullptr;  // the home context's values while the loop runs
    cell* ready_ = nullptr; // where a pass was found to have room (null: not ready)
    u32 near_node_ = 0;     // the position errors name when the loop started, put back after
    u32 near_index_ = 0;    // every pass as the general evaluator puts it back
};

} // namespace zel::compiled
