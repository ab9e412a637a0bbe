// Contexts and binding.
#include "datatypes/context.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>

#include "datatypes/actions.hpp"
#include "datatypes/block_copy.hpp"
#include "datatypes/change_events.hpp"
#include "datatypes/object.hpp"
#include "datatypes/registry.hpp"
#include "datatypes/series.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/words_rt.hpp"
#include "runtime/code_epoch.hpp"
#include "runtime/collector.hpp"
#include "runtime/cycle_stack.hpp"
#include "runtime/errors.hpp"
#include "runtime/hash_index.hpp"
#include "runtime/memory.hpp"
#include "runtime/process.hpp"
#include "runtime/roots.hpp"
#include "runtime/stack.hpp"

namespace zel::context {

namespace {
u32 global = 0;
constexpr u32 global_words = 4000;

u32 key_table(u32 node) {
    return context_keys(context_cell(node));
}

[[noreturn]] void raise_with_word(err::id id, const cell* word) { error::raise(id, word); }

// The slot a key stands for: its own index, except for a letter-case variant added to the
// global context, which shares the slot of the variant that was there first.
i32 slot_of_key(u32 ctx, i32 position) {
    return position < 0 ? -1
                        : static_cast<i32>(slot_index(key_word(ctx, static_cast<u32>(position))));
}

void append_value(u32 ctx, const cell* value) {
    cell* c = context_cell(ctx);
    if (c->header & stack_flag) return;
    cell* v = memory::append_cell_to_buffer(buffer_of(context_values(c)));
    if (value) *v = *value;
    else init_unset(v);
}
} // namespace

u32 kind_of(u32 node) { return (context_cell(node)->header >> 11) & 3; }
bool is_stack(u32 node) { return context_cell(node)->header & stack_flag; }

namespace {
// A context node of its two cells: the context cell with `header` and nothing else yet, and an
// unset self cell.
u32 new_context_cells(u32 header) {
    u32 node = memory::new_cell_series(2);
    series_buffer* b = buffer_of(node);
    b->tail = b->head + 2 * sizeof(cell);
    cell* c = head_cell(b);
    *c = cell{header, 0, 0, 0};
    init_unset(c + 1);
    return node;
}
} // namespace

u32 new_node(u32 expected, node_flags flags, const cell* source, u32 kind) {
    if (expected == 0) expected = 1;
    u32 node = new_context_cells(type_id::context | (kind << 11) |
                                 (flags.stack ? stack_flag : 0) |
                                 (flags.object ? object_flag : 0));
    // The key table (and values) may allocate: keep the node reachable through a pushed cell.
    cell holder{type_id::block, 0, node, 0};
    stack::push_value(&holder);
    u32 keys = source ? hash_index::make_index(expected, source, hash_index::kind::symbols, 2)
                      : hash_index::make_context_keys(expected);
    set_context_keys(context_cell(node), keys);
    if (!flags.stack) {
        // A copy's values are copied in by its maker: the room need not be filled first.
        u32 values = source ? memory::new_cell_series(expected)
                            : memory::new_unset_cell_series(expected);
        set_context_values(context_cell(node), values);
    }
    stack::drop_values(1);
    return node;
}

u32 new_sharing_keys(u32 original) {
    ZEL_ASSERT(is_stack(original));
    u32 node = new_context_cells(context_cell(original)->header);
    set_context_keys(context_cell(node), key_table(original));
    return node;
}

void set_up_global() {
    global = new_node(global_words, {}, nullptr, kind::global);
    cell holder{type_id::object, global, 0, 0};
    roots::append(&holder);
}

u32 global_node() { return global; }

i32 find_symbol_index(u32 ctx, u32 symbol, bool ci) {
    i32 p = hash_index::context_slot(key_table(ctx), symbol, ci, 0, nullptr);
    return slot_of_key(ctx, p);
}

i32 find_symbol_slot(u32 ctx, u32 symbol, bool ci, i32* out) {
    i32 position = -1;
    i32 p = hash_index::context_slot(key_table(ctx), symbol, ci, ctx, &position);
    if (p >= 0) {
        i32 slot = slot_of_key(ctx, p);
        if (out) *out = slot;
        return slot;
    }
    if (out) *out = position;
    return -1;
}

i32 find_or_add_word(u32 ctx, const cell* word) {
    i32 slot;
    if (find_symbol_slot(ctx, symbol_of(word), true, &slot) >= 0) return slot;
    append_value(ctx, nullptr);
    return slot;
}

cell* add_word_if_absent(u32 ctx, const cell* word, const cell* value) {
    i32 slot;
    if (find_symbol_slot(ctx, symbol_of(word), true, &slot) >= 0) return nullptr;
    cell copy = *value;
    append_value(ctx, &copy);
    return values_base(ctx) + slot;
}

void put_word_value(u32 ctx, const cell* word, const cell* value) {
    cell copy = *value;
    i32 slot;
    if (find_symbol_slot(ctx, symbol_of(word), true, &slot) >= 0) {
        values_base(ctx)[slot] = copy;
    } else {
        append_value(ctx, &copy);
    }
}

cell global_word_for(u32 symbol, bool ci) {
    // One probe: a symbol found answers its key's position, one added the new slot's.
    i32 slot = -1;
    i32 position = hash_index::context_slot(key_table(global), symbol, ci, global, &slot);
    if (position >= 0) {
        cell w = *key_word(global, static_cast<u32>(position));
        if (ci && symbol_of(&w) != symbol) set_symbol(&w, symbol);
        return w;
    }
    // Added: a letter-case variant shares the slot of the variant that was there first.
    cell* w = key_word(global, static_cast<u32>(slot));
    if (symbol::alias_of(symbol) > 0) {
        i32 p = hash_index::context_slot(key_table(global), symbol, true, 0, nullptr);
        if (p >= 0) set_slot_index(w, slot_index(key_word(global, static_cast<u32>(p))));
    }
    cell result = *w;
    append_value(global, nullptr);
    return result;
}

cell global_word_copy(u32 symbol) {
    return global_word_for(symbol, false);
}

cell global_word(u32 symbol) {
    cell w{type_id::word, global, symbol, 0};
    set_slot_index(&w, static_cast<u32>(find_or_add_word(global, &w)));
    return w;
}

cell* value_address_in(const cell* word, u32 ctx) {
    if (slot_index(word) == unbound || !ctx) {
        if (symbol_of(word) == sym::self && ctx) return self_cell(context_node(word));
        raise_with_word(err::E("script", "no-value"), word);
    }
    cell* base = values_base(ctx);
    if (!base) raise_with_word(err::E("script", "not-in-context"), word);
    return base + slot_index(word);
}

cell* word_value_address(const cell* word) {
    return value_address_in(word, context_node(word));
}

void store_word_value(cell* word, const cell* value, u32 ctx, bool fire) {
    if (slot_index(word) == unbound) {
        i32 slot = find_symbol_index(ctx, symbol_of(word), false);
        if (slot < 0) slot = find_or_add_word(ctx, word);
        set_slot_index(word, static_cast<u32>(slot));
        set_context_node(word, ctx);
    }
    cell* c = context_cell(ctx);
    if (!context_values(c)) raise_with_word(err::E("script", "not-defined"), word);
    if (c->header & stack_flag) {
        arena::at<cell>(context_values(c))[slot_index(word)] = *value;
        return;
    }
    u32 index = slot_index(word);
    if (kind_of(ctx) == kind::object) {
        // The key of the slot: its position is the slot for object contexts.
        if (index < key_count(ctx)) key_word(ctx, index)->header |= cell_flag::changed_key;
    }
    cell* self = self_cell(ctx);
    if (fire && is_object_type(type_of(self)) && object::changes_of(self) != 0) {
        cell* saved = stack::top;
        cell* old = stack::push_value(values_base(ctx) + index);
        cell* fresh = stack::push_value(value);
        values_base(ctx)[index] = *fresh;
        cell owner = *self;
        cell w = *word;
        // The owner has change-handler information: its `on-change*` hears of the store.
        object::notify_change(&owner, &w, old, fresh);
        stack::top = saved;
        return;
    }
    values_base(ctx)[index] = *value;
}

u32 new_from_spec(const cell* spec, node_flags flags, u32 kind) {
    auto names_key = [](u32 t) {
        return t == type_id::word || t == type_id::get_word || t == type_id::lit_word ||
               t == type_id::refinement;
    };
    // Room for the words: an interface block's notes and type blocks take none, and a context
    // of a few keys makes no buckets.
    u32 words = 0;
    series_buffer* sb = buffer_of(node_of(spec));
    for (const cell* c = head_cell(sb); c < tail_cell(sb); c++) words += names_key(type_of(c));
    u32 node = new_node(words, flags, nullptr, kind);
    cell holder{type_id::block, 0, node, 0};
    stack::push_value(&holder);
    // The words' symbols go in as keys in runs, each taken in one go while the table has room.
    constexpr u32 run = 32;
    u32 symbols[run];
    u32 counted = 0, waiting = 0;
    auto add_waiting = [&]() {
        u32 taken = hash_index::add_context_keys(key_table(node), symbols, waiting, node);
        for (u32 k = taken; k < waiting; k++) find_symbol_slot(node, symbols[k], true, nullptr);
        waiting = 0;
    };
    for (u32 i = 0; i < used_units(buffer_of(node_of(spec))); i++) {
        cell item = head_cell(buffer_of(node_of(spec)))[i];
        if (names_key(type_of(&item))) {
            symbols[waiting++] = symbol_of(&item);
            counted++;
            if (waiting == run) add_waiting();
        }
    }
    add_waiting();
    if (!flags.stack) {
        series_buffer* vb = buffer_of(context_values(context_cell(node)));
        if (counted * sizeof(cell) > vb->size) vb = memory::grow_series(vb, counted * sizeof(cell));
        cell* v = head_cell(vb);
        for (u32 i = 0; i < counted; i++) init_unset(v + i);
        vb->tail = vb->head + counted * sizeof(cell);
    }
    stack::drop_values(1);
    return node;
}

void clone_keys(cell* value, u32 kind) {
    u32 old = context_node(value);
    cell source = *context_cell(old);
    bool stack_ctx = source.header & stack_flag;
    bool object = source.header & object_flag;
    u32 n = key_count(old);
    u32 node = new_node(n, {.stack = stack_ctx, .object = object}, &source, kind);
    series_buffer* keys = hash_index::key_series_buffer(node);
    for (cell* k = head_cell(keys); k < tail_cell(keys); k++) set_context_node(k, node);
    if (!stack_ctx) {
        series_buffer* vb = buffer_of(context_values(context_cell(node)));
        vb->tail = vb->head;
    }
    set_context_node(value, node);
}

void fit_key_table(u32 node) {
    u32 table = hash_index::fitted_keys(key_table(node));
    if (table == key_table(node)) return;
    set_context_keys(context_cell(node), table);
    // The key words too take only the room they need: copies take the whole of it.
    series_buffer* keys = hash_index::key_series_buffer(node);
    u32 n = used_units(keys);
    if (keys->size == n * sizeof(cell)) return;
    u32 fitted = memory::new_cell_series(n);
    keys = hash_index::key_series_buffer(node);
    std::memcpy(head_cell(buffer_of(fitted)), head_cell(keys), n * sizeof(cell));
    buffer_of(fitted)->tail = buffer_of(fitted)->head + n * sizeof(cell);
    hash_index::record_of(table)->values = fitted;
}

bool collect_set_words(u32 ctx, cell* block) {
    series_buffer* b = buffer_of(node_of(block));
    u32 len = used_units(b);
    if (head_index(block) > len) set_head_index(block, len);
    // Whether a key was added, from the look-ups themselves rather than counting the keys.
    bool added = false;
    for (u32 i = head_index(block); i < used_units(buffer_of(node_of(block))); i++) {
        cell item = head_cell(buffer_of(node_of(block)))[i];
        if (type_of(&item) != type_id::set_word) continue;
        i32 slot;
        if (find_symbol_slot(ctx, symbol_of(&item), true, &slot) >= 0) continue;
        append_value(ctx, nullptr);
        added = true;
    }
    return added;
}

i32 bind_one_word(u32 ctx, cell* word) {
    i32 slot = find_symbol_index(ctx, symbol_of(word), true);
    if (slot >= 0) {
        set_context_node(word, ctx);
        set_slot_index(word, static_cast<u32>(slot));
    }
    return slot;
}

namespace {
// The keys of a context read once for a bind. A small context's few keys are scanned; a larger
// one's go into a table of their canonical ids and slots, so that a word finds its slot (or that
// it names no key, as most words of a body do) without probing the context's key table. Binding
// allocates nothing, so the alias view stays valid. Keys whose canonical ids repeat leave the
// choice to the key table's probe.
struct key_scan {
    static constexpr u32 most = 12;       // keys scanned
    static constexpr u32 tabled = 512;    // keys put in the table at most: the rest probe at once
    static constexpr u32 repeated = ~0u;  // the slot of a canonical id that two keys share
    enum class way { scan, table, probe } how = way::probe;
    u32 keys_read = 0;   // the context's key count when its keys were read
    u32 count = 0;
    u32 canonical[most];
    u32 slot[most];
    u64 scan_filter = 0; // the scanned keys' bits, by canonical id modulo 64
    u32 mask = 0;        // the table's size less one (a power of two, twice the keys at least)
    u32 table_id[2 * tabled]; // canonical ids, 0 where empty
    u32 table_slot[2 * tabled];
    hash_index::alias_view aliases;
    u32 scanned = 0; // the context read, and the collections finished by then
    u32 cycles = 0;

    key_scan() = default;
    explicit key_scan(u32 ctx) : scanned(ctx), cycles(gc::series_cycles) {
        u32 n = key_count(ctx);
        keys_read = n;
        if (n > tabled) return;
        aliases = hash_index::symbol_aliases();
        const cell* keys = head_cell(keys_buffer(ctx)); // nothing here allocates
        if (n > most) {
            u32 size = 64;
            while (size < 2 * n) size *= 2;
            mask = size - 1;
            std::fill(table_id, table_id + size, 0u);
            for (u32 i = 0; i < n; i++) {
                const cell* key = keys + i;
                u32 c = aliases.canonical(symbol_of(key));
                if (c == 0) return; // 0 marks an empty place
                u32 at = place_of(c);
                while (table_id[at] && table_id[at] != c) at = (at + 1) & mask;
                table_slot[at] = table_id[at] ? repeated : slot_index(key);
                table_id[at] = c;
            }
            how = way::table;
            return;
        }
        for (u32 i = 0; i < n; i++) {
            const cell* key = keys + i;
            u32 c = aliases.canonical(symbol_of(key));
            // Two keys of one canonical id share the filter's bit: most keys meet no other.
            if (scan_filter >> (c % 64) & 1)
                for (u32 j = 0; j < i; j++)
                    if (canonical[j] == c) return;
            canonical[i] = c;
            slot[i] = slot_index(key);
            scan_filter |= u64{1} << (c % 64);
        }
        count = n;
        how = way::scan;
    }
    u32 place_of(u32 canonical_id) const { return (canonical_id * 0x9E3779B1u >> 7) & mask; }
    // Whether the word names a key (it is then bound to it).
    // `c` is the word's canonical id (see `aliases`).
    [[gnu::always_inline]] bool bind(u32 ctx, cell* word, u32 c) const {
        if (how == way::probe) return bind_one_word(ctx, word) >= 0;
        if (how == way::table) return bind_canonical<way::table>(ctx, word, c);
        return bind_canonical<way::scan>(ctx, word, c);
    }
    // The bind of a word by the way chosen (`how`), for the walks that choose it once.
    template <way chosen> [[gnu::always_inline]] bool bind_as(u32 ctx, cell* word) const {
        if constexpr (chosen == way::probe) return bind_one_word(ctx, word) >= 0;
        else return bind_canonical<chosen>(ctx, word, aliases.canonical(symbol_of(word)));
    }
    template <way chosen>
    [[gnu::always_inline]] bool bind_canonical(u32 ctx, cell* word, u32 c) const {
        if constexpr (chosen == way::table) {
            for (u32 at = place_of(c); table_id[at]; at = (at + 1) & mask) {
                if (table_id[at] != c) continue;
                if (table_slot[at] == repeated) return bind_one_word(ctx, word) >= 0;
                set_context_node(word, ctx);
                set_slot_index(word, table_slot[at]);
                return true;
            }
            return false;
        }
        if (!(scan_filter >> (c % 64) & 1)) return false; // most words of a body name no key
        for (u32 i = 0; i < count; i++)
            if (canonical[i] == c) {
                set_context_node(word, ctx);
                set_slot_index(word, slot[i]);
                return true;
            }
        return false;
    }
};

template <key_scan::way chosen>
void bind_words(cell* block, u32 ctx, bool self, const key_scan& keys, u32 block_flags) {
    u32 node = node_of(block);
    if (cycle_stack::contains(node)) return;
    // The block goes on the cycle stack only before the first nested block is entered (most
    // blocks hold none), or at once when that push would find the stack full, as before.
    std::optional<cycle_stack::guard> guard;
    if (cycle_stack::depth() + 1 >= cycle_stack::capacity) guard.emplace(node);
    series_buffer* b = buffer_of(node);
    if (block_flags) b->flags = (b->flags | block_flags) & ~buffer_flag::fresh_code;
    u32 len = used_units(b);
    cell* cells = head_cell(b); // binding allocates nothing: the cells stay where they are
    for (u32 i = head_index(block); i < len; i++) {
        cell* c = cells + i;
        u32 t = type_of(c);
        if (t >= type_id::word && t <= type_id::refinement) {
            if (self && t == type_id::word && symbol_of(c) == sym::self) {
                set_context_node(c, ctx);
                set_slot_index(c, unbound);
            } else {
                keys.bind_as<chosen>(ctx, c);
            }
        } else if (is_any_block_type(t) && node_of(c)) {
            cell nested = *c;
            if (!guard) guard.emplace(node);
            bind_words<chosen>(&nested, ctx, self, keys, block_flags);
        }
    }
    code_epoch::written(b);
}

// The object keys read by the method_copies in use; one made while another is in use reads its
// own for each method.
key_scan shared_object_keys;
bool object_keys_shared = false;

// The keys method_copies read last where they are still those of `ctx` and not in use: no key
// added since, and no collection (after which the node may name another context). A make binds
// the block it is given to the object whose methods it has just copied.
const key_scan* object_keys_read(u32 ctx) {
    key_scan& k = shared_object_keys;
    if (object_keys_shared || k.how == key_scan::way::probe || k.scanned != ctx ||
        k.cycles != gc::series_cycles || k.keys_read != key_count(ctx))
        return nullptr;
    k.aliases = hash_index::symbol_aliases(); // copies since may have moved the symbols
    return &k;
}

void bind_with(cell* block, u32 ctx, bool self, const key_scan& keys, u32 block_flags) {
    switch (keys.how) {
    case key_scan::way::scan:
        bind_words<key_scan::way::scan>(block, ctx, self, keys, block_flags);
        break;
    case key_scan::way::table:
        bind_words<key_scan::way::table>(block, ctx, self, keys, block_flags);
        break;
    case key_scan::way::probe:
        bind_words<key_scan::way::probe>(block, ctx, self, keys, block_flags);
        break;
    }
}
} // namespace

cell* bind_block_words(cell* block, u32 ctx, bool self, u32 block_flags) {
    if (const key_scan* read = object_keys_read(ctx)) {
        bind_with(block, ctx, self, *read, block_flags);
    } else {
        key_scan keys(ctx);
        bind_with(block, ctx, self, keys, block_flags);
    }
    return block;
}

namespace {
// Copies as block_copy::deep does, binding each word of the copy as it goes; false when the copy
// kept a series of the source (one that holds itself, or a kind that is not copied), whose
// binding the caller then leaves to a binding walk over the whole copy.
bool copy_binding(cell* out, const cell* block, u32 ctx, key_scan& keys, u32 block_flags) {
    *out = block_copy::shallow(block);
    buffer_of(node_of(out))->flags |= block_flags;
    keys.aliases = hash_index::symbol_aliases(); // the copy may have moved the symbols
    cell* holder = stack::push_value(out);
    cycle_stack::guard guard(node_of(block));
    bool whole = true;
    u32 node = node_of(holder);
    u32 n = used_units(buffer_of(node));
    for (u32 i = 0; i < n; i++) {
        cell* c = head_cell(buffer_of(node)) + i;
        u32 t = type_of(c);
        if (t >= type_id::word && t <= type_id::refinement) {
            keys.bind(ctx, c, keys.aliases.canonical(symbol_of(c)));
        } else if ((t == type_id::block || t == type_id::paren || is_any_path_type(t)) &&
                   node_of(c) && !cycle_stack::contains(node_of(c))) {
            cell item = *c, nested{};
            whole &= copy_binding(&nested, &item, ctx, keys, block_flags);
            head_cell(buffer_of(node))[i] = nested;
        } else if (is_any_block_type(t) && node_of(c)) {
            whole = false;
        }
    }
    *out = *holder;
    stack::drop_values(1);
    return whole;
}
} // namespace

cell copy_bound(const cell* block, u32 ctx, u32 block_flags, bool* whole) {
    key_scan keys(ctx);
    cell copy{};
    bool all = copy_binding(&copy, block, ctx, keys, block_flags);
    if (!all) bind_block_words(&copy, ctx, false);
    if (whole) *whole = all;
    return copy;
}

namespace {
// Binds a word of a method's body as binding it to the object (`self` too) and then to the
// method's own context would: the method's words win.
struct method_binder {
    u32 object, function;
    key_scan& object_keys;
    key_scan function_keys;
    method_binder(u32 object_ctx, key_scan& object_scan, u32 function_ctx)
        : object(object_ctx), function(function_ctx), object_keys(object_scan),
          function_keys(function_ctx) {}
    // After an allocation: the symbols may have moved.
    void refresh() {
        object_keys.aliases = function_keys.aliases = hash_index::symbol_aliases();
    }
    void bind(cell* word) const {
        u32 c = function_keys.aliases.canonical(symbol_of(word)); // both read the same aliases
        if (function_keys.bind(function, word, c)) return;
        if (type_of(word) == type_id::word && symbol_of(word) == sym::self) {
            set_context_node(word, object);
            set_slot_index(word, unbound);
            return;
        }
        object_keys.bind(object, word, c);
    }
};

// A series that holds itself has no deep copy.
void refuse_cycle(u32 node) {
    if (!cycle_stack::contains(node)) return;
    cycle_stack::clear();
    error::raise(err::E("internal", "no-cycle"));
}

// A deep copy of a block as the copy action makes it, every word bound by the binder as it goes.
// Blocks, parens and paths are copied here; any other series by its type's copy (its words, in a
// copied hash, bound afterwards).
void copy_method_cells(cell* out, const cell* block, method_binder& binder) {
    *out = block_copy::shallow(block);
    binder.refresh();
    cell* holder = stack::push_value(out);
    cycle_stack::guard guard(node_of(block));
    u32 node = node_of(holder);
    u32 n = used_units(buffer_of(node));
    cell* cells = head_cell(buffer_of(node)); // read again after each nested copy
    for (u32 i = 0; i < n; i++) {
        u32 t = type_of(cells + i);
        if (t >= type_id::word && t <= type_id::refinement) {
            binder.bind(cells + i);
            continue;
        }
        if (!series::is_series_type(t)) continue;
        refuse_cycle(node_of(cells + i));
        runtime::check_interrupt(); // a block holding one block many times copies it many times
        cell item = cells[i], nested{};
        if ((t == type_id::block || t == type_id::paren || is_any_path_type(t)) && node_of(&item)) {
            copy_method_cells(&nested, &item, binder);
        } else {
            cell* slot = stack::push_value(&item);
            nested = *actions::handler_of_value<act::slot::copy>(slot)(slot, slot, nullptr, true,
                                                                      nullptr);
            stack::drop_values(1);
            cell_ops::set_newline(&nested, cell_ops::has_newline(&item));
            if (is_any_block_type(type_of(&nested)) && node_of(&nested)) {
                bind_block_words(&nested, binder.object, true);
                bind_block_words(&nested, binder.function, false);
            }
            binder.refresh();
        }
        cells = head_cell(buffer_of(node));
        cells[i] = nested;
    }
    *out = *holder;
    stack::drop_values(1);
}

} // namespace

method_copies::method_copies(u32 object_ctx) : object(object_ctx), shares(!object_keys_shared) {
    if (!shares) return;
    object_keys_shared = true;
    new (&shared_object_keys) key_scan(object_ctx);
}

method_copies::~method_copies() {
    if (shares) object_keys_shared = false;
}

cell method_copies::copy_body(const cell* body, u32 function_ctx) {
    refuse_cycle(node_of(body));
    cell copy{};
    if (!shares) {
        key_scan own(object);
        method_binder binder(object, own, function_ctx);
        copy_method_cells(&copy, body, binder);
        return copy;
    }
    // Keys added since they were read (copies add none) are read again.
    if (shared_object_keys.keys_read != key_count(object))
        new (&shared_object_keys) key_scan(object);
    method_binder binder(object, shared_object_keys, function_ctx);
    copy_method_cells(&copy, body, binder);
    return copy;
}

void register_type() {
    datatype::register_row(action_row{.type = type_id::context, .parent = 0, .name = "context!"});
}

} // namespace zel::context
