// tag!: form, mold and the action row.
#include "datatypes/tag.hpp"

#include "datatypes/registry.hpp"
#include "datatypes/text_out.hpp"
#include "datatypes/url.hpp"

namespace zel::tag {

namespace {
i32 form(cell* value, cell* buffer, cell* part, i32 limit) {
    limit = out::text(buffer, "<", limit);
    limit = url::append_text(buffer, value, part, limit);
    return out::text(buffer, ">", limit);
}
} // namespace

void register_type() {
    action_row row = action_row::inheriting(type_id::tag, type_id::string, "tag!");
    row.form = form;
    row.mold = act::mold_as_form<form>;
    // Not taken from the parent: random, sort, trim.
    row.random = {};
    row.sort = {};
    row.trim = {};
    datatype::register_row(row);
}

} // namespace zel::tag
