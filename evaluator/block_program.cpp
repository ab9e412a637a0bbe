// Block programs: compiling the pure expressions of a block, and running them.
#include "evaluator/block_program.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "evaluator/fast_ops.hpp"

namespace zel::block_program {

namespace {

using code_cache::record;
using interp::fast_operator;
using interp::integer_op;
using interp::not_plain;

constexpr u32 max_registers = 12; // a chain's left value, and one per paren nested in its operands
constexpr u32 max_depth = max_registers - 2;

enum class step : u8 {
    literal,      // reg[a] = the cell copied at x
    word,         // reg[a] = the value of the word of ref x, a plain value
    op,           // reg[a] = reg[a] (operator of ref x) reg[a + 1]
    op_integer,   // reg[a] = reg[a] (operator of ref x) k
    word_op_integer, // reg[a] = (word of ref x) (operator of ref y) k
    word_op_word, // reg[a] = (word of ref x) (operator of ref y) (word of ref k)
    not_op,       // the word of ref x does not name an operator (the chain before it ends there)
    keep,         // the expression's value is reg[0]; the next one starts at x
    assign,       // the set-word of ref y takes reg[0], its expression's value; next at x
    assign_word_op_integer, // the set-word of ref z takes (word x) (operator y) k; next at `next`
    end,
};

// Operators compute on integers only; every operand is checked to be one.
struct instruction {
    step kind;
    u8 a;
    u8 fast; // the operator's inline id
    u8 unused;
    u32 x;
    u32 y;
    i32 k;
    u32 z;
    u32 next;
};
static_assert(sizeof(instruction) == 24);

// Cells a program was compiled from: the `count` cells from `from` to the end of the series
// `node` (an operator appended would lengthen the chain that ends there), copied at `copy`.
struct source {
    u32 node;
    u32 from;
    u32 count;
    u32 copy;
};

} // namespace

struct program {
    u32 index = 0; // the position in the block the program starts at (it runs to the end)
    std::vector<source> sources;
    std::vector<cell> copies;
    std::vector<record> refs; // words: where the value lives (their cell in `copy`)
    std::vector<instruction> steps;
    std::vector<cell*> slots; // the value cell of each ref its steps use, found by `prepare`
};

void drop(program* p) { delete p; }

namespace {

bool unchanged(const program* p) {
    for (const source& s : p->sources) {
        series_buffer* buf = buffer_of(s.node);
        u32 len = used_bytes(buf) / static_cast<u32>(sizeof(cell));
        if (len != s.from + s.count) return false;
        if (std::memcmp(head_cell(buf) + s.from, p->copies.data() + s.copy,
                        s.count * sizeof(cell)) != 0)
            return false;
    }
    return true;
}

// The integer in a value cell, or null when it holds anything else.
[[gnu::always_inline]] inline const cell* integer_in(const cell* v) {
    return type_of(v) == type_id::integer ? v : nullptr;
}

// Runs a prepared program. Operators and the words after chains were checked by `prepare`, and
// stay as they were while only programs run; operand types are checked at every step.
u32 execute(program* p, cell* start) {
    cell reg[max_registers];
    u32 reached = p->index;
    cell* const* slots = p->slots.data();
    const cell* copies = p->copies.data();
    for (const instruction* i = p->steps.data();; i++) {
        switch (i->kind) {
        case step::literal: reg[i->a] = copies[i->x]; break;
        case step::word: {
            const cell* v = slots[i->x];
            if ((not_plain >> (type_of(v) & 63)) & 1) return reached;
            reg[i->a] = *v;
            break;
        }
        case step::op: {
            cell* left = reg + i->a;
            if (type_of(left) != type_id::integer || type_of(left + 1) != type_id::integer ||
                !integer_op(i->fast, left, left + 1))
                return reached;
            break;
        }
        case step::op_integer: {
            cell* left = reg + i->a;
            cell right{type_id::integer, 0, static_cast<u32>(i->k), 0};
            if (type_of(left) != type_id::integer || !integer_op(i->fast, left, &right))
                return reached;
            break;
        }
        case step::word_op_integer: {
            const cell* v = integer_in(slots[i->x]);
            if (!v) return reached;
            cell right{type_id::integer, 0, static_cast<u32>(i->k), 0};
            reg[i->a] = *v;
            if (!integer_op(i->fast, reg + i->a, &right)) return reached;
            break;
        }
        case step::word_op_word: {
            const cell* v = integer_in(slots[i->x]);
            const cell* w = integer_in(slots[i->k]);
            if (!v || !w) return reached;
            reg[i->a] = *v;
            if (!integer_op(i->fast, reg + i->a, w)) return reached;
            break;
        }
        case step::not_op: break;
        case step::assign:
            *slots[i->y] = reg[0];
            *start = reg[0];
            reached = i->x;
            break;
        case step::assign_word_op_integer: {
            const cell* v = integer_in(slots[i->x]);
            if (!v) return reached;
            cell right{type_id::integer, 0, static_cast<u32>(i->k), 0};
            cell value = *v;
            if (!integer_op(i->fast, &value, &right)) return reached;
            *slots[i->z] = value;
            *start = value;
            reached = i->next;
            break;
        }
        case step::keep:
            *start = reg[0];
            reached = i->x;
            break;
        case step::end: return reached;
        }
    }
}

// Finds the value cell of each ref a step uses and checks the operators and the words after
// chains; adds the cells assignments write to `written` and those checked to `checked`.
bool resolve(program* p, std::vector<cell*>& written, std::vector<cell*>& checked) {
    p->slots.assign(p->refs.size(), nullptr);
    auto find = [&](u32 x) {
        if (!p->slots[x]) p->slots[x] = code_cache::value_at(&p->refs[x], &p->refs[x].copy);
        return p->slots[x];
    };
    auto same_operator = [&](u32 x) {
        const cell* op = find(x);
        if (!op || op->header != p->refs[x].guard_header || op->w1 != p->refs[x].guard_w1)
            return false;
        checked.push_back(p->slots[x]);
        return true;
    };
    for (const instruction& i : p->steps) {
        switch (i.kind) {
        case step::literal:
        case step::keep:
        case step::end: break;
        case step::word:
            if (!find(i.x)) return false;
            break;
        case step::op:
        case step::op_integer:
            if (!same_operator(i.x)) return false;
            break;
        case step::word_op_word:
            if (!find(static_cast<u32>(i.k))) return false;
            [[fallthrough]];
        case step::word_op_integer:
            if (!find(i.x) || !same_operator(i.y)) return false;
            break;
        case step::assign_word_op_integer:
            if (!find(i.x) || !same_operator(i.y) || !find(i.z)) return false;
            written.push_back(p->slots[i.z]);
            break;
        case step::not_op: {
            const cell* v = find(i.x);
            if (!v || type_of(v) == type_id::op) return false;
            checked.push_back(p->slots[i.x]);
            break;
        }
        case step::assign:
            if (!find(i.y)) return false;
            written.push_back(p->slots[i.y]);
            break;
        }
    }
    return true;
}

// Compiling. Nothing here allocates in the arena, so cell addresses stay put throughout.
struct compiler {
    program* p;

    u32 ref(const cell* word) {
        record r{};
        code_cache::locate(&r, word);
        r.copy = *word;
        p->refs.push_back(r);
        return static_cast<u32>(p->refs.size() - 1);
    }

    void emit(step kind, u32 a, u32 x, u32 y = 0, i32 k = 0, u32 fast = 0) {
        p->steps.push_back(
            instruction{kind, static_cast<u8>(a), static_cast<u8>(fast), 0, x, y, k, 0, 0});
    }

    u32 copy_of(const cell* c) {
        p->copies.push_back(*c);
        return static_cast<u32>(p->copies.size() - 1);
    }

    bool operand(const cell* code, u32 k, u32 reg, u32 depth) {
        const cell* c = code + k;
        u32 t = type_of(c);
        if (code_cache::literal_type(t)) {
            emit(step::literal, reg, copy_of(c));
            return true;
        }
        if (t == type_id::word) {
            u32 x = ref(c);
            record* r = &p->refs[x];
            if (r->where == code_cache::where::none) return false;
            const cell* v = code_cache::value_at(r, c);
            if (!v || ((not_plain >> (type_of(v) & 63)) & 1)) return false;
            emit(step::word, reg, x);
            return true;
        }
        if (t != type_id::paren || depth >= max_depth) return false;
        // A paren that holds one chain, taken in: its cells are checked with the block's.
        u32 node = c->w2, from = c->w1;
        series_buffer* buf = buffer_of(node);
        u32 n = used_bytes(buf) / static_cast<u32>(sizeof(cell));
        if (from >= n) return false;
        const cell* inner = head_cell(buf);
        u32 end;
        if (!chain(inner, n, from, reg, depth + 1, &end) || end != n) return false;
        add_source(node, from, n - from, inner);
        return true;
    }

    // The ref of an operator word at `k` that is computed inline (its identity kept to be
    // checked), -1 when the word's value is no operator, -2 when the chain cannot be compiled;
    // `seen` is the word's ref either way.
    i64 operator_at(const cell* code, u32 len, u32 k, i32* fast, u32* seen) {
        u32 x = ref(code + k);
        *seen = x;
        record* w = &p->refs[x];
        const cell* v =
            w->where == code_cache::where::none ? nullptr : code_cache::value_at(w, code + k);
        if (!v) return -2; // unbound or unset: the general path raises
        if (type_of(v) != type_id::op) return -1;
        *fast = fast_operator((v->header >> 16) & 0xFF, v->w1);
        if (*fast < 0 || k + 1 >= len) return -2;
        w->guard_header = v->header;
        w->guard_w1 = v->w1;
        return x;
    }

    // A plain word operand's ref (bound, its value an integer now), -1 when it is not one.
    i64 integer_word(const cell* c) {
        if (type_of(c) != type_id::word) return -1;
        u32 x = ref(c);
        record* r = &p->refs[x];
        if (r->where == code_cache::where::none) return -1;
        const cell* v = code_cache::value_at(r, c);
        return v && type_of(v) == type_id::integer ? static_cast<i64>(x) : -1;
    }

    // A chain: an operand, then (inline operator, operand) pairs; the next cell, when a word, is
    // checked not to have become an operator. A word and an operator with an integer or a
    // word after them are one step.
    bool chain(const cell* code, u32 len, u32 k, u32 reg, u32 depth, u32* end) {
        if (reg + 1 >= max_registers) return false;
        i32 fast = 0;
        u32 seen;
        i64 left = integer_word(code + k);
        i64 op = left >= 0 && k + 1 < len && type_of(code + k + 1) == type_id::word
                     ? operator_at(code, len, k + 1, &fast, &seen)
                     : -1;
        if (op == -2) return false;
        i64 right = op >= 0 ? integer_word(code + k + 2) : -1;
        if (op >= 0 && type_of(code + k + 2) == type_id::integer) {
            emit(step::word_op_integer, reg, static_cast<u32>(left), static_cast<u32>(op),
                 int_of(code + k + 2), static_cast<u32>(fast));
            k += 3;
        } else if (right >= 0) {
            emit(step::word_op_word, reg, static_cast<u32>(left), static_cast<u32>(op),
                 static_cast<i32>(right), static_cast<u32>(fast));
            k += 3;
        } else {
            if (!operand(code, k, reg, depth)) return false;
            k++;
        }
        while (k < len && type_of(code + k) == type_id::word) {
            i64 x = operator_at(code, len, k, &fast, &seen);
            if (x == -2) return false;
            if (x == -1) {
                emit(step::not_op, 0, seen);
                break;
            }
            if (type_of(code + k + 1) == type_id::integer) {
                emit(step::op_integer, reg, static_cast<u32>(x), 0, int_of(code + k + 1),
                     static_cast<u32>(fast));
            } else {
                if (!operand(code, k + 1, reg + 1, depth)) return false;
                emit(step::op, reg, static_cast<u32>(x), 0, 0, static_cast<u32>(fast));
            }
            k += 2;
        }
        *end = k;
        return true;
    }

    void add_source(u32 node, u32 from, u32 count, const cell* code) {
        u32 at = static_cast<u32>(p->copies.size());
        p->copies.insert(p->copies.end(), code + from, code + from + count);
        p->sources.push_back(source{node, from, count, at});
    }

    // One expression at `k`: an assignment of a chain or a chain.
    bool expression(const cell* code, u32 len, u32 k, u32* end) {
        if (type_of(code + k) == type_id::set_word) {
            u32 x = ref(code + k);
            u8 where = p->refs[x].where;
            if (where != code_cache::where::stack && where != code_cache::where::plain)
                return false;
            size_t mark = p->steps.size();
            if (k + 1 >= len || !chain(code, len, k + 1, 0, 0, end)) return false;
            instruction& only = p->steps.back();
            if (p->steps.size() == mark + 1 && only.kind == step::word_op_integer) {
                // The commonest assignment, `a: b + 1`, in one step.
                only.kind = step::assign_word_op_integer;
                only.z = x;
                only.next = *end;
                return true;
            }
            emit(step::assign, 0, *end, x);
            return true;
        }
        if (!chain(code, len, k, 0, 0, end)) return false;
        emit(step::keep, 0, *end);
        return true;
    }
};

// The program of the block from `index` to its end; null when an expression there is not pure.
program* compile(u32 node, u32 index) {
    series_buffer* buf = buffer_of(node);
    u32 len = used_bytes(buf) / static_cast<u32>(sizeof(cell));
    const cell* code = head_cell(buf);
    if (index >= len) return nullptr;
    auto* p = new program;
    p->index = index;
    compiler c{p};
    for (u32 k = index; k < len;) {
        if (!c.expression(code, len, k, &k)) {
            delete p;
            return nullptr;
        }
    }
    c.emit(step::end, 0, 0);
    // The block itself is compared first: a change there is the common one.
    c.add_source(node, index, len - index, code);
    std::rotate(p->sources.begin(), p->sources.end() - 1, p->sources.end());
    return p;
}

} // namespace

program* whole(const cell* block) {
    u32 node = block->w2, index = block->w1;
    code_cache::block* b = code_cache::of(node);
    if (!b || b->program == code_cache::no_program) return nullptr;
    program* p = b->program;
    if (!p) {
        p = compile(node, index);
        b->program = p ? p : code_cache::no_program;
        if (!p) return nullptr;
    }
    return p->index == index && unchanged(p) ? p : nullptr;
}

bool still(const cell* block, const program* p) {
    code_cache::block* b = code_cache::peek(block->w2);
    return b && b->program == p;
}

bool prepare(program* a, program* b, cell* written_too) {
    std::vector<cell*> written, checked;
    if (written_too) written.push_back(written_too);
    if (!resolve(a, written, checked) || (b && !resolve(b, written, checked))) return false;
    // An assignment to an operator's word (or to the word after a chain) would change what was
    // checked: such loops take the general path.
    for (cell* w : written)
        for (cell* c : checked)
            if (w == c) return false;
    return true;
}

u32 run_whole(program* p, cell* start) {
    u32 reached = execute(p, start);
    return p->sources.front().from + p->sources.front().count == reached ? completed : reached;
}

} // namespace zel::block_program
