// The evaluation trace: the tracer's installation, its event filter and the sending of events.
#include "evaluator/trace.hpp"

#include "datatypes/function.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/words_rt.hpp"
#include "evaluator/interp.hpp"
#include "runtime/stack.hpp"
#include "runtime/errors.hpp"
#include "runtime/memory.hpp"
#include "runtime/roots.hpp"

namespace zel::trace {

bool in_tracer = false;
// Set back to default_mask whenever the tracer is removed.
u32 mask = default_mask;
u32 switches = 0;
u32 paren_node = 0;

namespace {
cell* callback = nullptr; // a rooted cell: the tracer, or none

// The symbol is held by address and read at each lookup, so the table uses whatever ids the sym
// variables hold at that time.
struct event_name {
    u32 bit;
    const u32* symbol;
};
const event_name names[] = {
    {event::init, &sym::init},     {event::end, &sym::end},         {event::prolog, &sym::prolog},
    {event::epilog, &sym::epilog}, {event::enter, &sym::enter},     {event::exit, &sym::exit_},
    {event::open, &sym::open},     {event::return_, &sym::return_}, {event::fetch, &sym::fetch},
    {event::push, &sym::push},     {event::set, &sym::set},         {event::call, &sym::call},
    {event::error, &sym::error},   {event::throw_, &sym::throw_},   {event::catch_, &sym::catch_},
    {event::expr, &sym::expr},
};

// Appended to the roots on first use and reused afterwards, so every trace uses the same cell.
cell* callback_cell() {
    if (!callback) {
        cell none{type_id::none, 0, 0, 0};
        callback = roots::append(&none);
    }
    return callback;
}

// Answers 0 for a bit that is not in names.
u32 event_symbol(u32 bit) {
    for (const event_name& e : names)
        if (e.bit == bit) return *e.symbol;
    return 0;
}

// The reference travels only with these events.
constexpr u32 with_reference =
    event::set | event::epilog | event::prolog | event::return_ | event::call;

// While the tracer runs, on is cleared and in_tracer set, so its own evaluation sends no events.
// The destructor sets on to true, not to its earlier value, and it does so also when the tracer
// unwinds.
struct tracer_running {
    tracer_running() {
        on = false;
        in_tracer = true;
    }
    ~tracer_running() {
        on = true;
        in_tracer = false;
    }
};
} // namespace

// An error raised while tracing is an event too; the tracer must not disturb the error in flight.
void error_raised(cell* error_value) {
    if (!active || !on || !(mask & event::error)) return;
    // The error is copied to the stack because the tracer's own errors overwrite error::thrown().
    // pending is cleared so the tracer's evaluation does not see the exit under way.
    cell* saved = stack::push_value(error_value);
    u32 pending = interp::pending;
    interp::pending = 0;
    try {
        send(event::error, 0, -1, saved, nullptr);
    } catch (const unwind& u) {
        // An error raised inside the tracer is dropped, and any other unwind passes on.
        if (u.code != throw_code::error) throw;
    }
    interp::pending = pending;
    *error::thrown() = *saved;
    stack::drop_values(1);
}

u32 mask_from_tracer(const cell* tracer) {
    // A function whose body does not start with a block asks for every event. A block with no
    // event words gives mask 0, so nothing is sent. For example, [call return] gives 0x800 | 0x80
    // = 0x880.
    if (type_of(tracer) != type_id::function) return default_mask;
    cell body = *function::side_cell(tracer, function::side::body);
    if (type_of(&body) != type_id::block ||
        head_index(&body) >= used_units(buffer_of(node_of(&body))))
        return default_mask;
    cell filter = head_cell(buffer_of(node_of(&body)))[head_index(&body)];
    if (type_of(&filter) != type_id::block) return default_mask;
    u32 bits = 0;
    for (u32 i = head_index(&filter); i < used_units(buffer_of(node_of(&filter))); i++) {
        cell w = head_cell(buffer_of(node_of(&filter)))[i];
        if (type_of(&w) != type_id::word) continue;
        u32 canonical = symbol::canonical_id(symbol_of(&w));
        for (const event_name& e : names)
            if (symbol::canonical_id(*e.symbol) == canonical) bits |= e.bit;
    }
    return bits;
}

void send(u32 ev, u32 code, i32 position, const cell* value, const cell* reference) {
    // in_tracer keeps events raised by the tracer's own code from calling it again.
    if (!(mask & ev) || in_tracer) return;
    // The embedded library runs as compiled code does: its steps are not events.
    if (code && (buffer_of(code)->flags & buffer_flag::library_code)) return;
    cell tracer = *callback_cell();
    if (type_of(&tracer) != type_id::function) return;
    cell v = value ? *value : cell{type_id::none, 0, 0, 0};
    cell r = (reference && (ev & with_reference)) ? *reference : cell{type_id::none, 0, 0, 0};
    // The argument frame and the stack top are taken as offsets from the stack bottom before
    // anything is pushed, and they reach the tracer as the two halves of the pair.
    i32 arguments_at = static_cast<i32>(stack::arguments - stack::bottom);
    i32 top_at = static_cast<i32>(stack::top - stack::bottom);
    stack::mark mark = stack::save();
    // The value under way stays where it is.
    stack::take_back_slot();
    // From base come the tracer, then six arguments: the event word, code, offset, value,
    // reference and the pair, so the top is base + 7.
    cell* base = stack::push_value(&tracer);
    *stack::reserve_slot() = cell{type_id::word, 0, event_symbol(ev), 0xFFFFFFFF};
    cell* code_cell = stack::reserve_slot();
    cell* offset = stack::reserve_slot();
    init_integer(offset, -1);
    if (code) {
        *code_cell = cell{code == paren_node ? type_id::paren : type_id::block, 0, code, 0};
        // A position equal to the block's length, its end, is still sent; beyond that, the offset
        // stays -1.
        if (position >= 0 && static_cast<u32>(position) <= used_units(buffer_of(code)))
            init_integer(offset, position);
    } else {
        init_none(code_cell);
    }
    stack::push_value(&v);
    stack::push_value(&r);
    *stack::reserve_slot() =
        cell{type_id::pair, 0, static_cast<u32>(arguments_at), static_cast<u32>(top_at)};
    {
        tracer_running running;
        cell name{type_id::word, 0, sym::interp_callback, 0xFFFFFFFF};
        stack::top = base + 7;
        cell fn = *base;
        interp::call_with_arguments(&fn, 6, &name, false);
    }
    // Puts back the stack top and argument frame saved before the call.
    stack::top = mark.top;
    stack::arguments = mark.arguments;
}

namespace {
void remove_tracer() {
    init_none(callback_cell());
    on = active = false;
    in_tracer = false;
    mask = default_mask;
}
} // namespace

bool start(const cell* tracer) {
    // A second do/trace during a trace answers false and leaves the first tracer installed.
    if (active) return false;
    *callback_cell() = *tracer;
    // The mask is set before init is sent, so a tracer whose filter leaves out init never gets it.
    mask = mask_from_tracer(tracer);
    on = active = true;
    // An unwind out of init sends end through stop_unwinding, removes the tracer and passes on to
    // the caller.
    try {
        send(event::init, 0, -1, nullptr, nullptr);
    } catch (const unwind& u) {
        // The tracer's error ends the evaluation before it began; `end` is still sent.
        stop_unwinding(u.code);
        throw;
    }
    return true;
}

void stop() {
    // The pending exit's value and name are saved in two stack slots, and pending is cleared so
    // the end event runs without it.
    cell* saved = stack::push_value(interp::pending_value());
    stack::push_value(interp::pending_name());
    u32 pending = interp::pending;
    interp::pending = 0;
    on = true;
    try {
        send(event::end, 0, -1, nullptr, nullptr);
    } catch (...) {
        // Any unwind out of end still removes the tracer before passing on.
        remove_tracer();
        throw;
    }
    remove_tracer();
    // An exit the tracer started at `end` goes on in place of the evaluation's own.
    if (!interp::pending) {
        interp::pending = pending;
        *interp::pending_value() = saved[0];
        *interp::pending_name() = saved[1];
    }
    stack::drop_values(2);
}

void stop_unwinding(u32 code) {
    // Only an error unwinding sends end; for any other code the tracer is removed without it.
    if (code == throw_code::error) {
        // Saved so that the error in flight can be put back after the tracer's own errors at end.
        cell* saved = stack::push_value(error::thrown());
        interp::pending = 0;
        on = true;
        try {
            send(event::end, 0, -1, nullptr, nullptr);
        } catch (const unwind& u) {
            if (u.code != throw_code::error) {
                remove_tracer();
                throw;
            }
        }
        *error::thrown() = *saved;
    }
    remove_tracer();
}

} // namespace zel::trace
