// The data stack and the frame stack. Arguments, intermediate values and results live on the
// data stack as cells; a call frame on the frame stack records each call in progress. The result
// slot is the cell at the arguments position: natives and actions find their first argument
// there and leave their result there. Invariant: bottom <= arguments <= top < end.
#pragma once
#include "runtime/assert.hpp"
#include "runtime/cell.hpp"
#include "runtime/memcheck.hpp"

namespace zel {

// A call frame: five 32-bit words.
struct call_frame {
    u32 header;          // bits 8-23 symbol id, 24-27 kind, 28 return target, 31 interpreted
    u32 saved_arguments; // arena offset of the caller's arguments position
    u32 word_context;    // node of the called word's context, 0 when none
    u32 function_context; // node of the called function's context (function frames only)
    u32 saved_values;    // the values pointer that function context held before the call
};
static_assert(sizeof(call_frame) == 20);

namespace frame_kind {
constexpr u32 function = 1, native = 2, try_ = 4, try_all = 5, catch_ = 6, block = 7, loop = 8;
}

// A frame's header word: the kind in bits 24-27, the flags above it.
namespace frame_header {
constexpr u32 kind_shift = 24;
constexpr u32 return_target = 0x10000000;
constexpr u32 interpreted = 0x80000000;
constexpr u32 of_kind(u32 kind) {
    return kind << kind_shift;
}
constexpr u32 function = of_kind(frame_kind::function);
constexpr u32 interpreted_function = interpreted | function;
constexpr u32 native = of_kind(frame_kind::native);
constexpr u32 interpreted_native = interpreted | native;
constexpr u32 compiled_body = return_target | native;
constexpr u32 try_ = of_kind(frame_kind::try_);
constexpr u32 try_all = of_kind(frame_kind::try_all);
constexpr u32 catch_ = of_kind(frame_kind::catch_);
constexpr u32 block = interpreted | of_kind(frame_kind::block);
constexpr u32 loop = of_kind(frame_kind::loop);
} // namespace frame_header

inline u32 frame_kind_of(const call_frame* f) {
    return (f->header >> frame_header::kind_shift) & 0xF;
}
inline bool is_frame_kind(u32 kind) {
    return kind >= frame_kind::function && kind <= frame_kind::loop;
}
inline u32 frame_symbol(const call_frame* f) { return (f->header >> 8) & 0xFFFF; }

namespace stack {

constexpr u32 data_cells = 20000;
constexpr u32 frame_cells = 15000; // room for 12,000 frames
constexpr u32 max_frames = frame_cells * sizeof(cell) / sizeof(call_frame);
static_assert(max_frames >= 12000);

extern cell* bottom;
extern cell* end;
extern cell* top;
extern cell* arguments;
extern call_frame* frame_bottom;
extern call_frame* frame_top;
extern call_frame* frame_end;
extern u32 body_symbol; // "<body>"
extern u32 anon_symbol; // "<anon>"

// Makes both stacks over two blocks appended to the root block.
void start_up();

[[noreturn]] void overflow();

// Lowers the top. In a memcheck build the cells left above it are unwritten again, so that a
// read of a value a finished call left there shows.
inline void lower_top(cell* to) {
    // `to` may lie above the top (a result slot a call did not fill): never outside the stack.
    ZEL_ASSERT(bottom <= to && to < end);
    memcheck::forget_range(to, top);
    top = to;
}
// A call frame popped is unwritten again in a memcheck build, once read.
inline void forget_frame(call_frame* f) {
    memcheck::forget(f, sizeof *f);
}

// The slot at the top with what it holds: a value left just above the top on purpose (an
// operator's left operand, the value under way while a tracer runs) is taken back this way.
inline cell* take_back_slot() {
    cell* slot = top++;
    if (top >= end) overflow();
    return slot;
}
// A new slot at the top, to be written before it is read (a memcheck build holds it to that).
inline cell* reserve_slot() {
    cell* slot = take_back_slot();
    memcheck::forget(slot, sizeof *slot);
    return slot;
}
inline cell* push_value(const cell* value) {
    *top = *value;
    return take_back_slot();
}
inline void drop_values(u32 n) {
    lower_top((top - bottom) > static_cast<long>(n) ? top - n : bottom);
}
inline cell* top_value() { return top > bottom ? top - 1 : bottom; }
// The invariant of the two stacks, for the checks.
inline bool in_order() {
    return bottom <= arguments && arguments <= top && top < end && frame_bottom <= frame_top &&
           frame_top <= frame_end;
}
inline cell* result() { return arguments; }
inline void set_result(const cell* value) {
    ZEL_ASSERT(bottom <= arguments && arguments < end);
    *arguments = *value;
}
inline void set_single_result(const cell* value) {
    ZEL_ASSERT(bottom <= arguments && arguments + 1 < end);
    *arguments = *value;
    lower_top(arguments + 1);
}
inline void keep_result_only() {
    ZEL_ASSERT(bottom <= arguments && arguments + 1 < end);
    lower_top(arguments + 1);
}
inline cell* arg(u32 i) {
    ZEL_ASSERT(arguments + i < end);
    return arguments + i;
}

// Frames. `word` is the called word (its symbol and context are recorded), or null.
inline u32 symbol_bits(const cell* word) {
    return (symbol_of(word) & 0xFFFF) << 8;
}
// A frame whose header (with the word's symbol_bits) and word context are known, its arguments
// from `args` on; answers it.
[[gnu::always_inline]] inline call_frame* open_frame_at(cell* args, u32 header, u32 word_context,
                                                        u32 function_context = 0,
                                                        u32 saved_values = 0) {
    // A frame's values begin at or above its caller's and no higher than the top.
    ZEL_ASSERT(arguments <= args && args <= top);
    ZEL_ASSERT(is_frame_kind((header >> frame_header::kind_shift) & 0xF));
    if (frame_top >= frame_end) overflow();
    call_frame* f = frame_top++;
    f->header = header;
    f->saved_arguments = arena::offset_of(arguments);
    f->word_context = word_context;
    f->function_context = function_context;
    f->saved_values = saved_values;
    arguments = args;
    return f;
}
inline void open_frame(const cell* word, u32 header) {
    open_frame_at(top, word ? header | symbol_bits(word) : header, word ? context_node(word) : 0);
}
void open_function_frame(const cell* word, u32 function_context);
inline void open_native_frame(const cell* word) {
    open_frame(word, frame_header::native);
}
inline void open_loop_frame(const cell* word) { open_frame(word, frame_header::loop); }
inline void open_try_frame(const cell* word) { open_frame(word, frame_header::try_); }
inline void open_try_all_frame(const cell* word) { open_frame(word, frame_header::try_all); }
inline void open_catch_frame(const cell* word) { open_frame(word, frame_header::catch_); }

// Pops the innermost frame; the callee's result stays where its values began.
inline void close_frame() {
    ZEL_ASSERT(frame_top > frame_bottom);
    call_frame* f = --frame_top;
    cell* callee = arguments;
    arguments = arena::at<cell>(f->saved_arguments);
    ZEL_ASSERT(bottom <= arguments && arguments <= callee);
    forget_frame(f);
    lower_top(callee + 1);
}
void close_frame_pass_result();
void close_frame_drop();
void close_function_frame();
void close_function_frame_drop();

inline call_frame* current_frame() { return frame_top > frame_bottom ? frame_top - 1 : nullptr; }
inline u32 frame_depth() { return static_cast<u32>(frame_top - frame_bottom); }

// Puts the data stack's top back where it was on every way out: what C++ code pushed while it
// allocated or ran language code goes with it.
class top_scope {
  public:
    top_scope() : base_(top) {}
    ~top_scope() {
        ZEL_ASSERT(bottom <= base_ && base_ < end);
        lower_top(base_);
    }
    top_scope(const top_scope&) = delete;
    top_scope& operator=(const top_scope&) = delete;
    cell* base() const { return base_; }

  private:
    cell* base_;
};

// Restores both stacks to a remembered height (the unwinding guards use it).
struct mark {
    cell* top;
    cell* arguments;
    call_frame* frame_top;
};
inline mark save() { return {top, arguments, frame_top}; }
void restore(const mark& m);

} // namespace stack
} // namespace zel
