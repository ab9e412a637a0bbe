// System natives: output (print, prin), time (now, wait), the process environment (get-env,
// set-env, list-env), memory (stats, recycle) and the new-line marker (new-line, new-line?).
#include <climits>
#include <optional>

#include "datatypes/actions.hpp"
#include "datatypes/basic.hpp"
#include "datatypes/block.hpp"
#include "datatypes/context.hpp"
#include "datatypes/date.hpp"
#include "datatypes/date_clock.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/text_codec.hpp"
#include "datatypes/text_out.hpp"
#include "datatypes/time.hpp"
#include "datatypes/words_rt.hpp"
#include "evaluator/compiled.hpp"
#include "evaluator/interp.hpp"
#include "evaluator/native_families.hpp"
#include "evaluator/system_values.hpp"
#include "evaluator/ui_service.hpp"
#include "runtime/code_epoch.hpp"
#include "runtime/collector.hpp"
#include "runtime/environment.hpp"
#include "runtime/errors.hpp"
#include "runtime/memory.hpp"
#include "runtime/os_services.hpp"
#include "runtime/print_hooks.hpp"
#include "runtime/stack.hpp"

namespace zel::natives {

namespace {
using stack::arg;

// Unlike the helpers below, this one hands the value's address to stack::set_single_result instead
// of writing into arg(0).
void single_result(const cell& value) {
    stack::set_single_result(&value);
}

// Both helpers overwrite arg(0) and keep only that slot as the result.
void unset_result() {
    init_unset(arg(0));
    stack::keep_result_only();
}

void none_result() {
    init_none(arg(0));
    stack::keep_result_only();
}

// ---- print and prin -------------------------------------------------------------------------

// The block into which print reduces a block argument. It lives in the root block, whose buffer
// never moves, so its cell address stays valid.
cell* scratch_block() {
    // The scratch block is created by the first block print and reused by every later one, nested
    // prints included.
    static cell* scratch = nullptr;
    if (!scratch) scratch = block::append_new_sized(nullptr, 32);
    return scratch;
}

// Moves the scratch block's index to its tail for one print and puts both back afterwards, also
// when an error leaves the print: a print inside a printed expression appends behind the values
// the outer one has reduced so far.
struct scratch_use {
    cell* block;
    u32 index;
    u32 tail;
    // For example, if the outer print has reduced two values and is at tail 2, a nested print
    // moves the head to 2 and appends its values from there. The destructor then cuts the tail
    // back to 2 and puts the head back at 0, so the outer print still sees only its own two
    // values.
    explicit scratch_use(cell* b)
        : block(b), index(head_index(b)), tail(used_units(buffer_of(node_of(b)))) {
        set_head_index(b, tail);
    }
    ~scratch_use() {
        block::set_tail_index(block, tail);
        set_head_index(block, index);
    }
};

// Reduces the code block's expressions onto the target's tail; false when a non-local exit is
// pending.
bool reduce_into(const cell* code, cell* target) {
    // Each reduction step overwrites interp::code_node and interp::code_index. This keeper
    // restores the caller's position on every exit, including the early return and an error thrown
    // out of the loop.
    struct position_keeper {
        u32 node = interp::code_node, index = interp::code_index;
        ~position_keeper() {
            interp::code_node = node;
            interp::code_index = index;
        }
    } keep;
    u32 node = node_of(code);
    u32 index = head_index(code);
    compiled::walk walk(code, compiled::walk::named);
    // The code block's length is read again on every pass instead of once before the loop.
    while (index < used_units(buffer_of(node))) {
        // Each expression is evaluated onto the stack top and copied to the target. The top is
        // then put back, so the stack does not grow with the number of expressions.
        cell* at = stack::top;
        interp::code_node = node;
        interp::code_index = index;
        index = walk.step(code, index, at);
        // A pending exit ends the reduction before the interrupted value is appended.
        if (interp::pending) return false;
        block::append_value_copy(target, at);
        stack::top = at;
    }
    return true;
}

void output(bool newline) {
    std::optional<scratch_use> scratch;
    if (is(arg(0), type_id::block)) {
        cell code = *arg(0);
        scratch.emplace(scratch_block());
        // When the reduction stops early, print returns without a result. The scratch_use
        // destructor still restores the scratch block.
        if (!reduce_into(&code, scratch_block())) return;
        *arg(0) = *scratch_block();
        // After this copy, arg(0) holds the scratch block from this print's head, so only the
        // values just reduced are formed.
        cell_ops::clear_newline_flag(arg(0));
    }
    cell* text = arg(0);
    if (is(text, type_id::string)) {
        u32 length = used_units(buffer_of(node_of(text)));
        // A string whose index is past its tail is clamped to the tail, so the text printed is
        // empty.
        if (head_index(text) > length) set_head_index(text, length);
    } else {
        cell fresh{};
        out::new_string(&fresh);
        text = stack::push_value(&fresh);
        // Any other value is formed into a new string pushed on the stack, and that string is what
        // the hooks receive.
        actions::form_typed(arg(0), text, nullptr, INT_MAX);
    }
    u32 flag = newline ? 1 : 0;
    // The hooks get 1 from print and 0 from prin, and last_newline records which of the two ran
    // last.
    print_hooks::call_value_hooks(text, flag);
    print_hooks::last_newline = flag;
    unset_result();
}

void print(const i32*) {
    output(true);
}
void prin(const i32*) {
    output(false);
}

// ---- now and wait ---------------------------------------------------------------------------

namespace now_ref {
enum : u32 { year, month, day, time, zone, date, weekday, yearday, precise, utc };
constexpr families::refinement_use uses[] = {
    {year, "year"},       {month, "month"}, {day, "day"},         {time, "time"},
    {zone, "zone"},       {date, "date"},   {weekday, "weekday"}, {yearday, "yearday"},
    {precise, "precise"}, {utc, "utc"}};
} // namespace now_ref

// In C++, % keeps the dividend's sign, so adding 7 moves the result into 0..6. For example, -3
// gives (-3 + 7) % 7 = 4.
i64 floor_mod7(i64 n) {
    return ((n % 7) + 7) % 7;
}

void now(const i32* refs) {
    auto given = [&](u32 r) { return refs[r] >= 0; };
    u32 fields = 0;
    // This counts the field refinements from year to precise, leaving out utc. Two or more of them
    // raise an error, except exactly /time with /precise.
    for (u32 r = now_ref::year; r <= now_ref::precise; r++) fields += given(r) ? 1 : 0;
    bool time_precise = fields == 2 && given(now_ref::time) && given(now_ref::precise);
    if (fields >= 2 && !time_precise) error::raise(err::E("script", "bad-refines"));

    date_clock::moment m = date_clock::current_moment(given(now_ref::utc), given(now_ref::precise));
    u32 p = m.packed_date;
    u32 zone = date::packed::zone(p);
    i32 days = date::day_number_of(p);
    cell* result = arg(0);
    // The header is cleared first, so each init call below starts from an empty cell.
    result->header = 0;
    // The first refinement given in this order decides the result. With /time /precise, /time
    // wins. /weekday gives floor_mod7(days + 2) + 1, which lies in 1..7. /yearday gives 1 for
    // January 1 and 32 for February 1. /date clears the zone bits. With no field refinement, the
    // result is the full date with its time.
    if (given(now_ref::year))
        init_integer(result, date::packed::year(p));
    else if (given(now_ref::month))
        init_integer(result, date::packed::month(p));
    else if (given(now_ref::day))
        init_integer(result, date::packed::day(p));
    else if (given(now_ref::time))
        time::init_cell(result, date::to_local_time(m.stored_time, zone));
    else if (given(now_ref::zone))
        time::init_cell(result, date::zone_offset(zone));
    else if (given(now_ref::date))
        date::init_cell(result, p & ~date::packed::zone_mask, 0.0);
    else if (given(now_ref::weekday))
        init_integer(result, static_cast<i32>(floor_mod7(i64(days) + 2) + 1));
    else if (given(now_ref::yearday))
        init_integer(result, days - date::day_number(date::packed::year(p), 1, 1) + 1);
    else
        date::init_cell(result, p | date::packed::has_time, m.stored_time);
    stack::keep_result_only();
}

void wait(const i32*) {
    cell* value = arg(0);
    double seconds;
    switch (type_of(value)) {
    case type_id::integer:
        // An integer! counts as whole seconds, while float! and time! are read with float_of and
        // passed on as seconds.
        seconds = int_of(value);
        break;
    case type_id::float_:
    case type_id::time:
        seconds = float_of(value);
        break;
    default:
        // Any other type raises here, so seconds is always set before the sleep.
        error::raise(err::E("script", "invalid-arg"), value);
    }
    os::sleep_seconds(seconds);
    // While a text UI runs, waiting lets it take its input and repaint.
    ui_service::process_events_once();
    none_result();
}

// ---- the environment ------------------------------------------------------------------------

// The variable name of a word (its text as written) or of a string (its bytes as the OS has
// them).
std::string variable_name(const cell* var) {
    // A word gives its symbol text, and anything else is encoded to UTF-8 with the lossless flag.
    if (is_any_word_type(type_of(var))) return symbol::text(symbol_of(var));
    return utf8::encode_string(var, -1, utf8::flag::lossless);
}

void get_env(const i32*) {
    std::optional<std::string> value = os::env_var(variable_name(arg(0)));
    // An unset variable and a variable set to empty text both give none.
    if (!value || value->empty()) return none_result();
    cell made{};
    utf8::decode_to_new_string(&made, reinterpret_cast<const u8*>(value->data()),
                               static_cast<u32>(value->size()), utf8::flag::lossless);
    single_result(made);
}

void set_env(const i32*) {
    std::string name = variable_name(arg(0));
    bool done;
    bool bad_value = false;
    if (is_none(arg(1))) {
        // A none value passes nullptr, which asks the OS to remove the variable.
        done = os::put_env_var(name, nullptr);
    } else {
        std::string text = utf8::encode_string(arg(1), -1, utf8::flag::lossless);
        std::string_view view(text);
        done = os::put_env_var(name, &view);
        // If the value holds a NUL, a refusal is blamed on the value. Otherwise it is blamed on
        // the name.
        bad_value = text.find('\0') != std::string::npos;
    }
    // The OS takes no name with "=" or NUL and no value with NUL: say which of the two it
    // refused instead of going on as if the variable had been set.
    if (!done) error::raise(err::E("script", "invalid-arg"), arg(bad_value ? 1 : 0));
    *arg(0) = *arg(1);
    // set-env returns its value argument, none included, copied into arg(0) just above.
    stack::keep_result_only();
}

void list_env(const i32*) {
    // The environment map is built on the stack and copied as the single result.
    cell* map = system_values::push_env_map();
    single_result(*map);
}

// ---- memory ---------------------------------------------------------------------------------

namespace stats_ref {
enum : u32 { show, info };
constexpr families::refinement_use uses[] = {{show, "show"}, {info, "info"}};
} // namespace stats_ref

void stats(const i32* refs) {
    bool show = refs[stats_ref::show] >= 0;
    bool info = refs[stats_ref::info] >= 0;
    // The plain call, /info and /show each pass their own level to usage_stats. Only the plain
    // call asks for no details block.
    if (!show && !info) return single_result(system_values::usage_stats(nullptr, 1));
    cell* details = block::push_new(5);
    system_values::usage_stats(details, show ? 3 : 2);
    if (!show) return single_result(*details);
    u32 name = sym::show_memory_stats;
    // The function is looked up in the global context. If it is missing or is not a prefix
    // function, no-value is raised for an unbound word built for the message.
    i32 slot = context::find_symbol_index(context::global_node(), name, true);
    const cell* fn = slot >= 0 ? context::values_base(context::global_node()) + slot : nullptr;
    u32 t = fn ? type_of(fn) : type_id::unset;
    if (!is_prefix_function_type(t)) {
        cell word{type_id::word, 0, name, context::unbound};
        error::raise(err::E("script", "no-value"), &word);
    }
    cell callable = *fn;
    // The function and the details block are pushed one after the other, so call_with_arguments
    // calls it with that block as its one argument.
    cell* at = stack::push_value(&callable);
    stack::push_value(details);
    interp::call_with_arguments(at, 1);
    // If the called function leaves a pending exit, stats returns at once without setting a
    // result.
    if (interp::pending) return;
    unset_result();
}

namespace recycle_ref {
enum : u32 { on, off };
constexpr families::refinement_use uses[] = {{on, "on"}, {off, "off"}};
} // namespace recycle_ref

void recycle(const i32* refs) {
    bool on = refs[recycle_ref::on] >= 0;
    bool off = refs[recycle_ref::off] >= 0;
    if (on || off) {
        // /on and /off only switch gc::active and run no collection. When both are given, on wins,
        // because active is set to on.
        gc::active = on;
        return unset_result();
    }
    gc::run_collection();
    single_result(system_values::usage_stats(nullptr, 1));
}

// ---- new-line markers -----------------------------------------------------------------------

namespace new_line_ref {
enum : u32 { all, skip };
constexpr families::refinement_use uses[] = {{all, "all"}, {skip, "skip"}};
} // namespace new_line_ref

void new_line(const i32* refs) {
    cell* position = arg(0);
    bool mark = is_truthy(arg(1));
    bool all = refs[new_line_ref::all] >= 0;
    bool skip = refs[new_line_ref::skip] >= 0;
    i32 size = 1;
    if (skip) {
        // The refinement's value names the argument slot that holds the skip size, which must be
        // at least 1.
        size = int_of(arg(static_cast<u32>(refs[new_line_ref::skip])));
        if (size <= 0)
            error::raise(err::E("script", "out-of-range"),
                         arg(static_cast<u32>(refs[new_line_ref::skip])));
    }
    series_buffer* b = buffer_of(node_of(position));
    u32 length = used_units(b);
    // An index past the tail is clamped to the tail, so the loops below then mark nothing.
    u32 first = head_index(position) < length ? head_index(position) : length;
    cell* cells = head_cell(b);
    if (skip || all) {
        for (u32 i = first; i < length; i++) {
            // For example, with /skip 3 and mark true, the cells at offsets 0 and 3 get the marker
            // and offsets 1, 2, 4 and 5 are cleared. /all alone uses size 1, so every cell gets
            // the mark.
            bool on = (i - first) % static_cast<u32>(size) == 0 ? mark : !mark;
            cell_ops::set_newline(cells + i, on);
        }
    } else if (first < length) {
        // With no refinement, only the cell at the head changes, and only when the head is before
        // the tail.
        cell_ops::set_newline(cells + first, mark);
    }
    // The buffer is reported as written even when no cell changed.
    code_epoch::written(b);
    // The position argument stays unchanged in arg(0) and is returned as the result.
    stack::keep_result_only();
}

void new_line_q(const i32*) {
    cell* position = arg(0);
    series_buffer* b = buffer_of(node_of(position));
    // At or past the tail there is no cell to test, so the answer is false.
    bool on = head_index(position) < used_units(b) &&
              cell_ops::has_newline(head_cell(b) + head_index(position));
    init_logic(arg(0), on);
    stack::keep_result_only();
}

const families::binding table[] = {
    {native_slot::print, print},
    {native_slot::prin, prin},
    {native_slot::now, now, now_ref::uses},
    {native_slot::wait, wait},
    {native_slot::get_env, get_env},
    {native_slot::set_env, set_env},
    {native_slot::list_env, list_env},
    {native_slot::stats, stats, stats_ref::uses},
    {native_slot::recycle, recycle, recycle_ref::uses},
    {native_slot::new_line, new_line, new_line_ref::uses},
    {native_slot::new_line_q, new_line_q},
};
} // namespace

std::span<const families::binding> families::system() {
    return table;
}

} // namespace zel::natives
