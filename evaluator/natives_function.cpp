// Function-making natives: func, function, does, has.
#include "datatypes/block_copy.hpp"
#include "datatypes/function.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/words_rt.hpp"
#include "evaluator/compiled.hpp"
#include "evaluator/native_families.hpp"
#include "runtime/assert.hpp"
#include "runtime/errors.hpp"
#include "runtime/memory.hpp"
#include "runtime/stack.hpp"

namespace zel::natives {

namespace {
using stack::arg;

void clamp(cell* block) {
    u32 len = used_units(buffer_of(node_of(block)));
    if (head_index(block) > len) set_head_index(block, len);
}

void func(const i32*) {
    cell* spec = arg(0);
    cell* body = arg(1);
    clamp(spec);
    clamp(body);
    // A body that the library's start-up bound in place is not met here again while it starts:
    // a function made from it then would start from the first one's binding, not the text's.
    ZEL_ASSERT(!function::making_library ||
               !(buffer_of(node_of(body))->flags & buffer_flag::taken_code));
    u32 flags = function::check_spec(spec);
    function::build_value(spec, body, 0, 0, flags);
    compiled::expect_body(stack::top_value());
    stack::set_single_result(stack::top_value());
}

// The values after /extern name the external words; one that cannot be a word of a spec is
// refused before anything is collected.
void check_extern(const cell* spec) {
    u32 n = used_units(buffer_of(node_of(spec)));
    u32 external = symbol::canonical_id(sym::extern_);
    bool after = false;
    for (u32 i = head_index(spec); i < n; i++) {
        cell e = head_cell(buffer_of(node_of(spec)))[i];
        u32 t = type_of(&e);
        if (!after) {
            after = t == type_id::refinement && symbol::canonical_id(symbol_of(&e)) == external;
            continue;
        }
        bool fits = (t >= type_id::word && t <= type_id::refinement) || t == type_id::block ||
                    t == type_id::string;
        if (!fits) error::raise(err::E("script", "bad-func-extern"), &e);
    }
}

void function_native(const i32*) {
    cell* spec = arg(0);
    clamp(spec);
    check_extern(spec);
    *spec = block_copy::shallow(spec);
    function::gather_spec_words(spec, arg(1));
    func(nullptr);
}

void does(const i32*) {
    // The body moves to the second slot, on the stack before the spec's allocation can collect.
    *arg(1) = *arg(0);
    stack::top = stack::arguments + 2;
    cell empty{type_id::block, 0, memory::new_cell_series(1), 0};
    *arg(0) = empty;
    func(nullptr);
}

void has(const i32*) {
    cell* vars = arg(0);
    clamp(vars);
    u32 n = used_units(buffer_of(node_of(vars))) - head_index(vars);
    cell spec{type_id::block, 0, memory::new_cell_series(n + 1), 0};
    cell* holder = stack::push_value(&spec);
    *memory::append_cell_slot(holder) = cell{type_id::refinement, 0, sym::local, 0};
    for (u32 i = 0; i < n; i++) {
        // The slot first: making it may move the words' buffer.
        cell* slot = memory::append_cell_slot(holder);
        *slot = head_cell(buffer_of(node_of(arg(0))))[head_index(arg(0)) + i];
    }
    *arg(0) = *holder;
    stack::top = stack::arguments + 2;
    func(nullptr);
}

const families::binding table[] = {
    {native_slot::func, func},
    {native_slot::function, function_native},
    {native_slot::does, does},
    {native_slot::has, has},
};
} // namespace

std::span<const families::binding> families::functions() {
    return table;
}

} // namespace zel::natives
