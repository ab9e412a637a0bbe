// The counts of where expressions ran (evaluator/fallback_stats.hpp), as compiled code takes
// them: a block's expressions counted as they are dispatched, through a handler that stands in
// for theirs only where the switch is on, and each hand-over to the general evaluator counted
// by its reason.
#include <string>
#include <unordered_map>

#include "datatypes/context.hpp"
#include "datatypes/symbol.hpp"
#include "evaluator/compiled/handlers.hpp"
#include "evaluator/fallback_stats.hpp"

namespace zel::compiled {

namespace {
// The node's first cell as the counts name it: a word by the type of its value.
std::string describe(const node* n) {
    series_buffer* b = buffer_of(n->block);
    if (n->start >= used_bytes(b) / sizeof(cell)) return "none";
    const cell* c = head_cell(b) + n->start;
    u32 t = type_of(c);
    if (t == type_id::word || t == type_id::get_word) {
        // A native or an action by its name: the counts tell which ones compiled code leaves.
        const cell* v = context::quick_value(c);
        u32 vt = v ? type_of(v) : type_id::unset;
        std::string text = "word of " + std::string(fallback::type_name(vt));
        if (vt == type_id::native || vt == type_id::action)
            text += " " + symbol::text(symbol_of(c));
        return text;
    }
    return std::string(fallback::type_name(t));
}
// Whether the node is the whole of an expression of its block (which its block counted as
// compiled): it starts the expression and no operator after it is another node's.
inline bool whole_expression(const node* n) {
    return n->start == n->near && (n->infix || n->kind == kind::chain);
}
void count(const node* n, std::string_view why, std::string_view detail) {
    fallback::add(fallback::key(why, detail.empty() ? std::string_view(describe(n)) : detail));
}
} // namespace

void count_handover(const node* n, std::string_view why, std::string_view detail) {
    if (whole_expression(n)) fallback::compiled--;
    count(n, why, detail);
}
void count_part(const node* n, std::string_view why, std::string_view detail) {
    count(n, why, detail);
}

void count_operator(const node* n, const cell* name, const cell* left) {
    std::string op = symbol::text(symbol_of(name));
    if (!left) {
        count(n, "an operator compiled code does not take", op);
        return;
    }
    std::string operands = std::string(fallback::type_name(type_of(left))) + " " + op + " " +
                           std::string(fallback::type_name(type_of(left + 1)));
    count(n, "an operator over values its compiled cases do not take", operands);
}

namespace {
// The handlers run_counted stands in for, by node (nodes of freed programs are found again only
// when their place is given to a new node, which registers its own).
std::unordered_map<const node*, handler>& counted_handlers =
    *new std::unordered_map<const node*, handler>;
} // namespace

u32 run_counted(const node* n, cell* out, activation& a) {
    fallback::compiled++;
    handler go = counted_handlers.at(n);
    return go(n, out, a);
}

void count_expressions(const seq* s) {
    for (u32 i = 0; i < s->count; i++) {
        node* e = s->exprs[i];
        counted_handlers[e] = e->go;
        e->go = run_counted;
    }
}

} // namespace zel::compiled
