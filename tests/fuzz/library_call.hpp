// Calling a global function of the library from a fuzz harness: the input as a string, the
// call's language errors expected, anything else (another non-local exit, a memory fault) a
// finding.
#pragma once
#include <cstdint>
#include <string_view>

#include "datatypes/context.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/text_codec.hpp"
#include "evaluator/interp.hpp"
#include "runtime/errors.hpp"
#include "runtime/stack.hpp"

namespace fuzz {

using namespace zel;

// Calls the function bound to `name` with the given arguments (at most 2); answers its result,
// or none when it raised an error.
inline cell call_global(std::string_view name, const cell* args, u32 count) {
    stack::mark m = stack::save();
    cell result{type_id::none, 0, 0, 0};
    try {
        cell word = context::global_word(symbol::intern_text(name));
        cell fn = *context::word_value_address(&word);
        stack::push_value(&fn);
        for (u32 i = 0; i < count; i++) stack::push_value(&args[i]);
        interp::call_with_arguments(&fn, count, &word);
        if (interp::pending) __builtin_trap();
        result = stack::top[-1];
    } catch (const unwind& u) {
        if (u.code != throw_code::error) __builtin_trap();
    }
    stack::restore(m);
    return result;
}

// The input's bytes as a string, undecodable bytes kept.
inline cell input_text(const uint8_t* data, size_t size) {
    cell text{};
    utf8::decode_to_new_string(&text, data, static_cast<u32>(size), utf8::flag::lossless);
    return text;
}

// The round of a codec's harness: the input decoded by the function bound to `load`, and
// whatever that answers encoded again by the one bound to `save`. Inputs over 4 KiB are passed
// over, so that a run spends its time on many inputs rather than on a few long ones.
inline void decode_and_encode(const uint8_t* data, size_t size, std::string_view load,
                              std::string_view save) {
    if (size > 4096) return;
    stack::mark m = stack::save();
    cell none{type_id::none, 0, 0, 0};
    cell* text = stack::push_value(&none);
    *text = input_text(data, size);
    cell* decoded = stack::push_value(&none);
    *decoded = call_global(load, text, 1);
    call_global(save, decoded, 1);
    stack::restore(m);
}

} // namespace fuzz
