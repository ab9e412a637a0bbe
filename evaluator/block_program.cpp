// Block programs: compiling the pure expressions of a block, and running them.
#include "evaluator/block_program.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "datatypes/block_handlers.hpp"
#include "datatypes/series.hpp"
#include "evaluator/fast_ops.hpp"
#include "evaluator/native_families.hpp"
#include "evaluator/natives.hpp"

namespace zel::block_program {

namespace {

using code_cache::record;
using interp::fast_operator;
using interp::not_plain;
using interp::number_op;

constexpr u32 max_registers = 12; // a chain's left value, and one per paren nested in its operands
constexpr u32 max_depth = max_registers - 2;

enum class step : u8 {
    literal,         // reg[a] = the cell copied at x
    word,            // reg[a] = the value of the word of ref x, a plain value
    op,              // reg[a] = reg[a] (operator of ref x) reg[a + 1]
    op_integer,      // reg[a] = reg[a] (operator of ref x) k
    word_op_integer, // reg[a] = (word of ref x) (operator of ref y) k
    word_op_word,    // reg[a] = (word of ref x) (operator of ref y) (word of ref k)
    not_op,          // the word of ref x does not name an operator (the chain before it ends there)
    parity,          // reg[a] = whether the integer reg[a] is even (fast 0) or odd (fast 1)
    pick,            // reg[a] = pick reg[a] (a block) reg[a + 1] (an integer)
    append,          // append reg[0] (a block nothing owns) reg[1] (a value, not a block); it ends
                     // the expression
    unless,          // when reg[0] is false or none, on at step x
    jump,            // on at step x
    none,            // reg[0] = none
    break_,          // the loop ends (its value unset)
    assign,          // the set-word of ref y takes reg[0]
    assign_word_op_integer, // reg[0] = (word x) (operator y) k, which the set-word of ref z takes
    keep,                   // the expression's value is reg[0]; the next one starts at `next`
};

// Operators compute inline on integers and on a float and a number; every step checks the types
// of its operands.
struct instruction {
    step kind;
    u8 a;
    u8 fast;  // the operator's inline id
    u8 flags; // a step that ends an expression of the block itself (an assignment, an append
              // or keep): ends_expression, and ends_block for its last
    u8 code;  // what runs it (see code_of), set once the program is made
    u32 x;
    u32 y;
    i32 k;
    u32 z;
    u32 next; // the index after the expression such an assignment (or keep) ends
};
static_assert(sizeof(instruction) == 28);
constexpr u8 ends_expression = 1, ends_block = 2;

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
    std::vector<u32> natives; // refs of the words that name if, either, even?, odd? and break
    std::vector<cell*> slots; // the value cell of each ref its steps use, found by `prepare`
    bool breaks = false;      // it holds a break
    bool appends = false;     // it holds an append
    std::vector<u32> code;    // the blocks its loop's programs were compiled from (no append
                              // may change them), found by `prepare`
};

void drop(program* p) {
    delete p;
}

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

// An inline operator known when the step was made: its case chosen at compile time.
template <u32 F> [[gnu::always_inline]] inline bool operate(cell* left, const cell* right) {
    if (type_of(left) == type_id::integer)
        return type_of(right) == type_id::integer && interp::integer_op(F, left, right);
    return F <= interp::op_multiply && interp::float_op(F, left, right);
}

// Steps run from a code per step kind and, for those with an operator, per operator: the
// operator's case is chosen when the step is made, not at every pass.
#define ZEL_EACH_OPERATOR(M, S)                                                                    \
    M(S, 0)                                                                                        \
    M(S, 1) M(S, 2) M(S, 3) M(S, 4) M(S, 5) M(S, 6) M(S, 7) M(S, 8) M(S, 9) M(S, 10) M(S, 11)
#define ZEL_LABEL(S, F) &&S##_##F,
constexpr u32 operator_count = 12;
constexpr u32 step_codes = 12 + 5 * operator_count;
static_assert(interp::op_greater_or_equal + 1 == operator_count);

u8 code_of(step kind, u32 fast) {
    switch (kind) {
    case step::literal:
        return 0;
    case step::word:
        return 1;
    case step::not_op:
        return 2;
    case step::parity:
        return 3;
    case step::pick:
        return 4;
    case step::append:
        return 5;
    case step::unless:
        return 6;
    case step::jump:
        return 7;
    case step::none:
        return 8;
    case step::break_:
        return 9;
    case step::assign:
        return 10;
    case step::keep:
        return 11;
    case step::op:
        return static_cast<u8>(12 + fast);
    case step::op_integer:
        return static_cast<u8>(12 + operator_count + fast);
    case step::word_op_integer:
        return static_cast<u8>(12 + 2 * operator_count + fast);
    case step::word_op_word:
        return static_cast<u8>(12 + 3 * operator_count + fast);
    case step::assign_word_op_integer:
        return static_cast<u8>(12 + 4 * operator_count + fast);
    }
    return 0;
}

// Whether a block is one a program of the loop was compiled from.
bool holds_code(const program* p, u32 node) {
    for (u32 c : p->code)
        if (c == node) return true;
    return false;
}

// Runs a prepared program. Operators and the words after chains were checked by `prepare`, and
// stay as they were while only programs run; operand types are checked at every step. An append
// may make room for its value, and a collection may then move the cells `prepare` found: the
// program stops at the end of that expression (see run_whole).
u32 execute(program* p, cell* start) {
    // Each step goes straight to the next one's code (see `code_of`).
    static const void* const code[] = {
        &&literal,
        &&word,
        &&not_op,
        &&parity,
        &&pick,
        &&append,
        &&unless,
        &&jump,
        &&none,
        &&break_,
        &&assign,
        &&keep,
        ZEL_EACH_OPERATOR(ZEL_LABEL, op) ZEL_EACH_OPERATOR(ZEL_LABEL, op_integer)
            ZEL_EACH_OPERATOR(ZEL_LABEL, word_op_integer) ZEL_EACH_OPERATOR(ZEL_LABEL, word_op_word)
                ZEL_EACH_OPERATOR(ZEL_LABEL, assign_word_op_integer)};
    static_assert(sizeof(code) / sizeof(code[0]) == step_codes);
    cell reg[max_registers];
    u32 reached = p->index;
    cell* const* slots = p->slots.data();
    const cell* copies = p->copies.data();
    const instruction* steps = p->steps.data();
    const instruction* i = steps;
#define ZEL_NEXT goto* code[(++i)->code]
    goto* code[i->code];
literal:
    reg[i->a] = copies[i->x];
    ZEL_NEXT;
word : {
    const cell* v = slots[i->x];
    if ((not_plain >> (type_of(v) & 63)) & 1) return reached;
    reg[i->a] = *v;
    ZEL_NEXT;
}
not_op:
    ZEL_NEXT;
parity : {
    cell* v = reg + i->a;
    if (type_of(v) != type_id::integer) return reached;
    init_logic(v, (v->w2 & 1) == i->fast);
    ZEL_NEXT;
}
pick : {
    // As pick's block! and integer! case: none at 0 and past either end.
    cell* series = reg + i->a;
    if (type_of(series) != type_id::block || type_of(series + 1) != type_id::integer)
        return reached;
    const cell* c = series::pick_cell(series, int_of(series + 1));
    if (!c)
        init_none(series);
    else if ((not_plain >> (type_of(c) & 63)) & 1)
        return reached;
    else
        *series = *c;
    ZEL_NEXT;
}
append : {
    // As append's block! case without refinements (the common tail append).
    cell* series = reg;
    if (type_of(series) != type_id::block || is_any_block_type(type_of(series + 1)) ||
        (buffer_of(series->w2)->flags & buffer_flag::owned) || holds_code(p, series->w2))
        return reached;
    u32 generation = code_cache::generation;
    block::handlers::insert(series, series + 1, -1, false, 1, true);
    if (code_cache::generation != generation) {
        // The append ends its expression: the program stops after it.
        *start = *series;
        return i->flags & ends_block ? completed_moved : i->next | moved_flag;
    }
    goto ends;
}
unless:
    if (!is_truthy(reg)) {
        i = steps + i->x;
        goto* code[i->code];
    }
    ZEL_NEXT;
jump:
    i = steps + i->x;
    goto* code[i->code];
none:
    init_none(reg);
    ZEL_NEXT;
break_:
    return broke;
assign:
    *slots[i->y] = reg[0];
    if (i->flags) goto ends;
    ZEL_NEXT;
keep:
ends:
    *start = reg[0];
    if (i->flags & ends_block) return completed;
    reached = i->next;
    ZEL_NEXT;
#define ZEL_OP(S, F)                                                                               \
    op_##F : if (!operate<F>(reg + i->a, reg + i->a + 1)) return reached;                          \
    ZEL_NEXT;
    ZEL_EACH_OPERATOR(ZEL_OP, op)
#define ZEL_OP_INTEGER(S, F)                                                                       \
    op_integer_##F : {                                                                             \
        cell right{type_id::integer, 0, static_cast<u32>(i->k), 0};                                \
        if (!operate<F>(reg + i->a, &right)) return reached;                                       \
        ZEL_NEXT;                                                                                  \
    }
    ZEL_EACH_OPERATOR(ZEL_OP_INTEGER, op_integer)
#define ZEL_WORD_OP_INTEGER(S, F)                                                                  \
    word_op_integer_##F : {                                                                        \
        cell right{type_id::integer, 0, static_cast<u32>(i->k), 0};                                \
        reg[i->a] = *slots[i->x];                                                                  \
        if (!operate<F>(reg + i->a, &right)) return reached;                                       \
        ZEL_NEXT;                                                                                  \
    }
    ZEL_EACH_OPERATOR(ZEL_WORD_OP_INTEGER, word_op_integer)
#define ZEL_WORD_OP_WORD(S, F)                                                                     \
    word_op_word_##F : reg[i->a] = *slots[i->x];                                                   \
    if (!operate<F>(reg + i->a, slots[i->k])) return reached;                                      \
    ZEL_NEXT;
    ZEL_EACH_OPERATOR(ZEL_WORD_OP_WORD, word_op_word)
#define ZEL_ASSIGN_WORD_OP_INTEGER(S, F)                                                           \
    assign_word_op_integer_##F : {                                                                 \
        cell right{type_id::integer, 0, static_cast<u32>(i->k), 0};                                \
        reg[0] = *slots[i->x];                                                                     \
        if (!operate<F>(reg, &right)) return reached;                                              \
        *slots[i->z] = reg[0];                                                                     \
        if (i->flags) goto ends;                                                                   \
        ZEL_NEXT;                                                                                  \
    }
    ZEL_EACH_OPERATOR(ZEL_ASSIGN_WORD_OP_INTEGER, assign_word_op_integer)
#undef ZEL_OP
#undef ZEL_OP_INTEGER
#undef ZEL_WORD_OP_INTEGER
#undef ZEL_WORD_OP_WORD
#undef ZEL_ASSIGN_WORD_OP_INTEGER
#undef ZEL_NEXT
}

// The cells a loop's programs depend on: those assignments write to, those of operators and
// natives (whose values must stay the same) and those of the words after chains (which must not
// become operators: assignments never store one, only a loop's element may).
struct dependencies {
    std::vector<cell*> written, kept, plain;
};

// Finds the value cell of each ref a step uses and checks the operators, the natives and the
// words after chains, noting the cells in `d`.
bool resolve(program* p, dependencies& d) {
    p->slots.assign(p->refs.size(), nullptr);
    auto find = [&](u32 x) {
        if (!p->slots[x]) p->slots[x] = code_cache::value_at(&p->refs[x], &p->refs[x].copy);
        return p->slots[x];
    };
    // An operator or a native as it was when compiled (its word may have another value now).
    auto same_value = [&](u32 x) {
        const cell* op = find(x);
        if (!op || op->header != p->refs[x].guard_header || op->w1 != p->refs[x].guard_w1)
            return false;
        d.kept.push_back(p->slots[x]);
        return true;
    };
    for (const instruction& i : p->steps) {
        switch (i.kind) {
        case step::literal:
        case step::parity:
        case step::pick:
        case step::append:
        case step::unless:
        case step::jump:
        case step::none:
        case step::break_:
        case step::keep:
            break;
        case step::word:
            if (!find(i.x)) return false;
            break;
        case step::op:
        case step::op_integer:
            if (!same_value(i.x)) return false;
            break;
        case step::word_op_word:
            if (!find(static_cast<u32>(i.k))) return false;
            [[fallthrough]];
        case step::word_op_integer:
            if (!find(i.x) || !same_value(i.y)) return false;
            break;
        case step::assign_word_op_integer:
            if (!find(i.x) || !same_value(i.y) || !find(i.z)) return false;
            d.written.push_back(p->slots[i.z]);
            break;
        case step::not_op: {
            const cell* v = find(i.x);
            if (!v || type_of(v) == type_id::op) return false;
            d.plain.push_back(p->slots[i.x]);
            break;
        }
        case step::assign:
            if (!find(i.y)) return false;
            d.written.push_back(p->slots[i.y]);
            break;
        }
    }
    for (u32 x : p->natives)
        if (!same_value(x)) return false;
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
            instruction{kind, static_cast<u8>(a), static_cast<u8>(fast), 0, 0, x, y, k, 0, 0});
    }

    u32 copy_of(const cell* c) {
        p->copies.push_back(*c);
        return static_cast<u32>(p->copies.size() - 1);
    }

    // An operand at `k` into reg: a literal, a word's plain value, a paren of one chain, or
    // pick of a block at an integer; *end is the cell after it.
    bool operand(const cell* code, u32 len, u32 k, u32 reg, u32 depth, u32* end) {
        const cell* c = code + k;
        u32 t = type_of(c);
        *end = k + 1;
        if (code_cache::literal_type(t)) {
            emit(step::literal, reg, copy_of(c));
            return true;
        }
        if (t == type_id::word && native_at(code, k) == known::pick) {
            // Its arguments take the operators after them, as a call's do.
            if (reg + 2 >= max_registers || depth >= max_depth || k + 1 >= len) return false;
            u32 e;
            if (!value(code, len, k + 1, &e, depth + 1, reg) || e >= len) return false;
            if (!value(code, len, e, end, depth + 1, reg + 1)) return false;
            emit(step::pick, reg, 0);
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
        u32 inner_end;
        if (!chain(inner, n, from, reg, depth + 1, &inner_end) || inner_end != n) return false;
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
            if (!operand(code, len, k, reg, depth, &k)) return false;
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
                k += 2;
            } else {
                if (!operand(code, len, k + 1, reg + 1, depth, &k)) return false;
                emit(step::op, reg, static_cast<u32>(x), 0, 0, static_cast<u32>(fast));
            }
        }
        *end = k;
        return true;
    }

    void add_source(u32 node, u32 from, u32 count, const cell* code) {
        u32 at = static_cast<u32>(p->copies.size());
        p->copies.insert(p->copies.end(), code + from, code + from + count);
        p->sources.push_back(source{node, from, count, at});
    }

    // The natives a program takes in, found once.
    enum class known { other, if_, either, break_, even, odd, pick, append };
    static known native_kind(const cell* v) {
        static const natives::native_fn if_entry = natives::families::lookup("if");
        static const natives::native_fn either_entry = natives::families::lookup("either");
        static const natives::native_fn break_entry = natives::families::lookup("break");
        if (type_of(v) == type_id::action) {
            if (v->w1 + 1 == act::slot::even_q) return known::even;
            if (v->w1 + 1 == act::slot::odd_q) return known::odd;
            if (v->w1 + 1 == act::slot::pick) return known::pick;
            if (v->w1 + 1 == act::slot::append) return known::append;
            return known::other;
        }
        if (type_of(v) != type_id::native) return known::other;
        natives::native_fn f = natives::entry(v->w1 + 1);
        if (f == if_entry) return known::if_;
        if (f == either_entry) return known::either;
        if (f == break_entry) return known::break_;
        return known::other;
    }

    // What the word at `k` names, when it is one of those natives (kept to be checked again).
    known native_at(const cell* code, u32 k) {
        if (type_of(code + k) != type_id::word) return known::other;
        u32 x = ref(code + k);
        record* w = &p->refs[x];
        const cell* v =
            w->where == code_cache::where::none ? nullptr : code_cache::value_at(w, code + k);
        known kind = v ? native_kind(v) : known::other;
        if (kind != known::other) {
            w->guard_header = v->header;
            w->guard_w1 = v->w1;
            p->natives.push_back(x);
        }
        return kind;
    }

    // Nothing may follow a value at `k` that would take it as an operand: a word there is
    // checked not to name an operator.
    bool ends(const cell* code, u32 len, u32 k) {
        if (k >= len || type_of(code + k) != type_id::word) return true;
        i32 fast;
        u32 seen;
        if (operator_at(code, len, k, &fast, &seen) != -1) return false;
        emit(step::not_op, 0, seen);
        return true;
    }

    u32 here() const { return static_cast<u32>(p->steps.size()); }

    // A branch of if or either: a block of one expression, or of a break alone. The block's
    // cells are checked with the program's.
    bool branch(const cell* c, u32 depth) {
        if (type_of(c) != type_id::block) return false;
        u32 node = c->w2, from = c->w1;
        series_buffer* buf = buffer_of(node);
        u32 n = used_bytes(buf) / static_cast<u32>(sizeof(cell));
        if (from >= n) return false;
        const cell* inner = head_cell(buf);
        if (from + 1 == n && native_at(inner, from) == known::break_) {
            emit(step::break_, 0, 0);
            p->breaks = true;
        } else {
            u32 end;
            if (!single(inner, n, from, &end, depth) || end != n) return false;
        }
        add_source(node, from, n - from, inner);
        return true;
    }

    // A value at `k` into reg[0]: a chain, if or either with a condition and branches of one
    // expression each, or even? or odd? of a value. A branch holds no more than one expression
    // so that, until its assignment, nothing has happened that the general evaluator would not
    // do again when a step stops the program (at the start of the outermost expression).
    bool value(const cell* code, u32 len, u32 k, u32* end, u32 depth, u32 reg = 0) {
        if (depth >= max_depth) return false;
        known kind = native_at(code, k);
        u32 e;
        switch (kind) {
        case known::if_:
        case known::either: {
            if (reg != 0) return false; // an argument of pick
            if (k + 1 >= len || !value(code, len, k + 1, &e, depth + 1) || e >= len) return false;
            u32 unless = here();
            emit(step::unless, 0, 0);
            if (!branch(code + e, depth + 1)) return false;
            e++;
            u32 skip = here();
            emit(step::jump, 0, 0);
            p->steps[unless].x = here();
            if (kind == known::either) {
                if (e >= len || !branch(code + e, depth + 1)) return false;
                e++;
            } else {
                emit(step::none, 0, 0);
            }
            p->steps[skip].x = here();
            if (!ends(code, len, e)) return false;
            *end = e;
            return true;
        }
        case known::even:
        case known::odd:
            // Operators after the argument belong to it.
            if (k + 1 >= len || !value(code, len, k + 1, &e, depth + 1, reg)) return false;
            emit(step::parity, reg, 0, 0, 0, kind == known::odd ? 1 : 0);
            *end = e;
            return true;
        case known::break_:
            return false; // a branch's whole block only
        default:
            return chain(code, len, k, reg, depth, end);
        }
    }

    // One expression at `k`: an assignment of a value, or a value.
    bool single(const cell* code, u32 len, u32 k, u32* end, u32 depth) {
        if (type_of(code + k) != type_id::set_word) return value(code, len, k, end, depth);
        u32 x = ref(code + k);
        u8 where = p->refs[x].where;
        if (where != code_cache::where::stack && where != code_cache::where::plain) return false;
        u32 mark = here();
        if (k + 1 >= len || !value(code, len, k + 1, end, depth)) return false;
        instruction& only = p->steps.back();
        if (here() == mark + 1 && only.kind == step::word_op_integer) {
            // The commonest assignment, `a: b + 1`, in one step.
            only.kind = step::assign_word_op_integer;
            only.z = x;
            return true;
        }
        emit(step::assign, 0, 0, x);
        return true;
    }

    // `append` of a block and a value, as an expression of the block itself: its operands are
    // chains (nothing in them may have happened when the append stops the program).
    bool append(const cell* code, u32 len, u32 k, u32* end) {
        u32 e;
        if (k + 2 >= len || !chain(code, len, k + 1, 0, 1, &e) || e >= len) return false;
        if (!chain(code, len, e, 1, 1, end) || !ends(code, len, *end)) return false;
        emit(step::append, 0, 0); // the last step of its expression
        p->appends = true;
        return true;
    }

    // One expression of the block itself: its value lands at the block's value's place (in
    // the assignment's step, for an assignment).
    bool expression(const cell* code, u32 len, u32 k, u32* end) {
        bool appended = type_of(code + k) == type_id::word && native_at(code, k) == known::append;
        if (appended ? !append(code, len, k, end) : !single(code, len, k, end, 0)) return false;
        // An assignment or an append ends the expression in its own step.
        if (type_of(code + k) != type_id::set_word && !appended) emit(step::keep, 0, 0);
        instruction& last = p->steps.back();
        last.flags = ends_expression;
        last.next = *end;
        if (*end >= len) last.flags |= ends_block;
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
    for (instruction& i : p->steps) i.code = code_of(i.kind, i.fast);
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

bool prepare(program* a, program* b, cell* element, bool any_value) {
    dependencies d;
    if (!resolve(a, d) || (b && !resolve(b, d))) return false;
    // The blocks no append of theirs may change: those both were compiled from.
    a->code.clear();
    if (a->appends || (b && b->appends))
        for (program* q : {a, b})
            if (q)
                for (const source& s : q->sources) a->code.push_back(s.node);
    if (b) b->code = a->code;
    // A write to an operator's or a native's word would change what was checked: such loops
    // take the general path; so do those whose element may make an operator of the word after
    // a chain.
    if (element) d.written.push_back(element);
    for (cell* w : d.written)
        for (cell* c : d.kept)
            if (w == c) return false;
    if (element && any_value)
        for (cell* c : d.plain)
            if (element == c) return false;
    return true;
}

u32 run_whole(program* p, cell* start) {
    return execute(p, start);
}

bool breaks(const program* p) {
    return p->breaks;
}

} // namespace zel::block_program
