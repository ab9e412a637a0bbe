// Text of strings scanned into values for the datatypes floor.
#include "datatypes/scan.hpp"

#include "datatypes/basic.hpp"
#include "datatypes/string_buffer.hpp"
#include "lexer/lexer.hpp"
#include "runtime/errors.hpp"
#include "runtime/stack.hpp"

namespace zel::scan {

void load_string(cell* result, const cell* source) {
    lexer::transcode_string(result, source, -1, lexer::scan_options{}, nullptr);
}

bool value_from_string(const cell* string, cell* out) {
    // The mark lets every exit, including a caught unwind, drop both cells pushed below.
    stack::mark m = stack::save();
    cell* source = stack::push_value(string);
    cell* result = stack::push_value(&unset::value);
    u32 length = string::units_from_head(source);
    lexer::scan_options o;
    o.one_value = true;
    o.block_result = true;
    u32 consumed = 0;
    error::throw_zone catching;
    try {
        lexer::transcode_string(result, source, -1, o, &consumed);
    } catch (const unwind& u) {
        stack::restore(m);
        // Unwinds that passes_text_tries selects go on up; any other unwind means the text did not
        // scan, so the answer is false.
        if (error::passes_text_tries(u)) throw;
        return false;
    }
    // Success needs a block holding exactly one value, and a scan that consumed every unit of the
    // string.
    bool one = is(result, type_id::block) && used_units(buffer_of(node_of(result))) == 1 &&
               consumed == length;
    // The value is copied out before restore, which drops the stack cells that hold the block.
    if (one) *out = *head_cell(buffer_of(node_of(result)));
    stack::restore(m);
    return one;
}

} // namespace zel::scan
