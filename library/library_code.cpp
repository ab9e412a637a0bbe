// The end of the embedded library's start-up, and the check (in checked builds) that every
// function it made was marked as it was made. The walk allocates nothing in the arena, so the
// buffer addresses it reads stay valid while it runs.
#include "library/library_code.hpp"

#include <vector>

#include "datatypes/context.hpp"
#include "datatypes/function.hpp"
#include "datatypes/words_rt.hpp"
#include "evaluator/compiled.hpp"
#include "library/node_set.hpp"
#include "runtime/assert.hpp"
#include "runtime/memory.hpp"

namespace zel::library_code {

namespace {

// Whether every block of a body, nested blocks and parens included, is marked as library code.
bool all_library_code(u32 node) {
    std::vector<u32> pending{node};
    node_set seen{8};
    while (!pending.empty()) {
        series_buffer* b = buffer_of(pending.back());
        pending.pop_back();
        if (!(b->flags & buffer_flag::library_code)) return false;
        for (u32 i = 0; i < used_units(b); i++) {
            const cell* c = head_cell(b) + i;
            if (is_any_block_type(type_of(c)) && node_of(c) && seen.insert(node_of(c)))
                pending.push_back(node_of(c));
        }
    }
    return true;
}

// Walks everything reachable from the global context (through objects, blocks and maps) and
// counts the functions met that are not marked as the library's.
struct walker {
    node_set seen{14};                         // the walk meets thousands of nodes
    std::vector<std::pair<u32, bool>> pending; // (node, is a context)
    u32 unmarked = 0;
    u32 last_word_context = 0, earlier_word_context = 0;

    void visit(cell* c) {
        u32 t = type_of(c);
        if (t == type_id::function) {
            cell body = *function::side_cell(c, function::side::body);
            const cell* self = context::self_cell(context_node(c));
            if (!(c->header & function::flag::library) ||
                (self && is(self, type_id::function) &&
                 !(self->header & function::flag::library)) ||
                (is(&body, type_id::block) && !all_library_code(node_of(&body))))
                unmarked++;
            // The body's words lead to the private contexts the function was made in.
            if (is(&body, type_id::block) && node_of(&body) && seen.insert(node_of(&body)))
                pending.push_back({node_of(&body), false});
        } else if (is_any_word_type(t)) {
            // Runs of words share their context (the global one mostly, or the global one and a
            // function's in turn): met once is enough.
            u32 ctx = context_node(c);
            if (ctx == last_word_context || ctx == earlier_word_context) return;
            earlier_word_context = last_word_context;
            last_word_context = ctx;
            if (ctx && seen.insert(ctx)) pending.push_back({ctx, true});
        } else if (is_object_type(t)) {
            if (context_node(c) && seen.insert(context_node(c)))
                pending.push_back({context_node(c), true});
        } else if (t == type_id::block || t == type_id::paren || t == type_id::hash ||
                   t == type_id::map) {
            if (node_of(c) && seen.insert(node_of(c))) pending.push_back({node_of(c), false});
        }
    }

    void run(u32 global) {
        seen.insert(global);
        pending.push_back({global, true});
        while (!pending.empty()) {
            auto [node, is_context] = pending.back();
            pending.pop_back();
            if (is_context) {
                cell* values = context::values_base(node);
                if (!values || context::kind_of(node) == context::kind::function) continue;
                u32 n = context::key_count(node);
                for (u32 i = 0; i < n; i++) visit(context::values_base(node) + i);
            } else {
                u32 n = used_units(buffer_of(node));
                for (u32 i = 0; i < n; i++) visit(head_cell(buffer_of(node)) + i);
            }
        }
    }
};

} // namespace

void finish_library() {
    function::making_library = false;
    if constexpr (runtime::checked) {
        // Every function the library made was marked as it was made: a walk over everything
        // reachable from the global context finds none left.
        walker w;
        w.run(context::global_node());
        ZEL_ASSERT(w.unmarked == 0);
    }
    // The library's top-level code has run (once): code run from now on is worth caching.
    compiled::enable();
}

bool user_visible_call(const call_frame* f) {
    if (frame_kind_of(f) != frame_kind::function) return false;
    u32 s = frame_symbol(f);
    if (s == 0 || s == sym::body || s == sym::anon) return false;
    if (!f->function_context) return true;
    return !(context::self_cell(f->function_context)->header & function::flag::library);
}

} // namespace zel::library_code
