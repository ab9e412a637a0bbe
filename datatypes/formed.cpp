// Text and bytes of values for the OS.
#include "datatypes/formed.hpp"

#include "datatypes/actions.hpp"
#include "datatypes/text_codec.hpp"
#include "datatypes/text_out.hpp"
#include "runtime/memory.hpp"
#include "runtime/stack.hpp"

namespace zel::formed {

std::string text_of(const cell* value) {
    // String kinds are encoded to UTF-8 directly; anything else is formed first.
    if (is_any_string_type(type_of(value)))
        return utf8::encode_string(value, -1, utf8::flag::lossless);
    // The value and a new string are pushed so both stay held while forming. Resetting the top to
    // held then drops both.
    cell* held = stack::push_value(value);
    cell made{};
    out::new_string(&made);
    cell* text = stack::push_value(&made);
    actions::form_typed(held, text, nullptr, 0x7FFFFFFF);
    std::string bytes = utf8::encode_string(text, -1, utf8::flag::lossless);
    stack::top = held;
    return bytes;
}

std::string bytes_of(const cell* binary) {
    series_buffer* b = buffer_of(binary->w2);
    u32 used = used_units(b);
    // The index is clamped to the used length, so an index past the tail gives an empty string.
    u32 from = binary->w1 < used ? binary->w1 : used;
    return std::string(reinterpret_cast<const char*>(head_ptr(b)) + from, used - from);
}

} // namespace zel::formed
