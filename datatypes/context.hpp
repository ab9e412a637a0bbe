// Contexts map words to value slots. A context node's buffer holds two cells: the context cell
// (word 1 the key table, a hash index over the key words in slot order; word 2 the values series
// node, or for a stack context the arena offset of the running call's first argument, 0 when no
// call runs) and the self cell (the value that owns the context). Lookups compare canonical
// symbol ids, so names are case-insensitive; keys are only ever appended, so slots stay valid.
#pragma once
#include "runtime/hash_index.hpp"
#include "runtime/memory.hpp"

namespace zel::context {

namespace kind {
constexpr u32 global = 0, function = 1, object = 2;
}
constexpr u32 stack_flag = 0x400000;
constexpr u32 object_flag = 0x1000000;
constexpr u32 unbound = 0xFFFFFFFF; // the index of a word bound to no slot

void set_up_global();
u32 global_node();

inline cell* context_cell(u32 node) { return head_cell(buffer_of(node)); }
inline cell* self_cell(u32 node) { return head_cell(buffer_of(node)) + 1; }
u32 kind_of(u32 node);
bool is_stack(u32 node);
// The key words, in slot order (the values block of the key table).
inline series_buffer* keys_buffer(u32 node) {
    return buffer_of(hash_index::record_of(context_keys(context_cell(node)))->values);
}
inline u32 key_count(u32 node) { return used_units(keys_buffer(node)); }
inline cell* key_word(u32 node, u32 position) { return head_cell(keys_buffer(node)) + position; }
// The first value cell, or null for a stack context whose function is not running.
inline cell* values_base(u32 node) {
    cell* c = context_cell(node);
    if (!context_values(c)) return nullptr;
    if (c->header & stack_flag) return arena::at<cell>(context_values(c));
    return reinterpret_cast<cell*>(data_start(buffer_of(context_values(c))));
}

// Lookup and addition. The index answered is the slot of the key (-1 when absent).
i32 find_symbol_index(u32 ctx, u32 symbol, bool case_insensitive);
// Find or add (without touching the values): the slot of a present key; for a new key -1, its
// slot going to `out`.
i32 find_symbol_slot(u32 ctx, u32 symbol, bool case_insensitive, i32* out);
i32 find_or_add_word(u32 ctx, const cell* word);
cell* add_word_if_absent(u32 ctx, const cell* word, const cell* value);
void put_word_value(u32 ctx, const cell* word, const cell* value);

// A word of the global context for a symbol (see the interning of literals); found
// case-insensitively, it still carries the symbol asked for.
cell global_word_for(u32 symbol, bool case_insensitive);
cell global_word_copy(u32 symbol);
// A word! bound to the global context's slot for the symbol (added case-insensitively).
cell global_word(u32 symbol);

// The quick way to a bound word's value, for the evaluator's hot paths: the context cell of a
// bound word whose values are at hand (a function's only while it runs), or null.
inline cell* bound_context(const cell* word) {
    if (slot_index(word) == unbound || !context_node(word)) return nullptr;
    cell* c = context_cell(context_node(word));
    return context_values(c) ? c : nullptr;
}
// The value cell of `word` in its context cell `c` (from bound_context).
inline cell* value_in(const cell* c, const cell* word) {
    cell* base = (c->header & stack_flag)
                     ? arena::at<cell>(context_values(c))
                     : reinterpret_cast<cell*>(data_start(buffer_of(context_values(c))));
    return base + slot_index(word);
}
inline cell* quick_value(const cell* word) {
    cell* c = bound_context(word);
    return c ? value_in(c, word) : nullptr;
}
// The value cell a store through `word` may write straight into: null for an object's field
// (its store marks it and tells the change handlers) and where quick_value has none.
inline cell* quick_store(const cell* word) {
    cell* c = bound_context(word);
    return c && ((c->header >> 11) & 3) != kind::object ? value_in(c, word) : nullptr;
}

cell* value_address_in(const cell* word, u32 ctx);
cell* word_value_address(const cell* word);
void store_word_value(cell* word, const cell* value, u32 ctx, bool fire);
inline void set_word_value(cell* word, const cell* value) {
    store_word_value(word, value, context_node(word), true);
}

// Making and cloning. A context keeps its values on the data stack (a function's frame, `stack`)
// or in a series of its own; `object` marks one that an object value is made of.
struct node_flags {
    bool stack = false;
    bool object = false;
};
u32 new_node(u32 expected, node_flags flags, const cell* source, u32 kind);
u32 new_from_spec(const cell* spec, node_flags flags, u32 kind);
// A function context for a copy of the function whose context is `original`: a node and self
// cell of its own over the original's key table, which both then share (a function's keys never
// change once it is made, and its key words' own context is never read as a binding).
u32 new_sharing_keys(u32 original);
void clone_keys(cell* value, u32 kind);
// Gives a context that is copied often (a prototype) a key table of the size made for its keys
// (see hash_index::fitted_keys).
void fit_key_table(u32 node);
bool collect_set_words(u32 ctx, cell* block);

// Binding.
i32 bind_one_word(u32 ctx, cell* word);
// Each block the walk meets gets `block_flags` (when not 0) in its buffer's flags and is no longer
// fresh (buffer_flag::fresh_code).
cell* bind_block_words(cell* block, u32 ctx, bool self, u32 block_flags = 0);
// A deep copy of the block (block_copy::deep's) with its words bound to the context as
// bind_block_words(copy, ctx, false) binds them, made in one walk where the copy holds no series
// that it shares with the source. Each block the copy made gets `block_flags` in its buffer's
// flags; `whole` (when given) tells whether the copy holds no series of the source.
cell copy_bound(const cell* block, u32 ctx, u32 block_flags = 0, bool* whole = nullptr);
// The methods of one object re-made in a row (for an object made or copied from another): the
// object's keys are read once for all of them.
class method_copies {
public:
    explicit method_copies(u32 object_ctx);
    ~method_copies();
    method_copies(const method_copies&) = delete;
    method_copies& operator=(const method_copies&) = delete;
    // A method's body copied deep (every series in it, as copy/deep copies a block), its words
    // bound as bind_block_words binds them to the object (with `self`) and then to the method's
    // context, in one walk.
    cell copy_body(const cell* body, u32 function_ctx);

private:
    u32 object;
    bool shares; // whether this one holds the keys read once
};

void register_type();

} // namespace zel::context
