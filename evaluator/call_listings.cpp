// Call listings of the frame stack (the `where` and `stack` of errors), and what gives every
// error raised its `near`, `where` and recorded stack.
#include "evaluator/call_listings.hpp"
#include "datatypes/actions.hpp"
#include "datatypes/context.hpp"
#include "datatypes/error.hpp"
#include "datatypes/function.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/text_out.hpp"
#include "datatypes/word.hpp"
#include "datatypes/words_rt.hpp"
#include "evaluator/interp.hpp"
#include "evaluator/trace.hpp"
#include "runtime/errors.hpp"
#include "runtime/memory.hpp"
#include "runtime/stack.hpp"

namespace zel {

u32 stack::throw_origin = 0;

namespace {
bool internal_symbol(u32 symbol) {
    return symbol == sym::body || symbol == sym::anon || symbol == 0;
}

// The slot of a frame's word in its context. Errors name the same few calls again and again:
// the slot found last is taken again while the key there is still that word's own (keys are
// only ever appended, so a slot once found stays the word's).
struct found_slot {
    u32 context = 0;
    u32 symbol = 0;
    u32 slot = 0;
} last_found;

i32 frame_word_slot(u32 ctx, u32 symbol) {
    found_slot& last = last_found;
    if (ctx == last.context && symbol == last.symbol && last.slot < context::key_count(ctx)) {
        const cell* key = context::key_word(ctx, last.slot);
        if (symbol_of(key) == symbol && slot_index(key) == last.slot)
            return static_cast<i32>(last.slot);
    }
    i32 slot = context::find_symbol_index(ctx, symbol, true);
    if (slot >= 0) last = {ctx, symbol, static_cast<u32>(slot)};
    return slot;
}

// The word a frame was opened for, bound to its context's slot when it has one.
cell frame_word(const call_frame* f) {
    // A frame names the context its word was found in, which the collector keeps alive.
    ZEL_ASSERT(!f->word_context ||
               type_of(context::context_cell(f->word_context)) == type_id::context);
    cell w{type_id::word, f->word_context, frame_symbol(f), context::unbound};
    if (f->word_context) {
        i32 slot = frame_word_slot(f->word_context, symbol_of(&w));
        if (slot >= 0) set_slot_index(&w, static_cast<u32>(slot));
    }
    return w;
}

// A call of a function made by the embedded library, which behaves as compiled code.
bool library_frame(const call_frame* f) {
    if (frame_kind_of(f) != frame_kind::function || !f->function_context) return false;
    return context::self_cell(f->function_context)->header & function::flag::library;
}

bool listed(const call_frame* f, i32 level) {
    if (internal_symbol(frame_symbol(f)) || library_frame(f)) return false;
    if (level > 1) return true;
    cell w = frame_word(f);
    if (slot_index(&w) == context::unbound) return false;
    cell* base = context::values_base(context_node(&w));
    return base && type_of(base + slot_index(&w)) == type_id::function;
}

// Gives the error its `near`, `where` and recorded stack (a bare error made before the catalog
// existed has nothing to give them to).
void complete(cell* error) {
    if (!is(error, type_id::error) || !context_node(error)) return;
    cell code = interp::current_code();
    cell* near = error::field_of(error, error::field::near);
    if (near && is_none(near) && !is_none(&code)) *near = code;
    cell where = evaluation::innermost_call_word();
    error::set_where_once(error, &where);
    stack::record_error_stack(error);
}
} // namespace

cell evaluation::innermost_call_word() {
    u32 top = stack::frame_depth();
    u32 start = (stack::throw_origin && stack::throw_origin <= top) ? stack::throw_origin : top;
    stack::throw_origin = 0;
    for (u32 i = start; i > 0; i--) {
        const call_frame* f = stack::frame_bottom + (i - 1);
        if (!internal_symbol(frame_symbol(f))) return frame_word(f);
    }
    return cell{type_id::none, 0, 0, 0};
}

void stack::record_error_stack(cell* error) {
    cell* s = error::field_of(error, error::field::stack);
    if (s && !is(s, type_id::block)) init_integer(s, static_cast<i32>(frame_depth()));
}

void evaluation::list_calls(i32 level, cell* block, u32 end_position) {
    if (end_position > stack::frame_depth()) end_position = stack::frame_depth();
    for (u32 i = 0; i < end_position; i++) {
        const call_frame* f = stack::frame_bottom + i;
        if (listed(f, level)) *memory::append_cell_slot(block) = frame_word(f);
    }
}

i32 evaluation::calls_to_string(i32 level, u32 stack_record, cell* string, i32 limit) {
    if (stack_record > stack::frame_depth()) stack_record = stack::frame_depth();
    for (u32 i = 0; i < stack_record && limit > 0; i++) {
        const call_frame* f = stack::frame_bottom + i;
        if (!listed(f, level)) continue;
        cell w = frame_word(f);
        limit = actions::form_typed(&w, string, nullptr, limit);
        limit = out::text(string, " ", limit);
    }
    return limit;
}

void error::on_raise(cell* error) {
    complete(error);
    trace::error_raised(error);
}

} // namespace zel
