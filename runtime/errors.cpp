// Error raising. The error! value travels in a rooted cell beside the C++ exception, so that a
// catcher finds it whatever the state of the stacks it unwound.
#include "runtime/errors.hpp"

#include "runtime/process.hpp"
#include "runtime/roots.hpp"
#include "runtime/stack.hpp"

namespace zel::error {

namespace {
u32 last = 0;
cell* in_flight = nullptr;
} // namespace

u32 last_code() {
    return last;
}

bool passes_text_tries(const unwind& u) {
    return u.code != throw_code::error || last / 100 == err::E("internal", "no-memory").category;
}

cell* thrown() {
    if (!in_flight) {
        cell none{type_id::none, 0, 0, 0};
        in_flight = roots::append(&none);
    }
    return in_flight;
}

namespace {
// Each machine frame between a throw and its catch costs the unwinder thousands of
// instructions: the throw is made in the frame of the function the raiser called.
[[noreturn, gnu::always_inline]] inline void throw_in_flight() {
    runtime::record.last_throw_code = throw_code::error;
    throw unwind{throw_code::error};
}

// Makes the value the error in flight; false when an error posted earlier is still pending (code
// went on after it): that one goes on instead, and is thrown.
[[gnu::always_inline]] inline bool take_off(const cell* value, u32 code) {
    if (take_pending()) return false;
    last = code;
    *thrown() = *value;
    on_raise(thrown());
    return true;
}
} // namespace

void raise_value(const cell* value, u32 code) {
    take_off(value, code);
    throw_in_flight();
}

void post_value(const cell* value, u32 code) {
    if (!take_off(value, code) || !make_pending()) throw_in_flight();
}

void post(err::id id, const cell* arg1, const cell* arg2, const cell* arg3) {
    cell value = build(id, arg1, arg2, arg3);
    post_value(&value, id.code());
}

u32 throw_zone::floor = 0;

void raise_value_unhooked(const cell* value, u32 code) {
    last = code;
    *thrown() = *value;
    throw_in_flight();
}

void raise(err::id id, const cell* arg1, const cell* arg2, const cell* arg3) {
    cell value = build(id, arg1, arg2, arg3);
    take_off(&value, id.code());
    throw_in_flight();
}

void raise_with_args(const cell* arg1, const cell* arg2) {
    raise(err::E("script", "bad-make-arg"), arg1, arg2);
}

void raise_bad_make(u32 type, const cell* spec) {
    cell datatype{};
    init_datatype(&datatype, type);
    raise_with_args(&datatype, spec);
}

} // namespace zel::error
