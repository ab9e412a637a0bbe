// The compiled form of blocks: a block evaluated more than once (a function's body, a loop's
// body, a branch) is compiled into a tree of nodes kept beside it, and later evaluations run the
// tree. Compiled code does what the general evaluator does, with the same values, errors, frames
// and positions; it runs only while no trace is active and no exit is pending, and only while
// the cells it was made from are unchanged, which the code epoch tells in one comparison
// (runtime/code_epoch.hpp).
#pragma once
#include "runtime/cell.hpp"

namespace zel::compiled {

// Blocks are compiled once the library's top-level code has run (each of its blocks runs once,
// as a rule).
void enable();

// Evaluates the block (from its position) through its compiled form, as interp::evaluate_block
// would; false when the general evaluator must take it (nothing was done then).
bool evaluate(const cell* block, bool pass_result);

// A function just made: the place its body's entry will take in the table of compiled code is
// fetched into the cache ahead of the body's first calls.
void expect_body(const cell* function);

struct program;
struct near_position {
    u32 block = 0;
    u32 at = 0;
};
// The position errors name now (interp::code_node, or the walk's position it stands for).
near_position position_named();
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
    // (one comparison of plain operands, one flag, `not`, `even?` or `odd?` taken in line, which
    // cannot raise), else -1 and run must evaluate it.
    int test(const cell* block);
    // The passes of a loop whose word the natives store in place (context::quick_store), run
    // while the program is ready at `base` (the loop frame's top) before each: repeat's from
    // count `i` to `count`, `word` set to the count, answering the count of the first pass it
    // did not run; foreach's over a block's values from the position of `series`, `word` set
    // to the value, answering true at the tail. Each stops after a pass that left an exit
    // pending (break, continue, return...), which the caller takes; a pass it did not run
    // (false, or a count not past `count`) goes the natives' own way, nothing of it done.
    i32 counted(const cell* word, i32 i, i32 count, cell* base);
    bool each(const cell* word, cell* series, cell* base);

  private:
    void again(const cell* block, bool pass_result);
    bool ready();
    bool ready_at(const cell* base) const;
    void run_ready(bool pass_result);
    program* p_ = nullptr;
    bool pending_ = false;  // compiled when the second pass begins
    bool passed_ = false;   // a pass has run
    cell* base_ = nullptr;  // the home context's values while the loop runs
    cell* ready_ = nullptr; // where a pass was found to have room (null: not ready)
    u32 near_node_ = 0;     // the position errors name when the loop started, put back after
    u32 near_index_ = 0;    // every pass as the general evaluator puts it back
};

// A block that a native evaluates one expression at a time (reduce, any, all, case, print of a
// block it is given): its compiled form, found as evaluate finds a block's (made at the second
// walk of the block), runs the expressions one by one while they end as compiled; the native
// walks the rest itself. Its expressions name the position of the native's call in errors, as
// the native's own walk leaves it. Holds the program while the native walks.
class walk {
  public:
    // What the walk is: by default, a native's walk of a whole block, whose expressions name the
    // native's call.
    static constexpr u32 rest = 1;  // the rest of a block whose walk compiled code began: the
                                    // native takes it without a compiled form
    static constexpr u32 named = 2; // expressions that name their own positions (print's)
    explicit walk(const cell* block, u32 mode = 0);
    ~walk();
    walk(const walk&) = delete;
    walk& operator=(const walk&) = delete;
    // The expression of `block` at `index`, its value pushed at `base` (the stack's top) in the
    // frame interp::reduce_one gives it; answers the index after it, as reduce_one does.
    u32 step(const cell* block, u32 index, cell* base);
    // The expressions from `index` on while they run compiled (compiled() true), each value at
    // `base` given to `take`, which answers whether the walk goes on. Answers the index after
    // the last expression taken: `index` when none was (the walk then goes no further), or
    // when an exit is pending.
    using take_fn = bool (*)(void* context, cell* value);
    u32 run(const cell* block, u32 index, cell* base, take_fn take, void* context);
    // run, each value appended to the block `target` (on the data stack), as reduce appends to a
    // block it makes.
    u32 reduce(const cell* block, u32 index, cell* base, cell* target);
    // Whether its compiled form takes the next expression.
    bool compiled() const { return p_ != nullptr; }

  private:
    template <class Take> u32 run_with(const cell* block, u32 index, cell* base, Take take);
    void stop();
    program* p_ = nullptr;
    u32 expression_ = 0; // the next compiled expression
    near_position near_; // the walk position of an enclosing walk, put back at the end
};

} // namespace zel::compiled
