// email!: mold and the action row.
#include "datatypes/email.hpp"

#include "datatypes/registry.hpp"
#include "datatypes/scalar_common.hpp"
#include "datatypes/string.hpp"
#include "datatypes/string_common.hpp"
#include "datatypes/url.hpp"

namespace zel::email {

namespace {
using namespace string_type;

i32 mold(cell* value, cell* buffer, const act::mold_flags&, cell* part, i32 limit, i32) {
    return url::append_text(buffer, value, part, limit);
}

// `user` and `host` read or replace the text before and after the first "@"; a position reads
// or writes one character as for string!.
cell* eval_path(cell* parent, cell* element, cell* value, const path_step& step) {
    static cell answer;
    if (is(element, type_id::integer))
        return string_type::handlers::eval_path(parent, element, value, step);
    bool user = is(element, type_id::word) && scalar::word_is(element, "user");
    bool host = is(element, type_id::word) && scalar::word_is(element, "host");
    if (!user && !host) {
        cell none_path{type_id::none, 0, 0, 0};
        error::raise(err::E("script", "invalid-path"), step.path ? step.path : &none_path, element);
    }
    stack::top_scope scope;
    cell* address = stack::push_value(parent);
    std::u32string text = codepoints_of(address);
    std::size_t at = text.find(U'@');
    if (at == std::u32string::npos) {
        // Without an "@" the host is empty; setting it adds the "@" so that the address keeps
        // both parts instead of running the host into the user name.
        if (host && value) {
            append_codepoints(address, U"@");
            text += U'@';
            at = text.size() - 1;
        } else {
            at = text.size();
        }
    }
    u32 from = user ? 0 : static_cast<u32>(std::min(at + 1, text.size()));
    u32 count = user ? static_cast<u32>(at) : static_cast<u32>(text.size() - from);
    if (!value) {
        cell* result = stack::reserve_slot();
        init_series(result, type_id::string, count, 1);
        append_codepoints(result, text.substr(from, count));
        answer = *result;
        return &answer;
    }
    set_head_index(address, head_index(address) + from);
    cell* replacement = stack::push_value(value);
    string_type::handlers::change(address, replacement, {.part = static_cast<i32>(count)});
    answer = *value;
    return &answer;
}
} // namespace

void register_type() {
    action_row row = action_row::inheriting(type_id::email, type_id::string, "email!");
    row.mold = mold;
    row.eval_path = eval_path;
    // Not taken from the parent: random, sort, trim.
    row.random = {};
    row.sort = {};
    row.trim = {};
    datatype::register_row(row);
}

} // namespace zel::email
