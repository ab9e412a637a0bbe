// The datatype registry.
#include "datatypes/registry.hpp"

#include <cstdio>
#include <cstring>

#include "datatypes/word.hpp"
#include "runtime/process.hpp"

namespace zel {

namespace act {
// Slot n of a type is stored at index n-1. A zero entry means the action is undefined for that
// type.
any_handler table[type_id::count][row_slots] = {};
}

action_row action_row::bare(u32 type, u32 parent, const char* name) {
    action_row row{};
    row.type = type;
    row.parent = parent;
    row.name = name;
    return row;
}

// Every slot except act::slot::empty is marked inherited; store() nulls that slot in any case.
action_row action_row::inheriting(u32 type, u32 parent, const char* name) {
    action_row row = bare(type, parent, name);
#define ACTION(n, member, text, handler_type)                                                      \
    if (n != act::slot::empty) row.member = act::inherit;
#include "datatypes/actions.def"
#undef ACTION
    return row;
}

namespace datatype {

namespace {
struct type_name_row {
    const char* name = nullptr;
    u32 length = 0; // without the final "!"
    cell word{};
    bool has_word = false;
};
type_name_row names[type_id::count];
// The highest type id registered so far; intern_type_names walks the ids up to it.
u32 max_type = 0;
// Set once intern_type_names has run. Rows registered after that intern their own name at once.
bool names_interned = false;

// An inherited entry copies the parent's handler as it stands at this moment, so the parent's row
// must already be registered. A later change to the parent does not reach the child. With parent
// 0, the entry's fn is null and the slot stays undefined.
template <class F> void store(u32 type, u32 parent, u32 slot, const act::entry<F>& e) {
    act::any_handler h = reinterpret_cast<act::any_handler>(e.fn);
    if (e.inherited && parent) h = act::table[parent][slot - 1];
    if (slot == act::slot::empty) h = nullptr;
    act::table[type][slot - 1] = h;
}
} // namespace

void register_row(u32 count, const action_row& row) {
    if (row.type > max_type) max_type = row.type;
    names[row.type].name = row.name;
    // The stored length drops one character, the final "!", so that short_name("port!") gives
    // "port".
    names[row.type].length = static_cast<u32>(std::strlen(row.name)) - 1;
    u32 handlers = count;
    // Only a caller passing its own count can trip this check; the one-argument overload always
    // passes act::action_count.
    if (handlers != act::action_count) {
        std::printf("*** Datatype Error: invalid actions count for type: %u\n*** Found: %u\n"
                    "*** Expected: %u\n",
                    row.type, handlers, act::action_count);
        // A broken row is a failure of the program, not a normal end.
        runtime::exit_process(1);
    }
#define ACTION(n, member, text, handler_type) store(row.type, row.parent, n, row.member);
#include "datatypes/actions.def"
#undef ACTION
    if (names_interned) word::intern_type_name(row.type);
}

void register_row(const action_row& row) {
    register_row(act::action_count, row);
}

u32 max_type_id() { return max_type; }

// A type id never registered has a null name and gives an empty view. short_name then gives an
// empty view too, because its length is 0.
std::string_view name_of(u32 type) {
    return names[type].name ? std::string_view(names[type].name) : std::string_view();
}

std::string_view short_name(u32 type) { return name_of(type).substr(0, names[type].length); }

const cell* word_of(u32 type) { return names[type].has_word ? &names[type].word : nullptr; }

void set_word(u32 type, const cell& word) {
    names[type].word = word;
    names[type].has_word = true;
}

void intern_type_names() {
    for (u32 t = 1; t <= max_type; t++)
        if (names[t].name) word::intern_type_name(t);
    names_interned = true;
}

// The type is masked to its low 8 bits, and the slot is 1-based like act::handler.
act::any_handler raw_handler(u32 type, u32 slot) { return act::table[type & 0xFF][slot - 1]; }

} // namespace datatype
} // namespace zel
