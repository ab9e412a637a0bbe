// ref!: mold and the action row.
#include "datatypes/ref.hpp"

#include "datatypes/registry.hpp"
#include "datatypes/text_out.hpp"
#include "datatypes/url.hpp"

namespace zel::ref {

namespace {
i32 mold(cell* value, cell* buffer, const act::mold_flags&, cell* part, i32 limit, i32) {
    limit = out::text(buffer, "@", limit);
    return url::append_text(buffer, value, part, limit);
}
} // namespace

void register_type() {
    action_row row = action_row::inheriting(type_id::ref, type_id::string, "ref!");
    row.mold = mold;
    // Not taken from the parent: random, eval-path, sort, trim.
    row.random = {};
    row.eval_path = {};
    row.sort = {};
    row.trim = {};
    datatype::register_row(row);
}

} // namespace zel::ref
