// Non-local exit natives: break, continue, return, exit and throw start an exit; catch and try
// receive them. An exit is validated before it starts: its receiver must be on the frame stack
// below the native's own frame, and a try/all frame stops the search; without a receiver the
// exit is the error of the `throw` category. Errors come to try as the pending exit or as C++
// exceptions (evaluator/error_transport.cpp); only try (and the outer guards) take them.
#include "datatypes/basic.hpp"
#include "datatypes/error.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/words_rt.hpp"
#include "evaluator/call_listings.hpp"
#include "evaluator/native_families.hpp"
#include "evaluator/natives_common.hpp"
#include "evaluator/trace.hpp"
#include "runtime/cycle_stack.hpp"
#include "runtime/memory.hpp"

namespace zel::natives {

namespace {
using stack::arg;

// How a catch frame answers a named throw.
enum class match { no, yes, bad_names };

// The names a catch frame takes: its /name argument, or unset! for a catch that takes every
// throw. The catch native keeps it in its second argument cell, just below the frame.
const cell* catch_names(const call_frame* f) {
    ZEL_ASSERT(frame_kind_of(f) == frame_kind::catch_);
    return arena::at<cell>(f->saved_arguments) + 1;
}

match catch_takes(const cell* names, const cell* thrown_name) {
    u32 nt = type_of(names);
    if (nt != type_id::word && nt != type_id::block) return match::yes;
    if (type_of(thrown_name) != type_id::word) return match::no;
    u32 wanted = symbol::canonical_id(symbol_of(thrown_name));
    if (nt == type_id::word)
        return symbol::canonical_id(symbol_of(names)) == wanted ? match::yes : match::no;
    u32 n = used_units(buffer_of(node_of(names)));
    for (u32 i = head_index(names); i < n; i++)
        if (type_of(head_cell(buffer_of(node_of(names))) + i) != type_id::word)
            return match::bad_names;
    for (u32 i = head_index(names); i < n; i++)
        if (symbol::canonical_id(symbol_of(head_cell(buffer_of(node_of(names))) + i)) == wanted)
            return match::yes;
    return match::no;
}

// Walks the frames below the native's own one; answers true when `is_receiver` accepts one
// before a try/all frame or the bottom.
template <class F> bool receiver_exists(F is_receiver) {
    if (stack::frame_top - stack::frame_bottom < 2) return false;
    for (call_frame* f = stack::frame_top - 2;; f--) {
        u32 kind = frame_kind_of(f);
        if (kind == frame_kind::try_all) return false;
        if (is_receiver(f, kind)) return true;
        if (f == stack::frame_bottom) return false;
    }
}

void start_exit(u32 code, const cell* value) {
    // Natives run only while no exit is pending: this one starts the only one.
    ZEL_ASSERT(!interp::pending && code != 0);
    *interp::pending_value() = *value;
    init_unset(interp::pending_name());
    interp::pending = code;
    stack::top = stack::arguments;
    init_unset(stack::reserve_slot());
}

bool loop_receiver() {
    return receiver_exists([](call_frame*, u32 kind) { return kind == frame_kind::loop; });
}

bool function_receiver() {
    return receiver_exists(
        [](call_frame* f, u32) { return (f->header & frame_header::return_target) != 0; });
}

namespace break_ref {
enum : u32 { return_ };
constexpr families::refinement_use uses[] = {{return_, "return"}};
} // namespace break_ref

void break_(const i32* refs) {
    if (!loop_receiver()) error::raise(err::E("throw", "break"));
    start_exit(throw_code::break_, refs[break_ref::return_] >= 0
                                       ? arg(static_cast<u32>(refs[break_ref::return_]))
                                       : &unset::value);
}

void continue_(const i32*) {
    if (!loop_receiver()) error::raise(err::E("throw", "continue"));
    start_exit(throw_code::continue_, &unset::value);
}

void exit_(const i32*) {
    if (!function_receiver()) error::raise(err::E("throw", "return"));
    start_exit(throw_code::exit_, &unset::value);
}

void return_(const i32*) {
    if (!function_receiver()) error::raise(err::E("throw", "return"));
    cell value = *arg(0);
    start_exit(throw_code::return_, &value);
}

namespace throw_ref {
enum : u32 { name };
constexpr families::refinement_use uses[] = {{name, "name"}};
} // namespace throw_ref

void throw_(const i32* refs) {
    cell value = *arg(0);
    cell name =
        refs[throw_ref::name] >= 0 ? *arg(static_cast<u32>(refs[throw_ref::name])) : unset::value;
    if (trace::on) trace::send(trace::event::throw_, 0, -1, &value, nullptr);
    bool caught = receiver_exists([&](call_frame* f, u32 kind) {
        return kind == frame_kind::catch_ && catch_takes(catch_names(f), &name) != match::no;
    });
    if (!caught) {
        // The error names the function the throw ran in, not the throw itself.
        stack::throw_origin = stack::frame_depth() - 1;
        error::raise(err::E("throw", "throw"), &value);
    }
    start_exit(throw_code::throw_, &value);
    *interp::pending_name() = name;
}

namespace catch_ref {
enum : u32 { name };
constexpr families::refinement_use uses[] = {{name, "name"}};
} // namespace catch_ref

void catch_(const i32* refs) {
    cell block = *arg(0);
    cell names =
        refs[catch_ref::name] >= 0 ? *arg(static_cast<u32>(refs[catch_ref::name])) : unset::value;
    stack::keep_result_only();
    *stack::reserve_slot() = names;
    cell body = plain_word(sym::body);
    stack::open_catch_frame(&body);
    interp::evaluate_block(&block, true);
    // The block closed every frame it opened: the catch frame is the innermost.
    ZEL_ASSERT(frame_kind_of(stack::current_frame()) == frame_kind::catch_);
    stack::close_frame_pass_result();
    if (interp::pending == throw_code::throw_) {
        match m = catch_takes(arg(1), interp::pending_name());
        if (m == match::bad_names) {
            interp::pending = 0;
            cell name = plain_word(sym::catch_), names = *arg(1);
            error::raise(err::E("script", "invalid-refine-arg"), &name, &names);
        }
        if (m == match::yes) {
            interp::pending = 0;
            *arg(0) = *interp::pending_value();
            if (trace::on) trace::send(trace::event::catch_, 0, -1, arg(0), nullptr);
        }
    }
    keep_result();
}

namespace try_ref {
enum : u32 { all, keep };
constexpr families::refinement_use uses[] = {{all, "all"}, {keep, "keep"}};
} // namespace try_ref

// The error in flight becomes try's result; the stacks go back to where try found them.
void take_error(const stack::mark& mark, u32 node, u32 index, u32 depth) {
    stack::restore(mark);
    interp::code_node = node;
    interp::code_index = index;
    if (cycle_stack::depth() > depth) cycle_stack::drop_nodes(cycle_stack::depth() - depth);
    interp::pending = 0;
    *arg(0) = *error::thrown();
}

void try_(const i32* refs) {
    cell block = *arg(0);
    stack::mark mark = stack::save();
    u32 node = interp::code_node, index = interp::code_index;
    u32 depth = cycle_stack::depth();
    bool keep = refs[try_ref::keep] >= 0;
    try {
        cell body = plain_word(sym::body);
        if (refs[try_ref::all] >= 0)
            stack::open_try_all_frame(&body);
        else
            stack::open_try_frame(&body);
        // The calls are listed while their frames stand: errors come by the unwinder.
        error::throw_zone listing(keep);
        interp::evaluate_block(&block, true);
        ZEL_ASSERT(frame_kind_of(stack::current_frame()) == frame_kind::try_ ||
                   frame_kind_of(stack::current_frame()) == frame_kind::try_all);
        stack::close_frame_pass_result();
    } catch (const unwind& u) {
        if (u.code != throw_code::error) throw;
        if (keep && is(error::thrown(), type_id::error)) error::record_call_stack(error::thrown());
        take_error(mark, node, index, depth);
    }
    if (interp::pending == throw_code::error) take_error(mark, node, index, depth);
    keep_result();
}

const families::binding table[] = {
    {native_slot::break_, break_, break_ref::uses},
    {native_slot::continue_, continue_},
    {native_slot::exit, exit_},
    {native_slot::return_, return_},
    {native_slot::throw_, throw_, throw_ref::uses},
    {native_slot::catch_, catch_, catch_ref::uses},
    {native_slot::try_, try_, try_ref::uses},
};
} // namespace

std::span<const families::binding> families::exits() {
    return table;
}

} // namespace zel::natives
