// Language errors and non-local exits. Every error is named by its catalog category and id;
// raising one builds the error! value and unwinds with the error throw code. An error travels to
// its receiver in one of two ways: as the evaluator's pending exit, as break and throw do (a
// posted error whose receiver can take it so, see evaluator/error_transport.cpp), or as the one
// C++ exception type that halt, quit and the interrupt use too.
#pragma once
#include <string_view>

#include "runtime/cell.hpp"
#include "runtime/error_catalog.hpp"
#include "runtime/stack.hpp"

namespace zel {

namespace throw_code {
// Distinct codes, listed upwards to error at the top of the positive range.
enum : u32 {
    interrupt = 0x7FFFFFF7, // the user interrupted (SIGINT): ends the process with 130
    quit,                   // end of the process with a status
    halt,                   // the console's halt: back to the prompt
    throw_,
    exit_,
    return_,
    continue_,
    break_,
    error,
};
static_assert(error == 0x7FFFFFFF);
} // namespace throw_code

// The one exception of the runtime. The value that travels with it lies on the data stack (or in
// the error's own rooted slot before the stacks exist); `status` is the exit status of a quit.
struct unwind {
    u32 code;
    int status = 0;
};

namespace error {

// Builds the error! value of `id` with up to three arguments and throws it. Never returns.
// While an error posted earlier is still pending (code went on after it), that first error is
// thrown instead: it is the one the program would have seen.
[[noreturn]] void raise(err::id id, const cell* arg1 = nullptr, const cell* arg2 = nullptr,
                        const cell* arg3 = nullptr);

// `script`/`bad-make-arg` with the two arguments.
[[noreturn]] void raise_with_args(const cell* arg1, const cell* arg2);
// `script`/`bad-make-arg` with the datatype! of `type` and the refused spec.
[[noreturn]] void raise_bad_make(u32 type, const cell* spec);

// The code of the error most recently raised.
u32 last_code();
// Whether an unwind must go on past code that tries a text and answers "no" when it fails: all
// but errors of the text itself (out of memory and stack overflow are the program's state, not
// the text's).
bool passes_text_tries(const unwind& u);

// The error! value in flight (a rooted cell): the catcher of an error takes it from here.
cell* thrown();
// Throws an error! value that already exists (a re-raise, `cause-error`).
[[noreturn]] void raise_value(const cell* value, u32 code);
// The same without the on-raise hook, which may allocate: for running out of memory while the
// out-of-memory error itself is being raised.
[[noreturn]] void raise_value_unhooked(const cell* value, u32 code);

// Raises the error as the pending exit when its receiver takes it so: the caller must then
// return at once, its result unused, to code that checks for a pending exit (the call of a
// native or action, an evaluation step). Otherwise the error is thrown as `raise` throws it.
void post(err::id id, const cell* arg1 = nullptr, const cell* arg2 = nullptr,
          const cell* arg3 = nullptr);
// The same for an error! value that already exists.
void post_value(const cell* value, u32 code);

// While one stands, errors raised are thrown to the C++ code that set it up: code that catches
// errors itself, or runs language code and cannot hand a pending error on (it goes on with its
// work after the call). Receivers opened after it, nearer the raise, may still take them as the
// pending exit.
class throw_zone {
  public:
    explicit throw_zone(bool on = true) : saved_(floor) {
        if (on) floor = stack::frame_depth();
    }
    ~throw_zone() { floor = saved_; }
    throw_zone(const throw_zone&) = delete;
    throw_zone& operator=(const throw_zone&) = delete;
    // The frame count when the innermost zone was set up: receivers below it cannot take a
    // pending error.
    static u32 floor;

  private:
    u32 saved_;
};

// The error! value of a catalog id with up to three arguments; `near` and `where` are left to
// `on_raise`. The error! datatype defines it (datatypes/error.cpp); before the error catalog is
// made at start-up it answers a bare error cell of the code.
cell build(err::id id, const cell* arg1 = nullptr, const cell* arg2 = nullptr,
           const cell* arg3 = nullptr);
// Called with the error just before it travels: the evaluator (evaluator/call_listings.cpp)
// records its `near`, `where` and stack, and a running trace hears of it.
void on_raise(cell* error);
// The evaluator's side of posting (evaluator/error_transport.cpp): makes the error in flight the
// pending exit when its receiver takes it so, and answers whether it did; and takes back (clears
// and answers true) an error left pending, to be thrown instead.
bool make_pending();
bool take_pending();

} // namespace error
} // namespace zel
