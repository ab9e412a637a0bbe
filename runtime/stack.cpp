// Data stack and frame stack: set-up, frames and their closing.
#include "runtime/stack.hpp"

#include "runtime/cycle_stack.hpp"
#include "runtime/errors.hpp"
#include "runtime/memory.hpp"
#include "runtime/roots.hpp"

namespace zel::stack {

cell* bottom = nullptr;
cell* end = nullptr;
cell* top = nullptr;
cell* arguments = nullptr;
call_frame* frame_bottom = nullptr;
call_frame* frame_top = nullptr;
call_frame* frame_end = nullptr;
u32 body_symbol = 0;
u32 anon_symbol = 0;

void start_up() {
    cell data{type_id::block, 0, memory::new_malloc_series(data_cells, sizeof(cell), 0), 0};
    cell frames{type_id::block, 0, memory::new_malloc_series(frame_cells, sizeof(cell), 0), 0};
    roots::append(&data);
    roots::append(&frames);
    series_buffer* d = buffer_of(data.w2);
    bottom = top = arguments = reinterpret_cast<cell*>(data_start(d));
    end = bottom + data_cells;
    series_buffer* f = buffer_of(frames.w2);
    frame_bottom = frame_top = reinterpret_cast<call_frame*>(data_start(f));
    frame_end = frame_bottom + max_frames;
    ZEL_ASSERT(in_order());
}

void overflow() {
    top = (top - bottom) > 5 ? top - 5 : bottom;
    cycle_stack::clear();
    error::raise(err::E("internal", "stack-overflow"));
}

void open_function_frame(const cell* word, u32 function_context) {
    ZEL_ASSERT(!function_context ||
               type_of(head_cell(buffer_of(function_context))) == type_id::context);
    open_frame(word, frame_header::function);
    call_frame* f = frame_top - 1;
    f->function_context = function_context;
    // The context's values pointer: word 2 of the context's first cell.
    f->saved_values = function_context ? head_cell(buffer_of(function_context))->w2 : 0;
}

namespace {
void restore_function_context(call_frame* f) {
    // Only a function frame names a function context.
    ZEL_ASSERT(!f->function_context || frame_kind_of(f) == frame_kind::function);
    if (f->function_context) head_cell(buffer_of(f->function_context))->w2 = f->saved_values;
}

// Pops the innermost frame, leaving the top just above the callee's result; the frame is read
// by `done` before it is forgotten.
template <class Done> void pop(Done done) {
    ZEL_ASSERT(frame_top > frame_bottom);
    call_frame* f = --frame_top;
    cell* callee = arguments;
    arguments = arena::at<cell>(f->saved_arguments);
    ZEL_ASSERT(bottom <= arguments && arguments <= callee);
    done(f);
    forget_frame(f);
    lower_top(callee + 1);
}
void pop() {
    pop([](call_frame*) {});
}
} // namespace

void close_frame_pass_result() {
    cell* callee = arguments;
    pop();
    *arguments = *callee;
    lower_top(callee + 1);
}

// Dropping leaves the stack where the callee's values began: the caller's own values (a buffer
// being molded into, its result slot) lie below that and must survive.
void close_frame_drop() {
    cell* callee = arguments;
    pop();
    lower_top(callee);
}

void close_function_frame() {
    pop(restore_function_context);
}

void close_function_frame_drop() {
    cell* callee = arguments;
    pop(restore_function_context);
    lower_top(callee);
}

void restore(const mark& m) {
    ZEL_ASSERT(m.top >= bottom && m.top < end && m.arguments >= bottom && m.arguments <= m.top);
    ZEL_ASSERT(m.frame_top >= frame_bottom && m.frame_top <= frame_end);
    while (frame_top > m.frame_top) {
        call_frame* f = --frame_top;
        if (frame_kind_of(f) == frame_kind::function) restore_function_context(f);
        forget_frame(f);
    }
    lower_top(m.top);
    arguments = m.arguments;
    ZEL_ASSERT(in_order());
}

} // namespace zel::stack
