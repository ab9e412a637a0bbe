// function! and routine!.
#include "datatypes/function.hpp"

#include <cstring>
#include <unordered_set>
#include <vector>

#include "datatypes/basic.hpp"
#include "datatypes/block_copy.hpp"
#include "datatypes/context.hpp"
#include "datatypes/registry.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/text_out.hpp"
#include "datatypes/words_rt.hpp"
#include "datatypes/actions.hpp"
#include "datatypes/series.hpp"
#include "runtime/stack.hpp"
#include "runtime/collector.hpp"
#include "runtime/cycle_stack.hpp"
#include "runtime/errors.hpp"
#include "runtime/hash_index.hpp"
#include "runtime/memory.hpp"
#include "runtime/roots.hpp"

namespace zel::function {

using series::length_of;

namespace cop = compare_op;

namespace {
cell* at(const cell* block, u32 i) {
    return head_cell(buffer_of(node_of(block))) + i;
}

[[noreturn]] void bad_def(const cell* spec) { error::raise(err::E("script", "bad-func-def"), spec); }

bool is_arg_word(u32 t) {
    return t == type_id::word || t == type_id::lit_word || t == type_id::get_word;
}

void check_type_block(const cell* block) {
    u32 n = length_of(block);
    for (u32 i = head_index(block); i < n; i++) {
        cell entry = *at(block, i);
        cell value = entry;
        if (type_of(&entry) == type_id::word) {
            cell* v = context::word_value_address(&entry);
            if (type_of(v) == type_id::unset) error::raise(err::E("script", "no-value"), &entry);
            value = *v;
        }
        u32 t = type_of(&value);
        if (t != type_id::datatype && t != type_id::typeset && t != type_id::word)
            error::raise(err::E("script", "invalid-type-spec"), &entry);
    }
}
} // namespace

cell* side_cell(const cell* fn, u32 index) {
    return head_cell(buffer_of(side_node(fn))) + index;
}

u32 check_spec(const cell* spec) {
    u32 flags = 0;
    u32 n = length_of(spec);
    u32 i = head_index(spec);
    bool locals = false, after_return = false;
    if (i < n && type_of(at(spec, i)) == type_id::block) {
        cell attributes = *at(spec, i);
        for (u32 k = head_index(&attributes); k < length_of(&attributes); k++) {
            cell* a = at(&attributes, k);
            if (type_of(a) != type_id::word) bad_def(spec);
            u32 s = symbol::canonical_id(symbol_of(a));
            if (s == symbol::canonical_id(sym::trace)) flags |= flag::trace;
            if (s == symbol::canonical_id(sym::no_trace)) flags |= flag::no_trace;
        }
        i++;
    }
    for (; i < n; i++) {
        cell entry = *at(spec, i);
        u32 t = type_of(&entry);
        if (is_arg_word(t)) {
            if (locals && t != type_id::word) bad_def(spec);
            if (after_return && !locals) bad_def(spec);
            if (i + 2 < n + 1 && i + 1 < n && type_of(at(spec, i + 1)) == type_id::string &&
                i + 2 < n && type_of(at(spec, i + 2)) == type_id::block)
                bad_def(spec);
            if (i + 1 < n && type_of(at(spec, i + 1)) == type_id::block) {
                cell types = *at(spec, i + 1);
                check_type_block(&types);
                i++;
            }
        } else if (t == type_id::string) {
            continue;
        } else if (t == type_id::set_word) {
            if (symbol::canonical_id(symbol_of(&entry)) != symbol::canonical_id(sym::return_) ||
                after_return || locals)
                bad_def(spec);
            if (i + 1 >= n || type_of(at(spec, i + 1)) != type_id::block) bad_def(spec);
            if (i + 2 < n) {
                u32 next = type_of(at(spec, i + 2));
                if (next != type_id::refinement && next != type_id::string) bad_def(spec);
            }
            cell types = *at(spec, i + 1);
            check_type_block(&types);
            after_return = true;
            i++;
        } else if (t == type_id::refinement) {
            bool is_local =
                symbol::canonical_id(symbol_of(&entry)) == symbol::canonical_id(sym::local);
            if (!is_local && (locals || after_return)) bad_def(spec);
            if (is_local) locals = true;
            if (i + 1 < n) {
                u32 next = type_of(at(spec, i + 1));
                if (!is_arg_word(next) && next != type_id::refinement &&
                    next != type_id::set_word && next != type_id::string)
                    bad_def(spec);
            }
        } else {
            bad_def(spec);
        }
    }
    // No two argument words or refinements may share a name. The names met are kept in place
    // (most specs have a few), in the heap past that.
    constexpr u32 in_place = 32;
    u32 few[in_place];
    std::vector<u32> more;
    u32 met = 0;
    for (u32 k = head_index(spec); k < n; k++) {
        cell* entry = at(spec, k);
        u32 t = type_of(entry);
        if (!is_arg_word(t) && t != type_id::refinement) continue;
        u32 s = symbol::canonical_id(symbol_of(entry));
        for (u32 j = 0; j < met; j++)
            if ((j < in_place ? few[j] : more[j - in_place]) == s)
                error::raise(err::E("script", "dup-vars"), entry);
        if (met < in_place) few[met] = s;
        else more.push_back(s);
        met++;
    }
    return flags;
}

bool making_library = false;

namespace {
// Flags every block of a body, nested blocks and parens included. A walk `past_flagged` goes on
// into blocks flagged already (a body flagged as it was copied that holds series it kept from its
// source). It allocates nothing in the arena, so the buffer addresses it reads stay valid.
void mark_code(u32 node, bool past_flagged = false) {
    static std::vector<u32> pending; // kept for the next body: hundreds are marked at start-up
    std::unordered_set<u32> seen;
    pending.assign(1, node);
    while (!pending.empty()) {
        u32 n = pending.back();
        pending.pop_back();
        series_buffer* b = buffer_of(n);
        if (past_flagged ? !seen.insert(n).second : (b->flags & buffer_flag::library_code) != 0)
            continue;
        b->flags |= buffer_flag::library_code;
        u32 count = used_units(b);
        for (u32 i = 0; i < count; i++) {
            const cell* c = head_cell(b) + i;
            if (is_any_block_type(type_of(c)) && node_of(c)) pending.push_back(node_of(c));
        }
    }
}
} // namespace

namespace {
// The flag on a function and on its context's self cell.
void mark_header(cell* fn) {
    fn->header |= flag::library;
    cell* self = context::self_cell(context_node(fn));
    if (self && is(self, type_id::function)) self->header |= flag::library;
}

// Whether the library's start-up may bind this body in place: a block just decoded as the body
// of a function written out in place (see buffer_flag::fresh_code) and met here first, so that
// nothing else holds it and no one could tell a copy of it from itself.
bool takes_in_place(const cell* body) {
    return head_index(body) == 0 && (buffer_of(node_of(body))->flags & buffer_flag::fresh_code);
}
} // namespace

void mark_library(cell* fn) {
    mark_header(fn);
    cell body = *side_cell(fn, side::body);
    if (is(&body, type_id::block)) mark_code(node_of(&body));
}

namespace {
// The frames of the last few functions made from small interface blocks: a function made from
// cells equal to one of them gets a frame context of its own over that function's key table
// (functions made by one piece of code mostly hold the same cells). A function's keys never
// change once it is made, and its key words' own context is never read as a binding. Each kept
// function lives in a root slot while kept; cells compared equal make the same keys whichever
// block holds them.
struct kept_frame {
    static constexpr u32 most = 8;
    cell cells[most]{};
    u32 count = 0;
    cell* function = nullptr; // a root slot, null until one is kept
};
constexpr u32 frames_kept = 4;
kept_frame kept_frames[frames_kept];
u32 next_kept = 0;

// The frame context for a function made from `spec` (its position at its head); `keep` is set
// where a new one was made: the function, once made, is kept there (keep_frame).
u32 frame_context(const cell* spec, kept_frame*& keep) {
    series_buffer* b = buffer_of(node_of(spec));
    u32 n = used_units(b);
    const cell* cells = head_cell(b);
    for (kept_frame& k : kept_frames)
        if (k.function && n == k.count && std::memcmp(cells, k.cells, n * sizeof(cell)) == 0)
            return context::new_sharing_keys(context_node(k.function));
    u32 ctx = context::new_from_spec(spec, {.stack = true}, context::kind::function);
    if (n <= kept_frame::most) keep = &kept_frames[next_kept];
    return ctx;
}

// Keeps a function made with a new frame context, in place of the oldest kept (its interface is
// as frame_context read it: making the function changes none of its cells).
void keep_frame(kept_frame& k, const cell* spec, const cell* function) {
    series_buffer* b = buffer_of(node_of(spec));
    k.count = used_units(b);
    ZEL_ASSERT(k.count <= kept_frame::most);
    std::memcpy(k.cells, head_cell(b), k.count * sizeof(cell));
    if (!k.function) k.function = roots::append(function);
    *k.function = *function;
    next_kept = (next_kept + 1) % frames_kept;
}
} // namespace

u32 build_value(const cell* spec_in, const cell* body_in, u32 ctx, u32 owner, u32 header_flags) {
    cell* saved = stack::top;
    cell* spec = stack::push_value(spec_in);
    cell* body = stack::push_value(body_in);
    if (head_index(spec) > length_of(spec)) set_head_index(spec, length_of(spec));
    if (head_index(body) > length_of(body)) set_head_index(body, length_of(body));
    if (head_index(spec) != 0) *spec = block_copy::shallow(spec);
    bool bind = ctx == 0;
    kept_frame* keep = nullptr;
    if (!ctx) ctx = frame_context(spec, keep);
    cell ctx_holder{type_id::object, ctx, 0, 0};
    stack::push_value(&ctx_holder);
    u32 side = memory::new_unset_cell_series(5);
    series_buffer* sb = buffer_of(side);
    sb->tail = sb->head + 5 * sizeof(cell);
    cell fn{type_id::function | header_flags, ctx, node_of(spec), side};
    cell* fn_slot = stack::push_value(&fn);
    // The library's code is flagged as it is copied.
    bool library = making_library && bind, whole = true;
    cell body_copy;
    if (library && takes_in_place(body)) {
        body_copy = cell{type_id::block, 0, node_of(body), 0};
        buffer_of(node_of(body))->flags |= buffer_flag::taken_code;
        // Flagged as library code as it is bound, with the blocks nested in it.
        context::bind_block_words(&body_copy, ctx, false, buffer_flag::library_code);
    } else {
        body_copy = bind ? context::copy_bound(body, ctx, library ? buffer_flag::library_code : 0,
                                               &whole)
                         : block_copy::deep(body);
    }
    *side_cell(fn_slot, side::body) = body_copy;
    if (owner) init_integer(side_cell(fn_slot, side::owner), static_cast<i32>(owner));
    *context::self_cell(ctx) = *fn_slot;
    if (library) {
        mark_header(fn_slot);
        if (!whole) mark_code(node_of(&body_copy), true);
    }
    if (keep) keep_frame(*keep, spec, fn_slot);
    cell result = *fn_slot;
    stack::top = saved;
    stack::push_value(&result);
    return ctx;
}

i32 local_slot_count(const cell* spec, u32 start, bool require) {
    u32 n = length_of(spec);
    i32 count = 0;
    bool found = false;
    for (u32 i = start; i < n; i++) {
        cell* e = at(spec, i);
        if (!found) {
            if (type_of(e) == type_id::refinement &&
                symbol::canonical_id(symbol_of(e)) == symbol::canonical_id(sym::local)) {
                found = true;
                count = 1;
            }
        } else if (type_of(e) == type_id::word) {
            count++;
        }
    }
    if (require && !found) return -1;
    return count;
}

void push_local_slots(u32 count) {
    if (count == 0) return;
    init_logic(stack::reserve_slot(), false);
    for (u32 i = 1; i < count; i++) init_none(stack::reserve_slot());
}

namespace {
// The walk of a body for the words `function` makes local. It allocates nothing in the arena, so
// the symbols' alias view read once stays valid while it runs.
struct body_scan {
    std::vector<u32>& known_list; // canonical ids of the words already taken or excluded
    std::vector<cell>& locals;
    hash_index::alias_view aliases = hash_index::symbol_aliases();
    u32 each = aliases.canonical(sym::foreach), remove_each = aliases.canonical(sym::remove_each),
        repeat = aliases.canonical(sym::repeat);

    void add(cell w) {
        u32 c = aliases.canonical(symbol_of(&w));
        for (u32 s : known_list)
            if (s == c) return;
        w.header = type_id::word;
        known_list.push_back(c);
        locals.push_back(w);
    }

    void walk(const cell* block) {
        // A body that holds itself is walked once, as binding walks it.
        u32 node = cycle_stack::key_of(block);
        if (cycle_stack::contains(node)) return;
        cycle_stack::guard walking(node);
        u32 n = length_of(block);
        const cell* cells = at(block, 0); // the walk allocates nothing: the cells stay put
        for (u32 i = head_index(block); i < n; i++) {
            cell c = cells[i];
            u32 t = type_of(&c);
            if (t == type_id::set_word) {
                add(c);
            } else if (t == type_id::word && i + 1 < n) {
                u32 s = aliases.canonical(symbol_of(&c));
                bool each_word = s == each || s == remove_each;
                if (!each_word && s != repeat) continue;
                cell next = cells[i + 1];
                u32 nt = type_of(&next);
                if (nt == type_id::word || nt == type_id::set_word) {
                    add(next);
                } else if (each_word && nt == type_id::block) {
                    for (u32 k = head_index(&next); k < length_of(&next); k++) {
                        cell w = *at(&next, k);
                        u32 wt = type_of(&w);
                        if (wt == type_id::word || wt == type_id::get_word ||
                            wt == type_id::lit_word)
                            add(w);
                    }
                }
            } else if ((t == type_id::block || t == type_id::paren) && node_of(&c)) {
                walk(&c);
            }
        }
    }
};
} // namespace

namespace {
// The lists a gather fills, kept from one gather to the next: a loop that makes a function with
// `function` at each pass paid as much for their allocations as for the walk. A gather runs no
// code, so no other gather can begin while one is under way.
struct gather_lists {
    std::vector<u32> known;
    std::vector<cell> locals;
};
gather_lists& emptied_gather_lists() {
    static gather_lists lists;
    lists.known.clear();
    lists.locals.clear();
    return lists;
}
} // namespace

cell gather_spec_words(cell* spec, const cell* body) {
    gc::evacuation_hold hold; // `locals` keeps bound words on the heap
    gather_lists& lists = emptied_gather_lists();
    std::vector<u32>& known_list = lists.known;
    std::vector<cell>& locals = lists.locals;
    u32 n = length_of(spec);
    u32 extern_at = n;
    for (u32 i = head_index(spec); i < n; i++) {
        cell* e = at(spec, i);
        if (is_any_word_type(type_of(e)) &&
            symbol::canonical_id(symbol_of(e)) == symbol::canonical_id(sym::extern_)) {
            if (type_of(e) == type_id::refinement) extern_at = i;
            break;
        }
    }
    bool has_extern = extern_at < n;
    if (has_extern) {
        u32 i = extern_at + 1;
        for (; i < n && type_of(at(spec, i)) == type_id::word; i++)
            known_list.push_back(symbol::canonical_id(symbol_of(at(spec, i))));
        if (i < n && type_of(at(spec, i)) == type_id::refinement &&
            symbol::canonical_id(symbol_of(at(spec, i))) == symbol::canonical_id(sym::local)) {
            for (u32 k = i + 1; k < n; k++)
                if (type_of(at(spec, k)) == type_id::word) locals.push_back(*at(spec, k));
        }
    }
    for (u32 i = head_index(spec); i < (has_extern ? extern_at : n); i++) {
        cell* e = at(spec, i);
        u32 t = type_of(e);
        if (t == type_id::word || t == type_id::set_word || t == type_id::lit_word ||
            t == type_id::get_word || t == type_id::refinement) {
            known_list.push_back(symbol::canonical_id(symbol_of(e)));
        } else if (has_extern && t != type_id::block && t != type_id::string) {
            error::raise(err::E("script", "bad-func-extern"), e);
        }
    }
    for (const cell& l : locals) known_list.push_back(symbol::canonical_id(symbol_of(&l)));
    if (has_extern) {
        series_buffer* b = buffer_of(node_of(spec));
        b->tail = b->head + extern_at * sizeof(cell);
    }
    body_scan{known_list, locals}.walk(body);
    cell result{type_id::block, 0, memory::new_cell_series(static_cast<u32>(locals.size()) + 1), 0};
    cell* holder = stack::push_value(&result);
    if (!locals.empty()) {
        if (local_slot_count(spec, head_index(spec), true) < 0) {
            cell local{type_id::refinement, 0, sym::local, 0};
            *memory::append_cell_slot(spec) = local;
        }
        bool dropped = false;
        for (const cell& l : locals) {
            if (!dropped &&
                symbol::canonical_id(symbol_of(&l)) == symbol::canonical_id(sym::local)) {
                dropped = true;
                continue;
            }
            *memory::append_cell_slot(spec) = l;
            *memory::append_cell_slot(holder) = l;
        }
    }
    result = *holder;
    stack::drop_values(1);
    return result;
}

namespace {
cell* make(cell* proto, cell* spec, u32) {
    if (type_of(spec) != type_id::block || length_of(spec) - head_index(spec) < 2 ||
        type_of(at(spec, head_index(spec))) != type_id::block ||
        type_of(at(spec, head_index(spec) + 1)) != type_id::block)
        error::raise(err::E("script", "bad-func-def"), spec);
    cell s = *at(spec, head_index(spec)), b = *at(spec, head_index(spec) + 1);
    u32 flags = check_spec(&s);
    build_value(&s, &b, 0, 0, flags);
    *proto = *stack::top_value();
    stack::drop_values(1);
    return proto;
}

void reflect(cell* value, u32 field) {
    u32 f = symbol::canonical_id(field);
    if (f == symbol::canonical_id(sym::spec)) {
        *value = cell{type_id::block, 0, spec_node(value), 0};
    } else if (f == symbol::canonical_id(sym::body_field)) {
        *value = *side_cell(value, side::body);
    } else if (f == symbol::canonical_id(sym::words)) {
        u32 ctx = context_node(value);
        u32 n = context::key_count(ctx);
        cell b{type_id::block, 0, memory::new_cell_series(n + 1), 0};
        cell* holder = stack::push_value(&b);
        for (u32 i = 0; i < n; i++) {
            cell w = *context::key_word(ctx, i);
            w.header = type_id::word;
            set_context_node(&w, ctx);
            *memory::append_cell_slot(holder) = w;
        }
        *value = *holder;
        stack::drop_values(1);
    } else {
        error::raise(err::E("internal", "not-done"));
    }
}

i32 form(cell*, cell* buffer, cell*, i32 limit) { return out::text(buffer, "?function?", limit); }

i32 mold(cell* value, cell* buffer, const act::mold_flags& flags, cell* part, i32 limit,
         i32 indent) {
    limit = out::text(buffer, "func ", limit);
    cell spec{type_id::block, 0, spec_node(value), 0};
    i32 left = actions::mold_typed(&spec, buffer, {.all = flags.all, .flat = flags.flat}, part,
                                   limit, indent);
    cell body = *side_cell(value, side::body);
    if (type_of(&body) == type_id::none) {
        out::text(buffer, " none", left);
        return left - 5;
    }
    return actions::mold_typed(&body, buffer, {.all = flags.all, .flat = flags.flat}, part, left,
                               indent);
}

i32 compare(cell* a, cell* b, i32 op) {
    if (type_of(b) != type_of(a)) return -2;
    switch (op) {
    case cop::equal:
    case cop::not_equal:
    case cop::strict_equal:
    case cop::sort:
    case cop::case_sort:
    case cop::same:
    case cop::find:
        return side_node(a) == side_node(b) ? 0 : (side_node(a) < side_node(b) ? -1 : 1);
    default: return -2;
    }
}

i32 routine_form(cell*, cell* buffer, cell*, i32 limit) {
    return out::text(buffer, "?routine?", limit);
}

i32 routine_mold(cell* value, cell* buffer, const act::mold_flags& flags, cell* part, i32 limit,
                 i32 indent) {
    limit = out::text(buffer, "routine ", limit);
    cell spec{type_id::block, 0, spec_node(value), 0};
    limit = actions::mold_typed(&spec, buffer, {.all = flags.all, .flat = flags.flat}, part, limit,
                                indent);
    cell body = *side_cell(value, side::body);
    if (type_of(&body) == type_id::block)
        return actions::mold_typed(&body, buffer, {.all = flags.all, .flat = flags.flat}, part,
                                   limit, indent);
    limit = out::text(buffer, " ", limit);
    return actions::mold_typed(&body, buffer, {.all = flags.all, .flat = flags.flat}, part, limit,
                               indent);
}
} // namespace

void register_types() {
    datatype::register_row(action_row{.type = type_id::function,
                                      .parent = type_id::context,
                                      .name = "function!",
                                      .make = make,
                                      .reflect = reflect,
                                      .form = form,
                                      .mold = mold,
                                      .compare = compare});
}

void register_routine() {
    action_row row = action_row::bare(type_id::routine, type_id::function, "routine!");
    row.reflect = act::inherit;
    row.form = routine_form;
    row.mold = routine_mold;
    row.compare = compare;
    datatype::register_row(row);
}

} // namespace zel::function

namespace zel::routine {

namespace {
std::vector<entry>& entries() {
    static std::vector<entry> table;
    return table;
}
} // namespace

u32 add_entry(entry fn) {
    entries().push_back(fn);
    return static_cast<u32>(entries().size());
}

entry entry_at(u32 index) {
    return index >= 1 && index <= entries().size() ? entries()[index - 1] : nullptr;
}

cell* build_value(const cell* spec_in, const cell* body, u32 entry_index, u32 number, bool flag) {
    cell* saved = stack::top;
    cell* spec = stack::push_value(spec_in);
    u32 ctx = context::new_from_spec(spec, {.stack = true}, context::kind::function);
    cell ctx_holder{type_id::object, ctx, 0, 0};
    stack::push_value(&ctx_holder);
    u32 arity = 0;
    for (u32 i = head_index(spec); i < used_units(buffer_of(node_of(spec))); i++)
        if (type_of(head_cell(buffer_of(node_of(spec))) + i) == type_id::word) arity++;
    u32 side = memory::new_unset_cell_series(5);
    series_buffer* sb = buffer_of(side);
    sb->tail = sb->head + 5 * sizeof(cell);
    cell r{type_id::routine | (flag ? 0x8000u : 0u) | ((arity & 0x1F) << 25), ctx, node_of(spec),
           side};
    cell* cells = head_cell(buffer_of(side));
    if (body) cells[function::side::body] = *body;
    else init_none(cells + function::side::body);
    init_integer(cells + function::side::code, static_cast<i32>(entry_index));
    init_integer(cells + function::side::owner, static_cast<i32>(number));
    *context::self_cell(ctx) = r;
    stack::top = saved;
    return stack::push_value(&r);
}

} // namespace zel::routine
