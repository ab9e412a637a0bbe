// Programs: the compiled forms kept beside their blocks, found by the block's node, checked
// against their cells when the code epoch moved, and let go when their blocks die. A program
// that is running is never freed: one that its block's change made stale waits for its runs to
// end. Every collection moves the code epoch (nodes may be evacuated, dead blocks' nodes reused)
// and rewrites the nodes programs keep when nodes were evacuated.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "datatypes/context.hpp"
#include "datatypes/function.hpp"
#include "evaluator/compiled.hpp"
#include "evaluator/compiled/handlers.hpp"
#include "evaluator/compiled/steps.hpp"
#include "evaluator/fallback_stats.hpp"
#include "evaluator/interp_steps.hpp"
#include "evaluator/trace.hpp"
#include "runtime/assert.hpp"
#include "runtime/code_epoch.hpp"
#include "runtime/collector.hpp"
#include "runtime/errors.hpp"
#include "runtime/evacuation.hpp"
#include "runtime/memory.hpp"
#include "runtime/process.hpp"
#include "runtime/stack.hpp"

namespace zel::compiled {

namespace {

// A block is compiled on its second evaluation, a block of the library's code on its fourth (a
// compile costs some twenty evaluations of a short block, and much of the library's code that
// the console's start runs, runs two or three times); and compiled again at most this many
// times (a block that keeps changing under its own code stays with the general evaluator).
constexpr u32 evaluations_before_compiling = 2;
constexpr u32 library_evaluations_before_compiling = 4;
constexpr u32 max_builds = 8;
// Expressions that answered `redo` this often make their program compile them impure.
constexpr u32 redo_limit = 16;

struct entry {
    u32 node = 0; // 0: a free slot
    u32 evaluations = 0;
    u32 builds = 0;
    u32 waits = 0; // not 0: compiled late (see late_evaluations); a body's shape, or within_body
    program* p = nullptr;
};
static_assert(sizeof(entry) == 24); // the tables are cleared and copied whole at every collection

// The blocks evaluated since they were last found dead: open addressing by node. An entry no
// longer wanted (a method copy's, once another copy took its program) is dropped at the next
// find: a loop that makes objects would otherwise fill the table with the entries of their dead
// copies until a collection, and each new copy's entry would cost a cache miss.
class entries {
  public:
    entries() : slots_(std::size_t(1) << initial_bits) {}
    // The entry of a node, made when it has none (an entry moves when the table grows or one is
    // dropped).
    entry* find(u32 node) {
        // Node 0 marks a free slot; the table's size is a power of two, at most half used.
        ZEL_ASSERT(node != 0);
        if (!dropped_.empty()) drop_now();
        if (2 * (used_ + 1) > slots_.size()) grow();
        u32 mask = static_cast<u32>(slots_.size()) - 1;
        for (u32 i = start(node);; i = (i + 1) & mask) {
            entry& e = slots_[i];
            if (e.node == node) return &e;
            if (!e.node) {
                e.node = node;
                used_++;
                return &e;
            }
        }
    }
    // The entry of a node, or null when it has none.
    entry* lookup(u32 node) {
        ZEL_ASSERT(node != 0 && (slots_.size() & (slots_.size() - 1)) == 0);
        u32 mask = static_cast<u32>(slots_.size()) - 1;
        for (u32 i = start(node);; i = (i + 1) & mask) {
            entry& e = slots_[i];
            if (e.node == node) return &e;
            if (!e.node) return nullptr;
        }
    }
    // Fetches the first slot a node's look-up probes into the cache.
    void prefetch(u32 node) const { __builtin_prefetch(&slots_[start(node)], 1); }
    // The entry of a node goes at the next find, unless it has a program by then.
    void drop_later(u32 node) { dropped_.push_back(node); }
    std::vector<entry> take() {
        dropped_.clear();
        std::vector<entry> all;
        all.reserve(used_);
        for (entry& e : slots_)
            if (e.node) all.push_back(e);
        slots_.assign(slots_.size(), entry{});
        used_ = 0;
        return all;
    }

  private:
    // The first slot probed for a node: the product's high bits, which every bit of the node
    // stirs (its low bits are the same for all nodes, which are 4-byte aligned offsets).
    u32 start(u32 node) const { return (node * 2654435761u) >> shift_; }
    // Removes the dropped entries; the entries after each in its run move back to where a
    // look-up reaches them first, so that no run has a gap.
    void drop_now() {
        u32 mask = static_cast<u32>(slots_.size()) - 1;
        for (u32 node : dropped_) {
            entry* e = lookup(node);
            if (!e || e->p) continue;
            u32 hole = static_cast<u32>(e - slots_.data());
            for (u32 j = (hole + 1) & mask; slots_[j].node; j = (j + 1) & mask) {
                // An entry stays where its first slot lies after the hole, up to its own slot.
                u32 first = start(slots_[j].node);
                bool stays = hole < j ? hole < first && first <= j : hole < first || first <= j;
                if (stays) continue;
                slots_[hole] = slots_[j];
                hole = j;
            }
            slots_[hole] = entry{};
            used_--;
            if constexpr (runtime::checked) {
                // Every entry of the run that followed the dropped one is still found.
                for (u32 j = (start(node) + 1) & mask; slots_[j].node; j = (j + 1) & mask)
                    ZEL_ASSERT(lookup(slots_[j].node) == &slots_[j]);
            }
        }
        dropped_.clear();
    }
    void grow() {
        std::vector<entry> all = take();
        slots_.assign(slots_.size() * 2, entry{});
        shift_--;
        for (entry& e : all) *find(e.node) = e;
        ZEL_ASSERT(2 * used_ <= slots_.size());
    }
    static constexpr u32 initial_bits = 10; // log2 of the slots' count at first
    std::vector<entry> slots_;
    std::vector<u32> dropped_;
    u32 shift_ = 32 - initial_bits; // 32 - log2 of the slots' count
    u32 used_ = 0;
};

bool enabled = false;
// Collections finished since start: a program compares this with its own count to know whether
// the contexts its copies name may have died since (their nodes then reused).
u64 collections = 0;
// Never destroyed: the programs stay reachable through them until the process ends. The blocks
// that natives walk one expression at a time have programs of their own: their expressions name
// another position than the same block's evaluated whole.
entries& table = *new entries;
entries& walk_table = *new entries;
std::vector<program*>& retired = *new std::vector<program*>; // stale programs still running

// The value cells of the global and object words its code reads, found again for the epoch it
// is brought up to (word_ref::held).
void hold_values(program* p) {
    for (word_ref* r : p->held) {
        series_buffer* b = buffer_of(r->node);
        b->flags |= buffer_flag::cells_held;
        r->held = reinterpret_cast<cell*>(data_start(b)) + r->index;
    }
}

void retire(program* p) {
    if (p->running)
        retired.push_back(p);
    else
        delete p;
}

// ---- blocks bound again ---------------------------------------------------------------------

// A change of words' context: the words bound to `from` now bound to `to`.
struct context_move {
    u32 from = 0;
    u32 to = 0;
};
constexpr u32 max_context_moves = 4;

// The values series of an object's context (0 for any other context).
inline u32 object_values(u32 ctx) {
    if (!ctx) return 0;
    const cell* c = context::context_cell(ctx);
    if (c->header & context::stack_flag || ((c->header >> 11) & 3) != context::kind::object)
        return 0;
    return context_values(c);
}

// Whether the cells a program was compiled from differ from their copies only in the contexts
// of words, each word at the same slot of its new context; `each` is shown every word that
// differs (as it was, as it is) and may refuse it.
template <class Each> bool only_bindings_differ(const program* p, Each each) {
    for (const source& s : p->sources) {
        series_buffer* b = buffer_of(s.node);
        if (used_bytes(b) / sizeof(cell) != s.from + s.count) return false;
        const cell* now = head_cell(b) + s.from;
        const cell* was = p->copies.data + s.copy;
        for (u32 i = 0; i < s.count; i++) {
            if (std::memcmp(now + i, was + i, sizeof(cell)) == 0) continue;
            if (!is_any_word_type(type_of(was + i)) || was[i].header != now[i].header ||
                was[i].w2 != now[i].w2 || was[i].w3 != now[i].w3 || !each(was[i], now[i]))
                return false;
        }
    }
    return true;
}

// The program's copies of its cells taken again from its sources (bound again, or another copy's
// of a method), whose buffers are marked as compiled code's.
void copy_sources(program* p) {
    for (const source& s : p->sources) {
        series_buffer* b = buffer_of(s.node);
        std::memcpy(p->copies.data + s.copy, head_cell(b) + s.from, s.count * sizeof(cell));
        b->flags |= source_flags(&s == p->sources.begin());
    }
}

// Whether the cells differ from their copies only in words bound again to other objects (make
// binds its spec block to each object it makes): the program's reads and stores of those words
// then go to the new objects, and it stays as it is otherwise. Only while no collection has run
// since the copies were last found current: the contexts they name are then alive and their
// nodes not given to others.
bool rebound(program* p) {
    if (p->collections != collections) return false;
    context_move moves[max_context_moves];
    u32 count = 0;
    auto add_move = [&](const cell& was, const cell& now) {
        u32 from = context_node(&was), to = context_node(&now);
        if (!object_values(from) || !object_values(to)) return false;
        for (u32 i = 0; i < count; i++)
            if (moves[i].from == from) return moves[i].to == to;
        if (count == max_context_moves) return false;
        moves[count++] = context_move{from, to};
        return true;
    };
    if (!only_bindings_differ(p, add_move)) return false;
    // Every word of a context moved from goes with it (a reference of the program's to its
    // values then stands for those words only), and no context is moved to and from at once.
    auto moved_from = [&](u32 ctx) {
        for (u32 i = 0; i < count; i++)
            if (moves[i].from == ctx) return true;
        return false;
    };
    for (u32 i = 0; i < count; i++)
        if (moved_from(moves[i].to)) return false;
    for (const source& s : p->sources) {
        const cell* now = head_cell(buffer_of(s.node)) + s.from;
        for (u32 i = 0; i < s.count; i++)
            if (is_any_word_type(type_of(now + i)) && moved_from(context_node(now + i)))
                return false;
    }
    u32 from_values[max_context_moves], to_values[max_context_moves];
    for (u32 i = 0; i < count; i++) {
        from_values[i] = object_values(moves[i].from);
        to_values[i] = object_values(moves[i].to);
    }
    // Reads of the words' values, and of `self` (the context's own cell).
    for (word_ref* r : p->held)
        for (u32 i = 0; i < count; i++) {
            if (r->node == from_values[i]) {
                r->node = to_values[i];
                break;
            }
            if (r->node == moves[i].from) {
                r->node = moves[i].to;
                break;
            }
        }
    for (cell* c : p->cell_fields) {
        if (!is_any_word_type(type_of(c))) continue;
        for (u32 i = 0; i < count; i++)
            if (context_node(c) == moves[i].from) {
                set_context_node(c, moves[i].to);
                break;
            }
    }
    copy_sources(p);
    return true;
}

// Whether a program that is not current differs from its cells only in words bound again while
// a collection ran since (where rebound cannot take it): it is then compiled again without
// counting, which happens at most once a collection.
bool rebound_across_collection(const program* p) {
    return !p->stale && p->collections != collections &&
           only_bindings_differ(p, [](const cell&, const cell&) { return true; });
}

// The context of the innermost function call (0 outside every call).
u32 innermost_function_context() {
    for (call_frame* f = stack::frame_top; f > stack::frame_bottom;) {
        --f;
        if (frame_kind_of(f) == frame_kind::function && f->function_context)
            return f->function_context;
    }
    return 0;
}

// The stack context of the innermost function call: its words are read at base + index.
u32 home_context() {
    u32 ctx = innermost_function_context();
    return ctx && context_values(head_cell(buffer_of(ctx))) ? ctx : 0;
}

// ---- copies of a method ---------------------------------------------------------------------

// Objects made from one prototype are mostly used alike, but not always: a face's change handler
// runs a few times in each face, while a loop may make an object and call its method once. A
// compile costs some twenty general runs of a short body, so a copy of a method's body (made
// with each object; all copies' functions share one interface block) is compiled at its first run
// only where nearly every copy of its family that waited ran again. One copy in
// `copy_sample` still waits, so that the counts follow a family whose use changes.
struct copy_family {
    u32 waited = 0; // copies whose first run the general evaluator took
    u32 again = 0;  // ... of those, the ones that ran a second time
    u32 met = 0;    // copies met since the family was found reused (one in copy_sample waits)
    u32 last = 0;   // the body of the copy compiled last, since the last collection (or 0)
    u32 died = 0;   // copies with programs found dead by collections
    u32 compiled = 0; // copies compiled anew since the last collection
    bool side_by_side = false; // a copy ran again after another took its program
};
constexpr u32 copy_sample = 8;
constexpr u32 copies_before_judging = 8;
std::unordered_map<u32, copy_family>& families = *new std::unordered_map<u32, copy_family>;
// The family found last, by its interface block (objects are mostly made many of one kind in a
// row).
u32 last_interface = 0;
copy_family* last_family = nullptr;

// The family of a copied body run as its own function's body (null for any other block).
copy_family* family_of(const cell* block) {
    if (!(buffer_of(node_of(block))->flags & buffer_flag::method_copy)) return nullptr;
    u32 ctx = innermost_function_context();
    if (!ctx) return nullptr;
    const cell* fn = context::self_cell(ctx);
    if (type_of(fn) != type_id::function ||
        node_of(function::side_cell(fn, function::side::body)) != node_of(block))
        return nullptr;
    u32 interface = spec_node(fn);
    if (interface != last_interface) {
        last_family = &families[interface];
        last_interface = interface;
    }
    return last_family;
}

// Whether a copy's first run is compiled: its family's copies that waited nearly all ran again.
bool compile_first_run(copy_family& f) {
    bool reused = f.waited >= copies_before_judging && 16 * u64(f.again) >= 15 * u64(f.waited);
    if (reused && ++f.met % copy_sample) return true;
    f.waited++;
    return false;
}

// Families whose interface blocks died go with them (a node is reused for another block).
void families_collected(bool moved) {
    last_interface = 0;
    last_family = nullptr;
    if (families.empty()) return;
    std::unordered_map<u32, copy_family> kept;
    for (auto& [interface, family] : families) {
        u32 n = moved ? gc::evacuation::forward(interface) : interface;
        family.last = 0; // its program may be freed, its node given to another block
        family.compiled = 0;
        if (gc::marked(n)) kept.emplace(n, family);
    }
    families.swap(kept);
}

// A program of a copy of a method was found dead with its copy; its family still has its interface
// block's node as its key (families_collected forwards the keys after the entries).
void copy_died(u32 interface) {
    if (!interface) return;
    auto f = families.find(interface);
    if (f != families.end()) f->second.died++;
}

// ---- a copy's program passed on -------------------------------------------------------------

// Objects made from one prototype mostly live one after another: an object is made, its methods
// run, and it is dropped before the next is made. A copy's cells are then the cells of the copy
// before it, but for their nodes: its words are bound to its own object and frame, its series
// are its own copies. So a copy about to be compiled takes the program of the copy of its family
// compiled last, where that program's cells match its own node for node: the program's nodes are
// moved to the copy's (as `rebound` moves a block's contexts), and what its call sites and paths
// learned is forgotten. The copy it was taken from is compiled anew if it runs again; its family
// then passes no more programs on, its copies being alive side by side. A family begins passing
// programs on once collections have found some of its copies dead.

// The nodes of a program's cells and the nodes of a copy's cells in their places: a word's
// context, a series' node, an object's values. Each node goes to one node only. Open addressing
// by node in a table kept from one take-over to the next: a slot is free unless it holds this
// take-over's stamp, so that nothing is cleared before one.
class node_moves {
  public:
    // At most `most` nodes are added.
    explicit node_moves(u32 most) {
        u32 bits = 6;
        while ((u32(1) << bits) < 2 * most) bits++;
        if (slots().size() < (std::size_t(1) << bits)) slots().resize(std::size_t(1) << bits);
        if (++stamp() == 0) { // the stamps wrapped: every slot is made free once
            std::fill(slots().begin(), slots().end(), slot{});
            stamp() = 1;
        }
        stamp_ = stamp();
        table_ = slots().data();
        shift_ = 32 - bits;
        mask_ = (u32(1) << bits) - 1;
    }
    node_moves(const node_moves&) = delete;
    node_moves& operator=(const node_moves&) = delete;
    bool add(u32 from, u32 to) {
        slot& s = find(from);
        if (s.stamp == stamp_) return s.to == to;
        s = slot{from, to, stamp_};
        return true;
    }
    u32 to(u32 from) const {
        const slot& s = find(from);
        return s.stamp == stamp_ ? s.to : from;
    }

  private:
    struct slot {
        u32 from = 0;
        u32 to = 0;
        u32 stamp = 0;
    };
    static std::vector<slot>& slots() {
        static std::vector<slot>& table = *new std::vector<slot>;
        return table;
    }
    static u32& stamp() {
        static u32 last = 0;
        return last;
    }
    slot& find(u32 from) const {
        for (u32 i = (from * 2654435761u) >> shift_;; i = (i + 1) & mask_)
            if (table_[i].stamp != stamp_ || table_[i].from == from) return table_[i];
    }
    slot* table_;
    u32 stamp_;
    u32 shift_;
    u32 mask_;
};

// Whether words bound to `from` may read through a program as words bound to `to`: contexts of
// one kind, their values kept alike (the program reads an object's values series, a function's
// values on the stack).
bool context_moves(u32 from, u32 to, node_moves& moves) {
    if (!from || !to) return from == to;
    if (!moves.add(from, to)) return false;
    if (from == to) return true;
    const cell* f = context::context_cell(from);
    const cell* t = context::context_cell(to);
    constexpr u32 kind_bits = context::stack_flag | (3u << 11);
    if ((f->header & kind_bits) != (t->header & kind_bits)) return false;
    if (f->header & context::stack_flag) return true;
    u32 fv = context_values(f), tv = context_values(t);
    return (fv != 0) == (tv != 0) && (!fv || moves.add(fv, tv));
}

// The series types whose cells a copy holds with nodes of their own (a method's copy copies its
// blocks and texts).
inline bool moved_series_type(u32 t) {
    return (is_any_block_type(t) && t != type_id::hash) || is_any_string_type(t) ||
           t == type_id::binary;
}

// Whether the copy's cell `now` is the program's cell `was` but for its nodes, which `moves`
// learns.
bool alike_but_nodes(const cell& was, const cell& now, node_moves& moves) {
    if (was.header != now.header) return false;
    u32 t = type_of(&was);
    if (is_any_word_type(t))
        return was.w2 == now.w2 && was.w3 == now.w3 &&
               context_moves(context_node(&was), context_node(&now), moves);
    if (moved_series_type(t))
        return was.w1 == now.w1 && was.w3 == now.w3 && moves.add(node_of(&was), node_of(&now));
    return std::memcmp(&was, &now, sizeof(cell)) == 0;
}

// Whether the cells of `p` are those of the block (`block`, run with the stack context `home`)
// but for their nodes, which `moves` then holds.
bool matches_but_nodes(const program* p, const cell* block, u32 home, node_moves& moves) {
    u32 body = node_of(block);
    if (p->index != head_index(block) ||
        p->library != bool(buffer_of(body)->flags & buffer_flag::library_code) ||
        !moves.add(p->node, body))
        return false;
    for (const source& s : p->sources) {
        // A nested block's node was met in the cells before it (the builder adds it there).
        series_buffer* b = buffer_of(moves.to(s.node));
        if (used_bytes(b) / sizeof(cell) != s.from + s.count) return false;
        const cell* now = head_cell(b) + s.from;
        const cell* was = p->copies.data + s.copy;
        for (u32 i = 0; i < s.count; i++)
            if (!alike_but_nodes(was[i], now[i], moves)) return false;
    }
    return !p->home || moves.to(p->home) == home;
}

// What the program's call sites learned of their callees and its paths of their objects, which
// may no longer hold: `collected`, their nodes may have died and been given to others since.
void forget_learned(program* p, bool collected) {
    auto forget = [collected](callee* c) {
        // Its identity only (a call under way still reads what it learned), and its body's
        // program, which may have been freed (a collection, or its block changed).
        if (collected) c->identity = 0;
        c->body = nullptr;
        c->body_epoch = 0;
    };
    for (callee* c : p->callees) forget(c);
    for (callee* c : p->later_callees) forget(c);
    if (collected)
        for (u32 i = 0; i < p->fields.size(); i++)
            for (u32 k = 0; k < p->field_counts[i]; k++) p->fields[i][k].context = 0;
}

// A family passes programs on once collections have found this many of its copies dead: objects
// that live one after another (made in a loop, used and dropped) die young, while the faces of a
// window, made of one prototype and run again when it is shown, live on side by side.
constexpr u32 deaths_before_passing = 8;
// The first family to compile this many copies with no collection in between asks for one: a
// loop that makes objects and drops them may otherwise compile thousands of copies before the
// heap's budget brings the first, each program held until then. It is asked for once only, as a
// window's faces made of one prototype live on, and would pay for it each time.
constexpr u32 copies_before_asking = 64;
bool collection_asked = false;

// A copy of the family was compiled anew.
void compiled_anew(copy_family& f) {
    if (collection_asked || f.side_by_side || f.died >= deaths_before_passing) return;
    if (++f.compiled < copies_before_asking) return;
    collection_asked = true;
    memory::collect_soon();
}

// Longer programs are compiled anew (their cells are compared and their nodes moved one by one).
constexpr u32 max_copy_cells = 1u << 16;

// The program of the copy `block` taken from its family's last copy, or null.
program* take_over(copy_family* f, const cell* block, u32 home) {
    if (!f) return nullptr;
    if (buffer_of(node_of(block))->flags & buffer_flag::passed_on) f->side_by_side = true;
    if (f->side_by_side || f->died < deaths_before_passing || !f->last ||
        f->last == node_of(block))
        return nullptr;
    entry* from = table.lookup(f->last);
    program* p = from ? from->p : nullptr;
    if (!p || p->stale || p->running || p->collections != collections ||
        p->copies.size() > max_copy_cells)
        return nullptr;
    // Each cell names two nodes at most (a word its context and that context's values).
    node_moves moves(2 * p->copies.size() + 1);
    if (!matches_but_nodes(p, block, home, moves)) return nullptr;
    // Most nodes kept are the block's own (each node's block and position's block).
    const u32 body_was = p->node, body = node_of(block);
    for (u32* n : p->node_fields) {
        if (*n == body_was)
            *n = body;
        else if (*n && *n != interp::walk_position)
            *n = moves.to(*n);
    }
    for (cell* c : p->cell_fields) {
        u32 t = type_of(c);
        if (is_any_word_type(t) && context_node(c))
            set_context_node(c, moves.to(context_node(c)));
        else if (moved_series_type(t))
            set_node(c, moves.to(node_of(c)));
    }
    for (u64& key : p->demoted) key = u64(moves.to(u32(key >> 32))) << 32 | u32(key);
    copy_sources(p);
    forget_learned(p, true);
    // The copy it was taken from has none now: the call sites that found it there look again.
    from->p = nullptr;
    buffer_of(f->last)->flags |= buffer_flag::passed_on;
    table.drop_later(f->last);
    code_epoch::written(buffer_of(f->last));
    p->entries = 0;
    p->until_verify = 1;
    return p;
}

// ---- bodies of functions made at run time ---------------------------------------------------

// A script that makes functions as it runs (a body composed, a function made of it and called a
// few times) would pay a compile for each body that runs twice, though most of them stop running
// before a compile pays. Bodies are grouped by their function's shape (the words and types of its
// interface and of its body's top level, which functions made by the same code share); a family
// whose bodies mostly stop before `late_evaluations` runs compiles its bodies at that run, not at
// the second. One body in `late_sample` of the other families waits all the same, so that the
// counts follow a family whose use changes. Blocks the general evaluator runs within a waiting
// body (its branches) wait with it.
struct shape_family {
    u32 met = 0;     // bodies met at their second run while the family compiled them then
    u32 waited = 0;  // bodies that waited
    u32 reached = 0; // ... of those, the ones that ran late_evaluations times
};
constexpr u32 late_evaluations = 16;
constexpr u32 late_sample = 8;
constexpr u32 waits_before_judging = 4;
constexpr u32 waits_weighed = 64; // past this the counts are halved: recent bodies weigh more
constexpr u32 within_body = 1;    // entry::waits of a block run within a waiting body
constexpr std::size_t max_shapes = 4096;
std::unordered_map<u32, shape_family>& shapes = *new std::unordered_map<u32, shape_family>;

// A hash of a function's interface and of its body's top level: their values' types, and the
// words' symbols (never 0 or within_body).
u32 shape_of(const cell* fn, const cell* body) {
    u32 h = 2166136261u;
    auto mix = [&h](u32 v) { h = (h ^ v) * 16777619u; };
    auto mix_cells = [&mix](u32 node, u32 from) {
        series_buffer* b = buffer_of(node);
        u32 n = static_cast<u32>(used_bytes(b) / sizeof(cell));
        for (u32 i = from; i < n; i++) {
            const cell* c = head_cell(b) + i;
            mix(type_of(c));
            if (is_any_word_type(type_of(c))) mix(symbol_of(c));
        }
        mix(0xFFFFFFFF);
    };
    mix_cells(spec_node(fn), 0);
    mix_cells(node_of(body), head_index(body));
    return h | 2;
}

// Whether the family of a body at its second run has its bodies wait.
bool family_waits(shape_family& f) {
    bool late = f.waited >= waits_before_judging && 2 * f.reached < f.waited;
    if (!late && ++f.met % late_sample) return false;
    if (++f.waited > waits_weighed) {
        f.waited /= 2;
        f.reached /= 2;
    }
    return true;
}

// entry::waits for a user block at its second run: 0 to compile it now. `made_again`: it is the
// body of a function whose family had bodies before.
u32 waits_at_second_run(const cell* block, bool& made_again) {
    u32 ctx = innermost_function_context();
    if (!ctx) return 0;
    const cell* fn = context::self_cell(ctx);
    if (type_of(fn) != type_id::function) return 0;
    const cell* body = function::side_cell(fn, function::side::body);
    if (node_of(body) != node_of(block)) {
        const entry* b = table.lookup(node_of(body));
        return b && b->waits && !b->p ? within_body : 0;
    }
    u32 shape = shape_of(fn, body);
    // Mostly the family met last (a loop makes many functions of one kind in a row).
    static u32 last_shape = 0;
    static shape_family* last = nullptr;
    if (shape != last_shape) {
        // Bodies composed of ever new words would each make a family: the counts start afresh.
        if (shapes.size() >= max_shapes && !shapes.count(shape)) shapes.clear();
        last = &shapes[shape];
        last_shape = shape;
    }
    shape_family& f = *last;
    made_again = f.met + f.waited > 0;
    return family_waits(f) ? shape : 0;
}

// A waiting body has run late_evaluations times: its family learns it.
void reached_late(const entry& e) {
    if (e.waits == within_body) return;
    auto f = shapes.find(e.waits);
    if (f != shapes.end()) f->second.reached++;
}

// The entry's program, made or made again when missing, stale or changed; null when the block
// stays with the general evaluator. `home` is 0 for the innermost function's context; `eager`
// compiles a block at once (a loop's body, which will be evaluated pass after pass).
program* current_program(entry& e, const cell* block, u32 home, bool eager = false,
                         bool walked = false) {
    program* p = e.p;
    program* taken = nullptr;
    bool counted = true, made_again = false;
    if (p) {
        if (p->index != head_index(block)) {
            fallback::next("a block run from another position than its program's");
            return nullptr;
        }
        if (p->epoch == code_epoch::now || check(p)) return p;
        e.p = nullptr;
        counted = !rebound_across_collection(p);
        std::vector<u64> demoted = p->demoted;
        retire(p);
        if (counted && e.builds >= max_builds) {
            fallback::next("a block that changed too often to be compiled again");
            return nullptr;
        }
        p = compile(block, home ? home : home_context(), demoted, walked);
    } else {
        if (e.builds >= max_builds) {
            fallback::next("a block that changed too often to be compiled again");
            return nullptr;
        }
        u32 flags = buffer_of(node_of(block))->flags;
        u32 needed = flags & buffer_flag::library_code ? library_evaluations_before_compiling
                                                       : evaluations_before_compiling;
        // A first run that made no entry (see first_run) counts.
        if (e.evaluations == 0 && flags & buffer_flag::evaluated) e.evaluations = 1;
        ++e.evaluations;
        if (flags & buffer_flag::method_copy && !eager && e.evaluations <= 2) [[unlikely]] {
            copy_family* f = family_of(block);
            if (f && e.evaluations == 2) f->again++;
            if (f && e.evaluations == 1 && compile_first_run(*f)) needed = 1;
        } else if (!eager && needed == evaluations_before_compiling &&
                   e.evaluations >= evaluations_before_compiling) {
            if (e.evaluations == evaluations_before_compiling)
                e.waits = waits_at_second_run(block, made_again);
            if (e.waits) {
                needed = late_evaluations;
                if (e.evaluations == late_evaluations) reached_late(e);
            }
        }
        if (e.evaluations < needed && !eager) {
            fallback::next("a block's first runs, before it is compiled");
            return nullptr;
        }
        if (!home) home = home_context();
        if (flags & buffer_flag::method_copy && !walked) {
            copy_family* f = family_of(block);
            p = taken = take_over(f, block, home);
            if (!p) {
                p = compile(block, home, {}, walked);
                if (p && f) compiled_anew(*f);
            }
            // The next copy of its family may take it.
            if (p && f) {
                f->last = node_of(block);
                p->family = last_interface;
            }
        } else {
            p = compile(block, home, {}, walked);
        }
    }
    if (counted) e.builds++;
    if (!p) return nullptr;
    // A copy of a method's body is made again with each object, and most die with their objects.
    p->made_again = made_again || e.waits ||
                    (buffer_of(node_of(block))->flags & buffer_flag::method_copy);
    if (p->made_again && !taken) memory::add_host_code_bytes(p->host_bytes);
    p->epoch = code_epoch::now;
    p->collections = collections;
    hold_values(p);
    e.p = p;
    // A program runs its block from the position it was made for.
    ZEL_ASSERT(p->node == node_of(block) && p->index == head_index(block));
    return p;
}

void forward(program* p) {
    for (u32* n : p->node_fields)
        if (*n && *n != interp::walk_position) *n = gc::evacuation::forward(*n);
    for (cell* c : p->cell_fields) gc::forward_cell(c);
    for (cell& c : p->copies) gc::forward_cell(&c);
}

// Every collection: the epoch moves, nodes kept are forwarded, the programs of blocks that died
// are freed (they cannot be running: a block being evaluated is reachable). Called while the
// roots are marked.
void collected() {
    code_epoch::moved();
    collections++;
    bool moved = gc::evacuation::forwarding();
    u64 live_code = 0; // of functions made again and again
    // The blocks of a program that runs stay, also those its own code dropped meanwhile: it may
    // hand them to the general evaluator when it comes back.
    auto hold = [](program* p) {
        if (p->running)
            for (source& s : p->sources) gc::trace_series(&s.node);
    };
    for (entries* t : {&table, &walk_table}) {
        for (entry& e : t->take()) {
            u32 n = moved ? gc::evacuation::forward(e.node) : e.node;
            if (e.p) {
                if (moved) forward(e.p);
                hold(e.p);
            }
            if (!gc::marked(n)) {
                if (e.p) {
                    copy_died(e.p->family);
                    retire(e.p);
                }
                continue;
            }
            e.node = n;
            if (moved && e.p && e.p->family)
                e.p->family = gc::evacuation::forward(e.p->family);
            *t->find(n) = e;
            if (e.p && e.p->made_again) live_code += e.p->host_bytes;
        }
    }
    families_collected(moved);
    std::vector<program*> still;
    for (program* p : retired) {
        if (p->running) {
            if (moved) forward(p);
            hold(p);
            still.push_back(p);
        } else {
            delete p;
        }
    }
    retired.swap(still);
    memory::set_live_host_code_bytes(live_code);
}

} // namespace

void enable() {
    enabled = true;
    fallback::start_up_done();
}

namespace {
// Whether the cells a program was compiled from are as its copies of them.
bool unchanged(const program* p) {
    for (const source& s : p->sources) {
        series_buffer* b = buffer_of(s.node);
        if (used_bytes(b) / sizeof(cell) != s.from + s.count) return false;
        if (std::memcmp(head_cell(b) + s.from, p->copies.data + s.copy, s.count * sizeof(cell)) !=
            0)
            return false;
    }
    return true;
}
} // namespace

bool check(program* p) {
    if (p->stale) return false;
    // Only other blocks written since: its cells and the values series it holds are as they were.
    const bool untouched = code_epoch::only_others_written(p->epoch, p->node);
    if (!untouched && !unchanged(p) && !rebound(p)) return false;
    // Nodes die only in collections: without one since, the callees and objects learned are
    // still the ones their nodes name.
    bool collected = p->collections != collections;
    p->epoch = code_epoch::now;
    p->collections = collections;
    if (!untouched) hold_values(p);
    p->entries = 0;
    p->until_verify = 1;
    forget_learned(p, collected);
    return true;
}

#ifndef NDEBUG
void verify_entry(program* p) {
#ifdef ZEL_SANITIZE
    p->until_verify = 1;
#else
    p->until_verify = ++p->entries < verify_every ? 1 : verify_every;
#endif
    verify_cells(p);
}

void verify_cells(program* p) {
    if (p->stale || p->epoch != code_epoch::now) return;
    for (const source& s : p->sources) {
        series_buffer* b = buffer_of(s.node);
        bool unchanged = used_bytes(b) / sizeof(cell) == s.from + s.count &&
                         std::memcmp(head_cell(b) + s.from, p->copies.data + s.copy,
                                     s.count * sizeof(cell)) == 0;
        if (!unchanged)
            std::fprintf(stderr, "compiled code: block %u changed without moving the code epoch\n",
                         s.node);
        ZEL_ASSERT(unchanged);
    }
    for (const word_ref* r : p->held) {
        bool same = r->held == reinterpret_cast<cell*>(data_start(buffer_of(r->node))) + r->index;
        if (!same)
            std::fprintf(stderr,
                         "compiled code: values of node %u moved without moving the code "
                         "epoch\n",
                         r->node);
        ZEL_ASSERT(same);
    }
}
#endif

namespace {
// Whether the expression was not demoted before.
bool demote(program* p, u32 block, u32 index) {
    u64 key = (u64(block) << 32) | index;
    if (std::find(p->demoted.begin(), p->demoted.end(), key) != p->demoted.end()) return false;
    p->demoted.push_back(key);
    return true;
}
// Compiled again at its next entry: the epoch's move has every holder check it.
void make_stale(program* p) {
    p->stale = true;
    code_epoch::moved();
}
} // namespace

void note_redo(activation& a, u32 block, u32 index) {
    demote(a.p, block, index);
    if (++a.p->redos >= redo_limit) make_stale(a.p);
}

void demote_now(activation& a, u32 block, u32 index) {
    demote(a.p, block, index);
    make_stale(a.p);
}

void make_again(activation& a, u32 block, u32 index) {
    // Once for each site (the demoted expressions pass to the program made again): a word that
    // goes on changing between a function and a value (an argument given either) leaves the call
    // to the general evaluator from then on.
    if (demote(a.p, block, index)) make_stale(a.p);
}

program* body_program(const cell* body, u32 home) {
    if (!enabled || trace::active) return nullptr;
    // Only a program made already: the evaluation of the body counts its evaluations.
    entry* e = table.lookup(node_of(body));
    program* p = e && e->p ? current_program(*e, body, home) : nullptr;
    if (p && p->home && p->home != home) return nullptr;
    return p;
}

program* body_program_now(const cell* body, u32 home) {
    if (!enabled || trace::active) return nullptr;
    program* p = current_program(*table.find(node_of(body)), body, home, true);
    if (p && p->home && p->home != home) return nullptr;
    return p;
}

void expect_body(const cell* function) {
    if (enabled) table.prefetch(node_of(function::side_cell(function, function::side::body)));
}

program* current_body(const cell* body, u32 home) {
    if (!enabled) return nullptr;
    const entry* e = table.lookup(node_of(body));
    program* p = e ? e->p : nullptr;
    if (!p || p->index != head_index(body) || p->epoch != code_epoch::now) return nullptr;
    if (p->home && p->home != home) return nullptr;
    return p;
}

namespace {
// A block without an entry: its first run leaves only a flag on its buffer, unless it is compiled
// at once (`now`: a copy of a method whose family runs its copies again). The block gets its
// entry at its second run, and the table stays the size of the blocks that run again. False: the
// general evaluator runs it.
bool first_run(const cell* block, bool& now) {
    series_buffer* b = buffer_of(node_of(block));
    if (b->flags & buffer_flag::evaluated) return true;
    if (b->flags & buffer_flag::method_copy) {
        copy_family* f = family_of(block);
        if (f && compile_first_run(*f)) {
            now = true;
            return true;
        }
    }
    b->flags |= buffer_flag::evaluated;
    fallback::next("a block's first runs, before it is compiled");
    return false;
}

// Runs a current program as evaluate_block would; false when it cannot run here.
[[gnu::always_inline]] inline bool run_program(program* p, bool pass_result) {
    ZEL_ASSERT(!p->stale && p->epoch == code_epoch::now && p->root && p->root->exact);
    cell* base = nullptr;
    if (p->home) {
        u32 values = context_values(head_cell(buffer_of(p->home)));
        if (!values) {
            fallback::next("a block whose function's context is not running");
            return false;
        }
        base = arena::at<cell>(values);
    }
    cell* out = stack::top;
    if (out + p->max_depth >= stack::end) {
        fallback::next("a block with too little room left on the stack");
        return false;
    }
    verify(p);
    u32 node = interp::code_node, index = interp::code_index;
    {
        running r(p);
        activation a{base, p};
        [[maybe_unused]] const u32 depth = stack::frame_depth();
        run_block(p->root, out, a, pass_result);
        // The block's value is left at its place, and every frame its code opened is closed.
        ZEL_ASSERT(stack::frame_depth() == depth && stack::top == out + 1);
    }
    interp::code_node = node;
    interp::code_index = index;
    return true;
}
} // namespace

namespace {
// The program of a block at one of its evaluations, which counts (the block is compiled when its
// turn has come); null when the general evaluator runs it.
// counted_program's way for a block without an entry or a current program (`e` its entry, or
// null).
[[gnu::noinline]] program* counted_program_slow(entry* e, const cell* block, u32 home) {
    // Only a block without an entry may be at its first run.
    bool now = false;
    if (!e) {
        if (!first_run(block, now)) return nullptr;
        e = table.find(node_of(block));
    }
    return current_program(*e, block, home, now);
}

[[gnu::always_inline]] inline program* counted_program(const cell* block, u32 home) {
    if (!enabled || trace::active) {
        fallback::next("a block run while compiled code is off (start-up, a trace)");
        return nullptr;
    }
    // A program current and made for the block's position (most runs of a block run before) is
    // found as current_program finds it, without its call.
    entry* e = table.lookup(node_of(block));
    if (e && e->p && e->p->epoch == code_epoch::now && e->p->index == head_index(block)) [[likely]]
        return e->p;
    return counted_program_slow(e, block, home);
}
} // namespace

bool evaluate(const cell* block, bool pass_result) {
    program* p = counted_program(block, 0);
    return p && run_program(p, pass_result);
}

program* counted_body_program(const cell* body, u32 home) {
    program* p = counted_program(body, home);
    if (p && p->home && p->home != home) return nullptr;
    return p;
}

passes::passes(const cell* block) {
    near_node_ = interp::code_node;
    near_index_ = interp::code_index;
    if (!enabled || trace::active) return;
    // A library body without a program is compiled when its second pass begins: a loop that
    // ends after its first (as many of the console's start do) never pays for it.
    entry* e = table.find(node_of(block));
    if (!e->p && buffer_of(node_of(block))->flags & buffer_flag::library_code) {
        pending_ = true;
        return;
    }
    p_ = current_program(*e, block, 0, true);
    if (p_) p_->running++;
}

passes::~passes() {
    ZEL_ASSERT(!p_ || p_->running > 0);
    if (p_) p_->running--;
}

// Whether a pass may run the program as the loop found it, the stack's top at `base`.
inline bool passes::ready_at(const cell* base) const {
    program* p = p_;
    return p && base == ready_ && p->epoch == code_epoch::now && !interp::off_compiled_path();
}

// A pass where ready_at holds.
[[gnu::always_inline]] inline void passes::run_ready(bool pass_result) {
    program* p = p_;
    verify(p);
    activation a{base_, p};
    // The loop keeps its program running while its passes run.
    ZEL_ASSERT(p->running > 0 && !p->stale);
    run_block(p->root, ready_, a, pass_result);
    interp::code_node = near_node_;
    interp::code_index = near_index_;
}

void passes::run(const cell* block, bool pass_result) {
    runtime::check_interrupt();
    if (ready_at(stack::top)) [[likely]] {
        run_ready(pass_result);
        return;
    }
    again(block, pass_result);
}

i32 passes::counted(const cell* word, i32 i, i32 count, cell* base) {
    for (; i <= count; i++) {
        stack::top = base;
        cell* slot;
        if (!ready_at(base) || !(slot = context::quick_store(word))) return i;
        init_integer(slot, i);
        runtime::check_interrupt();
        run_ready(true);
        if (interp::pending) return i + 1;
    }
    return i;
}

bool passes::each(const cell* word, cell* series, cell* base) {
    for (;;) {
        stack::top = base;
        cell* slot;
        if (!ready_at(base) || !(slot = context::quick_store(word))) return false;
        u32 at = head_index(series);
        series_buffer* b = buffer_of(node_of(series));
        if (at >= used_bytes(b) / sizeof(cell)) return true;
        *slot = head_cell(b)[at];
        set_head_index(series, at + 1);
        runtime::check_interrupt();
        run_ready(true);
        if (interp::pending) return true;
    }
}

int passes::test(const cell*) {
    program* p = p_;
    if (p && p->test && ready_at(stack::top)) [[likely]] {
        runtime::check_interrupt();
        verify(p);
        activation a{base_, p};
        return p->test(p->root->exprs[0], ready_, a);
    }
    return -1;
}

// The values of the program's home and room on the stack, found once while the loop runs at the
// same place.
bool passes::ready() {
    ready_ = nullptr;
    base_ = nullptr;
    if (p_->home) {
        u32 values = context_values(head_cell(buffer_of(p_->home)));
        if (!values) return false;
        base_ = arena::at<cell>(values);
    }
    if (stack::top + p_->max_depth >= stack::end) return false;
    ready_ = stack::top;
    return true;
}

void passes::again(const cell* block, bool pass_result) {
    if (pending_ && passed_) {
        // A second pass: the loop goes on, and its body is worth compiling.
        pending_ = false;
        p_ = current_program(*table.find(node_of(block)), block, 0, true);
        if (p_) p_->running++;
    }
    if (p_ && !interp::off_compiled_path()) {
        // A loop's first pass comes here too: its program was checked when the loop began.
        if (p_->epoch != code_epoch::now && !check(p_)) {
            // Made again, when its block changed.
            ZEL_ASSERT(p_->running > 0);
            p_->running--;
            p_ = current_program(*table.find(node_of(block)), block, 0);
            if (p_) p_->running++;
        }
        if (p_ && ready()) {
            run(block, pass_result);
            return;
        }
    }
    interp::evaluate_block(block, pass_result);
    passed_ = true;
}

near_position walk_near;

near_position position_named() {
    if (interp::code_node == interp::walk_position) return walk_near;
    return {interp::code_node, interp::code_index};
}

walk::walk(const cell* block, u32 mode) : near_(walk_near) {
    walk_near = position_named();
    if ((mode & rest) || !enabled || trace::active || interp::off_compiled_path()) return;
    bool named_here = mode & named;
    p_ = current_program(*(named_here ? table : walk_table).find(node_of(block)), block, 0, false,
                         !named_here);
    if (!p_) return;
    p_->running++;
}

walk::~walk() {
    if (p_) p_->running--;
    // The walk's position, which its expressions left to be read through it, as itself.
    if (interp::code_node == interp::walk_position) {
        interp::code_node = walk_near.block;
        interp::code_index = walk_near.at;
    }
    walk_near = near_;
}

// The compiled form goes no further: the native walks the rest itself.
void walk::stop() {
    p_->running--;
    p_ = nullptr;
}

template <class Take> u32 walk::run_with(const cell* block, u32 index, cell* base, Take take) {
    program* p = p_;
    const seq* root = p->root;
    cell* values = nullptr;
    if (p->home) {
        u32 at = context_values(head_cell(buffer_of(p->home)));
        values = at ? arena::at<cell>(at) : nullptr;
        if (!values) {
            stop();
            return index;
        }
    }
    if (base + p->max_depth >= stack::end) {
        stop();
        return index;
    }
    activation a{values, p};
    u32 i = expression_;
    for (;;) {
        if (i == root->count || root->exprs[i]->start != index) [[unlikely]] {
            // The native may have stepped over expressions (case's branches not taken), and
            // the general evaluator may have taken one: the walk goes on from where they ended.
            while (i < root->count && root->exprs[i]->start < index) i++;
            if (i == root->count || root->exprs[i]->start != index) {
                stop();
                return index;
            }
        }
        expression_ = i;
        ZEL_ASSERT(p->running > 0 && i < root->count && root->exprs[i]->start == index);
        const node* e = root->exprs[i];
        // Checked before every expression: the one before may have changed the code, collected
        // or started a trace.
        if (!current(a) && (interp::off_compiled_path() || !check(p))) [[unlikely]] {
            stop();
            return index;
        }
        verify(p);
        stack::top = base;
        u32 r;
        if (e->pure) {
            r = e->go(e, base, a);
        } else {
            // The frame the native's general walk gives an expression.
            cell body = interp::body_word();
            stack::open_frame(&body, frame_header::interpreted_native);
            r = e->go(e, base, a);
            stack::close_frame();
        }
        if (r != e->end) [[unlikely]] {
            if (r == exiting) return index;
            if (r == redo) {
                // Nothing observable happened: the general walk takes the expression, and the
                // next one runs compiled again.
                note_redo(a, e->block, e->start);
                if (fallback::on) [[unlikely]]
                    fallback::compiled--;
                stack::top = base;
                r = interp::reduce_one(block, index, true);
                if (interp::pending) return index;
            } else {
                // The code changed under it: the native walks the rest.
                stop();
                index = r & ~general;
                take(base);
                return index;
            }
        }
        index = r;
        i++;
        if (!take(base)) {
            expression_ = i;
            return index;
        }
    }
}

u32 walk::run(const cell* block, u32 index, cell* base, take_fn take, void* context) {
    return run_with(block, index, base, [&](cell* v) { return take(context, v); });
}

u32 walk::reduce(const cell* block, u32 index, cell* base, cell* target) {
    return run_with(block, index, base, [target](cell* v) {
        cell value = *v;
        // Mostly within the room the block was made with: no call to grow it.
        series_buffer* b = buffer_of(node_of(target));
        if (tail_ptr(b) + sizeof(cell) <= data_end(b)) [[likely]] {
            *tail_cell(b) = value;
            b->tail += sizeof(cell);
        } else {
            *memory::append_cell_slot(target) = value;
        }
        return true;
    });
}

namespace {
bool take_one(void*, cell*) {
    return false;
}
} // namespace

u32 walk::step(const cell* block, u32 index, cell* base) {
    if (p_) {
        u32 r = run(block, index, base, take_one, nullptr);
        if (r != index || interp::pending) return r;
    }
    return interp::reduce_one(block, index, true);
}

} // namespace zel::compiled

namespace zel {

void gc::positions_stale() {
    compiled::collected();
}

} // namespace zel
