// `_replace-text series pattern value case all`: replace's text looked for in text, done as its
// own code in the library does it, a step at a time through the same actions: each match found
// by `find` (letter case folded unless `case`), the text between matches and the value put
// together with `append` into a new text of the series' type, which then replaces the series
// from its position to its tail with `change/part`; without `all`, the first match changed in
// place. Every value made is kept on the data stack, since each action allocates.
#include "library/text_replace.hpp"

#include "datatypes/actions.hpp"
#include "datatypes/basic.hpp"
#include "datatypes/string_buffer.hpp"
#include "runtime/memory.hpp"
#include "runtime/stack.hpp"

namespace zel::text_replace {

namespace {

// `find seek pattern`, with /case where asked: the position found, or null.
bool find_from(cell* seek, cell* pattern, bool case_) {
    cell at = *seek;
    cell* found = actions::handler_of_value<act::slot::find>(&at)(
        &at, pattern, nullptr, false, case_, false, false, nullptr, nullptr, false, false, false,
        false);
    if (type_of(found) == type_id::none) return false;
    *seek = *found;
    return true;
}

void append_to(cell* target, cell* value) {
    actions::handler_of_value<act::slot::append>(target)(target, value, -1, false, 1, true);
}

void replace_text() {
    cell* series = stack::arg(0);
    cell* pattern = stack::arg(1);
    cell* value = stack::arg(2);
    bool case_ = is_truthy(stack::arg(3));
    bool all = is_truthy(stack::arg(4));
    cell keep = *pattern;
    u32 size = string::units_from_head(&keep);
    // An empty pattern is found everywhere and replaces nothing.
    if (size == 0) {
        routines::answer(*series);
        return;
    }
    cell* seek = stack::push_value(series);
    if (!all) {
        if (find_from(seek, pattern, case_))
            actions::handler_of_value<act::slot::change>(seek)(seek, value, static_cast<i32>(size),
                                                               false, 1);
        routines::answer(*series);
        return;
    }
    // The text not yet taken begins at `active`; the new content gathers in `gathered`, made at
    // the first match.
    cell* active = stack::push_value(series);
    cell* gathered = nullptr;
    while (find_from(seek, pattern, case_)) {
        if (!gathered) gathered = actions::push_copy_part(series, series->w1, 0);
        cell* piece = actions::push_copy_part(active, active->w1, seek->w1 - active->w1);
        append_to(gathered, piece);
        stack::top = piece;
        append_to(gathered, value);
        seek->w1 += size;
        *active = *seek;
    }
    if (gathered) {
        append_to(gathered, active);
        u32 tail = used_units(buffer_of(series->w2));
        i32 part = tail > series->w1 ? static_cast<i32>(tail - series->w1) : 0;
        cell at = *series;
        actions::handler_of_value<act::slot::change> (&at)(&at, gathered, part, false, 1);
    }
    routines::answer(*series);
}

const routines::definition table[] = {
    {"_replace-text",
     "[series [any-string!] pattern [any-string!] value case [logic!] all [logic!] return: "
     "[any-string!]]",
     replace_text},
};

} // namespace

std::span<const routines::definition> private_routines() {
    return table;
}

} // namespace zel::text_replace
