// triple!.
#include "datatypes/triple.hpp"

#include "datatypes/integer.hpp"
#include "datatypes/registry.hpp"
#include "datatypes/text_out.hpp"

namespace zel::triple {

// The three integers are stored bit for bit as the payload words; form reads them back as signed.
cell* init_cell(cell* slot, i32 a, i32 b, i32 c) {
    *slot = {type_id::triple, static_cast<u32>(a), static_cast<u32>(b), static_cast<u32>(c)};
    return slot;
}

namespace {
i32 form(cell* value, cell* buffer, cell*, i32 limit) {
    limit = out::text(buffer, "make triple! [", limit);
    // Words 1, -2 and 3 write as make triple! [1 -2 3].
    const u32 words[3] = {value->w1, value->w2, value->w3};
    for (int i = 0; i < 3; i++) {
        if (i) limit = out::text(buffer, " ", limit);
        limit = out::text(buffer, integer::to_decimal_text(static_cast<i32>(words[i])), limit);
    }
    return out::text(buffer, "]", limit);
}
} // namespace

void register_type() {
    // The bare row gets form, and mold writing the same text.
    action_row row = action_row::bare(type_id::triple, 0, "triple!");
    row.form = form;
    row.mold = act::mold_as_form<form>;
    datatype::register_row(row);
}

} // namespace zel::triple
