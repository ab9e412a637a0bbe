// What the datatypes floor asks of the evaluator: running user code (spec blocks, change
// handlers, port actors, sort comparators, the URL parser), reading the frame stack for the
// `where` and `stack` of errors, and readying the compiled code's look-up of a new method. The
// evaluator defines these (evaluator/evaluation.cpp and call_listings.cpp). Running code may
// allocate and move any buffer.
#pragma once
#include "runtime/cell.hpp"

namespace zel::evaluation {

// Evaluates a whole block in a block frame; its result is left on top of the data stack.
void evaluate_block(const cell* block);

// Runs a function! whose arguments (and local slots) are already pushed in the innermost frame
// (a function frame opened by the caller).
void invoke_function(const cell* function);

// Calls a callable pushed on the data stack with its arguments after it (a copy of the callable,
// then its arguments); the result replaces them. The call's frame is named by `name` (a word).
// With `untraced` the call sends no trace events. Answers false when the call left a non-local
// exit pending: the caller stops and leaves it pending.
bool call(const cell* callable, u32 argument_count, const cell* name, bool untraced = false);

// A function just made whose body is likely to run soon (a method copied into a new object):
// the compiled code's look-up of the body is made ready ahead of its first call.
void expect_body(const cell* function);

// Whether a traced evaluation is sending events now.
bool tracing();

// The word of the innermost call that is not a `<body>` or `<anon>` frame (none! when there is
// none): the `where` of errors.
cell innermost_call_word();
// Appends the words of the calls from the bottom frame up to `end_position` (a frame count) to
// the block; a call is listed when level > 1 or its word's value is a function!.
void list_calls(i32 level, cell* block, u32 end_position);
// The same walk written into a string, each word followed by one space within the limit;
// answers what is left of the limit.
i32 calls_to_string(i32 level, u32 stack_record, cell* string, i32 limit);

} // namespace zel::evaluation
