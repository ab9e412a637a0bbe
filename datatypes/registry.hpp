// The datatype registry: the action table (one row of handler slots per type id, the first
// `act::action_count` being the action slots), the type-name table, and the registration rows
// through which each datatype unit hands over its handlers. Rows are written once at start-up,
// parents first; a child's inherited slot takes the parent's handler as already resolved.
#pragma once
#include <string_view>

#include "runtime/cell.hpp"

namespace zel {

// Extra state of one step of a path, shared by the eval-path handlers.
struct path_step {
    cell* path = nullptr;     // the path being evaluated (or null)
    cell* owner = nullptr;    // the value before the parent (or null)
    cell* previous = nullptr; // the previous element (or null)
    i32 position = 0;         // the element's position in the path (0 for the second element)
    bool case_ = false;
    bool last = false;        // last element of the path
    bool owner_check = false; // the owner must be told of a change
};

namespace act {
// Handler signatures, as function types, so that a handler set declares its handlers by name
// (`static act::find_handler find, select;`). Value handlers work on their first argument, which
// is the result slot, and leave their result there; handlers that answer a cell answer the value
// that the generic entry copies into the result slot.
using make_handler = cell*(cell* proto, cell* spec, u32 type);
// random's refinements as its handlers take them.
struct random_flags {
    bool seed = false;   // seed the generator from the value instead
    bool secure = false; // draw from the system's secure source
    bool only = false;   // one element of a series
};
using random_handler = void(cell* value, const random_flags& flags);
using reflect_handler = void(cell* value, u32 field_symbol);
using form_handler = i32(cell* value, cell* buffer, cell* part, i32 limit);
// mold's switches as its handlers take them (none set: the plain source form).
struct mold_flags {
    bool only = false; // a block's cells without its brackets
    bool all = false;  // the construction form for values that have one
    bool flat = false; // no line breaks or indents
};
using mold_handler = i32(cell* value, cell* buffer, const mold_flags& flags, cell* part, i32 limit,
                         i32 indent);
// The mold handler of a type whose source form is its text form.
template <form_handler* Form>
i32 mold_as_form(cell* value, cell* buffer, const mold_flags&, cell* part, i32 limit, i32) {
    return Form(value, buffer, part, limit);
}
using eval_path_handler = cell*(cell* parent, cell* element, cell* value, const path_step& step);
using compare_handler = i32(cell* value1, cell* value2, i32 op);
using stack_handler = void();
using value_handler = void(cell* value);
// round's rule, one flag per refinement (none set: halves round away from zero).
struct round_rule {
    bool even = false;
    bool down = false;
    bool half_down = false;
    bool floor = false;
    bool ceiling = false;
    bool half_ceiling = false;
};
using round_handler = void(cell* value, cell* scale, const round_rule& rule);
// The refinements of insert, append and change as their handlers take them.
struct insert_options {
    i32 part = -1; // /part: the units that count (-1: all)
    bool only = false;
    i32 dup = 1; // /dup: the times the value goes in
    // The append action itself: at the tail, and told to an owner as an append. A handler that
    // inserts as a step of another action leaves it false. change ignores it.
    bool append = false;
};
using insert_handler = void(cell* series, cell* value, const insert_options& options);
using change_handler = void(cell* series, cell* value, const insert_options& options);
using copy_handler = cell*(cell* value, cell* out, cell* part, bool deep, cell* types);
// The refinements of find and select as their handlers take them: each refinement cell is null
// when absent. select has no /tail or /match: they stay false for it.
struct search_options {
    cell* part = nullptr; // /part: the length or end of the search
    cell* with = nullptr; // /with: the wildcards in place of * and ?
    cell* skip = nullptr; // /skip: the size of the records
    bool only = false;
    bool case_ = false;
    bool same = false;
    bool any = false;
    bool last = false;
    bool reverse = false;
    bool tail = false;
    bool match = false;
};
using find_handler = cell*(cell* series, cell* value, const search_options& options);
using length_handler = i32(cell* series);
using move_handler = cell*(cell* origin, cell* target, cell* part);
using pick_handler = cell*(cell* series, i32 index, cell* index_cell);
using poke_handler = void(cell* series, i32 index, cell* value, cell* index_cell);
using put_handler = cell*(cell* series, cell* key, cell* value, bool case_);
using remove_handler = void(cell* series, cell* part, cell* key);
using reverse_handler = void(cell* series, cell* part, cell* skip);
using select_handler = cell*(cell* series, cell* value, const search_options& options);
// The refinements of sort as its handlers take them; each cell is null when absent.
struct sort_options {
    bool case_ = false;
    cell* skip = nullptr;
    cell* compare = nullptr;
    cell* part = nullptr;
    bool all = false;
    bool reverse = false;
    bool stable = false;
};
using sort_handler = cell*(cell* series, const sort_options& options);
using swap_handler = void(cell* first, cell* second);
// take's switches as its handlers take them.
struct take_flags {
    bool deep = false;
    bool last = false;
};
using take_handler = cell*(cell* series, cell* part, const take_flags& flags);
// The refinements of trim as its handlers take them; `with` is null when absent.
struct trim_options {
    bool head = false;
    bool tail = false;
    bool auto_ = false;
    bool lines = false;
    bool all = false;
    cell* with = nullptr;
};
using trim_handler = void(cell* series, const trim_options& options);
using modify_handler = void(cell* target, cell* field, cell* value, bool case_);
// The refinements of open, read and write as their handlers take them; each cell is null when
// its refinement is absent.
struct open_options {
    bool new_ = false;
    bool read = false;
    bool write = false;
    bool seek = false;
    cell* allow = nullptr;
};
struct read_options {
    cell* part = nullptr;
    cell* seek = nullptr;
    bool binary = false;
    bool lines = false;
    bool info = false;
    cell* as = nullptr;
};
struct write_options {
    bool binary = false;
    bool lines = false;
    bool info = false;
    bool append = false;
    cell* part = nullptr;
    cell* seek = nullptr;
    cell* allow = nullptr;
    cell* as = nullptr;
};
using open_handler = cell*(cell* port, const open_options& options);
using read_handler = cell*(cell* source, const read_options& options);
using write_handler = cell*(cell* destination, cell* data, const write_options& options);

using any_handler = void (*)();

// One entry of a registration row: undefined (the default), inherited from the parent, or a
// handler of the slot's own type.
struct inherit_t {};
inline constexpr inherit_t inherit{};
template <class F> struct entry {
    F* fn = nullptr;
    bool inherited = false;
    constexpr entry() = default;
    constexpr entry(F* f) : fn(f) {}
    constexpr entry(inherit_t) : inherited(true) {}
};

namespace slot {
enum : u32 {
#define ACTION(n, member, text, handler_type) member = n,
#include "datatypes/actions.def"
#undef ACTION
};
} // namespace slot
// The number of action slots, counted from actions.def.
constexpr u32 action_count = 0
#define ACTION(n, member, text, handler_type) +1
#include "datatypes/actions.def"
#undef ACTION
    ;
// The slots are numbered 1, 2, 3 ... in the order they are listed.
constexpr bool slots_numbered_in_order() {
    u32 position = 0;
    bool in_order = true;
#define ACTION(n, member, text, handler_type) in_order = in_order && n == ++position;
#include "datatypes/actions.def"
#undef ACTION
    return in_order;
}
static_assert(slots_numbered_in_order(), "actions.def numbers its slots 1, 2, 3 ... in order");

// A type's row of handlers: the slots rounded up, so that rows stay 512 bytes apart and the
// table's rows that start-up writes share few pages.
constexpr u32 row_slots = 64;
static_assert(action_count <= row_slots);

} // namespace act

// A datatype's registration: its type id, its parent's (0 for none), its name, and one entry
// per action slot in slot order.
struct action_row {
    u32 type;
    u32 parent;
    const char* name;
#define ACTION(n, member, text, handler_type) act::entry<act::handler_type> member;
#include "datatypes/actions.def"
#undef ACTION

    // A row whose every slot is undefined; units then set their own handlers and mark the ones
    // they inherit.
    static action_row bare(u32 type, u32 parent, const char* name);
    // A row whose every slot is inherited from the parent; units then set their own handlers.
    static action_row inheriting(u32 type, u32 parent, const char* name);

    // Binds each handler of the set H to the slot of its name: H::find to find, H::length_q to
    // length?. A handler set is a struct of static functions named after their slots, so a
    // binding is written once, where the set declares the handler, and cannot land in another
    // slot. The slots H does not name keep their entries. A handler of the wrong signature does
    // not compile.
    template <class H> void bind();
    // Takes the slots S from the parent, on a row that starts bare.
    template <u32... S> void inherit();
};

template <class H> void action_row::bind() {
#define ACTION(n, member, text, handler_type)                                                      \
    if constexpr (requires { &H::member; }) member = &H::member;
#include "datatypes/actions.def"
#undef ACTION
}

template <u32... S> void action_row::inherit() {
    static_assert(((S >= 1 && S <= act::action_count) && ...), "an action slot");
#define ACTION(n, member, text, handler_type)                                                      \
    if constexpr (((S == n) || ...)) member = act::inherit;
#include "datatypes/actions.def"
#undef ACTION
}

namespace datatype {

// Registers a row (count = the number of its handler entries). A count other than
// `act::action_count` ends the process with the three-line report.
void register_row(u32 count, const action_row& row);
void register_row(const action_row& row);
// Interns the type names as words, each naming its datatype! value (word::intern_type_name);
// rows registered later are interned at once.
void intern_type_names();

u32 max_type_id();
std::string_view name_of(u32 type);    // "block!"
std::string_view short_name(u32 type); // "block"
const cell* word_of(u32 type);         // the interned word, or null before interning
void set_word(u32 type, const cell& word);

act::any_handler raw_handler(u32 type, u32 slot);

} // namespace datatype

namespace act {
extern any_handler table[type_id::count][row_slots];

template <u32 S> struct slot_type;
#define ACTION(n, member, text, handler_type)                                                      \
    template <> struct slot_type<n> { using fn = handler_type*; };
#include "datatypes/actions.def"
#undef ACTION

// The handler of slot S for a type (null when the action is not defined for it).
template <u32 S> inline typename slot_type<S>::fn handler(u32 type) {
    return reinterpret_cast<typename slot_type<S>::fn>(table[type & 0xFF][S - 1]);
}
} // namespace act

} // namespace zel
