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
[[noreturn]] void throw_in_flight() {
    runtime::record.last_throw_code = throw_code::error;
    throw unwind{throw_code::error};
}
} // namespace

void raise_value(const cell* value, u32 code) {
    if (take_pending()) throw_in_flight();
    last = code;
    *thrown() = *value;
    on_raise(thrown());
    throw_in_flight();
}

void post_value(const cell* value, u32 code) {
    if (take_pending()) throw_in_flight();
    last = code;
    *thrown() = *value;
    on_raise(thrown());
    if (!make_pending()) throw_in_flight();
}

void post(err::id id, const cell* arg1, const cell* arg2, const cell* arg3) {
    cell value = build(id, arg1, arg2, arg3);
    post_value(&value, id.code());
}

u32 throw_zone::floor = 0;

throw_zone::throw_zone(bool on) : saved_(floor) {
    if (on) floor = stack::frame_depth();
}

void raise_value_unhooked(const cell* value, u32 code) {
    last = code;
    *thrown() = *value;
    throw_in_flight();
}

void raise(err::id id, const cell* arg1, const cell* arg2, const cell* arg3) {
    cell value = build(id, arg1, arg2, arg3);
    raise_value(&value, id.code());
}

void raise_with_args(const cell* arg1, const cell* arg2) {
    raise(err::E("script", "bad-make-arg"), arg1, arg2);
}

} // namespace zel::error
