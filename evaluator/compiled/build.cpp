// Compiling a block into its tree of nodes. The compiler reads the cells and the values their
// words have now, to tell calls from values and to count arguments as the general evaluator
// will; every such assumption is either checked when the node runs or part of the cells the
// program was compiled from. Nothing here allocates in the arena, so cell addresses stay valid
// throughout.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>
#include <type_traits>

#include "datatypes/context.hpp"
#include "datatypes/function.hpp"
#include "datatypes/native.hpp"
#include "datatypes/object.hpp"
#include "datatypes/series.hpp"
#include "datatypes/string_buffer.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/words_rt.hpp"
#include "evaluator/compiled/handlers.hpp"
#include "evaluator/compiled/nodes.hpp"
#include "evaluator/descriptor.hpp"
#include "evaluator/fallback_stats.hpp"
#include "evaluator/fast_ops.hpp"
#include "evaluator/interp_steps.hpp"
#include "runtime/code_epoch.hpp"

namespace zel::compiled {

using interp::fast_operator;
using interp::not_plain;
using interp::number_op;

// A program's nodes are carved from chunks of this size (a larger request has a block of its
// own): a compile makes a node for every value and operator, and a heap block for each cost as
// much as the rest of the compile.
constexpr std::size_t storage_chunk = 2048;

namespace {
void add_host_bytes(program* p, std::size_t bytes) {
    p->host_bytes = static_cast<u32>(std::min<std::size_t>(p->host_bytes + bytes, 0xFFFFFFFFu));
}

// The room of a program's first chunk for the cells it is compiled from (`count` from its
// position, `nested` in the blocks among them): a node and its lists take some 150 bytes a cell,
// a body of a line or two fits, and a larger block takes further chunks.
std::size_t first_room_for(u32 count, u32 nested) {
    std::size_t bytes = 320 + 160 * (std::size_t{count} + nested);
    return std::min<std::size_t>(bytes & ~std::size_t{15}, storage_chunk);
}

// The cells of the blocks and parens among `count` cells.
u32 nested_cells(const cell* cells, u32 count) {
    u32 n = 0;
    for (u32 i = 0; i < count; i++)
        if (is_any_block_type(type_of(cells + i)) && node_of(cells + i))
            n += used_units(buffer_of(node_of(cells + i)));
    return n;
}
} // namespace

u8* carve_new_chunk(program* p, std::size_t bytes) {
    std::size_t size = std::max(bytes, storage_chunk);
    storage_chunk_ptr chunk(static_cast<u8*>(block_pool::take(size)), chunk_release{size});
    p->storage.push_back(std::move(chunk));
    add_host_bytes(p, size);
    u8* at = p->storage.back().get();
    p->free_at = at + bytes;
    p->room = size - bytes;
    return at;
}

namespace {

// Nested blocks compiled into one tree at most this deep; deeper ones are left to the general
// evaluator.
constexpr u32 max_nesting = 40;

inline const cell* cells_of(u32 node) {
    return head_cell(buffer_of(node));
}
using series::length_of;

// What a callable's spec says of its arguments, read from the spec itself (its descriptor may
// not be made yet, and making it allocates).
struct spec_shape {
    u32 arguments = 0;        // before the first refinement
    bool plain = true;        // all of them evaluated (no get-word or lit-word arguments)
    u32 quoted = 0;           // bit i: positional argument i is a get-word's or a lit-word's
    u32 taken_as_is = 0;      // bit i: ... a get-word's (its value never evaluated)
    u32 refinement_slots = 0; // functions: a flag per refinement and a slot per its argument
    u32 locals = 0;           // functions: /local and its words
};

spec_shape shape_of(const cell* callable) {
    spec_shape s;
    u32 spec = spec_node(callable);
    u32 n = length_of(spec);
    bool positional = true, in_locals = false;
    u32 local = 0; // /local's canonical symbol, found at the first refinement
    for (u32 i = 0; i < n; i++) {
        const cell* e = cells_of(spec) + i;
        u32 t = type_of(e);
        if (in_locals) {
            if (t == type_id::word)
                s.locals++;
            else if (t == type_id::set_word)
                in_locals = false;
            if (in_locals) continue;
        }
        switch (t) {
        case type_id::word:
            if (positional)
                s.arguments++;
            else
                s.refinement_slots++;
            break;
        case type_id::get_word:
        case type_id::lit_word:
            if (positional) {
                if (s.arguments < 32) {
                    s.quoted |= 1u << s.arguments;
                    if (t == type_id::get_word) s.taken_as_is |= 1u << s.arguments;
                }
                s.arguments++;
                s.plain = false;
            } else {
                s.refinement_slots++;
            }
            break;
        case type_id::refinement:
            if (!local) local = symbol::canonical_id(sym::local);
            if (symbol::canonical_id(symbol_of(e)) == local) {
                in_locals = true;
                s.locals = 1;
            } else {
                positional = false;
                s.refinement_slots++;
            }
            break;
        default:
            break;
        }
    }
    return s;
}

// An operator's function that takes two evaluated arguments before its refinements: its call
// takes the operands as they stand.
bool takes_two(const cell* op) {
    spec_shape s = shape_of(op);
    return s.arguments == 2 && s.plain;
}

// The natives whose calls the compiler takes in line, by slot.
struct known_natives {
    natives::native_fn if_ = natives::entry(natives::native_slot::if_);
    natives::native_fn either = natives::entry(natives::native_slot::either);
    natives::native_fn unless = natives::entry(natives::native_slot::unless);
    natives::native_fn reduce = natives::entry(natives::native_slot::reduce);
    natives::native_fn any = natives::entry(natives::native_slot::any);
    natives::native_fn all = natives::entry(natives::native_slot::all);
    natives::native_fn case_ = natives::entry(natives::native_slot::case_);
    natives::native_fn switch_ = natives::entry(natives::native_slot::switch_);
    natives::native_fn repeat = natives::entry(natives::native_slot::repeat);
    natives::native_fn foreach = natives::entry(natives::native_slot::foreach);
    natives::native_fn loop = natives::entry(natives::native_slot::loop);
    natives::native_fn while_ = natives::entry(natives::native_slot::while_);
    natives::native_fn until = natives::entry(natives::native_slot::until);
    natives::native_fn compose = natives::entry(natives::native_slot::compose);
};
const known_natives& known() {
    static const known_natives k;
    return k;
}

// A gathered list: a push is a store and a test in line (a vector's is a call), and its memory
// grows only until the largest compile's lists fit.
template <class T> struct gathering {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    T* first = nullptr;
    T* last = nullptr;
    T* limit = nullptr;

    [[gnu::always_inline]] void push_back(T v) {
        if (last == limit) [[unlikely]]
            grow(1);
        *last++ = v;
    }
    void append(const T* from, const T* to) {
        std::size_t n = static_cast<std::size_t>(to - from);
        if (n > static_cast<std::size_t>(limit - last)) grow(n);
        if (n) std::memcpy(static_cast<void*>(last), from, n * sizeof(T));
        last += n;
    }
    std::size_t size() const { return static_cast<std::size_t>(last - first); }
    T* begin() const { return first; }
    T* end() const { return last; }
    void resize(std::size_t n) {
        ZEL_ASSERT(n <= size());
        last = first + n;
    }
    void clear() { last = first; }
    [[gnu::noinline]] void grow(std::size_t more) {
        std::size_t n = size(), room = std::max<std::size_t>({16, 2 * n, n + more});
        T* bigger = static_cast<T*>(::operator new(room * sizeof(T)));
        if (n) std::memcpy(static_cast<void*>(bigger), first, n * sizeof(T));
        ::operator delete(first);
        first = bigger;
        last = bigger + n;
        limit = bigger + room;
    }
};

// What a program keeps besides its nodes, gathered while it is built and laid in its storage
// once it is made (see laid), with the builder's stacks of expressions and operators. The lists
// are reused from one compile to the next, which spares the host allocations of growing them each
// time: a compile runs no code, so none begins within another.
struct gathered {
    gathering<source> sources;
    gathering<cell> copies;
    gathering<word_ref*> held;
    gathering<u32*> node_fields;
    gathering<cell*> cell_fields;
    gathering<callee*> callees;
    gathering<field_step*> fields;
    gathering<u32> field_counts;
    gathering<seq*> seqs;
    // A sequence's expressions and a chain's operators, each from its own base up: a nested one
    // takes its own above them and leaves before they are read.
    gathering<node*> exprs;
    gathering<op_step> ops;
    bool in_use = false;
};
gathered& lists = *new gathered;

struct builder {
    program* p;
    u32 home;
    cell* home_values; // the home context's values now (null when it is not running)
    bool used_locals = false;
    u32 max_depth = 0;
    const known_natives& fns = known();
    // A block a native walks one expression at a time (reduce, any): its nodes name the
    // expression of the native's call in errors, as the native's evaluation leaves it.
    struct quiet_block {
        u32 block = 0;
        u32 near_block = 0;
        u32 near = 0;
        u8 user = 0;
    } quiet;
    // ---- sources, references, cells kept -------------------------------------------------

    void add_source(u32 node, u32 from) {
        u32 n = length_of(node);
        u32 at = static_cast<u32>(lists.copies.size());
        lists.copies.append(cells_of(node) + from, cells_of(node) + n);
        buffer_of(node)->flags |= source_flags(lists.sources.size() == 0);
        lists.sources.push_back(source{node, from, n - from, at});
    }

    bool demoted(u32 node, u32 index) const {
        if (p->demoted.empty()) [[likely]]
            return false;
        u64 key = (u64(node) << 32) | index;
        return std::find(p->demoted.begin(), p->demoted.end(), key) != p->demoted.end();
    }

    template <class T> T* make_node(u8 k, handler go, u32 block, u32 start, u32 near, u16 depth) {
        ZEL_ASSERT(start < length_of(block));
        T* n = make<T>(p);
        n->go = go;
        n->kind = k;
        n->block = block;
        n->start = start;
        n->end = start + 1;
        n->near = near;
        n->near_block = block;
        n->near_at = near;
        n->depth = depth;
        n->pure = 1;
        n->user = !(buffer_of(block)->flags & buffer_flag::library_code);
        if (block == quiet.block) {
            n->near_at = quiet.near;
            n->near_block = quiet.near_block;
            n->user = quiet.user;
        }
        lists.node_fields.push_back(&n->block);
        lists.node_fields.push_back(&n->near_block);
        if (depth + 2u > max_depth) max_depth = depth + 2u;
        return n;
    }

    word_ref ref_of(const cell* word) {
        word_ref r;
        if (slot_index(word) == context::unbound && type_of(word) == type_id::word &&
            symbol_of(word) == sym::self && context_node(word))
            return self_ref(context_node(word));
        if (slot_index(word) == context::unbound || !context_node(word)) return r;
        const cell* c = cells_of(context_node(word));
        if (c->header & context::stack_flag) {
            if (context_node(word) == home) {
                r.where = where::local;
                used_locals = true;
            } else {
                r.where = where::stack;
                r.node = context_node(word);
            }
        } else {
            if (!context_values(c)) return r;
            r.where = where::values;
            r.node = context_values(c);
            r.object = ((c->header >> 11) & 3) == context::kind::object;
        }
        r.index = slot_index(word);
        return r;
    }
    // `self` bound to an object's context: read from the context's self cell, as a value
    // series' cell (the context's own buffer is never replaced, nor its head moved).
    word_ref self_ref(u32 ctx) {
        word_ref r;
        series_buffer* b = buffer_of(ctx);
        if (context::context_cell(ctx)->header & context::stack_flag) return r;
        r.where = where::values;
        r.node = ctx;
        r.index =
            static_cast<u32>(context::self_cell(ctx) - reinterpret_cast<cell*>(data_start(b)));
        return r;
    }
    [[gnu::always_inline]] void keep(word_ref* r) {
        if (r->where == where::values || r->where == where::stack)
            lists.node_fields.push_back(&r->node);
        if (r->where == where::values) lists.held.push_back(r);
    }
    void keep(cell* c) { lists.cell_fields.push_back(c); }

    // The value a word has now (null when it has none at hand).
    const cell* value_now(const word_ref& r) {
        switch (r.where) {
        case where::local:
            return home_values ? home_values + r.index : nullptr;
        case where::values:
            return reinterpret_cast<const cell*>(data_start(buffer_of(r.node))) + r.index;
        case where::stack: {
            u32 values = context_values(cells_of(r.node));
            return values ? arena::at<cell>(values) + r.index : nullptr;
        }
        default:
            return nullptr;
        }
    }

    // ---- how far the general evaluator will read ----------------------------------------

    // The cells one value takes from `k`, as the general evaluator will read them with the
    // values words have now (an estimate: a node whose guess was wrong hands the rest to the
    // general evaluator).
    u32 skip_primary(u32 node, u32 k, u32 depth) {
        u32 len = length_of(node);
        if (k >= len || depth > max_nesting) return k + 1;
        const cell* c = cells_of(node) + k;
        switch (type_of(c)) {
        case type_id::set_word:
            return skip_expression(node, k + 1, depth + 1);
        case type_id::set_path:
            return skip_expression(node, k + 1, depth + 1);
        case type_id::word: {
            word_ref r = ref_of(c);
            const cell* v = value_now(r);
            if (!v || !is_prefix_function_type(type_of(v))) return k + 1;
            return skip_arguments(node, k + 1, shape_of(v).arguments, depth);
        }
        case type_id::path: {
            // A call through a path: the head's value when it is callable, its arguments and
            // those of the refinements named.
            const cell* path = c;
            u32 pn = length_of(node_of(path));
            if (head_index(path) >= pn) return k + 1;
            const cell* head = cells_of(node_of(path)) + head_index(path);
            if (type_of(head) != type_id::word) return k + 1;
            const cell* v = value_now(ref_of(head));
            if (!v || !is_prefix_function_type(type_of(v))) return k + 1;
            return skip_arguments(node, k + 1, shape_of(v).arguments, depth);
        }
        default:
            return k + 1;
        }
    }
    u32 skip_arguments(u32 node, u32 k, u32 count, u32 depth) {
        for (u32 i = 0; i < count && k < length_of(node); i++)
            k = skip_expression(node, k, depth + 1);
        return k;
    }
    bool names_operator(u32 node, u32 k) {
        if (k >= length_of(node)) return false;
        const cell* c = cells_of(node) + k;
        if (type_of(c) != type_id::word) return false;
        const cell* v = value_now(ref_of(c));
        return v && type_of(v) == type_id::op;
    }
    u32 skip_expression(u32 node, u32 k, u32 depth) {
        u32 e = skip_primary(node, k, depth);
        while (names_operator(node, e)) e = skip_primary(node, e + 1, depth + 1);
        return e;
    }

    // ---- nodes ---------------------------------------------------------------------------

    node* general(u32 block, u32 k, u32 near, u16 depth, bool whole, u32 nesting) {
        auto* n =
            make_node<general_node>(kind::general_primary, run_general, block, k, near, depth);
        n->whole = whole;
        n->end = whole ? skip_expression(block, k, nesting) : skip_primary(block, k, nesting);
        n->pure = 0;
        return n;
    }

    node* literal(u32 block, u32 k, u32 near, u16 depth, const cell& value) {
        auto* n = make_node<literal_node>(kind::literal, run_literal, block, k, near, depth);
        n->value = value;
        keep(&n->value);
        return n;
    }

    // A nested block's expressions, compiled into the tree; null when it is too deep or empty.
    seq* nested(const cell* block_cell, u16 depth, u32 nesting) {
        if (nesting >= max_nesting) return nullptr;
        u32 node = node_of(block_cell), from = head_index(block_cell);
        if (from >= length_of(node)) return nullptr;
        add_source(node, from);
        return sequence(node, from, depth, nesting + 1, false);
    }

    seq* sequence(u32 block, u32 from, u16 depth, u32 nesting, bool root) {
        u32 len = length_of(block);
        gathering<node*>& exprs = lists.exprs;
        const std::size_t base = exprs.size();
        for (u32 k = from; k < len;) {
            u32 end;
            node* e = expression(block, k, k, depth, nesting, &end);
            // Each expression begins where the one before it ended: the runs find them in order.
            ZEL_ASSERT(e->start == k && end > k);
            exprs.push_back(e);
            k = end;
        }
        auto* s = make_node<seq>(kind::seq, nullptr, block, from, from, depth);
        lists.seqs.push_back(s);
        s->end = len;
        s->count = static_cast<u32>(exprs.size() - base);
        s->exprs = make<node*>(p, s->count);
        std::copy(exprs.begin() + base, exprs.end(), s->exprs);
        exprs.resize(base);
        s->one = s->count == 1 ? s->exprs[0] : nullptr;
        s->type = type_id::block;
        s->pure = s->count == 1 && s->exprs[0]->pure && !root;
        s->exact = !s->pure;
        return s;
    }

    // An expression: a value and the operators after it.
    node* expression(u32 block, u32 k, u32 near, u16 depth, u32 nesting, u32* end) {
        bool checked_after = false; // the value's own arguments check the cell after them
        node* left = primary(block, k, near, depth, nesting, &checked_after);
        u32 e = left->end;
        u32 len = length_of(block);
        gathering<op_step>& ops = lists.ops;
        const std::size_t base = ops.size();
        bool general_tail = false;
        while (e < len && type_of(cells_of(block) + e) == type_id::word) {
            const cell* w = cells_of(block) + e;
            word_ref r = ref_of(w);
            const cell* v = value_now(r);
            if (!v || type_of(v) != type_id::op) break;
            u32 source_type = op_source_type(v);
            i32 fast = fast_operator(source_type, native_value::index_of(v));
            if (fast < 0 && source_type != type_id::routine && takes_two(v))
                fast = source_type == type_id::function ? interp::op_call : interp::op_native;
            if (fast < 0 || e + 1 >= len) {
                general_tail = true;
                break;
            }
            op_step s;
            s.op = r;
            s.guard = identity_of(v);
            s.at = e;
            s.fast = static_cast<u8>(fast);
            s.name = *w;
            s.callable = *v;
            cell_ops::write_type(&s.callable, source_type);
            s.callable.header &= ~op_source_bits;
            bool unused;
            s.right = primary(block, e + 1, near, depth + 1, nesting, &unused);
            ops.push_back(s);
            e = s.right->end;
        }
        const u32 count = static_cast<u32>(ops.size() - base);
        if (!count && !general_tail && (checked_after || !names_next(block, e))) {
            *end = e;
            left->infix = 1;
            return left;
        }
        auto* n = make_node<chain_node>(kind::chain, run_chain, block, k, near, depth);
        n->left = left;
        n->count = count;
        n->ops = make<op_step>(p, n->count);
        std::copy(ops.begin() + base, ops.end(), n->ops);
        ops.resize(base);
        bool pure = left->pure;
        bool stores = has_store(left);
        bool calls = false;
        if (stores && (n->count || general_tail)) pure = false;
        for (u32 i = 0; i < n->count; i++) {
            keep(&n->ops[i].op);
            keep(&n->ops[i].name);
            keep(&n->ops[i].callable);
            if (!n->ops[i].right->pure || has_store(n->ops[i].right)) pure = false;
            // A function's body may do anything.
            if (n->ops[i].fast == interp::op_call) {
                pure = false;
                calls = true;
                n->ops[i].known = make<callee>(p);
                n->ops[i].known->masks = make<u64>(p, 2);
                lists.callees.push_back(n->ops[i].known);
            }
            // A native's call is its only way: never redone by the general evaluator.
            if (n->ops[i].fast == interp::op_native) pure = false, calls = true;
        }
        if (general_tail) {
            n->tail = e;
            e = skip_tail(block, e, nesting);
            pure = false;
        }
        if (e < len && type_of(cells_of(block) + e) == type_id::word) {
            n->after = ref_of(cells_of(block) + e);
            keep(&n->after);
            if (stores) pure = false;
        }
        n->pure = pure && !demoted(block, k);
        n->end = e;
        *end = e;
        if (n->count == 1 && !n->tail && !calls && n->ops[0].op.where == where::values) {
            i32 l = in_place(n->left), r = in_place(n->ops[0].right);
            n->go = l >= 0 && r >= 0
                        ? binary_handler(static_cast<u8>(l), static_cast<u8>(r), n->ops[0].fast)
                        : chain_one_handler(n->ops[0].fast);
        } else if (!n->count && !n->tail) {
            i32 l = in_place(n->left);
            if (l >= 0 && l != operand::pure) n->go = lone_handler(static_cast<u8>(l));
        }
        return n;
    }
    // The test of a condition that compares two operands read in place, or null.
    static tester comparison(const node* n) {
        if (n->kind != kind::chain || n->go == run_chain) return nullptr;
        auto* c = static_cast<const chain_node*>(n);
        if (c->count != 1 || n->go == chain_one_handler(c->ops[0].fast)) return nullptr;
        return binary_tester(static_cast<u8>(in_place(c->left)),
                             static_cast<u8>(in_place(c->ops[0].right)), c->ops[0].fast);
    }
    // The test of a condition that compares two operands read in place, that is one word read in
    // place (a local, or a word whose values the program holds), or a native taken in line whose
    // value is a logic!; or null.
    static tester condition_test(const node* n) {
        if (tester t = native_tester(n)) return t;
        if (n->kind != kind::word && n->kind != kind::get_word) return comparison(n);
        i32 w = in_place(n);
        return w == operand::local || w == operand::values ? flag_tester(static_cast<u8>(w))
                                                           : nullptr;
    }
    // How an operand is read in place by a chain of one operator, or -1. A get-word's value is
    // read as a word's: the reads take only plain values (which a get-word and a word give
    // alike), and leave any other to the node's own handler.
    static i32 in_place(const node* n) {
        if (n->kind == kind::literal) return operand::literal;
        if (n->kind == kind::word || n->kind == kind::get_word) {
            switch (static_cast<const word_node*>(n)->ref.where) {
            case where::local:
                return operand::local;
            case where::values:
                return operand::values;
            default:
                break;
            }
        }
        return n->pure && !has_store(n) ? operand::pure : -1;
    }
    bool names_next(u32 block, u32 e) {
        return e < length_of(block) && type_of(cells_of(block) + e) == type_id::word;
    }
    u32 skip_tail(u32 block, u32 e, u32 nesting) {
        while (names_operator(block, e)) e = skip_primary(block, e + 1, nesting + 1);
        return e;
    }

    static bool has_store(const node* n) {
        switch (n->kind) {
        case kind::set_word:
        case kind::set_field:
        case kind::set_pick:
        // An exit stores the pending exit: run twice (its expression redone), it would start a
        // second one over the first.
        case kind::exit:
            return true;
        case kind::paren: {
            const seq* s = static_cast<const paren_node*>(n)->body;
            return s->count != 1 || has_store(s->exprs[0]);
        }
        case kind::branch: {
            auto* b = static_cast<const branch_node*>(n);
            return (b->yes && (b->yes->count != 1 || has_store(b->yes->exprs[0]))) ||
                   (b->no && (b->no->count != 1 || has_store(b->no->exprs[0])));
        }
        case kind::chain:
            return has_store(static_cast<const chain_node*>(n)->left);
        default:
            return false;
        }
    }

    // One value at `k`. `checked_after`: the value ends with an argument whose own expression
    // checks the cell after it.
    node* primary(u32 block, u32 k, u32 near, u16 depth, u32 nesting, bool* checked_after) {
        *checked_after = false;
        u32 len = length_of(block);
        const cell* c = cells_of(block) + k;
        u32 t = type_of(c);
        if (nesting >= max_nesting) return general(block, k, near, depth, false, nesting);
        switch (t) {
        case type_id::paren: {
            seq* body = nested(c, depth, nesting);
            if (!body) return general(block, k, near, depth, false, nesting);
            body->type = type_id::paren;
            auto* n = make_node<paren_node>(kind::paren, run_paren, block, k, near, depth);
            n->body = body;
            n->first = body->exprs[0];
            // run_paren_call runs its call without its handler: not where expressions are counted.
            if (body->count == 1)
                n->go = fallback::on ? run_paren_one : paren_call_handler(n->first->go);
            n->pure = body->pure && !demoted(block, k);
            if (!n->pure) {
                // Its expression redone by the general evaluator in the paren, as an impure
                // node's own (where it keeps being redone, it is compiled impure in turn).
                body->pure = 0;
                body->exact = 1;
            }
            return n;
        }
        case type_id::set_word: {
            if (k + 1 >= len) return general(block, k, near, depth, false, nesting);
            auto* n = make_node<set_word_node>(kind::set_word, run_set_word, block, k, near, depth);
            n->word = *c;
            keep(&n->word);
            n->target = ref_of(c);
            keep(&n->target);
            u32 end;
            n->value = expression(block, k + 1, near, depth + 1, nesting, &end);
            n->end = end;
            // An object's field is stored without its frame where the object has no change
            // handlers (run_set_field_word tells).
            bool storable = n->target.where == where::values ||
                            (n->target.where != where::none && !n->target.object);
            n->pure = n->value->pure && storable && !demoted(block, k);
            if (n->target.where == where::local)
                n->go = n->pure ? run_set_local : run_set_local_framed;
            if (n->pure && n->target.where == where::values)
                n->go = n->target.object ? run_set_field_word : run_set_value;
            return n;
        }
        case type_id::lit_word: {
            cell v = *c;
            cell_ops::write_type(&v, type_id::word);
            return literal(block, k, near, depth, v);
        }
        case type_id::lit_path: {
            cell v = *c;
            cell_ops::write_type(&v, type_id::path);
            string::clear_cache_word(&v);
            return literal(block, k, near, depth, v);
        }
        case type_id::get_word: {
            auto* n = make_node<word_node>(kind::get_word, run_get_word, block, k, near, depth);
            n->ref = ref_of(c);
            keep(&n->ref);
            if (n->ref.where == where::none) n->pure = 0;
            return n;
        }
        case type_id::word:
            return word(block, k, near, depth, nesting, checked_after);
        case type_id::path:
        case type_id::set_path:
            if (t == type_id::path) {
                if (node* n = native_path(block, k, near, depth, nesting)) {
                    *checked_after = true;
                    return n;
                }
                if (node* n = pick_path(block, k, near, depth)) return n;
                if (node* n = deep_path(block, k, near, depth, nesting)) return n;
            }
            if (t == type_id::set_path) {
                if (node* n = set_pick_path(block, k, near, depth, nesting)) return n;
                if (node* n = set_deep_path(block, k, near, depth, nesting)) return n;
            }
            if (node* n = field_path(block, k, near, depth, nesting, t == type_id::set_path))
                return n;
            return general(block, k, near, depth, false, nesting);
        case type_id::get_path:
            if (node* n = get_field_path(block, k, near, depth)) return n;
            return general(block, k, near, depth, false, nesting);
        case type_id::op:
        case type_id::native:
        case type_id::action:
        case type_id::function:
        case type_id::routine:
            return general(block, k, near, depth, false, nesting);
        case type_id::issue:
            if (k + 1 < len && type_of(c + 1) == type_id::block)
                return general(block, k, near, depth, false, nesting);
            return literal(block, k, near, depth, *c);
        default:
            return literal(block, k, near, depth, *c);
        }
    }

    node* word(u32 block, u32 k, u32 near, u16 depth, u32 nesting, bool* checked_after) {
        const cell* c = cells_of(block) + k;
        word_ref r = ref_of(c);
        if (r.where == where::none) return general(block, k, near, depth, false, nesting);
        // A word without a value now (a loop's word before its first pass, say) is compiled as
        // a value read: its node checks the value every time.
        const cell* v = value_now(r);
        cell unset_value{type_id::unset, 0, 0, 0};
        if (!v) v = &unset_value;
        u32 t = type_of(v);
        if (t == type_id::native) {
            if (node* n = native_in_tree(block, k, near, depth, nesting, r, v)) {
                *checked_after = true;
                return n;
            }
        }
        if (t == type_id::native || t == type_id::action || t == type_id::function ||
            t == type_id::routine) {
            node* n = call(block, k, near, depth, nesting, r, v);
            if (!n) return general(block, k, near, depth, false, nesting);
            auto* c = static_cast<call_node*>(n);
            *checked_after = c->count > 0;
            if (c->go != run_call) return n;
            if (t == type_id::function && leaf_arguments(c) && may_be_leaf(v) &&
                !demoted(block, k)) {
                // Taken in place or redone (a pure node), unless its body is known to be no
                // leaf: a call that kept being redone is compiled as any other.
                const program* body =
                    current_body(function::side_cell(v, function::side::body), context_node(v));
                if (!body || body->leaf) {
                    c->go = run_leaf_only;
                    c->pure = 1;
                    return c;
                }
            }
            if (t == type_id::routine && c->count == 1)
                if (node* n = type_test(c, v)) return n;
            if (t == type_id::routine && c->count == 1 && tests_in_place(c->args[0])) {
                interp::routine_fn code = interp::routine_code(v);
                i32 tested = code ? interp::tested_type(code) : -1;
                if (tested >= 0) {
                    c->tested = static_cast<u8>(tested + 1);
                    c->tested_code = code;
                    c->go = run_type_test;
                    return c;
                }
            }
            node* taken = in_line(c, v);
            if (taken->go == run_call && (t == type_id::native || t == type_id::action)) {
                taken->go = read_in_place(c) ? native_reads_handler(c)
                                             : native_call_handler(c->count);
                if (handler append = taken == c ? append_handler(c, v) : nullptr)
                    taken->go = append;
                if (handler exit = taken == c ? return_handler(c, v) : nullptr) taken->go = exit;
            } else if (taken->go == run_call &&
                     static_cast<call_node*>(taken)->target.where == where::values)
                taken->go = held_call_handler(static_cast<call_node*>(taken)->count);
            return taken;
        }
        if (t != type_id::unset && ((not_plain >> (t & 63)) & 1))
            return general(block, k, near, depth, false, nesting);
        handler go = r.where == where::local    ? run_local
                     : r.where == where::values ? run_value
                                                : run_word;
        auto* n = make_node<word_node>(kind::word, go, block, k, near, depth);
        n->ref = r;
        keep(&n->ref);
        n->pure = !demoted(block, k);
        return n;
    }

    // Whether every argument of the call is a word or a literal read in place, which its node
    // would read without running code (see native_reads_handler): their reads are made for it.
    bool read_in_place(call_node* c) {
        if (c->renear) return false;
        c->reads = reads_of(c->args, c->count);
        return c->reads;
    }
    // The reads of `count` arguments, or null where one is not read in place.
    argument_read* reads_of(node* const* args, u32 count) {
        if (count == 0) return nullptr;
        for (u32 i = 0; i < count; i++)
            if (!read_operand(args[i])) return nullptr;
        auto* reads = make<argument_read>(p, count + 1);
        for (u32 i = 0; i < count; i++) {
            const node* operand = read_operand(args[i]);
            if (operand->kind == kind::literal)
                reads[i].ref.held =
                    const_cast<cell*>(&static_cast<const literal_node*>(operand)->value);
            else
                reads[i].ref = static_cast<const word_node*>(operand)->ref;
        }
        // The word after an argument but the last is the next argument's, whose read takes only
        // a plain value (no operator); the last one's node checks the word after it.
        const node* last = args[count - 1];
        if (last->kind == kind::chain)
            reads[count].ref = static_cast<const chain_node*>(last)->after;
        for (u32 i = 0; i <= count; i++) keep(&reads[i].ref);
        return reads;
    }
    // The operand an argument reads in place: a plain literal, or a local's, a global's or an
    // object's word, alone or as a lone operand (whose node checks the word after it); null for
    // any other argument.
    static const node* read_operand(const node* arg) {
        const node* operand = arg;
        if (arg->kind == kind::chain) {
            auto* lone = static_cast<const chain_node*>(arg);
            i32 l = in_place(lone->left);
            if (lone->count || lone->tail || l < 0 || l == operand::pure ||
                arg->go != lone_handler(static_cast<u8>(l)))
                return nullptr;
            operand = lone->left;
        }
        if (operand->kind == kind::literal) {
            const cell* value = &static_cast<const literal_node*>(operand)->value;
            return (not_plain >> (type_of(value) & 63)) & 1 ? nullptr : operand;
        }
        if (operand->kind != kind::word && operand->kind != kind::get_word) return nullptr;
        if (operand == arg && operand->kind == kind::word && operand->go != run_local &&
            operand->go != run_value)
            return nullptr;
        u8 where = static_cast<const word_node*>(operand)->ref.where;
        return where == where::local || where == where::values ? operand : nullptr;
    }

    // A native whose blocks are compiled into the tree, or null; `path` for one named through
    // a path, which the nodes of if, either, unless and reduce do not take.
    node* native_in_tree(u32 block, u32 k, u32 near, u16 depth, u32 nesting, word_ref r,
                         const cell* v, bool path = false) {
        natives::native_fn fn = zel::natives::entry(native_value::index_of(v) + 1);
        if (!path && (fn == fns.if_ || fn == fns.either || fn == fns.unless))
            return branch(block, k, near, depth, nesting, r, v);
        if (!path && fn == fns.reduce) return reduce(block, k, near, depth, nesting, r, v);
        if (fn == fns.any || fn == fns.all)
            return conditions(block, k, near, depth, nesting, r, v, fn == fns.any);
        if (fn == fns.case_) return case_of(block, k, near, depth, nesting, r, v);
        if (fn == fns.switch_) return switch_of(block, k, near, depth, nesting, r, v);
        if (fn == fns.compose) return compose(block, k, near, depth, nesting, r, v);
        if (fn == fns.repeat) return loop_of(block, k, near, depth, nesting, r, v, run_repeat);
        if (fn == fns.foreach) return loop_of(block, k, near, depth, nesting, r, v, run_foreach);
        if (fn == fns.loop) return loop_of(block, k, near, depth, nesting, r, v, run_loop);
        if (fn == fns.while_) return loop_of(block, k, near, depth, nesting, r, v, run_while);
        if (fn == fns.until) return loop_of(block, k, near, depth, nesting, r, v, run_until);
        return nullptr;
    }

    node* call(u32 block, u32 k, u32 near, u16 depth, u32 nesting, word_ref r, const cell* v) {
        spec_shape s = shape_of(v);
        if (s.arguments > max_call_arguments) return nullptr;
        bool first_quoted = !s.plain && quoted_first(s, v, block, k);
        if (!s.plain && !first_quoted) return nullptr;
        auto* n = make_node<call_node>(kind::call, run_call, block, k, near, depth);
        n->target = r;
        keep(&n->target);
        return call_site(n, cells_of(block)[k], s.arguments, block, k, near, depth, nesting,
                         first_quoted);
    }

    // A native whose one quoted argument is its first (`remove-each 'word`, `forall 'word`),
    // given a value the general evaluator would take as it stands: the call's argument is that
    // value, as a literal.
    static bool quoted_first(const spec_shape& s, const cell* v, u32 block, u32 k) {
        if (s.quoted != 1 || type_of(v) != type_id::native || k + 1 >= length_of(block))
            return false;
        u32 t = type_of(cells_of(block) + k + 1);
        return (s.taken_as_is & 1) ||
               (t != type_id::paren && t != type_id::get_word && t != type_id::get_path);
    }

    // A call node's name (the word that names its frame), callees and arguments; with
    // `first_quoted`, the first argument is the value after the name as it stands.
    node* call_site(call_node* n, const cell& name, u32 arguments, u32 block, u32 k, u32 near,
                    u16 depth, u32 nesting, bool first_quoted = false) {
        n->name = name;
        keep(&n->name);
        n->symbol = stack::symbol_bits(&n->name);
        n->count = arguments;
        n->args = make<node*>(p, n->count);
        n->seen = make<callee>(p);
        n->seen->masks = make<u64>(p, arguments);
        n->later = make<later_ways>(p);
        n->quoted_first = first_quoted;
        lists.callees.push_back(n->seen);
        u32 e = k + 1;
        for (u32 i = 0; i < n->count; i++) {
            if (e >= length_of(block)) {
                // A missing argument: the general evaluator raises its error.
                n->count = 0;
                n->go = run_general_call;
                n->pure = 0;
                n->end = e;
                return n;
            }
            if (i == 0 && first_quoted) {
                n->args[0] = literal(block, e, near, static_cast<u16>(depth + 1),
                                     cells_of(block)[e]);
                e++;
                continue;
            }
            n->args[i] = expression(block, e, near, static_cast<u16>(depth + 1 + i), nesting, &e);
            if (!n->args[i]->pure) n->renear = 1;
        }
        n->end = e;
        n->pure = 0;
        return n;
    }

    // The path at `k` when it is one of words, with one to eight after the first (its node and
    // the position of its first word); false for others.
    bool word_path(u32 block, u32 k, u32* path, u32* from) {
        const cell* c = cells_of(block) + k;
        *path = node_of(c);
        *from = head_index(c);
        u32 n = length_of(*path);
        if (*from + 1 >= n || n - *from - 1 > 8) return false;
        for (u32 i = *from; i < n; i++)
            if (type_of(cells_of(*path) + i) != type_id::word) return false;
        return true;
    }
    // The value the path's words from `i` on reach from `v` now, through objects; `i` is left
    // where the walk stopped (the path's end when every word named a field).
    const cell* fields_now(const cell* v, u32 path, u32& i) {
        for (; i < length_of(path) && v && type_of(v) == type_id::object; i++) {
            i32 slot = context::find_symbol_index(object::context_of(v),
                                                  symbol_of(cells_of(path) + i), true);
            v = slot < 0 ? nullptr : context::values_base(object::context_of(v)) + slot;
        }
        return v;
    }
    // The steps of the path's words after the first, which the program's checks forget.
    field_step* path_steps(u32 path, u32 from, u32 count) {
        auto* steps = make<field_step>(p, count);
        for (u32 i = 0; i < count; i++) steps[i].symbol = symbol_of(cells_of(path) + from + 1 + i);
        lists.fields.push_back(steps);
        lists.field_counts.push_back(count);
        add_source(path, from);
        return steps;
    }

    // A path of words through objects to a native whose blocks are compiled into the tree
    // (`system/words/all [...]`), or null.
    node* native_path(u32 block, u32 k, u32 near, u16 depth, u32 nesting) {
        u32 path, from;
        if (!word_path(block, k, &path, &from)) return nullptr;
        word_ref r = ref_of(cells_of(path) + from);
        u32 i = from + 1, n = length_of(path);
        const cell* v = fields_now(value_now(r), path, i);
        if (i < n || !v || type_of(v) != type_id::native) return nullptr;
        auto* b = static_cast<block_native_node*>(
            native_in_tree(block, k, near, depth, nesting, r, v, true));
        if (!b) return nullptr;
        // The frame is named by the path's last word, as the general path evaluation names it.
        b->name = cells_of(path)[n - 1];
        b->symbol = stack::symbol_bits(&b->name);
        b->step_count = n - from - 1;
        b->steps = path_steps(path, from, b->step_count);
        return b;
    }

    // A path of a word and a step (`fields/2`, `cells/:i`, `record/name`), read for pick_path
    // and set_pick_path: the head word's binding and value now, and the get-word's binding.
    struct index_path {
        u32 path = 0, from = 0;
        u32 step = 0; // the step's type
        const cell* head = nullptr;
        const cell* value = nullptr; // the head word's value now
        word_ref target, at;
    };
    // Such a path at `k` whose step is one of `steps` (integer, word, get-word) and whose words
    // are bound; false for other paths. The head's value may be unknown (a local's, in a body
    // compiled before its function runs) where the step is an index: the node checks the value
    // every time, and a path of a word and a word is left to field_path then (an object's field).
    bool index_path_at(u32 block, u32 k, std::initializer_list<u32> steps, index_path* ip) {
        const cell* c = cells_of(block) + k;
        ip->path = node_of(c);
        ip->from = head_index(c);
        if (ip->from + 2 != length_of(ip->path)) return false;
        ip->head = cells_of(ip->path) + ip->from;
        ip->step = type_of(ip->head + 1);
        if (type_of(ip->head) != type_id::word ||
            std::find(steps.begin(), steps.end(), ip->step) == steps.end())
            return false;
        ip->target = ref_of(ip->head);
        ip->value = value_now(ip->target);
        if (ip->step == type_id::get_word) ip->at = ref_of(ip->head + 1);
        return ip->target.where != where::none && (ip->value || ip->step != type_id::word) &&
               (ip->step != type_id::get_word || ip->at.where != where::none);
    }
    // The path's head word and step into a node's part, kept, and the path as a source.
    void take_step(index_step* s, const index_path& ip) {
        s->target = ip.target;
        keep(&s->target);
        s->at = ip.at;
        keep(&s->at);
        s->index = ip.step == type_id::integer ? int_of(ip.head + 1) : 0;
        s->key = ip.step == type_id::word ? ip.head[1] : cell{};
        keep(&s->key);
        add_source(ip.path, ip.from);
    }

    // A word and an integer or a get-word (`fields/2`, `cells/:i`) whose word holds a block or a
    // text now, or a word and a word (`record/name`, `table/key`) whose word holds a block or a
    // map now; null for other paths.
    node* pick_path(u32 block, u32 k, u32 near, u16 depth) {
        index_path ip;
        if (!index_path_at(block, k, {type_id::integer, type_id::word, type_id::get_word}, &ip))
            return nullptr;
        // A word's step is a key (in a block or a map), an integer's an index (in a block or a
        // text), and a get-word's either.
        if (ip.value) {
            u32 t = type_of(ip.value);
            if (t != type_id::block && !(t == type_id::map && ip.step != type_id::integer) &&
                !(is_any_string_type(t) && ip.step != type_id::word))
                return nullptr;
        }
        handler go = ip.step == type_id::word       ? run_select_path
                     : ip.step == type_id::get_word ? run_pick_at_path
                                                    : run_pick_path;
        auto* n = make_node<pick_path_node>(kind::pick_path, go, block, k, near, depth);
        take_step(n, ip);
        n->pure = !demoted(block, k);
        return n;
    }

    // A path at `k` of a word holding a block, a map or an object now and one to eight integers,
    // bound get-words, parens that only read and compute, or words: an index or a key one of them
    // at least and two steps unless one is a paren (`rows/:i/:j`, `board/cells/:i`,
    // `b/(i + 1)`, `m/(k)`), or words whose values now pass through a block or a map, or, unless
    // `set`, end with a pair's x or y (`face/size/x`, `p/y`; a path of words through objects alone
    // is field_path's, and so is a pair's store): its head's binding, for the node to keep, and
    // its steps, kept with the path as a source; false for other paths. A local's value is not
    // known before its function runs (a body compiled at its call site): the node checks every
    // value. The parens are compiled to run at `depth + 1`.
    bool deep_path_at(u32 block, u32 k, u16 depth, u32 nesting, bool set, word_ref* target,
                      u32* count, deep_step** steps) {
        const cell* c = cells_of(block) + k;
        u32 path = node_of(c), from = head_index(c), n = length_of(path);
        if (n < from + 2 || n > from + 9 || type_of(cells_of(path) + from) != type_id::word)
            return false;
        *target = ref_of(cells_of(path) + from);
        const cell* v = value_now(*target);
        if (target->where == where::none ||
            (v && type_of(v) != type_id::block && type_of(v) != type_id::object &&
             type_of(v) != type_id::map && (set || type_of(v) != type_id::pair)))
            return false;
        *count = n - from - 1;
        *steps = make<deep_step>(p, *count);
        bool index = false, paren = false;
        for (u32 i = 0; i < *count; i++) {
            const cell* s = cells_of(path) + from + 1 + i;
            deep_step& step = (*steps)[i];
            step.key = cell{type_id::none, 0, 0, 0};
            if (type_of(s) == type_id::integer) {
                step.key = *s;
            } else if (type_of(s) == type_id::get_word) {
                step.at = ref_of(s);
                if (step.at.where == where::none) return false;
            } else if (type_of(s) == type_id::paren) {
                step.paren = nested(s, static_cast<u16>(depth + 1), nesting);
                if (!step.paren || !leaf_body(step.paren)) return false;
                step.paren->type = type_id::paren;
                paren = true;
            } else if (type_of(s) == type_id::word) {
                step.key = *s;
                step.field = make<field_step>(p);
                step.field->symbol = symbol_of(s);
                continue;
            } else {
                return false;
            }
            index = true;
        }
        if (index ? *count < 2 && !paren : !keys_now(v, path, from + 1, set)) return false;
        for (u32 i = 0; i < *count; i++) {
            keep(&(*steps)[i].at);
            keep(&(*steps)[i].key);
            if ((*steps)[i].field) {
                lists.fields.push_back((*steps)[i].field);
                lists.field_counts.push_back(1);
            }
        }
        add_source(path, from);
        return true;
    }

    // Whether the path's words from `i` on, from the value `v` has now, pass through a block or a
    // map, or end with a pair's x or y unless `set` (the objects' fields taken now).
    bool keys_now(const cell* v, u32 path, u32 i, bool set) {
        v = fields_now(v, path, i);
        if (!v || i >= length_of(path)) return false;
        u32 t = type_of(v);
        return t == type_id::block || t == type_id::map ||
               (t == type_id::pair && !set && i + 1 == length_of(path));
    }

    node* deep_path(u32 block, u32 k, u32 near, u16 depth, u32 nesting) {
        word_ref target;
        u32 count;
        deep_step* steps;
        if (!deep_path_at(block, k, depth, nesting, false, &target, &count, &steps)) return nullptr;
        auto* m = make_node<deep_path_node>(kind::pick_path, run_deep_path, block, k, near, depth);
        m->target = target;
        keep(&m->target);
        m->count = count;
        m->steps = steps;
        m->pure = !demoted(block, k);
        return m;
    }

    // A set-path of a word and an integer or a get-word (`cells/2: v`, `cells/:i: v`) whose word
    // holds a block or a string now, or of a word and a word or a get-word (`record/name: v`,
    // `table/:key: v`) whose word holds a block or a map now, and its value; null for other
    // set-paths.
    node* set_pick_path(u32 block, u32 k, u32 near, u16 depth, u32 nesting) {
        index_path ip;
        if (k + 1 >= length_of(block) ||
            !index_path_at(block, k, {type_id::integer, type_id::get_word, type_id::word}, &ip))
            return nullptr;
        if (ip.value) {
            u32 t = type_of(ip.value);
            if (t != type_id::block && !(t == type_id::map && ip.step != type_id::integer) &&
                !(t == type_id::string && ip.step != type_id::word))
                return nullptr;
        }
        auto* s = make_node<set_pick_node>(kind::set_pick, run_set_pick, block, k, near, depth);
        u32 end;
        s->value = expression(block, k + 1, near, depth, nesting, &end);
        s->end = end;
        take_step(s, ip);
        s->path = cells_of(block)[k];
        keep(&s->path);
        // A store found to leave the fast way every time is made in the frame, where it can go
        // the general way without being redone.
        if (!s->value->pure || demoted(block, k)) s->go = run_set_pick_framed;
        s->pure = s->go != run_set_pick_framed;
        return s;
    }

    // A set-path as deep_path takes (`rows/:i/:j: v`, `board/cells/:i: v`, `b/(i + 1): v`,
    // `o/counts/(k): v`), and its value: the steps but the last find the block, map or object
    // stored into, which the last one indexes or keys; null for other set-paths.
    node* set_deep_path(u32 block, u32 k, u32 near, u16 depth, u32 nesting) {
        const cell* c = cells_of(block) + k;
        u32 n = length_of(node_of(c));
        u32 last = n > head_index(c) ? type_of(cells_of(node_of(c)) + n - 1) : type_id::none;
        word_ref target;
        u32 count;
        deep_step* steps;
        if (k + 1 >= length_of(block) ||
            (last != type_id::integer && last != type_id::get_word && last != type_id::paren &&
             last != type_id::word) ||
            !deep_path_at(block, k, depth, nesting, true, &target, &count, &steps))
            return nullptr;
        auto* s =
            make_node<set_pick_node>(kind::set_pick, run_set_deep_path, block, k, near, depth);
        u32 end;
        s->value = expression(block, k + 1, near, depth, nesting, &end);
        s->end = end;
        s->target = target;
        keep(&s->target);
        s->leading = count - 1;
        s->chain = steps;
        s->path = cells_of(block)[k];
        keep(&s->path);
        if (!s->value->pure || demoted(block, k)) s->go = run_set_deep_path_framed;
        s->pure = s->go != run_set_deep_path_framed;
        return s;
    }

    // A path of words from a word whose value is an object now, to a field (a method's call when
    // it is a callable now); null when it is not one.
    node* field_path(u32 block, u32 k, u32 near, u16 depth, u32 nesting, bool set) {
        u32 path, from;
        if (!word_path(block, k, &path, &from)) return nullptr;
        const cell* c = cells_of(block) + k;
        u32 n = length_of(path);
        word_ref r = ref_of(cells_of(path) + from);
        if (r.where == where::none) return nullptr;
        // A word with no object now (a local set later in the body, say) is taken to hold one:
        // the node checks the value every time.
        const cell* v = value_now(r);
        if (!set && v && is_prefix_function_type(type_of(v)))
            return path_call(block, k, near, depth, nesting, r, c, 0, v);
        // (A pair's x or y is stored as a field is, `p/x: 5`.)
        if (v && type_of(v) != type_id::object && type_of(v) != type_id::none &&
            type_of(v) != type_id::unset && !(set && type_of(v) == type_id::pair))
            return nullptr;
        u32 i = from + 1;
        v = fields_now(v, path, i);
        if (!set && v && is_prefix_function_type(type_of(v)))
            return path_call(block, k, near, depth, nesting, r, c, i - from - 1, v);
        if (set && k + 1 >= length_of(block)) return nullptr;
        field_node* f;
        if (set) {
            auto* s = make_node<set_field_node>(kind::set_field, field_handler(r.where, true),
                                                block, k, near, depth);
            u32 end;
            s->value = expression(block, k + 1, near, depth, nesting, &end);
            s->end = end;
            s->path = *c;
            keep(&s->path);
            // A store found to leave the fast way every time (change handlers) is made in the
            // frame, where it can go the general way without being redone.
            if (!s->value->pure || demoted(block, k)) s->go = run_set_field_framed;
            f = s;
        } else {
            f = make_node<field_node>(kind::field, field_handler(r.where, false), block, k, near,
                                      depth);
        }
        f->target = r;
        keep(&f->target);
        f->count = n - from - 1;
        f->steps = path_steps(path, from, f->count);
        f->pure = f->go != run_set_field_framed && !demoted(block, k);
        return f;
    }

    // A get-path of words from a word whose value is an object now (`:system/lexer/pre-load`):
    // the field's value as it is, a function's too; null for other get-paths.
    node* get_field_path(u32 block, u32 k, u32 near, u16 depth) {
        u32 path, from;
        if (!word_path(block, k, &path, &from)) return nullptr;
        word_ref r = ref_of(cells_of(path) + from);
        const cell* v = value_now(r);
        if (r.where == where::none || (v && type_of(v) != type_id::object)) return nullptr;
        auto* f =
            make_node<field_node>(kind::field, get_field_handler(r.where), block, k, near, depth);
        f->target = r;
        keep(&f->target);
        f->count = length_of(path) - from - 1;
        f->steps = path_steps(path, from, f->count);
        f->pure = !demoted(block, k);
        return f;
    }

    // A call of the callable `v` that the path `c` of words reaches now, through `steps` fields
    // of objects after its head, with the words after those as its refinements; null where the
    // general evaluator must take it (a refinement the callable lacks or that is named twice, or
    // one whose arguments are not all pure).
    node* path_call(u32 block, u32 k, u32 near, u16 depth, u32 nesting, word_ref r, const cell* c,
                    u32 steps, const cell* v) {
        u32 path = node_of(c), from = head_index(c), n = length_of(path);
        u32 first_refinement = from + 1 + steps;
        u32 refinements = n - first_refinement;
        spec_shape s = shape_of(v);
        if (!s.plain || refinements > max_refinements ||
            (refinements && type_of(v) == type_id::routine))
            return nullptr;
        std::vector<u8> counts;
        u32 total = s.arguments;
        for (u32 i = first_refinement; i < n; i++) {
            u32 symbol = symbol_of(cells_of(path) + i);
            for (u32 j = first_refinement; j < i; j++)
                if (symbol::canonical_id(symbol_of(cells_of(path) + j)) ==
                    symbol::canonical_id(symbol))
                    return nullptr;
            i32 count = refinement_arguments(v, symbol);
            if (count < 0) return nullptr;
            counts.push_back(static_cast<u8>(count));
            total += static_cast<u32>(count);
        }
        if (total > max_call_arguments) return nullptr;
        auto* m = make_node<path_call_node>(kind::path_call, run_path_call, block, k, near, depth);
        m->target = r;
        keep(&m->target);
        m->steps_count = steps;
        if (steps)
            m->steps = path_steps(path, from, steps);
        else
            add_source(path, from);
        m->positional = s.arguments;
        m->refinement_count = refinements;
        m->first_refinement = first_refinement;
        m->path = *c;
        keep(&m->path);
        m->refinement_symbols = make<u32>(p, refinements);
        m->refinement_arguments = make<u8>(p, refinements);
        for (u32 j = 0; j < refinements; j++) {
            m->refinement_symbols[j] = symbol_of(cells_of(path) + first_refinement + j);
            m->refinement_arguments[j] = counts[j];
        }
        node* made =
            call_site(m, cells_of(path)[from + steps], total, block, k, near, depth, nesting);
        if (refinements && made->go == run_path_call) {
            // Room for the image of the function's slots after its positional arguments, where
            // it is one (another callable of more slots later is the general evaluator's).
            m->image_room =
                type_of(v) == type_id::function ? std::min(s.refinement_slots + s.locals, 64u) : 0;
            m->seen->refs = make<i32>(p, max_refinements);
            if (m->image_room) m->seen->image = make<cell>(p, m->image_room);
            bool native = type_of(v) == type_id::native || type_of(v) == type_id::action;
            m->go = steps ? run_refined_call
                          : refined_word_call_handler(m->count, native ? refined_callee::native
                                                                       : refined_callee::function);
            if (native && !steps && read_in_place(m)) m->go = native_reads_handler(m);
        } else if (made->go == run_path_call) {
            m->go = path_call_handler(m->count);
        }
        return made;
    }

    // How many arguments the refinement `symbol` of the callable `v` takes, read from its spec;
    // -1 when it has no such refinement or one of them is not evaluated.
    static i32 refinement_arguments(const cell* v, u32 symbol) {
        u32 spec = spec_node(v);
        u32 wanted = symbol::canonical_id(symbol);
        if (wanted == symbol::canonical_id(sym::local)) return -1;
        u32 n = length_of(spec);
        i32 count = -1;
        for (u32 i = 0; i < n; i++) {
            const cell* e = cells_of(spec) + i;
            u32 t = type_of(e);
            if (count >= 0) {
                if (t == type_id::refinement || t == type_id::set_word) break;
                if (t == type_id::get_word || t == type_id::lit_word) return -1;
                if (t == type_id::word) count++;
            } else if (t == type_id::refinement && symbol::canonical_id(symbol_of(e)) == wanted) {
                count = 0;
            }
        }
        return count;
    }

    // A function whose body is short: its body may be a leaf (its program tells when it runs);
    // other calls are left to run_call, which they would only reach later.
    static bool may_be_leaf(const cell* fn) {
        const cell* body = function::side_cell(fn, function::side::body);
        if (type_of(body) != type_id::block) return false;
        u32 n = length_of(node_of(body));
        return head_index(body) < n && n - head_index(body) <= 16;
    }

    // Arguments that may be evaluated again when the call goes the general way after all.
    static bool leaf_arguments(const call_node* c) {
        for (u32 i = 0; i < c->count; i++)
            if (!c->args[i]->pure || has_store(c->args[i])) return false;
        return true;
    }

    // A type predicate's call `c` with a pure argument, as a type test in place; null for
    // other routines and arguments.
    node* type_test(const call_node* c, const cell* v) {
        const node* arg = c->args[0];
        if (!arg->pure || has_store(arg) || demoted(c->block, c->start)) return nullptr;
        interp::routine_fn code = interp::routine_code(v);
        i32 type = code ? interp::tested_type(code) : -1;
        i32 slot = code && type < 0 ? interp::tested_typeset(code) : -1;
        if (type < 0 && slot < 0) return nullptr;
        auto* n = make_node<type_test_node>(kind::type_test, run_type_check, c->block, c->start,
                                            c->near, c->depth);
        n->end = c->end;
        n->target = c->target;
        keep(&n->target);
        n->guard = identity_of(v);
        n->code = code;
        n->arg = c->args[0];
        if (type >= 0) {
            n->types = u64(1) << (type & 63);
        } else {
            n->typeset.where = where::values;
            n->typeset.node = context_values(cells_of(context::global_node()));
            n->typeset.index = static_cast<u32>(slot);
            keep(&n->typeset);
        }
        return n;
    }

    // An argument a type predicate may take without its frame: one run in place.
    static bool tests_in_place(const node* arg) {
        return is_leaf_call(arg) || (arg->pure && !has_store(arg));
    }

    // A call of a native taken in line, when its arguments are pure: a pure node.
    node* in_line(call_node* c, const cell* v) {
        inline_fn fn = inline_native(v, c->count);
        u32 code = exit_code(v, c->count);
        // A native that kept meeting arguments it does not take in line (`length?` of a string)
        // is called as any other: taken in line it would answer redo at every pass.
        if ((!fn && !code) || c->count > 2 || demoted(c->block, c->start)) return c;
        for (u32 i = 0; i < c->count; i++)
            if (!c->args[i]->pure || has_store(c->args[i])) return c;
        auto* n =
            make_node<native_node>(code ? kind::exit : kind::native, code ? run_exit : run_native,
                                   c->block, c->start, c->near, c->depth);
        n->end = c->end;
        n->target = c->target;
        keep(&n->target);
        n->guard = identity_of(v);
        n->count = c->count;
        for (u32 i = 0; i < c->count; i++) n->args[i] = c->args[i];
        n->fn = fn;
        n->code = code;
        n->pure = !demoted(c->block, c->start);
        if (!code) {
            n->reads = reads_of(n->args, n->count);
            n->go = native_handler(n);
        }
        return n;
    }

    node* reduce(u32 block, u32 k, u32 near, u16 depth, u32 nesting, word_ref r, const cell* v) {
        u32 len = length_of(block);
        if (k + 1 >= len || type_of(cells_of(block) + k + 1) != type_id::block) return nullptr;
        // An operator after the block takes it as its left operand: the general way.
        if (names_operator(block, k + 2) || nesting >= max_nesting) return nullptr;
        auto* n = make_node<reduce_node>(kind::reduce, run_reduce, block, k, near, depth);
        n->target = r;
        keep(&n->target);
        n->guard_header = v->header;
        n->guard_w1 = native_value::index_of(v);
        n->name = cells_of(block)[k];
        keep(&n->name);
        n->symbol = stack::symbol_bits(&n->name);
        n->callable = *v;
        keep(&n->callable);
        n->argument = cells_of(block)[k + 1];
        keep(&n->argument);
        if (k + 2 < len && type_of(cells_of(block) + k + 2) == type_id::word) {
            n->after = ref_of(cells_of(block) + k + 2);
            keep(&n->after);
        }
        n->body = walked(n, &n->argument, static_cast<u16>(depth + 3), nesting);
        n->end = k + 2;
        n->pure = 0;
        return n;
    }

    node* branch(u32 block, u32 k, u32 near, u16 depth, u32 nesting, word_ref r, const cell* v) {
        natives::native_fn fn = zel::natives::entry(native_value::index_of(v) + 1);
        bool either = fn == fns.either;
        u32 len = length_of(block);
        if (k + 1 >= len) return nullptr;
        u32 args = either ? 3 : 2;
        auto* n = make_node<branch_node>(kind::branch, run_branch, block, k, near, depth);
        n->target = r;
        keep(&n->target);
        n->guard = identity_of(v);
        n->either = either;
        n->negate = fn == fns.unless;
        n->name = cells_of(block)[k];
        keep(&n->name);
        n->symbol = stack::symbol_bits(&n->name);
        n->callable = *v;
        keep(&n->callable);
        u32 e;
        n->cond = expression(block, k + 1, near, static_cast<u16>(depth + 1), nesting, &e);
        if (e >= len || type_of(cells_of(block) + e) != type_id::block) return nullptr;
        n->yes_block = cells_of(block)[e];
        keep(&n->yes_block);
        e++;
        if (either) {
            if (e >= len || type_of(cells_of(block) + e) != type_id::block) return nullptr;
            n->no_block = cells_of(block)[e];
            keep(&n->no_block);
            e++;
        }
        // An operator after the last block would take it as its left operand, inside the
        // arguments: the general evaluator takes such a call.
        if (names_operator(block, e)) return nullptr;
        if (e < len && type_of(cells_of(block) + e) == type_id::word) {
            n->after = ref_of(cells_of(block) + e);
            keep(&n->after);
        }
        u16 inner = static_cast<u16>(depth + 1 + args);
        n->yes = nested(&n->yes_block, inner, nesting);
        if (either) n->no = nested(&n->no_block, inner, nesting);
        if (!n->yes || (either && !n->no)) return nullptr;
        n->cond_mask = make<u64>(p);
        n->end = e;
        n->frame_first = !n->cond->pure;
        // A type test runs code only where it goes as a call: taken in place, the native's
        // frame need not open before it.
        n->test = n->cond->go == run_type_test    ? test_type
                  : n->cond->go == run_type_check ? test_type_check
                                                  : condition_test(n->cond);
        if (n->test && !n->frame_first) n->go = either ? run_either_tested : run_branch_tested;
        bool blocks_pure = n->yes->pure && (!either || n->no->pure) && !demoted(block, k);
        n->pure = n->cond->pure && !has_store(n->cond) && blocks_pure;
        if (!n->pure && n->test == test_type && blocks_pure) n->pure = n->pure_by_test = 1;
        return n;
    }

    // The parts of a native's call site that its node checks, the native `v` named at `k`; the
    // node ends at `end`.
    void native_site(block_native_node* n, u32 block, u32 k, u32 end, word_ref r, const cell* v) {
        n->target = r;
        keep(&n->target);
        n->guard = identity_of(v);
        n->name = cells_of(block)[k];
        keep(&n->name);
        // A site named through a path takes its symbol from the path's last word (native_path).
        n->symbol = is_any_word_type(type_of(&n->name)) ? stack::symbol_bits(&n->name) : 0;
        n->callable = *v;
        keep(&n->callable);
        n->end = end;
        if (end < length_of(block) && type_of(cells_of(block) + end) == type_id::word) {
            n->after = ref_of(cells_of(block) + end);
            keep(&n->after);
        }
        n->pure = 0;
    }

    // The node of a native called with one literal block (any, all, case, compose), its site
    // and its block in place; null when the cell after the word is no such block.
    template <class T>
    T* with_block(u8 k, handler go, u32 block, u32 at, u32 near, u16 depth, u32 nesting, word_ref r,
                  const cell* v) {
        const cell* argument = block_argument(block, at + 1, nesting);
        if (!argument) return nullptr;
        auto* n = make_node<T>(k, go, block, at, near, depth);
        native_site(n, block, at, at + 2, r, v);
        n->argument = *argument;
        keep(&n->argument);
        return n;
    }

    // A literal block after the native's word (and no operator after it to take it), or null.
    const cell* block_argument(u32 block, u32 at, u32 nesting) {
        if (at >= length_of(block) || type_of(cells_of(block) + at) != type_id::block)
            return nullptr;
        if (names_operator(block, at + 1) || nesting >= max_nesting) return nullptr;
        return cells_of(block) + at;
    }

    // A block the native `owner` evaluates one expression at a time, compiled into the tree: its
    // own nodes name the expression of the native's call in errors, as the native's evaluation
    // leaves the position (blocks nested in it name their own, and put it back after).
    seq* walked(const node* owner, const cell* argument, u16 depth, u32 nesting) {
        quiet_block saved = quiet;
        quiet = {node_of(argument), owner->near_block, owner->near_at, owner->user};
        seq* s = nested(argument, depth, nesting);
        quiet = saved;
        return s;
    }

    node* conditions(u32 block, u32 k, u32 near, u16 depth, u32 nesting, word_ref r, const cell* v,
                     bool want) {
        auto* n = with_block<conditions_node>(kind::conditions, run_conditions, block, k, near,
                                              depth, nesting, r, v);
        if (!n) return nullptr;
        n->want = want;
        // The native's frame holds its argument and the value so far; each value goes above.
        n->body = walked(n, &n->argument, static_cast<u16>(depth + 3), nesting);
        bool pure = !demoted(block, k);
        for (u32 i = 0; n->body && i < n->body->count; i++)
            if (!n->body->exprs[i]->pure || has_store(n->body->exprs[i])) pure = false;
        n->pure = pure;
        return n;
    }

    node* case_of(u32 block, u32 k, u32 near, u16 depth, u32 nesting, word_ref r, const cell* v) {
        auto* n =
            with_block<case_node>(kind::case_of, run_case, block, k, near, depth, nesting, r, v);
        if (!n) return nullptr;
        // The call's frame holds the block, case's own frame its result; each value goes above.
        u16 inner = static_cast<u16>(depth + 3);
        seq* body = walked(n, &n->argument, inner, nesting);
        if (!body) return n; // no arm: the result is none
        // A condition, then a block or a value of one cell: a false condition skips one cell.
        std::vector<case_arm> arms;
        u32 cells = node_of(&n->argument), len = length_of(cells);
        for (u32 i = 0; i < body->count; i++) {
            case_arm arm{body->exprs[i], nullptr, nullptr};
            u32 at = arm.cond->end;
            if (at >= len || i + 1 >= body->count) return nullptr; // the native raises
            const cell* next = cells_of(cells) + at;
            if (type_of(next) == type_id::block) {
                cell nested_block = *next;
                arm.block = nested(&nested_block, inner, nesting + 1);
                if (!arm.block) return nullptr; // empty, or too deep
            }
            node* value = body->exprs[++i];
            if (value->start != at || value->end != at + 1) return nullptr;
            if (!arm.block) arm.value = value;
            arms.push_back(arm);
        }
        n->count = static_cast<u32>(arms.size());
        n->arms = make<case_arm>(p, n->count);
        std::copy(arms.begin(), arms.end(), n->arms);
        return n;
    }

    node* switch_of(u32 block, u32 k, u32 near, u16 depth, u32 nesting, word_ref r, const cell* v) {
        u32 len = length_of(block);
        if (k + 1 >= len) return nullptr;
        auto* n = make_node<switch_node>(kind::switch_of, run_switch, block, k, near, depth);
        u32 e;
        n->value = expression(block, k + 1, near, static_cast<u16>(depth + 1), nesting, &e);
        const cell* cases = block_argument(block, e, nesting);
        if (!cases) return nullptr;
        native_site(n, block, k, e + 1, r, v);
        n->cases = *cases;
        keep(&n->cases);
        add_source(node_of(&n->cases), head_index(&n->cases));
        u32 from = head_index(&n->cases), count = length_of(node_of(&n->cases)) - from;
        n->blocks = make<seq*>(p, count);
        for (u32 i = 0; i < count; i++) {
            cell c = cells_of(node_of(&n->cases))[from + i];
            if (type_of(&c) == type_id::block)
                n->blocks[i] = nested(&c, static_cast<u16>(depth + 3), nesting + 1);
        }
        n->mask = make<u64>(p);
        return n;
    }

    node* compose(u32 block, u32 k, u32 near, u16 depth, u32 nesting, word_ref r, const cell* v) {
        auto* n = with_block<compose_node>(kind::compose, run_compose, block, k, near, depth,
                                           nesting, r, v);
        if (!n) return nullptr;
        add_source(node_of(&n->argument), head_index(&n->argument));
        u32 cells = node_of(&n->argument), len = length_of(cells);
        std::vector<u32> at;
        for (u32 i = head_index(&n->argument); i < len; i++)
            if (type_of(cells_of(cells) + i) == type_id::paren) at.push_back(i);
        n->count = static_cast<u32>(at.size());
        n->at = make<u32>(p, n->count);
        n->parens = make<seq*>(p, n->count);
        for (u32 i = 0; i < n->count; i++) {
            n->at[i] = at[i];
            // The frame holds the block, the new block above it, each value above that.
            cell paren = cells_of(cells)[at[i]];
            n->parens[i] = nested(&paren, static_cast<u16>(depth + 3), nesting);
            if (n->parens[i]) n->parens[i]->type = type_id::paren;
        }
        return n;
    }

    // foreach's block of words (`n->word`): its words, each bound, and where their values live;
    // false for a block of another kind, a single word, or one not of words alone.
    bool loop_words(loop_node* n) {
        if (type_of(&n->word) != type_id::block) return false;
        u32 words = node_of(&n->word), from = head_index(&n->word);
        if (from >= length_of(words)) return false;
        u32 count = length_of(words) - from;
        if (count < 2 || count > 8) return false;
        for (u32 i = 0; i < count; i++) {
            const cell* w = cells_of(words) + from + i;
            if (type_of(w) != type_id::word || ref_of(w).where == where::none) return false;
        }
        n->words = count;
        n->word_cells = make<cell>(p, count);
        n->slots = make<word_ref>(p, count);
        for (u32 i = 0; i < count; i++) {
            n->word_cells[i] = cells_of(words)[from + i];
            keep(&n->word_cells[i]);
            n->slots[i] = ref_of(&n->word_cells[i]);
            keep(&n->slots[i]);
        }
        add_source(words, from);
        return true;
    }

    // repeat, foreach, loop, while and until (`go` tells which) with literal blocks, and a word
    // for the first two (or foreach's block of words).
    node* loop_of(u32 block, u32 k, u32 near, u16 depth, u32 nesting, word_ref r, const cell* v,
                  handler go) {
        bool counted = go == run_repeat || go == run_foreach;
        u32 e = k + 1, len = length_of(block);
        auto* n = make_node<loop_node>(kind::loop, go, block, k, near, depth);
        n->args = go == run_until ? 1 : counted ? 3 : 2;
        n->above = go == run_foreach;
        if (counted) {
            if (e >= len) return nullptr;
            n->word = cells_of(block)[e++];
            keep(&n->word);
            if (type_of(&n->word) == type_id::word) {
                n->slot = ref_of(&n->word);
            } else if (go != run_foreach || !loop_words(n)) {
                return nullptr;
            }
            keep(&n->slot);
        }
        if (counted || go == run_loop) {
            if (e >= len) return nullptr;
            n->arg_at = counted ? 1 : 0;
            n->arg =
                expression(block, e, near, static_cast<u16>(depth + 1 + n->arg_at), nesting, &e);
            n->mask = make<u64>(p);
        }
        // The loop frame's result slot and each pass's values above the arguments.
        u16 inner = static_cast<u16>(depth + 2 + n->args + n->above);
        if (go == run_while) {
            const cell* cond = block_argument(block, e++, nesting + 1);
            if (!cond) return nullptr;
            n->cond_block = *cond;
            keep(&n->cond_block);
            n->cond = nested(&n->cond_block, inner, nesting);
            // The test runs without the condition's handler: not where the fall-backs are
            // counted.
            if (n->cond && n->cond->count == 1 && !fallback::on)
                n->test = condition_test(n->cond->exprs[0]);
        }
        const cell* body = block_argument(block, e, nesting);
        if (!body) return nullptr;
        native_site(n, block, k, e + 1, r, v);
        n->body_block = *body;
        keep(&n->body_block);
        n->body = nested(&n->body_block, inner, nesting);
        return n;
    }
};

// The host memory of a program's tables (its nodes' chunks are counted as they are made).
template <class... Vector> std::size_t table_bytes(const Vector&... v) {
    return (std::size_t{0} + ... + (v.capacity() * sizeof(typename Vector::value_type)));
}

// A gathered list laid in the program's storage: copied, the rest of its last 16 bytes zeroed.
template <class T> kept_list<T> laid(program* p, const gathering<T>& list) {
    kept_list<T> t;
    t.count = static_cast<u32>(list.size());
    if (t.count) {
        std::size_t bytes = t.count * sizeof(T);
        u8* at = carve(p, bytes);
        std::memset(at + ((bytes - 1) & ~std::size_t{15}), 0, 16);
        std::memcpy(at, list.begin(), bytes);
        t.data = reinterpret_cast<T*>(at);
    }
    return t;
}

// Marks the lists in use for one compile, and leaves them empty however it ends.
struct lists_in_use {
    // The lists are left empty by the compile before (see the destructor).
    lists_in_use() {
        ZEL_ASSERT(!lists.in_use);
        lists.in_use = true;
    }
    ~lists_in_use() {
        clear();
        lists.in_use = false;
    }
    static void clear() {
        gathered& l = lists;
        l.sources.clear(), l.copies.clear(), l.held.clear(), l.node_fields.clear();
        l.cell_fields.clear(), l.callees.clear(), l.fields.clear(), l.field_counts.clear();
        l.seqs.clear(), l.exprs.clear(), l.ops.clear();
    }
};

} // namespace

program* compile(const cell* block, u32 home, const std::vector<u64>& demoted, bool walked) {
    u32 node = node_of(block), index = head_index(block);
    if (index >= length_of(node)) return nullptr;
    // Nothing here allocates in the arena: no carve, and no collection (which moves the epoch).
    [[maybe_unused]] const u64 carved = memory::carved_since_collection();
    [[maybe_unused]] const u32 epoch = code_epoch::now;
    lists_in_use in_use;
    // Its fields have their initializers; its first chunk is left as it comes (see allocate).
    u32 count = length_of(node) - index;
    first_chunk_room room{first_room_for(count, nested_cells(cells_of(node) + index, count))};
    auto* p = new (room) program(room);
    p->node = node;
    p->index = index;
    p->demoted = demoted;
    p->library = buffer_of(node)->flags & buffer_flag::library_code;
    builder b{p, home, nullptr};
    if (home) {
        u32 values = context_values(cells_of(home));
        b.home_values = values ? arena::at<cell>(values) : nullptr;
    }
    b.add_source(node, index);
    if (walked) b.quiet = {node, interp::walk_position, 0, static_cast<u8>(!p->library)};
    p->root = b.sequence(node, index, 0, 0, true);
    p->root->exact = 1;
    p->root->pure = 0;
    p->leaf = leaf_body(p->root);
    if (p->root->count == 1) p->test = builder::condition_test(p->root->exprs[0]);
    if (p->root->count == 1 && p->root->exprs[0]->go == run_either_tested) {
        auto* b = static_cast<branch_node*>(p->root->exprs[0]);
        if (b->target.where == where::values && b->after.where == where::none) p->either_root = b;
    }
    if (fallback::on) {
        // A loop's test and a body's either run without their handlers: not where the counts
        // are taken.
        p->test = nullptr;
        p->either_root = nullptr;
        for (seq* s : lists.seqs) count_expressions(s);
    }
    p->home = b.used_locals ? home : 0;
    p->max_depth = static_cast<u16>(std::min<u32>(b.max_depth + 4, 0xFFFF));
    gathered& l = lists;
    p->sources = laid(p, l.sources);
    l.node_fields.push_back(&p->node);
    l.node_fields.push_back(&p->home);
    for (source& s : p->sources) l.node_fields.push_back(&s.node);
    p->copies = laid(p, l.copies);
    p->held = laid(p, l.held);
    p->node_fields = laid(p, l.node_fields);
    p->cell_fields = laid(p, l.cell_fields);
    p->callees = laid(p, l.callees);
    p->fields = laid(p, l.fields);
    p->field_counts = laid(p, l.field_counts);
    add_host_bytes(p, sizeof(program) + p->first_room + table_bytes(p->demoted, p->storage));
    ZEL_ASSERT(memory::carved_since_collection() == carved && code_epoch::now == epoch);
    return p;
}

} // namespace zel::compiled
