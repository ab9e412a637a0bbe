// The general evaluator. A step evaluates one expression of a block at an index: a value that
// stands for itself is emitted as it is; a word is looked up and, when it names a function, its
// arguments are gathered from the code that follows (the call protocol of `call_builder`, which
// compiled code's calls follow too); paths, set-words and parens take their own steps; then the
// operators that follow take the value as their left operand, left to right. The value lands in
// the result slot, or is pushed for a caller that gathers several; an error, a throw or another
// exit becomes the pending exit and every step returns at once while one is pending.
//
// Blocks run often are also compiled (evaluator/compiled/): the compiled form must leave the same
// values, frames, errors and trace events as the steps here, and hands its work back to them
// wherever it cannot go on. Random programs guard that rule: tests/e2e/
// test_compiled_bodies_oracle.py and test_loop_programs_oracle.py run each program both ways and
// compare; test_error_transport_oracle.py compares errors travelling as the pending exit with
// errors thrown.
#include "evaluator/interp.hpp"

#include <array>
#include <cstring>

#include "datatypes/actions.hpp"
#include "datatypes/basic.hpp"
#include "datatypes/context.hpp"
#include "datatypes/function.hpp"
#include "datatypes/native.hpp"
#include "datatypes/object.hpp"
#include "datatypes/registry.hpp"
#include "datatypes/string_buffer.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/word.hpp"
#include "datatypes/words_rt.hpp"
#include "evaluator/compiled.hpp"
#include "evaluator/descriptor.hpp"
#include "evaluator/error_transport.hpp"
#include "evaluator/fallback_stats.hpp"
#include "evaluator/fast_ops.hpp"
#include "evaluator/interp_steps.hpp"
#include "evaluator/natives.hpp"
#include "evaluator/trace.hpp"
#include "runtime/collector.hpp"
#include "runtime/errors.hpp"
#include "runtime/memory.hpp"
#include "runtime/process.hpp"
#include "runtime/roots.hpp"
#include "runtime/stack.hpp"

namespace zel::interp {

slow_path slow = {0, false, false, {0, 0}};
u32 code_node = 0;
u32 code_index = 0;

namespace {
cell* pending_value_slot = nullptr;
cell* pending_name_slot = nullptr;
constexpr u32 max_refinements = 64;
// The refinement list of a call that uses none.
constexpr auto no_refinements = [] {
    std::array<i32, max_refinements> a{};
    a.fill(-1);
    return a;
}();
} // namespace

const i32* const unused_refinements = no_refinements.data();

namespace {
inline cell* code_at(u32 node, u32 index) {
    // Every step reads a cell its caller found inside the block.
    ZEL_ASSERT(index < used_units(buffer_of(node)));
    return head_cell(buffer_of(node)) + index;
}
// Code and descriptors are cell series: their length is a shift, not a division by the unit.
inline u32 code_length(u32 node) {
    ZEL_ASSERT(unit_of(buffer_of(node)) == sizeof(cell));
    return used_bytes(buffer_of(node)) / static_cast<u32>(sizeof(cell));
}

// The value cell of a bound word, fast for the common case; the slow path raises.
inline cell* word_value(const cell* w) {
    if (cell* v = context::quick_value(w)) return v;
    return context::word_value_address(w);
}

// Whether a word's value may be an infix operator (unbound words and those of contexts whose
// values are not at hand count as may-be).
inline bool names_operator(const cell* code) {
    const cell* v = context::quick_value(code);
    return !v || type_of(v) == type_id::op;
}

// Places an expression's value: pushed (it already lies at `at` with the top just above it), or
// made the current frame's result.
inline void emit(const cell* value, bool push, cell* at) {
    ZEL_ASSERT(stack::in_order());
    // A pushed value goes where its expression began, at or above the frame's values.
    ZEL_ASSERT(!push || (stack::arguments <= at && at < stack::end));
    if (push) {
        if (value != at) *at = *value;
        stack::top = at + 1;
        if (stack::top >= stack::end) stack::overflow();
    } else {
        cell v = *value;
        stack::set_single_result(&v);
    }
}

cell anon_word() {
    return cell{type_id::word, 0, sym::anon, context::unbound};
}

// The push event of a value just pushed or made the result.
void trace_push(u32 node, u32 at, bool push, cell* start) {
    trace::send(trace::event::push, node, static_cast<i32>(at), push ? start : stack::result(),
                nullptr);
}
// An event sent inside an assignment's frame. When the tracer started an exit, the frame is
// closed and the answer is true: the assignment does not happen.
bool trace_in_frame(u32 event, u32 node, u32 at, const cell* value, const cell* reference) {
    ZEL_ASSERT(stack::frame_depth() > 0);
    trace::send(event, node, static_cast<i32>(at), value, reference);
    if (!pending) return false;
    stack::close_frame();
    return true;
}
} // namespace

namespace {
// `expect-arg`: the call's name, the value's datatype and the argument's word.
template <void (*Raise)(err::id, const cell*, const cell*, const cell*)>
void expect_arg(const cell* name, const cell* value, const cell* arg_word) {
    cell type{};
    init_datatype(&type, type_of(value));
    cell w = *arg_word;
    w.header = type_id::word;
    Raise(err::E("script", "expect-arg"), name, &type, &w);
}
} // namespace

void raise_expect_arg(const cell* name, const cell* value, const cell* arg_word) {
    expect_arg<error::raise>(name, value, arg_word);
    __builtin_unreachable();
}

void post_expect_arg(const cell* name, const cell* value, const cell* arg_word) {
    expect_arg<error::post>(name, value, arg_word);
}

// Fetches one argument described by (typeset, word) from the code at `index`; answers the index
// after it. The value is pushed.
u32 fetch_argument(const cell* name, const cell* typeset, const cell* arg_word, u32 node, u32 index,
                   u32 mode) {
    bool as_values = mode & call_mode::values;
    ZEL_ASSERT(is(typeset, type_id::typeset) && is_any_word_type(type_of(arg_word)));
    // Arguments are gathered in their call's frame, which is open.
    ZEL_ASSERT(stack::frame_depth() > 0 && stack::arguments <= stack::top);
    ZEL_ASSERT(!(mode & call_mode::unchecked) || (mode & call_mode::values));
    u32 kind = as_values ? descriptor::kind::get : descriptor::kind_of(typeset);
    cell* slot = stack::top;
    if (index >= code_length(node)) {
        if (as_values) {
            init_none(stack::reserve_slot());
            return index;
        }
        if (kind == descriptor::kind::literal && typeset_has(typeset, type_id::unset)) {
            init_unset(stack::reserve_slot());
            return index;
        }
        cell w = *arg_word;
        w.header = type_id::word;
        error::raise(err::E("script", "no-arg"), name, &w);
    }
    switch (kind) {
    case descriptor::kind::get:
        stack::push_value(code_at(node, index));
        if (trace::on) {
            trace::send(trace::event::fetch, node, static_cast<i32>(index), slot, nullptr);
            trace::send(trace::event::push, node, static_cast<i32>(index), slot, nullptr);
        }
        index++;
        break;
    case descriptor::kind::literal: {
        cell v = *code_at(node, index);
        index++;
        u32 t = type_of(&v);
        if (t == type_id::paren) {
            cell anon = anon_word();
            stack::open_frame(&anon, frame_header::interpreted_native);
            evaluate_block(&v, true);
            stack::close_frame();
        } else if (t == type_id::get_word) {
            stack::push_value(word_value(&v));
        } else if (t == type_id::get_path) {
            evaluate_path(&v, node, index, path_mode::get | path_mode::push);
        } else {
            stack::push_value(&v);
        }
        break;
    }
    default:
        index = step_expression(
            node, index, step_mode::push | (mode & call_mode::infix ? step_mode::no_infix : 0));
        break;
    }
    if (pending) return index;
    // Whatever its kind, an argument leaves exactly its one value.
    ZEL_ASSERT(stack::top == slot + 1);
    if (!(mode & call_mode::unchecked) && !typeset_has(typeset, type_of(slot)))
        post_expect_arg(name, slot, arg_word);
    return index;
}

namespace {
// The truth of a refinement named in a path: a word counts, a get-word by its value.
bool refinement_used(const cell* element) {
    if (type_of(element) == type_id::get_word) return is_truthy(word_value(element));
    return true;
}

} // namespace

void call_native(const cell* fn, const i32* refs) {
    u32 t = type_of(fn);
    // An operator comes here as the native or action behind it, in the call's open frame.
    ZEL_ASSERT(t == type_id::native || t == type_id::action);
    ZEL_ASSERT(refs != nullptr && stack::frame_depth() > 0);
    natives::native_fn entry = t == type_id::action
                                   ? actions::entry(native_value::index_of(fn) + 1)
                                   : natives::entry(native_value::index_of(fn) + 1);
    if (!entry)
        runtime::fatal_error_exit(runtime::fatal::no_switch_match, __builtin_return_address(0));
    error_transport::call_entry(entry, refs);
}

routine_fn routine_code(const cell* r) {
    return routine::entry_at(
        static_cast<u32>(int_of(function::side_cell(r, function::side::code))));
}

void call_routine(const cell* r) {
    ZEL_ASSERT(is(r, type_id::routine) && stack::frame_depth() > 0);
    routine_fn fn = routine_code(r);
    if (!fn) error::raise(err::E("internal", "routines"));
    error_transport::call_entry(fn);
}

// A value that stands for itself, or a word whose value does: taken without the general
// dispatch. Answers the value's cell, or null.
namespace {
[[gnu::always_inline]] inline const cell* plain_value(const cell* code) {
    u32 t = type_of(code);
    if (literal_type(t)) return code;
    if (t != type_id::word) return nullptr;
    const cell* v = context::quick_value(code);
    return v && !((not_plain >> (type_of(v) & 63)) & 1) ? v : nullptr;
}
} // namespace

const cell* simple_value(const cell* code) {
    return plain_value(code);
}

// An operator whose right operand is one expression without operators: integers are computed
// here (with the integer! action's results: overflow gives a float!); other operands go to the
// callable in a frame of its own, as an ordinary call would.
u32 binary_operator(const cell* op, const cell* name, i32 fast, cell* left, u32 node, u32 index) {
    ZEL_ASSERT(fast >= 0 && stack::arguments <= left && left < stack::end);
    stack::top = left + 1;
    const cell* quick = simple_value(code_at(node, index));
    if (quick) {
        left[1] = *quick;
        stack::top = left + 2;
        if (stack::top >= stack::end) stack::overflow();
        index++;
    } else {
        index = step_expression(node, index, step_mode::no_infix | step_mode::push);
        if (pending) return index;
    }
    apply_operator(op, name, fast, left);
    // The operator's value replaces its left operand: one value is left.
    ZEL_ASSERT(pending || stack::top == left + 1);
    return index;
}

namespace {
// An operator's native frame opened over its operands at `left` (the top kept above them: finding
// the descriptor may allocate) and its left operand checked: the descriptor's cells, or null (the
// error posted, the frame closed).
[[gnu::always_inline]] inline const cell* open_checked(const cell* op, const cell* name,
                                                      cell* left) {
    ZEL_ASSERT(type_of(op) == type_id::native || type_of(op) == type_id::action);
    cell* top = stack::top;
    ZEL_ASSERT(top == left + 1 || top == left + 2);
    stack::top = left;
    stack::open_frame(name, frame_header::interpreted_native);
    stack::top = top;
    u32 desc = descriptor::of(op);
    const cell* d = head_cell(buffer_of(desc));
    // An operator takes two arguments: two typeset and word pairs, then the count.
    ZEL_ASSERT(descriptor::length(desc) >= 5 && is(d + 2, type_id::typeset));
    if (typeset_has(d, type_of(left))) return d;
    post_expect_arg(name, left, d + 1);
    stack::close_frame();
    return nullptr;
}

// The right operand above `left` checked and the native called in its open frame, which is then
// closed.
[[gnu::always_inline]] inline void call_checked(const cell* op, const cell* name, cell* left,
                                                 const cell* d) {
    stack::top = left + 2;
    if (!typeset_has(d + 2, type_of(left + 1)))
        post_expect_arg(name, left + 1, d + 3);
    else
        call_native(op, unused_refinements);
    stack::close_frame();
}
} // namespace

// The operator applied to its operands, which lie at `left` and just above it.
void apply_operator(const cell* op, const cell* name, i32 fast, cell* left) {
    cell* right = left + 1;
    // Both operands lie in place, the top just above them.
    ZEL_ASSERT(stack::top == left + 2 && stack::arguments <= left);
    ZEL_ASSERT(type_of(op) == type_id::native || type_of(op) == type_id::action);
    // Divisions that raise an error go the ordinary way, so that the error names the operator.
    if (type_of(left) == type_id::integer && type_of(right) == type_id::integer &&
        integer_op(static_cast<u32>(fast), left, left, right)) {
        stack::top = left + 1;
        return;
    }
    if (fast >= 0 && (number_op(static_cast<u32>(fast), left, right) ||
                      comparison_op(static_cast<u32>(fast), left, right))) {
        stack::top = left + 1;
        return;
    }
    if (const cell* d = open_checked(op, name, left)) call_checked(op, name, left, d);
}

bool open_native_operator(const cell* op, const cell* name, cell* left) {
    return open_checked(op, name, left) != nullptr;
}

void finish_native_operator(const cell* op, const cell* name, cell* left) {
    ZEL_ASSERT(stack::arguments == left && stack::top == left + 2);
    call_checked(op, name, left, head_cell(buffer_of(descriptor::of(op))));
}

// The blocks being evaluated, outermost first: code may drop the last other reference to the
// block it runs in (a paren that clears the block holding it), and the rest of that block must
// stay readable until it ends.
std::vector<u32> running_blocks;

cell* pending_value() {
    return pending_value_slot;
}
cell* pending_name() {
    return pending_name_slot;
}

void start_up() {
    cell u{type_id::unset, 0, 0, 0};
    pending_value_slot = roots::append(&u);
    pending_name_slot = roots::append(&u);
    running_blocks.reserve(256);
    code_node = 0;
    code_index = 0;
    fallback::start_up();
}

cell current_code() {
    compiled::near_position at = compiled::position_named();
    if (!at.block) return cell{type_id::none, 0, 0, 0};
    return cell{type_id::block, at.at, at.block, 0};
}

namespace {
void evaluate_held(const cell* block, bool pass_result);
inline u32 quick_expression(u32 node, u32 index, u32 length, cell* out);
}

void evaluate_block(const cell* block, bool pass_result) {
    runtime::check_stack();
    u32 node = node_of(block);
    u32 index = head_index(block);
    ZEL_ASSERT(is_any_block_type(type_of(block)) && stack::in_order());
    running_block hold(node);
    if (!off_fast_path() && index < code_length(node)) {
        const cell* first = code_at(node, index);
        if (type_of(first) != type_id::set_word && index + 1 == code_length(node)) {
            // A block of one value that stands for itself (a branch such as `[n]`).
            const cell* quick = simple_value(first);
            if (quick) {
                fallback::general("a block of one value, taken in place");
                cell* start = stack::top;
                *start = *quick;
                if (pass_result) *stack::arguments = *start;
                stack::top = start + 1;
                if (stack::top >= stack::end) stack::overflow();
                return;
            }
        }
        if (compiled::evaluate(block, pass_result)) return;
    } else {
        fallback::next("a block run while a trace is on or an exit is pending");
    }
    evaluate_held(block, pass_result);
}

void evaluate_generally(const cell* block, bool pass_result) {
    runtime::check_stack();
    running_block hold(node_of(block));
    evaluate_held(block, pass_result);
}

namespace {
// The general evaluation of a block already held among the running blocks.
void evaluate_held(const cell* block, bool pass_result) {
    u32 node = node_of(block);
    u32 index = head_index(block);
    u32 saved_node = code_node, saved_index = code_index;
    // The block is held among the running blocks, innermost last.
    ZEL_ASSERT(!running_blocks.empty() && running_blocks.back() == node);
    [[maybe_unused]] const u32 depth = stack::frame_depth();
    bool user_code = !(buffer_of(node)->flags & buffer_flag::library_code);
    u32 why = fallback::on ? fallback::take() : 0;
    if (!off_fast_path() && index < code_length(node)) {
        // Every expression is evaluated pushed, where the block's value belongs, the value so
        // far dropped as every value but the last is: the block needs no frame of its own (its
        // frame would be seen by nothing: no error names it, no exit stops at it).
        cell* start = stack::top;
        for (;;) {
            if (user_code) {
                code_node = node;
                code_index = index;
            }
            stack::top = start;
            if (fallback::on) [[unlikely]]
                fallback::add(why);
            // An expression in a block's last three cells that is one inline operator over two
            // values (a whole body such as `[x + n]`, a branch such as `[y - 20]`) is taken
            // without the general dispatch: nothing there can fail or be seen. Expressions
            // elsewhere do not try it: they are mostly calls and set-words, which would only
            // pay for the test.
            if (index + 3 == code_length(node)) {
                if (u32 next = quick_expression(node, index, index + 3, start)) {
                    index = next;
                    stack::top = start + 1;
                    if (stack::top >= stack::end) stack::overflow();
                    if (index >= code_length(node)) break;
                    continue; // a lone value first: the rest goes the general way
                }
            }
            index = step_expression(node, index, step_mode::push);
            // A trace switched on meanwhile sees the rest of the block in its frame, below.
            if (index >= code_length(node) || off_fast_path()) break;
        }
        if (pending || index >= code_length(node)) {
            code_node = saved_node;
            code_index = saved_index;
            ZEL_ASSERT(stack::frame_depth() == depth && (pending || stack::top == start + 1));
            if (pass_result && !pending) *stack::arguments = *start;
            stack::top = start + 1;
            return;
        }
        stack::top = start;
    }
    struct restore_paren {
        u32 node = trace::paren_node;
        ~restore_paren() { trace::paren_node = node; }
    } restore;
    if (trace::on && type_of(block) == type_id::paren) trace::paren_node = node;
    cell body = body_word();
    stack::open_frame(&body, frame_header::block);
    ZEL_ASSERT(stack::frame_depth() == depth + 1);
    if (trace::on)
        trace::send(trace::event::enter, node, static_cast<i32>(index), nullptr, nullptr);
    if (index >= code_length(node) || pending) {
        init_unset(stack::reserve_slot());
    } else {
        // Library code leaves the position where the user's code called it (the `near` of
        // errors), as compiled code does.
        while (index < code_length(node)) {
            if (user_code) {
                code_node = node;
                code_index = index;
            }
            stack::top = stack::arguments;
            if (fallback::on) [[unlikely]]
                fallback::add(why);
            index = step_expression(node, index, 0);
            if (pending) break;
        }
    }
    // The block's frame is still the innermost, its value the result.
    ZEL_ASSERT(stack::frame_depth() == depth + 1);
    ZEL_ASSERT(pending || stack::top == stack::arguments + 1);
    if (trace::on)
        trace::send(trace::event::exit, node, static_cast<i32>(code_length(node)), stack::result(),
                    nullptr);
    code_node = saved_node;
    code_index = saved_index;
    if (pass_result)
        stack::close_frame_pass_result();
    else
        stack::close_frame();
}
} // namespace

namespace {
// An expression that needs no frame of its own, its value put at `out`; answers the index after
// it, or 0 when the general way must take it. A value that stands for itself with no operator
// after it: nothing can fail while it is taken. So does one inline operator over two such
// values that computes without an error (an integer division that raises goes the general way,
// which names the operator). Nothing here allocates.
inline u32 quick_expression(u32 node, u32 index, u32 length, cell* out) {
    ZEL_ASSERT(index < length && length == code_length(node));
    const cell* code = code_at(node, index);
    const cell* quick = plain_value(code);
    if (!quick) return 0;
    if (index + 1 >= length || type_of(code + 1) != type_id::word || !names_operator(code + 1)) {
        *out = *quick;
        return index + 1;
    }
    if (index + 2 >= length) return 0;
    const cell* op = context::quick_value(code + 1);
    if (!op || type_of(op) != type_id::op) return 0;
    i32 fast = fast_operator(op_source_type(op), native_value::index_of(op));
    const cell* right = fast >= 0 ? simple_value(code + 2) : nullptr;
    bool operator_after =
        index + 3 < length && type_of(code + 3) == type_id::word && names_operator(code + 3);
    if (!right || operator_after) return 0;
    cell operands[2] = {*quick, *right};
    if (!number_op(static_cast<u32>(fast), operands, operands + 1)) return 0;
    ZEL_ASSERT(index + 2 < length);
    *out = operands[0];
    return index + 3;
}
} // namespace

namespace {
// Expressions a native evaluates one by one, for the reason set or as the native's.
[[gnu::noinline]] void count_native_expressions(u32 n) {
    u32 why = fallback::take();
    fallback::add(
        why ? why
            : fallback::key("expressions a native evaluates one by one", fallback::frame_name()),
        n);
}
} // namespace

u32 reduce_plain(const cell* block, u32 index, const cell* target, quick_mode mode) {
    if (off_fast_path()) return index;
    u32 node = node_of(block);
    u32 length = code_length(node);
    series_buffer* b = buffer_of(node_of(target));
    u32 tail = b->tail;
    ZEL_ASSERT(unit_of(b) == sizeof(cell) && spans_well(b));
    // Nothing here allocates: the code and the target's room are read once.
    const cell* code = head_cell(buffer_of(node));
    cell* out = tail_cell(b);
    const cell* end = reinterpret_cast<const cell*>(data_end(b));
    while (index < length && out < end) {
        const cell* c = code + index;
        const cell* quick = plain_value(c);
        if (!quick) break;
        if (index + 1 < length && type_of(c + 1) == type_id::word && names_operator(c + 1)) {
            // An operator after it: its inline case, or the general way.
            if (mode == quick_mode::before_walk) break;
            u32 next = quick_expression(node, index, length, out);
            if (!next) break;
            index = next;
        } else {
            *out = *quick;
            index++;
        }
        out++;
    }
    b->tail = static_cast<u32>(arena::offset_of(out));
    // Only what the target's room held was written.
    ZEL_ASSERT(spans_well(b) && index <= length);
    // Each expression appended one value.
    if (fallback::on) [[unlikely]] {
        u32 n = (b->tail - tail) / static_cast<u32>(sizeof(cell));
        if (mode == quick_mode::before_walk)
            fallback::compiled += n;
        else
            count_native_expressions(n);
    }
    return index;
}

u32 reduce_one(const cell* block, u32 index, bool push) {
    ZEL_ASSERT(index < code_length(node_of(block)) && stack::in_order());
    if (fallback::on) [[unlikely]]
        count_native_expressions(1);
    if (push && !off_fast_path()) {
        cell value{};
        u32 next = quick_expression(node_of(block), index, code_length(node_of(block)), &value);
        if (next) {
            cell* slot = stack::top;
            *slot = value;
            stack::top = slot + 1;
            if (stack::top >= stack::end) stack::overflow();
            return next;
        }
    }
    cell body = body_word();
    stack::open_frame(&body, frame_header::interpreted_native);
    index = step_expression(node_of(block), index, step_mode::push);
    if (push)
        stack::close_frame();
    else
        stack::close_frame_pass_result();
    return index;
}

u32 step_for_do_next(const cell* block) {
    u32 index = head_index(block);
    if (index >= code_length(node_of(block))) {
        init_unset(stack::result());
        return index;
    }
    return reduce_one(block, index, false);
}

// A set-word's assignment of the value in the current frame's second cell: words of the global
// context and of functions are stored at once; object fields go through the store that marks
// them and tells their change handlers.
void assign_word(const cell* word) {
    // The set-word's frame: the word in its first cell, the value in its second.
    ZEL_ASSERT(is_any_word_type(type_of(word)) && stack::frame_depth() > 0);
    ZEL_ASSERT(stack::top == stack::arguments + 2);
    cell* value = stack::arg(1);
    if (type_of(value) != type_id::unset) {
        if (cell* slot = context::quick_store(word)) {
            *slot = *value;
            *stack::arg(0) = *value;
            return;
        }
    }
    word::set_from_second_arg();
}

// A function's body has run: a `return` or `exit` meant for it ends there, its value the result.
void take_return() {
    // The function's frame is the innermost: its result slot takes the value.
    ZEL_ASSERT(stack::current_frame() &&
               frame_kind_of(stack::current_frame()) == frame_kind::function);
    if (pending == throw_code::return_ || pending == throw_code::exit_) {
        if (pending == throw_code::return_)
            *stack::result() = *pending_value_slot;
        else
            init_unset(stack::result());
        stack::keep_result_only();
        pending = 0;
    }
}

// Every kind of value but the simple ones (see simple_value). Answers the index after it.
u32 step_general(u32 node, u32 index, u32 mode, cell* start) {
    bool push = mode & step_mode::push, no_call = mode & step_mode::no_call;
    runtime::check_stack();
    ZEL_ASSERT(start == stack::top);
    cell value = *code_at(node, index);
    u32 at = index;
    index++;
    if (trace::on) {
        trace::send(trace::event::fetch, node, static_cast<i32>(at), &value, nullptr);
        if (pending) return index;
    }
    switch (type_of(&value)) {
    case type_id::paren: {
        // The paren's block frame holds its values; its result lands where this expression's
        // value goes.
        cell block = value;
        evaluate_block(&block, false);
        emit(start, push, start);
        break;
    }
    case type_id::set_word: {
        // A tracer sees the set-word pushed, then the value set before it is stored.
        stack::open_frame(&value, frame_header::interpreted_native);
        stack::push_value(&value);
        if (trace::on && trace_in_frame(trace::event::push, node, at, &value, nullptr))
            return index;
        if (index >= code_length(node)) error::raise(err::E("script", "need-value"), &value);
        index = step_expression(node, index, step_mode::push);
        if (pending) {
            stack::close_frame();
            return index;
        }
        if (trace::on && trace_in_frame(trace::event::set, node, index, stack::arg(1), &value))
            return index;
        assign_word(&value);
        stack::close_frame();
        emit(start, push, start);
        break;
    }
    case type_id::set_path: {
        if (trace::on) {
            trace::send(trace::event::push, node, static_cast<i32>(at), &value, nullptr);
            if (pending) return index;
        }
        if (index >= code_length(node)) error::raise(err::E("script", "need-value"), &value);
        cell w{type_id::word, 0, sym::set_path, context::unbound};
        stack::open_frame(&w, frame_header::interpreted_native);
        index = step_expression(node, index, step_mode::push);
        if (pending) {
            stack::close_frame();
            return index;
        }
        cell assigned = *stack::arg(0);
        if (trace::on && trace_in_frame(trace::event::set, node, index, &assigned, &value))
            return index;
        evaluate_path(&value, node, index, path_mode::set | path_mode::push, &assigned);
        *stack::arg(0) = assigned;
        stack::close_frame();
        emit(start, push, start);
        break;
    }
    case type_id::get_word:
        emit(word_value(&value), push, start);
        if (trace::on) trace_push(node, at, push, start);
        break;
    case type_id::lit_word:
        cell_ops::write_type(&value, type_id::word);
        emit(&value, push, start);
        if (trace::on) trace_push(node, at, push, start);
        break;
    case type_id::word: {
        cell* v = word_value(&value);
        u32 t = type_of(v);
        if (t == type_id::unset) {
            error::post(err::E("script", "no-value"), &value);
            return index;
        }
        if (is_prefix_function_type(t)) {
            cell callable = *v;
            index = gather_arguments(&callable, node, index, &value, nullptr, 0,
                                     push ? call_mode::push : 0);
            if (pending) return index;
        } else if (t == type_id::op) {
            error::raise(err::E("script", "no-op-arg"), &value);
        } else {
            emit(v, push, start);
            if (trace::on) trace_push(node, at, push, start);
        }
        break;
    }
    case type_id::path:
        index = evaluate_path(&value, node, index, push ? path_mode::push : 0);
        if (pending) return index;
        if (trace::on) trace_push(node, at, push, start);
        break;
    case type_id::get_path:
        index = evaluate_path(&value, node, index, path_mode::get | (push ? path_mode::push : 0));
        if (pending) return index;
        break;
    case type_id::lit_path:
        cell_ops::write_type(&value, type_id::path);
        string::clear_cache_word(&value);
        emit(&value, push, start);
        if (trace::on) trace_push(node, at, push, start);
        break;
    case type_id::op:
        error::raise(err::E("internal", "not-done"));
    case type_id::native:
    case type_id::action:
    case type_id::function:
    case type_id::routine:
        if (no_call) {
            emit(&value, push, start);
        } else {
            cell anon = anon_word();
            index = gather_arguments(&value, node, index, &anon, nullptr, 0,
                                     push ? call_mode::push : 0);
            if (pending) return index;
        }
        break;
    case type_id::issue:
        if (index < code_length(node) && type_of(code_at(node, index)) == type_id::block) {
            u32 s = symbol::canonical_id(symbol_of(&value));
            if (s == symbol::canonical_id(sym::system) ||
                s == symbol::canonical_id(sym::system_global))
                error::raise(err::E("internal", "zel-system"));
        }
        emit(&value, push, start);
        if (trace::on) trace_push(node, at, push, start);
        break;
    default:
        emit(&value, push, start);
        if (trace::on) trace_push(node, at, push, start);
        break;
    }
    return index;
}

namespace {
// One value (looked up in place when it is simple, by the general step otherwise), then the
// operators that follow it unless `no_infix`.
u32 step_with_operators(u32 node, u32 index, u32 mode, cell* start) {
    bool push = mode & step_mode::push;
    {
        const cell* quick = trace::on ? nullptr : simple_value(code_at(node, index));
        if (quick) {
            emit(quick, push, start);
            index++;
        } else {
            index = step_general(node, index, mode, start);
            if (pending) return index;
        }
    }
    if (mode & step_mode::no_infix) return index;
    return operators(node, index, push, start);
}
} // namespace

// Operators take the value just computed as their left operand, left to right.
u32 operators(u32 node, u32 index, bool push, cell* start) {
    // The left operand lies in place: pushed at `start`, or the frame's result.
    ZEL_ASSERT(push ? stack::top == start + 1 : stack::top == stack::arguments + 1);
    while (index < code_length(node)) {
        cell* next = code_at(node, index);
        if (type_of(next) != type_id::word || slot_index(next) == context::unbound ||
            !context_node(next))
            break;
        cell* ctx = head_cell(buffer_of(context_node(next)));
        if (!context_values(ctx)) break;
        cell* v = word_value(next);
        if (type_of(v) != type_id::op) break;
        cell op = *v;
        u32 op_index = native_value::index_of(&op); // read while it is an op!
        cell name = *next;
        if (trace::on) {
            trace::send(trace::event::fetch, node, static_cast<i32>(index), &name, nullptr);
            if (pending) return index + 1;
        }
        u32 source_type = op_source_type(&op);
        cell_ops::write_type(&op, source_type);
        op.header &= ~op_source_bits;
        // The left operand is the pushed value, or the result slot.
        cell* left = push ? start : stack::arguments;
        stack::top = left;
        i32 fast = trace::on ? -1 : fast_operator(source_type, op_index);
        // Without a right operand the ordinary call reports the missing argument.
        if (fast >= 0 && index + 1 < code_length(node)) {
            index = binary_operator(&op, &name, fast, left, node, index + 1);
        } else {
            index = gather_arguments(&op, node, index + 1, &name, nullptr, 0,
                                     call_mode::infix | (push ? call_mode::push : 0));
        }
        if (pending) return index;
    }
    if (trace::on && !push)
        trace::send(trace::event::expr, node, static_cast<i32>(index), stack::result(), nullptr);
    return index;
}

u32 step_expression(u32 node, u32 index, u32 mode) {
    [[maybe_unused]] const bool push = mode & step_mode::push;
    cell* start = stack::top;
    ZEL_ASSERT(stack::in_order());
    [[maybe_unused]] const u32 depth = stack::frame_depth();
    index = step_with_operators(node, index, mode, start);
    // A step pushes exactly its one value (operators fold theirs into it).
    ZEL_ASSERT(pending || !push || stack::top == start + 1);
    // ... or makes it the frame's result; and every frame it opened is closed.
    ZEL_ASSERT(pending || push || stack::top == stack::arguments + 1);
    ZEL_ASSERT(stack::frame_depth() == depth);
    return index;
}

namespace {
// A function's frame as the general evaluator opens it, its arguments from `args` on (at most
// the top: they may lie there already); its context's values are saved to be put back as the
// frame closes.
[[gnu::always_inline]] inline void open_interpreted_frame(cell* args, const cell* name,
                                                          const cell* fn) {
    u32 ctx = context_node(fn);
    u32 header = frame_header::interpreted_function | (name ? stack::symbol_bits(name) : 0);
    stack::open_frame_at(args, header, name ? context_node(name) : 0, ctx,
                         context_values(head_cell(buffer_of(ctx))));
}
} // namespace

namespace {
// A call being built in its frame (the call protocol, which compiled code's calls follow too):
// the positional arguments, the refinements' slots, the refinements a path names with their
// arguments, then the call. Each part answers false when an exit became pending (an error
// posted, a throw): the frame is then closed without the call.
struct call_builder {
    cell callable;
    cell name;
    u32 type;
    u32 desc;
    u32 node;  // the code the arguments come from
    u32 index; // ... and where the next one begins
    u32 mode;
    u32 positional_end = 0; // the descriptor's position after the positional arguments
    u32 ref_count = 0;      // a native's or action's refinements
    i32 refs[max_refinements];

    call_builder(const cell* callable_in, const cell* name_in, u32 node_in, u32 index_in,
                 u32 mode_in)
        : callable(*callable_in),
          name(name_in && type_of(name_in) == type_id::word ? *name_in : anon_word()),
          type(type_of(callable_in)), desc(0), node(node_in), index(index_in), mode(mode_in) {}

    // A function or routine: its frame holds a slot for every refinement and its locals.
    bool slots() const { return type == type_id::function || type == type_id::routine; }

    // The descriptor, cached in the callable's side series after the first call.
    [[gnu::always_inline]] void find_descriptor() {
        const cell* cached =
            head_cell(buffer_of(side_node(&callable))) + function::side::descriptor;
        desc = type_of(cached) == type_id::block && head_index(cached) == 0
                   ? node_of(cached)
                   : descriptor::of(&callable);
        ZEL_ASSERT(desc != 0 && descriptor::length(desc) >= 1);
    }

    [[gnu::always_inline]] void open_frame() {
        if (type == type_id::function) {
            open_interpreted_frame(stack::top, &name, &callable);
        } else if (is_prefix_function_type(type)) {
            stack::open_frame(&name, frame_header::interpreted_native);
        } else {
            runtime::fatal_error_exit(runtime::fatal::no_switch_match, __builtin_return_address(0));
        }
    }
    [[gnu::always_inline]] void close_frame() const {
        if (type == type_id::function)
            stack::close_function_frame();
        else
            stack::close_frame();
    }

    // One argument of the typeset at descriptor position `at`, pushed. A simple value with no
    // operator after it is taken as it stands.
    [[gnu::always_inline]] bool argument(u32 at) {
        // `at` names an argument's typeset, its word after it.
        ZEL_ASSERT(at + 1 < descriptor::length(desc));
        const cell* d = descriptor::cells(desc) + at;
        if (descriptor::kind_of(d) != descriptor::kind::normal || (mode & call_mode::values) ||
            index >= code_length(node)) {
            cell ts = d[0], word = d[1];
            index = fetch_argument(&name, &ts, &word, node, index, mode);
            return !pending;
        }
        cell* slot = stack::top;
        const cell* code = code_at(node, index);
        const cell* quick = trace::on ? nullptr : simple_value(code);
        if (quick && ((mode & call_mode::infix) || index + 1 >= code_length(node) ||
                      type_of(code + 1) != type_id::word)) {
            *slot = *quick;
            stack::top = slot + 1;
            if (stack::top >= stack::end) stack::overflow();
            index++;
        } else {
            index = step_expression(
                node, index, step_mode::push | (mode & call_mode::infix ? step_mode::no_infix : 0));
            if (pending) return false;
        }
        ZEL_ASSERT(stack::top == slot + 1);
        d = descriptor::cells(desc) + at;
        if (typeset_has(d, type_of(slot))) return true;
        post_expect_arg(&name, slot, d + 1);
        return false;
    }

    // The positional arguments from the `first` on (those before it are in place). An
    // operator's left operand (`left`, the first argument) lies in place already: its type is
    // checked here.
    [[gnu::always_inline]] bool positional(u32 first, cell* left) {
        descriptor::argument_run run{desc, 0};
        for (u32 i = 0; const cell* d = run.next(); i++) {
            if (i < first) continue;
            if (left) {
                if (!typeset_has(d, type_of(left))) {
                    post_expect_arg(&name, left, d + 1);
                    return false;
                }
                left = nullptr;
            } else if (!argument(run.pos - 2)) {
                return false;
            }
        }
        ZEL_ASSERT(!left);
        positional_end = run.pos;
        return true;
    }

    // A function's or routine's refinement slots (every flag false) and its locals; a native's
    // or action's refinement list (none used). `saved`: the arguments of refinements that lie in
    // place after the positional ones already (compiled code's, gathered before it handed the
    // call over), moved above the slots: answers where they now begin.
    [[gnu::always_inline]] cell* refinement_slots(u32 saved) {
        if (slots()) {
            cell* from = stack::top - saved;
            // The arguments kept lie above the positional ones of the frame.
            ZEL_ASSERT(from >= stack::arguments);
            if (saved) {
                u32 room = descriptor::refinement_slots(desc, positional_end);
                std::memmove(from + room, from, saved * sizeof(cell));
                stack::top = from;
            }
            descriptor::push_refinement_slots(desc, positional_end);
            cell* moved = stack::top;
            ZEL_ASSERT(moved + saved < stack::end);
            stack::top += saved;
            return moved;
        }
        ref_count = descriptor::last_count(desc);
        if (ref_count > max_refinements) ref_count = max_refinements;
        for (u32 k = 0; k < ref_count; k++) refs[k] = -1;
        ZEL_ASSERT(stack::top - saved >= stack::arguments);
        // A native's lie where they belong: the refinements' walk steps over them.
        stack::top -= saved;
        return stack::top;
    }

    // The refinement named by the path's element `e`: its descriptor position (raises no-refine
    // when the callable has none such).
    [[gnu::noinline]] u32 refinement_of(const cell* e) {
        u32 t = type_of(e);
        if (t != type_id::word && t != type_id::get_word && t != type_id::refinement)
            error::raise(err::E("script", "no-refine"), &name, e);
        u32 at = descriptor::refinement_at(desc, symbol_of(e));
        ZEL_ASSERT(at <= descriptor::length(desc));
        if (at == descriptor::length(desc)) {
            cell w = *e;
            w.header = type_id::word;
            error::raise(err::E("script", "no-refine"), &name, &w);
        }
        return at;
    }

    // The arguments of the refinement at `at`, into its slots of a function's frame (`flag`
    // names the first); the first ones from `saved` on while `*left` of them are there.
    bool slot_arguments(u32 at, cell* flag, bool used, cell*& saved, u32* left) {
        // A function's refinement flag lies among its frame's slots.
        ZEL_ASSERT(slots() && stack::arguments <= flag && flag < stack::top);
        ZEL_ASSERT(is(descriptor::cells(desc) + at, type_id::refinement));
        cell* slot = flag + 1;
        descriptor::argument_run run{desc, at + 1};
        while (const cell* d = run.next()) {
            cell value;
            if (*left) {
                value = *saved++;
                --*left;
            } else {
                cell ts = d[0], word = d[1];
                cell* arg_slot = stack::top;
                index = fetch_argument(&name, &ts, &word, node, index, mode & ~call_mode::infix);
                if (pending) return false;
                ZEL_ASSERT(stack::top == arg_slot + 1);
                value = *arg_slot;
                stack::top = arg_slot;
            }
            if (used) *slot = value;
            slot++;
        }
        return true;
    }

    // The arguments of the refinement at `at`, pushed for a native or action: its list then
    // names where they begin (an unused one's are dropped). The first ones lie in place already
    // while `*left` of them are there.
    bool listed_arguments(u32 at, bool used, u32* left) {
        ZEL_ASSERT(!slots());
        u32 ordinal = descriptor::refinement_ordinal(descriptor::cells(desc) + at);
        cell* mark = stack::top;
        i32 position = static_cast<i32>(stack::top - stack::arguments);
        descriptor::argument_run run{desc, at + 1};
        while (const cell* d = run.next()) {
            if (*left) {
                stack::top++;
                --*left;
                continue;
            }
            cell ts = d[0], word = d[1];
            index = fetch_argument(&name, &ts, &word, node, index, mode & ~call_mode::infix);
            if (pending) return false;
        }
        ZEL_ASSERT(stack::top >= mark);
        if (!used)
            stack::top = mark;
        else if (ordinal >= 1 && ordinal <= ref_count)
            refs[ordinal - 1] = position;
        return true;
    }

    // The refinements the path names from its element `from` on, in the order written, with
    // their arguments; the first `saved` of those lie in place from `kept` on.
    [[gnu::noinline]] bool path_refinements(const cell* path, u32 from, cell* kept, u32 saved) {
        // A path, or apply's block of refinements: `from` names one of its elements.
        ZEL_ASSERT(from <= used_units(buffer_of(node_of(path))));
        cell* slots_end = kept;
        u32 n = used_units(buffer_of(node_of(path)));
        for (u32 p = from; p < n; p++) {
            cell element = head_cell(buffer_of(node_of(path)))[p];
            u32 at = refinement_of(&element);
            bool used = refinement_used(&element);
            cell r = descriptor::cells(desc)[at];
            bool twice;
            if (slots()) {
                cell* flag = stack::arguments + descriptor::refinement_slot(&r);
                twice = type_of(flag) == type_id::logic && logic_of(flag);
                if (!(twice && used)) init_logic(flag, used);
            } else {
                u32 ordinal = descriptor::refinement_ordinal(&r);
                twice = ordinal >= 1 && ordinal <= ref_count && refs[ordinal - 1] >= 0;
            }
            if (twice && used) {
                cell p_copy = *path;
                error::raise(err::E("script", "dup-refine"), &p_copy);
            }
            bool ok = slots()
                          ? slot_arguments(at, stack::arguments + descriptor::refinement_slot(&r),
                                           used, kept, &saved)
                          : listed_arguments(at, used, &saved);
            if (!ok) return false;
        }
        // A function's arguments moved above its slots are all in their slots now.
        if (slots()) stack::top = slots_end;
        return true;
    }

    // The call, its arguments in place. Its event names it by the path written, or by the
    // function itself when no word names it; the library's own calls are not shown.
    [[gnu::always_inline]] bool call(const cell* path) {
        if (trace::on && !(buffer_of(node)->flags & buffer_flag::library_code)) {
            const cell* ref = path ? path : symbol_of(&name) == sym::anon ? &callable : &name;
            trace::send(trace::event::call, 0, -1, &callable, ref);
            if (pending) return false;
        }
        switch (type) {
        case type_id::function:
            invoke_function(&callable, &name);
            break;
        case type_id::routine:
            call_routine(&callable);
            break;
        default:
            call_native(&callable, refs);
            break;
        }
        return true;
    }

    // Everything from the positional argument `first` on, then the call; the frame closed.
    [[gnu::always_inline]] void rest(u32 first, cell* left, const cell* path, u32 from, u32 saved) {
        if (positional(first, left)) {
            cell* kept = refinement_slots(saved);
            if (!path || path_refinements(path, from, kept, saved)) call(path);
        }
        close_frame();
    }
};
} // namespace

u32 gather_arguments(const cell* callable, u32 node, u32 index, const cell* name, const cell* path,
                     u32 refinements, u32 mode) {
    runtime::check_stack();
    call_builder b(callable, name, node, index, mode);
    cell* place = stack::top; // where the call's value ends up
    [[maybe_unused]] const u32 depth = stack::frame_depth();
    // An operator comes here as the callable behind it.
    ZEL_ASSERT(is_prefix_function_type(b.type) && stack::in_order());
    if (trace::on) {
        trace::send(trace::event::open, node, static_cast<i32>(index) - 1, &b.name, nullptr);
        if (pending) return index;
    }
    bool infix = mode & call_mode::infix;
    if (!infix) stack::push_value(&b.callable);
    b.open_frame();
    // The left operand of an operator already lies in the first argument cell: take it before
    // anything else is pushed.
    cell* left = infix ? stack::take_back_slot() : nullptr;
    b.find_descriptor();
    b.rest(0, left, path, refinements, 0);
    // The call's frame is closed, whether or not an exit is pending.
    ZEL_ASSERT(stack::frame_depth() == depth);
    if (pending) return b.index;
    // The call leaves exactly one value, at the place of the pushed callable (or of the left
    // operand in infix mode).
    ZEL_ASSERT(stack::top == place + (infix ? 1 : 2));
    cell* value = stack::top - 1;
    if (mode & call_mode::push) {
        *place = *value;
        stack::top = place + 1;
    } else {
        cell v = *value;
        stack::set_single_result(&v);
    }
    if (trace::on)
        trace::send(trace::event::return_, node, static_cast<i32>(b.index),
                    (mode & call_mode::push) ? place : stack::result(), &b.name);
    return b.index;
}

bool open_operator_call(const cell* fn, const cell* name, cell* left) {
    ZEL_ASSERT(is(fn, type_id::function) && stack::arguments <= left && left < stack::end);
    stack::top = left;
    open_interpreted_frame(left, name, fn);
    stack::top = left + 1;
    descriptor::argument_run run{descriptor::of(fn), 0};
    const cell* d = run.next();
    if (typeset_has(d, type_of(left))) return true;
    post_expect_arg(name, left, d + 1);
    stack::close_function_frame();
    return false;
}

void finish_operator_call(const cell* fn, const cell* name, cell* left, u32 node) {
    // The operator's frame is open over its two operands.
    ZEL_ASSERT(stack::arguments == left && stack::top == left + 2);
    descriptor::argument_run run{descriptor::of(fn), 0};
    run.next();
    const cell* d = run.next();
    if (!typeset_has(d, type_of(left + 1))) {
        post_expect_arg(name, left + 1, d + 1);
        stack::close_function_frame();
        return;
    }
    cell callable = *fn;
    if (!trace::on && !run.next()) {
        // Its two arguments in place, as an operator's function mostly has no others: the
        // refinements' slots and the locals after them, and the body; as finish_call does.
        descriptor::push_refinement_slots(run.desc, run.pos);
        invoke_function(&callable, name);
        stack::close_function_frame();
    } else {
        finish_call(&callable, name, node, 0, 2, nullptr, 0);
    }
    if (pending) return;
    ZEL_ASSERT(stack::top == left + 1);
    *left = stack::top[-1];
    stack::top = left + 1;
}

u32 finish_call(cell* out, const cell* name, u32 node, u32 index, u32 done, const cell* path,
                u32 refinements) {
    call_builder b(out, name, node, index, 0);
    b.find_descriptor();
    u32 positional = 0;
    for (descriptor::argument_run run{b.desc, 0}; run.next();) positional++;
    u32 first = done < positional ? done : positional;
    // Those done lie in the frame already.
    ZEL_ASSERT(stack::top >= stack::arguments + done);
    b.rest(first, nullptr, path, refinements, done - first);
    return b.index;
}

namespace {
// A function body while a trace is active: the function's header may switch tracing on or off
// for its body, and the body is framed by the prolog and epilog events.
void evaluate_traced_body(const cell* fn, const cell* body, const cell* name) {
    // Only a header that switched tracing puts it back, and not over a `trace <logic>` made
    // meanwhile: that one lasts past the return of the function that called it.
    struct restore_tracing {
        bool switched = false;
        bool was = trace::on;
        u32 switches = trace::switches;
        ~restore_tracing() {
            if (switched && switches == trace::switches) trace::on = was;
        }
    } restore;
    if (!trace::in_tracer) {
        if (fn->header & (function::flag::trace | function::flag::no_trace)) {
            restore.switched = true;
            trace::on = fn->header & function::flag::trace;
        }
    }
    if (trace::on) trace::send(trace::event::prolog, node_of(body), -1, fn, name);
    if (!pending) evaluate_block(body, true);
    if (trace::on) {
        // The exit under way survives the event.
        cell* kept = stack::push_value(pending_value_slot);
        u32 code = pending;
        pending = 0;
        trace::send(trace::event::epilog, node_of(body), -1, fn, name);
        if (code) {
            pending = code;
            *pending_value_slot = *kept;
        }
        stack::drop_values(1);
    }
}
} // namespace

void invoke_function(const cell* fn, const cell* name, cell* ended, u32 ended_count) {
    u32 ctx = context_node(fn);
    // The caller opened the function's frame, for this function's context, over its arguments.
    ZEL_ASSERT(is(fn, type_id::function) && stack::current_frame());
    ZEL_ASSERT(frame_kind_of(stack::current_frame()) == frame_kind::function &&
               stack::current_frame()->function_context == ctx);
    set_context_values(head_cell(buffer_of(ctx)), arena::offset_of(stack::arguments));
    call_frame* f = stack::frame_top - 1;
    f->header |= frame_header::return_target;
    cell body = *function::side_cell(fn, function::side::body);
    if (trace::active)
        evaluate_traced_body(fn, &body, name);
    else
        evaluate_block(&body, true);
    for (u32 i = 0; i < ended_count; i++) ended[i] = stack::arguments[i];
    take_return();
}

namespace {
// `bad-path-type`: the path up to the element (a new path of the same type), the element and the
// datatype of the value it was applied to.
void post_bad_path_type(const cell* path, u32 end, const cell* element, u32 type) {
    ZEL_ASSERT(end > head_index(path) && end <= used_units(buffer_of(node_of(path))));
    u32 n = end - head_index(path);
    cell none{type_id::none, 0, 0, 0};
    cell* copy = stack::push_value(&none);
    *copy = cell{type_of(path), 0, memory::new_cell_series(n), 0};
    series_buffer* b = buffer_of(node_of(copy));
    std::memcpy(head_cell(b), head_cell(buffer_of(node_of(path))) + head_index(path),
                n * sizeof(cell));
    b->tail = b->head + n * sizeof(cell);
    cell t{};
    init_datatype(&t, type);
    error::post(err::E("script", "bad-path-type"), copy, element, &t);
}
} // namespace

u32 evaluate_path(const cell* path_in, u32 node, u32 index, u32 mode, const cell* set_value) {
    bool set = mode & path_mode::set;
    bool get = mode & path_mode::get;
    bool push = mode & path_mode::push;
    cell path = *path_in;
    cell* start = stack::top;
    u32 pnode = node_of(&path);
    u32 plen = used_units(buffer_of(pnode));
    u32 head = head_index(&path);
    if (head >= plen) error::raise(err::E("script", "empty-path"));
    cell first = head_cell(buffer_of(pnode))[head];
    if (type_of(&first) != type_id::word) error::raise(err::E("script", "word-first"), &path);
    cell* v = word_value(&first);
    u32 vt = type_of(v);
    if (is_prefix_function_type(vt)) {
        if (set) error::raise(err::E("script", "invalid-path-set"), &path);
        if (get) error::raise(err::E("script", "invalid-path-get"), &path);
        cell callable = *v;
        return gather_arguments(&callable, node, index, &first, &path, head + 1,
                                push ? call_mode::push : 0);
    }
    if (vt == type_id::unset) {
        error::post(err::E("script", "unset-path"), &path, &first);
        return index;
    }
    cell parent = *v;
    cell none{type_id::none, 0, 0, 0};
    // Values met on the way stay on the data stack, so that a collection keeps them: a paren's
    // value is often a new series that nothing else holds, and the handlers and the error
    // reports allocate.
    cell* parent_slot = stack::push_value(&parent);
    cell* element = stack::push_value(&none);
    cell* owner = stack::push_value(&none);
    cell* previous = stack::push_value(&first);
    cell* steps_base = stack::top;
    // The four cells the walk keeps lie just above where it began.
    ZEL_ASSERT(steps_base == start + 4);
    for (u32 i = head + 1; i < plen; i++) {
        stack::top = steps_base;
        *element = head_cell(buffer_of(pnode))[i];
        if (type_of(element) == type_id::get_word) {
            *element = *word_value(element);
        } else if (type_of(element) == type_id::paren) {
            cell paren = *element;
            cell body = body_word();
            stack::open_frame(&body, frame_header::interpreted_native);
            evaluate_block(&paren, true);
            stack::close_frame();
            if (pending) break;
            *element = *(stack::top - 1);
            stack::top--;
        }
        if (type_of(element) == type_id::unset) {
            error::post(err::E("script", "invalid-path"), &path, element);
            break;
        }
        ZEL_ASSERT(stack::top == steps_base);
        bool last = i + 1 == plen;
        path_step step;
        step.path = &path;
        step.owner = owner;
        step.previous = previous;
        step.position = static_cast<i32>(i - head - 1);
        step.case_ = mode & path_mode::case_;
        step.last = last;
        u32 pt = type_of(parent_slot);
        step.owner_check =
            set && last &&
            ((is_object_type(pt) && object::changes_of(parent_slot) != 0) || is_any_block_type(pt));
        auto handler = act::handler<act::slot::eval_path>(pt);
        if (!handler) {
            post_bad_path_type(&path, i + 1, element, pt);
            break;
        }
        cell value_to_set = set_value ? *set_value : cell{};
        cell* result = handler(parent_slot, element, (set && last) ? &value_to_set : nullptr, step);
        // A posted error (see object::eval_path), or an exit from code the handler ran.
        if (pending) break;
        cell reached = *result;
        if (!set && !get && is_prefix_function_type(type_of(&reached))) {
            cell name = *element;
            stack::top = start;
            if (type_of(&name) != type_id::word) name = anon_word();
            return gather_arguments(&reached, node, index, &name, &path, i + 1,
                                    push ? call_mode::push : 0);
        }
        *owner = *parent_slot;
        *previous = *element;
        *parent_slot = reached;
    }
    if (pending) {
        stack::top = start;
        return index;
    }
    cell final_value = *parent_slot;
    stack::top = start;
    if (push)
        stack::push_value(&final_value);
    else
        stack::set_single_result(&final_value);
    return index;
}

namespace {
// A function called with values (a sort's comparator, a callback), untraced and with no exit
// pending: its frame opens over the values where they lie, as the general gathering of values
// would lay it out (the positional arguments, none for those not given, each checked against its
// types unless `check_types` is off; then the refinements' slots and the locals), with no code
// block to read them from. The callable stays below as the call's place.
void call_in_place(const cell* callable, cell* base, u32 argument_count, const cell* name,
                   bool check_types) {
    runtime::check_stack();
    cell fn = *callable;
    cell anon = name && type_of(name) == type_id::word ? *name : anon_word();
    ZEL_ASSERT(is(&fn, type_id::function) && stack::top == base + argument_count + 1);
    cell* args = base + 1;
    open_interpreted_frame(args, &anon, &fn);
    // Making the descriptor may push and allocate: the values stay below the top meanwhile.
    u32 desc = descriptor::of(&fn);
    descriptor::argument_run run{desc, 0};
    u32 i = 0;
    for (const cell* d = run.next(); d; d = run.next(), i++) {
        cell* slot = args + i;
        if (i >= argument_count) {
            stack::top = slot;
            init_none(stack::reserve_slot());
        }
        if (check_types && !typeset_has(d, type_of(slot))) {
            stack::top = slot + 1;
            cell word = d[1];
            post_expect_arg(&anon, slot, &word);
            stack::close_function_frame();
            return;
        }
    }
    stack::top = args + i;
    descriptor::push_refinement_slots(desc, run.pos);
    invoke_function(&fn, &anon);
    stack::close_function_frame();
    if (pending) return;
    ZEL_ASSERT(stack::top == base + 2);
    base[0] = base[1];
    stack::top = base + 1;
}
} // namespace

void call_with_arguments(const cell* callable, u32 argument_count, const cell* name,
                         bool check_types) {
    // C++ code called this: an error whose receiver lies below comes to it as an exception.
    error::throw_zone zone;
    cell* base = stack::top - argument_count - 1;
    // The callable and its arguments lie in the current frame.
    ZEL_ASSERT(base >= stack::arguments && is_any_function_type(type_of(callable)));
    // While an exit is pending (a tracer hears of a return under way) the general gathering
    // abandons the call before it begins.
    if (type_of(callable) == type_id::function && !trace::on && !pending) {
        call_in_place(callable, base, argument_count, name, check_types);
        return;
    }
    // The callable and its arguments lie on the data stack: they become a temporary code block
    // whose cells are taken as values, not evaluated again.
    cell code{type_id::block, 0, memory::new_cell_series(argument_count + 1), 0};
    cell* holder = stack::push_value(&code);
    for (u32 i = 0; i < argument_count; i++) *memory::append_cell_slot(holder) = base[1 + i];
    code = *holder;
    cell fn = *callable;
    stack::top = base;
    cell anon = name ? *name : anon_word();
    // Keep the code block reachable while the call runs.
    *base = code;
    stack::top = base + 1;
    gather_arguments(&fn, node_of(&code), 0, &anon, nullptr, 0,
                     call_mode::push | call_mode::values |
                         (check_types ? 0 : call_mode::unchecked));
    if (!pending) {
        ZEL_ASSERT(stack::top == base + 2);
        base[0] = stack::top[-1];
        stack::top = base + 1;
    }
}

} // namespace zel::interp

namespace zel {

void gc::mark_running_blocks() {
    for (u32& node : interp::running_blocks) gc::trace_series(&node);
}

} // namespace zel
