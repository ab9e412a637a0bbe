// The compiled form of a block: a tree with one node per expression and per part of one (an
// operand, an operator, a call's argument, a branch), each run by its own handler. A node reads
// values through their bindings every time and checks what it assumed of them (an operator's or
// a callable's identity, an operand's type); what it assumed of the cells themselves holds as
// long as the code epoch has not moved since its program was last found unchanged.
//
// Every node puts its value where the general evaluator puts the same value, and opens the frames
// the general evaluator opens, with one exception: a pure node (one that cannot call, allocate,
// raise or be seen doing anything but a last store) skips the frames of set-words, `if` and
// `either`. When a pure node cannot go on (a guard fails, an operand has another type) nothing
// observable has happened yet: it answers `redo`, and its nearest impure ancestor (whose frames
// are all open) evaluates that part again with the general evaluator. An impure node that cannot
// go on hands the rest of its own work to the general evaluator at the same position, the stack
// as the general evaluator expects it, and its ancestors take the index it answers: where it is
// not the one they compiled for, they go on with the general evaluator too.
#pragma once
#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "evaluator/compiled.hpp"
#include "evaluator/natives.hpp"
#include "runtime/block_pool.hpp"
#include "runtime/memory.hpp"

namespace zel::compiled {

struct node;
struct program;
struct field_step;
struct callee;

// One run of a program: its home context's values (the locals) and the program.
struct activation {
    cell* base;
    program* p;
};

// Runs a node: its value at `out`; answers the index after its cells, or one of the answers
// below.
using handler = u32 (*)(const node* n, cell* out, activation& a);

constexpr u32 redo = 0xFFFFFFFF;    // nothing observable happened: an impure ancestor redoes it
constexpr u32 exiting = 0xFFFFFFFE; // a non-local exit is pending
constexpr u32 general = 0x80000000; // flag on an index: the code or the trace changed, go on
                                    // with the general evaluator from there

namespace kind {
enum : u8 {
    literal,
    word,
    get_word,
    paren,
    seq,
    chain,
    set_word,
    call,
    branch,
    field,
    set_field,
    native,
    exit,
    reduce,
    general_primary,
    conditions,
    case_of,
    switch_of,
    loop,
    type_test,
    compose,
    path_call,
    pick_path,
    set_pick,
};
}

// Where a word's value lives.
namespace where {
enum : u8 {
    none,   // not at hand (unbound, or a context without values): the general path decides
    local,  // the home context: activation::base + index
    values, // a global or object context: the values series `node`, + index
    stack,  // another function's context `node`: its values while it runs, + index
};
}

struct word_ref {
    u8 where = where::none;
    u8 object = 0; // an object's context: a store marks the key and tells the handlers
    u32 node = 0;
    u32 index = 0;
    // where::values: the value cell, found when the program's epoch was last brought up to date.
    // The buffer of a values series that compiled code holds cells of is marked: replacing it
    // moves the code epoch (as every collection does), so the cell stays where it was while the
    // program's epoch is the current one.
    cell* held = nullptr;
};

// A cell known to be there (a held one, a local's): the tests of it for null go.
template <class T> [[gnu::always_inline]] inline T* never_null(T* c) {
    if (!c) __builtin_unreachable();
    return c;
}

// The value cell of a word, or null when it has none at hand, read through the nodes.
[[gnu::always_inline]] inline cell* value_of(const word_ref& w, activation& a) {
    switch (w.where) {
    case where::local:
        return a.base + w.index;
    case where::values:
        return reinterpret_cast<cell*>(data_start(buffer_of(w.node))) + w.index;
    case where::stack: {
        u32 values = context_values(head_cell(buffer_of(w.node)));
        return values ? arena::at<cell>(values) + w.index : nullptr;
    }
    default:
        return nullptr;
    }
}
// Whether a held cell is where the word's values series keeps its value now: a program reads it
// only while nothing has replaced or moved that series since the program held its cells.
inline bool holds_current(const word_ref& w) {
    return w.where != where::values ||
           w.held == reinterpret_cast<cell*>(data_start(buffer_of(w.node))) + w.index;
}
// value_of where the program's epoch is known to be the current one (a node's own reads before
// it ran code of any kind, or after a call found its program current): a global or object
// word's cell as the program holds it.
[[gnu::always_inline]] inline cell* held_value(const word_ref& w, activation& a) {
    if (w.where == where::values) [[likely]] {
        ZEL_ASSERT(holds_current(w));
        return never_null(w.held);
    }
    return value_of(w, a);
}

// A callable's or an operator's identity as a guard keeps it: its header and first word, read
// and compared as one.
inline u64 identity_of(const cell* v) {
    u64 bits;
    std::memcpy(&bits, v, sizeof bits);
    return bits;
}

struct node {
    handler go;
    u32 end;   // the index after its cells
    u32 start; // its first cell
    u32 block; // the node of the block that holds its cells
    u32 near;  // the first cell of the expression of that block it belongs to
    // The position errors name while it runs: that expression, or in a block a native walks one
    // expression at a time (reduce, any), the expression of the native's call.
    u32 near_block;
    u32 near_at;
    u16 depth; // where its value goes: cells above the program's root value
    u8 kind;
    u8 pure;
    u8 user;  // user code: the position is kept for errors
    u8 infix; // a whole expression: the operators after it are its own when it goes the general
              // way (the left operand of a chain, or an operator's right one, leaves them)
    u8 unused[2];
};

struct literal_node : node {
    cell value;
};

struct word_node : node {
    word_ref ref;
};

// A block's expressions.
struct seq : node {
    u32 count;
    node** exprs;
    node* one; // a block of one expression: that one (null for the others)
    u8 exact; // its frames are all open: it redoes the expressions that answer `redo` itself
    u8 type;  // block! or paren!
};

struct paren_node : node {
    seq* body;
    const node* first; // its first expression
};

struct op_step {
    word_ref op;
    u64 guard; // the operator's identity when compiled
    u32 at;    // the operator word's index
    u8 fast;
    node* right;
    cell name;               // the operator word
    cell callable;           // the native or action behind it
    callee* known = nullptr; // an operator of a function: what its calls learned of it
};

// An operand, the operators after it, and a check that the word after them (if any) does not
// name an operator now.
struct chain_node : node {
    node* left;
    u32 count;
    op_step* ops;
    u32 tail; // an operator the inline cases do not take: the general evaluator goes on there
    word_ref after;
};

struct set_word_node : node {
    cell word;
    word_ref target; // where a store goes without the general assignment
    node* value;
};

// What a call site knows of the callable it last called (found again when another one turns
// up with the same arguments).
struct callee {
    u64 identity = 0; // its identity_of and its last word (identity 0: none yet)
    u32 side = 0;     // its side series' node
    u8 type = 0;
    u8 refinements = 0; // refinement flags and arguments pushed after the arguments
    u16 locals = 0;     // local slots pushed after those
    u64 slot_flags = 0; // of those slots (when 64 at most), the ones that are flags (false)
    natives::native_fn entry = nullptr;
    void (*routine_entry)() = nullptr; // a routine's code
    u64* masks = nullptr; // the types each argument takes, one for each argument of the site
    program* body = nullptr; // a function's compiled body (cleared when its program is checked)
    u32 body_epoch = 0;      // the code epoch `body` was found current at: while it stands, the
                             // body (and the caller's program holding this) needs no check
    // A function's spec and descriptor nodes: another function of the same spec whose
    // descriptor is alike (the copy of a method in another object made from the same prototype)
    // takes what was learned, without learning it again.
    u32 spec = 0;
    u32 descriptor = 0;
    u8 not_in_line = 0; // append's site: a target not a block met, the native is called
    // A call site whose path names refinements (path_call_node): for a native or an action, the
    // refinement list its entry takes (max_refinements of them); for a function, the frame slot
    // each argument of those refinements goes to, in the order the path names them (counted
    // from the first argument). Null at other call sites.
    i32* refs = nullptr;
    // A function's, at such a site: its slots after the positional arguments as the call lays
    // them before placing the refinements' arguments (the flags of those named true, the other
    // flags false, the rest none); path_call_node::image_room cells.
    cell* image = nullptr;
};
// A callee's type, refinements and locals as one word: the type alone for a function that has
// neither.
inline u32 shape_of(const callee* k) {
    static_assert(offsetof(callee, refinements) == offsetof(callee, type) + 1 &&
                  offsetof(callee, locals) == offsetof(callee, type) + 2 &&
                  std::endian::native == std::endian::little);
    u32 shape;
    std::memcpy(&shape, &k->type, sizeof shape);
    return shape;
}
constexpr u32 max_call_arguments = 16;
constexpr u32 max_refinements = 64;

// An argument a call reads in place, without its node's handler: a local's value (`ref`), a
// global's or an object's (`ref.held`), or a literal (where::none, `ref.held` its value).
struct argument_read {
    word_ref ref;
};
// The cell an argument read in place reads.
[[gnu::always_inline]] inline const cell* read_cell(const argument_read& r, activation& a) {
    return r.ref.where == where::local ? a.base + r.ref.index : r.ref.held;
}
// After `count` arguments read in place, the word after the last one (their reads' last entry)
// names no operator now.
[[gnu::always_inline]] inline bool no_operator_after(const argument_read* reads, u32 count,
                                                     activation& a) {
    const word_ref& after = reads[count].ref;
    if (after.where == where::none) return true;
    const cell* w = held_value(after, a);
    return !w || type_of(w) != type_id::op;
}

// A call site knows the last few callables it called (a word holding one of several handlers).
// Most sites meet one: the ways after the first are made when a site meets a second.
constexpr u32 callee_ways = 4;
struct later_ways {
    callee* others; // callee_ways - 1 of them, null until made
    u32 next;       // the way to learn into next
};
struct call_node : node {
    word_ref target; // the word naming the callable
    cell name;
    u32 count;
    node** args;
    callee* seen;       // the first way
    later_ways* later;  // the others
    u32 symbol;    // the name's symbol as a frame header holds it
    u8 renear;     // an argument may name a position of its own: the call names its own again
    u8 tested;     // a type predicate's: the type it tests + 1 (0: another callable)
    u8 quoted_first; // its first argument is the value after the name, as it stands (a native's
                     // quoted argument, see learn)
    void (*tested_code)(); // ... and its code, which the callee's must be
    // A native's or an action's call whose arguments are all read in place: their reads, then
    // the word after the last one (where::none: none to check). Null at other call sites.
    argument_read* reads;
};

// A native taken in line, its arguments pure: its case for these arguments' types (the value at
// `out`), false for the others (the general path then takes the call).
using inline_fn = bool (*)(cell* out, const cell* args);
struct native_node : node {
    word_ref target;
    u64 guard;
    u32 count;
    node* args[2];
    inline_fn fn;
    u32 code;             // exits: the throw code
    argument_read* reads; // its arguments' reads when all are read in place (see call_node)
};

// A condition's truth taken without its value: 1 or 0, or -1 when its node must run.
using tester = int (*)(const node* cond, cell* slot, activation& a);

// if and either with literal blocks.
struct branch_node : node {
    word_ref target;
    u64 guard;
    u8 either;
    u8 frame_first;  // the condition may raise: the native's frame opens before it
    u8 negate;       // unless: the block runs when the condition is not true
    u8 pure_by_test; // pure while its condition (a type test) is taken in place: where it cannot
                     // be, the branch answers redo
    u32 symbol;      // the name's symbol as a frame header holds it
    cell name;
    cell callable;
    node* cond;
    seq* yes;
    seq* no;
    cell yes_block, no_block;
    word_ref after; // the word after the last block
    u64* cond_mask; // the types the condition takes (0 until found)
    tester test;    // a comparison of two plain operands, a flag read in place, or null
};

// `reduce` of a literal block: its expressions run as compiled, each value appended to a new
// block. Their nodes keep the position errors name where the call put it, as the native does.
struct reduce_node : node {
    word_ref target;
    u32 guard_header, guard_w1;
    u32 symbol; // the name's symbol as a frame header holds it
    cell name;
    cell callable;
    cell argument;  // the literal block
    seq* body;      // null for an empty block
    word_ref after; // the word after the block
};

// A type predicate called with a pure argument (`block? :pattern`, `any-string? series`): the
// argument's type tested in place. The predicate's frame could be seen only while its argument
// ran code, and a pure argument runs none; where the word names another predicate now, or a
// typeset's word holds no typeset, nothing has happened and the node answers redo.
struct type_test_node : node {
    word_ref target; // the predicate's word
    u64 guard;       // its identity when compiled
    void (*code)();  // its code, which another value of the word may have too
    node* arg;
    u64 types;        // a datatype's predicate: the bit of its type
    word_ref typeset; // a typeset's predicate: the global word whose typeset it tests
};

// A native called with literal blocks whose code is compiled into the tree (any, all, case,
// switch, the loops), by its word or through a path of object fields (`system/words/all`): what
// its node checks before it takes the call in line.
struct block_native_node : node {
    word_ref target;   // the native's word, or the path's first word
    field_step* steps; // the path's other words (null for a word)
    u32 step_count;
    u64 guard;  // the native's identity when compiled
    u32 symbol; // the name's symbol as a frame header holds it
    cell name;  // the word that names its frame
    cell callable;
    word_ref after; // the word after its last argument
};

// any and all: the block's expressions one after the other until one's truth is `want`. A pure
// one (every expression pure, none a store) runs without the native's frame.
struct conditions_node : block_native_node {
    cell argument; // the literal block
    seq* body;     // null for an empty block
    u8 want;       // any: true, all: false
};

// case: pairs of a condition and, when it is true, a block or one value.
struct case_arm {
    node* cond;
    seq* block;  // the block after the condition, or null
    node* value; // else the value (one cell) after it
};
struct case_node : block_native_node {
    cell argument;
    u32 count;
    case_arm* arms;
};

// switch: the value is looked for among the cases as the native looks for it, and the block
// found runs compiled.
struct switch_node : block_native_node {
    node* value;
    cell cases;
    seq** blocks; // by index from the cases' position: the blocks (null elsewhere)
    u64* mask;    // the types the value takes (0 until found)
};

// compose of a literal block: its parens' code compiled, each paren's value put in the new block
// as the native puts it, the other cells copied as they are.
struct compose_node : block_native_node {
    cell argument;
    u32 count;
    u32* at;      // the places of the parens in the block
    seq** parens; // ... and their code (null for an empty paren)
};

// A loop native called by its word with literal blocks: repeat and foreach of one word (foreach of
// a block of words too), loop, while and until. Its passes run the body's nodes in line, in the
// frames the native opens.
struct loop_node : block_native_node {
    cell word;     // the loop's word (repeat, foreach), or foreach's block of words
    word_ref slot; // where the word's value lives
    // foreach's block of words: their count (0 for one word), each word and where its value
    // lives.
    u32 words;
    cell* word_cells;
    word_ref* slots;
    node* arg;     // the count or the series, or null
    u64* mask;     // the types `arg` takes (0 until found)
    u8 arg_at;     // its place among the arguments
    u8 args;       // the native's arguments
    u8 above;      // cells the native pushes above them before its loop frame
    cell body_block;
    cell cond_block; // while's
    seq* body;       // null for an empty block
    seq* cond;
    tester test; // while's condition when it is one comparison of plain operands or one flag
};

// An object's field named by a word of a path. Objects made alike keep their fields in the same
// slots: the slot found last is taken again while the key there is the word found then (keys
// are only ever added), whichever object it is.
struct field_step {
    u32 symbol;     // the path's word
    u32 key_symbol; // the key found at `slot` (0: none yet)
    u32 slot;
    u32 context; // the object's context it was last found in: the same slot, unchecked
};
// A path of words from a word whose value is an object, through objects: a field's value.
struct field_node : node {
    word_ref target; // the word at the path's head
    u32 count;       // the words after it
    field_step* steps;
};
// The same path set: its last field takes the value.
struct set_field_node : field_node {
    node* value;
    cell path; // the set-path, for the general store
};

// The step of a path of a word and one step, read or stored through: the head word's binding,
// and the step's get-word binding, integer or word.
struct index_step {
    word_ref target;
    word_ref at; // the get-word's binding, or none
    i32 index;   // the integer, or 0
    cell key;    // the word (a block's or a map's key), or an unset cell
};

// A path of a word and an integer (`fields/2`) or a get-word (`cells/:i`): the element of the
// block or the text the word holds, picked in place as the path evaluation picks it (none past
// either end); or of a word and a word (`record/name`, `table/key`): the value after the key in
// the block, or the map's value of the key. A value of another type, or an element to call, goes
// the general way.
struct pick_path_node : node, index_step {};

// A path of a word and up to eight steps, an index or a key one of them at least and two steps
// unless one is a paren (`rows/:i/:j`, `grid/2/1`, `board/cells/:i`, `items/:i/name`,
// `b/(i + 1)`, `m/(k)`), or of words that pass through a block or a map (`o/counts/total`) or
// end with a pair's x or y (`face/size/x`): each
// step takes an object's field at a word, a block's value at an integer or after a word, or a
// map's value of the key, the key or index the step's own, its get-word's or its paren's value;
// the last may also take a text's character or a pair's x or y, and an index past either end or
// a key not there gives none there. A step that meets another value, a key of another kind, or a
// value to call goes the general way.
struct deep_step {
    word_ref at;       // a get-word's binding, or none
    cell key;          // the integer or word the path holds, or none
    field_step* field; // a word's field in an object, learned; null for other steps
    seq* paren;        // a paren's expression (one that only reads and computes), or null
};
struct deep_path_node : node {
    word_ref target;
    u32 count;
    deep_step* steps;
};
// A set-path of a word and an integer or a get-word (`cells/2: v`, `cells/:i: v`) whose word
// holds a block now, of a word and a word (`record/name: v`, `table/key: v`) whose word holds a
// block or a map now, or of a get-word's key in either: the cell stored into in place where
// nothing else must hear of the store (or a string's character, `s/:i: #"x"`, where it fits the
// string's units), a key's only where the key is there. A set-path of a word and more steps
// (`rows/:i/:j: v`, `board/cells/:i: v`, `m/(k): v`, `items/:i/name: v`) finds the block, map or
// object stored into first.
struct set_pick_node : node, index_step {
    node* value;
    cell path;        // the set-path, for the general store
    u32 leading;      // the steps before the last (none for a word and one step) ...
    deep_step* chain; // ... which take the value stored into as a deep_path_node's do
};

// A call through a path of words: of the head word's value with refinements (`append/only b
// v`), or of the callable the path reaches through objects (`obj/method args`, `obj/sub/method
// args`), with refinements after it. The head word is call_node::target, a step per word after it
// finds each field, and the callable reached is called as a call_node calls its word's value, in
// a frame named by the word that reached it (call_node::name). The arguments of the refinements
// follow the positional ones in call_node::args, as the path names them; where one does not end
// as compiled, the general evaluator takes the rest of the call as the path names it.
struct path_call_node : call_node {
    u32 steps_count;
    field_step* steps;
    u32 positional;       // the arguments before the refinements'
    u32 refinement_count; // the refinements the path names
    u32 first_refinement; // ... from this element of the path on
    cell path;            // the path, for the general evaluator when it takes the call over
    u32* refinement_symbols;
    u8* refinement_arguments; // how many arguments each takes
    u32 image_room;           // the cells of each callee's image (see callee::image)
};

// Anything else: the general evaluator takes one value (with `whole`, an expression with its
// operators) at its cells; `end` is what the compiler expected it to take.
struct general_node : node {
    u8 whole;
};

// Cells a program was compiled from: `count` cells from `from` to the end of the series `node`,
// copied at `copy`. The first is the program's own block; every other one is reached from the
// cells of one before it, so that comparing them in order never reads a dead series.
struct source {
    u32 node;
    u32 from;
    u32 count;
    u32 copy;
};

// The flags of a source's buffer: the program's own block comes first; the others' writes
// concern every program (see code_epoch.hpp).
inline u32 source_flags(bool own_block) {
    return own_block ? buffer_flag::has_code : buffer_flag::has_code | buffer_flag::code_within;
}

// A list a program keeps, laid in its storage when the program is made (see compile); read only
// afterwards.
template <class T> struct kept_list {
    T* data = nullptr;
    u32 count = 0;
    T* begin() const { return data; }
    T* end() const { return data + count; }
    u32 size() const { return count; }
    T& operator[](u32 i) const {
        ZEL_ASSERT(i < count);
        return data[i];
    }
};

// A chunk of a program's storage, a block of the pool for compiled code.
struct chunk_release {
    std::size_t size;
    void operator()(u8* chunk) const noexcept { block_pool::give(chunk, size); }
};
using storage_chunk_ptr = std::unique_ptr<u8[], chunk_release>;

// The room of a program's first chunk, which follows the program in its block of the pool.
struct first_chunk_room {
    std::size_t bytes; // a multiple of 16
};

struct alignas(16) program {
    // Programs, like their chunks, are blocks of the pool for compiled code. Its first chunk
    // follows it in its block (`new (first_chunk_room{n}) program`), sized to what the block it
    // is compiled from is likely to need: a chunk of a fixed size was mostly unused, and the
    // memory of programs made again and again counts toward collections.
    static void* operator new(std::size_t bytes, first_chunk_room room) {
        return block_pool::take(bytes + room.bytes);
    }
    static void operator delete(void* p, first_chunk_room room) noexcept {
        block_pool::give(p, sizeof(program) + room.bytes);
    }
    static void operator delete(program* p, std::destroying_delete_t) noexcept {
        std::size_t size = sizeof(program) + p->first_room;
        p->~program();
        block_pool::give(p, size);
    }

    u32 node = 0;        // the block
    u32 index = 0;       // its position the program starts at
    u32 home = 0;        // the stack context whose words are read at base + index
    u32 epoch = 0;       // the code epoch when the cells were last found unchanged
    u64 collections = 0; // the collections finished by then (see rebound in programs.cpp)
    u32 running = 0;
    u32 redos = 0;
    u32 entries = 0;      // since the cells were last compared (checked builds)
    u32 until_verify = 1; // entries until the next comparison (checked builds)
    u16 max_depth = 0;    // cells its nodes use above the root value
    u32 host_bytes = 0;   // the host memory it holds (at most 4 GiB counted)
    u32 first_room = 0;   // the bytes of its first chunk
    bool stale = false;
    bool library = false;
    bool leaf = false;       // one expression that reads and computes only (see leaf_body)
    bool made_again = false; // a body of a function made again and again (or a block within
                             // one): its memory counts toward collections
    u32 family = 0;          // a copy of a method's body: its family's interface block
    tester test = nullptr;   // one comparison of operands, or one word, read in place: its truth
    seq* root = nullptr;
    // The root's one expression where it is an either with a tested condition (the shape of
    // most recursive functions), its word a held one and nothing after it: the calls of the
    // function take it in line.
    const compiled::node* either_root = nullptr;
    kept_list<source> sources;
    kept_list<cell> copies;
    kept_list<word_ref*> held;     // its references to values series (word_ref::held)
    kept_list<u32*> node_fields;   // node ids it keeps, forwarded when nodes are evacuated
    kept_list<cell*> cell_fields;  // cells it keeps, likewise
    kept_list<callee*> callees;    // forgotten whenever the cells are checked: nodes they name
    std::vector<callee*> later_callees; // ... and the ways made while it ran
    kept_list<field_step*> fields; // may have died and been made again since
    kept_list<u32> field_counts;
    std::vector<u64> demoted; // (block << 32 | index) of expressions compiled impure
    std::vector<storage_chunk_ptr> storage; // its nodes, carved from chunks
    // The unused end of the last chunk. The first chunk holds the nodes and lists of most
    // function bodies; it is left as it comes (allocate zeroes what it hands out), since zeroing
    // all of it cost a tenth of a small body's compile.
    u8* free_at = first_chunk();
    std::size_t room = first_room;

    explicit program(first_chunk_room r) : first_room(static_cast<u32>(r.bytes)) {}
    u8* first_chunk() { return reinterpret_cast<u8*>(this + 1); }
};
static_assert(sizeof(program) % 16 == 0);

// Carves `bytes` (a multiple of 16) from a new chunk, once the last one has no room left.
u8* carve_new_chunk(program* p, std::size_t bytes);
// A block of the program's storage as it comes, `bytes` rounded up to 16: its maker writes all of
// it. In line: a compile makes a dozen, most of a size known where they are made.
[[gnu::always_inline]] inline u8* carve(program* p, std::size_t bytes) {
    bytes = (bytes + 15) & ~std::size_t{15};
    u8* at;
    if (bytes <= p->room) [[likely]] {
        at = p->free_at;
        p->free_at += bytes;
        p->room -= bytes;
    } else {
        at = carve_new_chunk(p, bytes);
    }
    // Nodes hold cells: every one begins on a 16-byte boundary.
    ZEL_ASSERT((reinterpret_cast<std::uintptr_t>(at) & 15) == 0);
    return at;
}
// A block of the program's storage, zeroed (node types are trivially destructible).
[[gnu::always_inline]] inline void* allocate(program* p, std::size_t bytes) {
    u8* at = carve(p, bytes);
    std::memset(at, 0, (bytes + 15) & ~std::size_t{15});
    return at;
}
template <class T> T* make(program* p, u32 count = 1) {
    return static_cast<T*>(allocate(p, sizeof(T) * count));
}

// The compiled form of `block` from its position (null when it cannot be made); `home` is the
// stack context whose words become locals. A `walked` block is one a native evaluates one
// expression at a time (see walk): its expressions name the position of the native's call.
program* compile(const cell* block, u32 home, const std::vector<u64>& demoted, bool walked = false);

// The position of the call of the native that walks a block through its compiled form (see
// walk), which its expressions name in errors (interp::walk_position).
extern near_position walk_near;

// Runs a block's expressions; with `pass` the value is also the current frame's result.
// Answers exiting, or the block's end (with `general` when it went on generally).
u32 run_seq(const seq* s, cell* out, activation& a, bool pass);

// Whether the cells a program was compiled from are unchanged: brings its epoch up to date and
// forgets what its call sites knew of their callees and its fields of their objects (their
// nodes may have died since, and been made again for others).
bool check(program* p);

// A checked build (assertions on) compares a program's cells with their copies when it is
// entered with the epoch saying they are unchanged, and stops the process when a write did not
// move the epoch. The sanitizer build compares at every entry; the other checked build at the
// first `verify_every` entries after the cells were last compared on an epoch's move, then at
// one entry in `verify_every`, so that long runs stay fast.
#ifndef NDEBUG
constexpr u32 verify_every = 256;
void verify_cells(program* p);
// Counts the entry and compares when its turn has come (`until_verify` entries on).
void verify_entry(program* p);
inline void verify(program* p) {
    if (--p->until_verify) return;
    verify_entry(p);
}
#else
inline void verify(program*) {}
#endif

// The program to run for a function's body (null when it has none that is current).
program* body_program(const cell* body, u32 home);
// The same, where a body without one runs generally at this call: the call counts as one of the
// body's evaluations (compiled when its turn has come), as `evaluate` would count it, with one
// look-up of the table for both.
program* counted_body_program(const cell* body, u32 home);
// The same, compiled at once when it has none yet (for a call taken in place, which the body's
// evaluations do not count).
program* body_program_now(const cell* body, u32 home);
// The same, found only where the body's program is current as it was made or last checked
// (nothing is counted, compiled or checked): null sends the caller to body_program.
program* current_body(const cell* body, u32 home);

// A program's run has found that its cells did not redo cleanly: it is compiled again with
// that expression impure once this has happened often.
void note_redo(activation& a, u32 block, u32 index);
// The expression at (block, index) is found never to run as compiled: the program is compiled
// again, with it impure, at its next entry.
void demote_now(activation& a, u32 block, u32 index);
// The program is made again at its next entry, as it was first made from the values its words
// hold then (the word at (block, index) it calls holds a value no call takes now), that
// expression compiled impure; once for each expression.
void make_again(activation& a, u32 block, u32 index);

// Running a program: it may not be freed meanwhile.
struct running {
    program* p;
    explicit running(program* q) : p(q) { p->running++; }
    ~running() { p->running--; }
    running(const running&) = delete;
    running& operator=(const running&) = delete;
};
} // namespace zel::compiled
