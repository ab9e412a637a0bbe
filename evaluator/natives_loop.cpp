// Loop natives: while, until, loop, repeat, forever, foreach, forall and remove-each. Each runs
// its passes inside a loop frame, the receiver of break and continue; a pass costs one block
// evaluation and no allocation. The loop frame's result slot starts as none!, so a loop whose
// body never runs answers none!.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "datatypes/actions.hpp"
#include "datatypes/basic.hpp"
#include "datatypes/context.hpp"
#include "datatypes/map.hpp"
#include "datatypes/series.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/words_rt.hpp"
#include "evaluator/body_reach.hpp"
#include "evaluator/compiled.hpp"
#include "evaluator/native_families.hpp"
#include "evaluator/native_walks.hpp"
#include "evaluator/natives_common.hpp"
#include "runtime/code_epoch.hpp"
#include "runtime/memory.hpp"
#include "runtime/process.hpp"

namespace zel::natives {

using series::length_of;

namespace {
using stack::arg;

// Opens the loop frame with none! in its result slot; answers the first cell above the slot.
cell* open_loop() {
    cell body = plain_word(sym::body);
    stack::open_loop_frame(&body);
    init_none(stack::reserve_slot());
    // The loop frame holds its result slot alone: each pass's values go above it.
    ZEL_ASSERT(stack::top == stack::arguments + 1);
    return stack::top;
}

void close_loop() {
    // Every pass closed the frames it opened: the loop frame is the innermost.
    ZEL_ASSERT(stack::current_frame() && frame_kind_of(stack::current_frame()) == frame_kind::loop);
    stack::close_frame_pass_result();
    keep_result();
}

// A pass: the body's value goes to the loop frame's result slot.
inline bool pass(compiled::passes& code, const cell* body, cell* base) {
    stack::top = base;
    code.run(body, true);
    ZEL_ASSERT(frame_kind_of(stack::current_frame()) == frame_kind::loop);
    return loop_must_end();
}

void while_(const i32*) {
    cell cond = *arg(0);
    cell body = *arg(1);
    cell* base = open_loop();
    compiled::passes test(&cond), code(&body);
    for (;;) {
        stack::top = base;
        int truth = test.test(&cond);
        if (truth < 0) {
            test.run(&cond, false);
            if (u32 p = interp::pending) {
                if (p == throw_code::break_ || p == throw_code::continue_) {
                    interp::pending = 0;
                    error::raise(err::E("throw", "while-cond"));
                }
                break;
            }
            truth = checked_truth(base);
        }
        if (!truth) {
            init_unset(stack::result());
            break;
        }
        if (pass(code, &body, base)) break;
    }
    close_loop();
}

void until(const i32*) {
    cell body = *arg(0);
    cell* base = open_loop();
    compiled::passes code(&body);
    for (;;) {
        stack::top = base;
        code.run(&body, true);
        if (interp::pending) {
            if (loop_must_end()) break;
            continue; // a continued pass is not tested
        }
        if (checked_truth(stack::result())) break;
    }
    close_loop();
}

void loop(const i32*) {
    i32 count = loop_count(arg(0));
    if (count < 1) {
        init_none(arg(0));
        keep_result();
        return;
    }
    cell body = *arg(1);
    cell* base = open_loop();
    compiled::passes code(&body);
    for (i32 i = 0; i < count; i++)
        if (pass(code, &body, base)) break;
    close_loop();
}

// Sets the word of a loop (repeat's counter, foreach's element): straight into its slot when
// nothing watches that context (a function's or the global one, as a set-word does), else as
// `set` would.
inline void set_loop_word(const cell* word, const cell* value) {
    if (cell* slot = context::quick_store(word)) {
        *slot = *value;
        return;
    }
    set_word(word, value);
}

inline void set_counter(const cell* word, i32 i) {
    cell counter{};
    init_integer(&counter, i);
    set_loop_word(word, &counter);
}

void repeat(const i32*) {
    i32 count = loop_count(arg(1));
    if (count < 1) {
        init_none(arg(0));
        keep_result();
        return;
    }
    cell word = *arg(0);
    cell body = *arg(2);
    cell* base = open_loop();
    compiled::passes code(&body);
    for (i32 i = 1;; i++) {
        // The passes the compiled body runs in a row, then one that it does not.
        i = code.counted(&word, i, count, base);
        if (interp::pending && loop_must_end()) break;
        if (i > count) break;
        set_counter(&word, i);
        if (pass(code, &body, base) || i == count) break;
    }
    close_loop();
}

void forever(const i32*) {
    cell body = *arg(0);
    cell* base = open_loop();
    compiled::passes code(&body);
    for (;;) {
        stack::top = base;
        code.run(&body, false);
        if (interp::pending) {
            if (loop_must_end()) break;
        }
    }
    close_loop();
}

// ---- foreach and remove-each ----------------------------------------------------------------

[[noreturn]] void invalid_arg(const cell* value) {
    cell v = *value;
    error::raise(err::E("script", "invalid-arg"), &v);
}

// The number of words a pass sets: 1 for a word, the length of a words block.
u32 words_count(const cell* words) {
    if (type_of(words) != type_id::block) return 1;
    u32 n = length_of(words);
    if (head_index(words) >= n) invalid_arg(words);
    return n - head_index(words);
}

// The element of a series at a unit index (none! past the tail).
void element_at(const cell* series, u32 index, cell* out) {
    if (index >= length_of(series)) {
        init_none(out);
        return;
    }
    u32 t = type_of(series);
    if (is_any_block_type(t)) {
        *out = head_cell(buffer_of(node_of(series)))[index];
        return;
    }
    // Texts, binaries and vectors: the element as pick answers it, read straight.
    if (is_any_string_type(t) || t == type_id::binary || t == type_id::vector) {
        series::element_value(series, index, out);
        return;
    }
    cell* scratch = stack::push_value(series);
    set_head_index(scratch, index);
    cell position{};
    init_integer(&position, 1);
    cell* picked = actions::handler_of_value<act::slot::pick>(scratch)(scratch, 1, &position);
    *out = *picked;
    stack::drop_values(1);
}

void check_word_entry(const cell* entry) {
    u32 t = type_of(entry);
    if (t != type_id::word && t != type_id::set_word && t != type_id::get_word &&
        t != type_id::lit_word)
        invalid_arg(entry);
}

// A block of plain words set from a block's values at `at` (none past its tail), each straight
// into its slot as a single loop word is; false, with nothing set, where the general assignment
// must take them (another kind of entry, an unset! value, a words block changed in length).
bool take_words_straight(const cell* words, const cell* series, u32 at, u32 count) {
    // Read again at each word: a change handler run by the last one may change either block.
    auto word_at = [words](u32 i) {
        return head_cell(buffer_of(node_of(words)))[head_index(words) + i];
    };
    auto value_at = [series](u32 i) {
        series_buffer* b = buffer_of(node_of(series));
        cell v{};
        if (i < used_bytes(b) / sizeof(cell)) return head_cell(b)[i];
        return *init_none(&v);
    };
    if (length_of(words) != head_index(words) + count) return false;
    for (u32 i = 0; i < count; i++) {
        cell word = word_at(i), value = value_at(at + i);
        if (type_of(&word) != type_id::word || is_unset(&value)) return false;
    }
    for (u32 i = 0; i < count; i++) {
        cell word = word_at(i), value = value_at(at + i);
        set_loop_word(&word, &value);
    }
    return true;
}

// Sets the loop word(s) from the series at its position, which then advances by the count.
void take_elements(const cell* words, cell* series, u32 count) {
    u32 at = head_index(series);
    if (type_of(words) != type_id::block) {
        cell value{};
        element_at(series, at, &value);
        set_head_index(series, at + 1);
        set_loop_word(words, &value);
        return;
    }
    ZEL_ASSERT(count >= 1);
    set_head_index(series, at + count);
    if (is_any_block_type(type_of(series))) {
        if (take_words_straight(words, series, at, count)) return;
        cell position = *series;
        set_head_index(&position, at);
        assign_block(words, &position, {});
        return;
    }
    for (u32 i = 0; i < count; i++)
        check_word_entry(head_cell(buffer_of(node_of(words))) + head_index(words) + i);
    for (u32 i = 0; i < count; i++) {
        cell value{};
        element_at(series, at + i, &value);
        cell word = head_cell(buffer_of(node_of(words)))[head_index(words) + i];
        set_word(&word, &value);
    }
}

// foreach over a map!: a key word and a value word per entry, in insertion order. The entries
// are read from the key/value block, whose removed entries have a value cell of header 0; keys
// are kept as set-words and given back as words.
void foreach_map(const cell* words, const cell* body) {
    if (type_of(words) != type_id::block) invalid_arg(arg(1));
    if (words_count(words) != 2) invalid_arg(words);
    cell pairs{type_id::block, 0, node_of(arg(1)), 0};
    cell* position = stack::push_value(&pairs);
    cell* base = open_loop();
    cell key_word = head_cell(buffer_of(node_of(words)))[head_index(words)];
    cell value_word = head_cell(buffer_of(node_of(words)))[head_index(words) + 1];
    check_word_entry(&key_word);
    check_word_entry(&value_word);
    compiled::passes code(body);
    for (;;) {
        u32 at = head_index(position);
        if (at + 1 >= length_of(position)) break;
        set_head_index(position, at + 2);
        cell key = head_cell(buffer_of(node_of(position)))[at];
        cell value = head_cell(buffer_of(node_of(position)))[at + 1];
        // A map's key/value block holds pairs: the key at an even place.
        ZEL_ASSERT(at % 2 == 0);
        if (value.header == 0) continue;
        map::hand_out_key(&key); // its copy is held once the word is set
        set_word(&key_word, &key);
        set_word(&value_word, &value);
        if (pass(code, body, base)) break;
    }
    close_loop();
}

void foreach (const i32*) {
    cell words = *arg(0);
    cell body = *arg(2);
    if (type_of(arg(1)) == type_id::map) {
        foreach_map(&words, &body);
        return;
    }
    u32 count = words_count(&words);
    stack::push_value(arg(1));
    cell* base = open_loop();
    cell* series = base - 2; // the position, kept below the loop frame
    ZEL_ASSERT(stack::arguments == base - 1);
    if (type_of(&words) != type_id::block && is_any_block_type(type_of(series))) {
        // One word over a block: the common case, without the general element taker.
        compiled::passes code(&body);
        for (;;) {
            // The passes the compiled body runs in a row, then one that it does not.
            if (code.each(&words, series, base)) {
                if (!interp::pending || loop_must_end()) break;
                continue;
            }
            u32 at = head_index(series);
            if (at >= used_bytes(buffer_of(node_of(series))) / sizeof(cell)) break;
            cell value = head_cell(buffer_of(node_of(series)))[at];
            set_head_index(series, at + 1);
            set_loop_word(&words, &value);
            if (pass(code, &body, base)) break;
        }
    } else {
        compiled::passes code(&body);
        while (head_index(series) < length_of(series)) {
            take_elements(&words, series, count);
            if (pass(code, &body, base)) break;
        }
    }
    close_loop();
}

// A series that cannot lose entries (an image) is refused as `remove` itself refuses it, and only
// when a pass asks for a removal: walking it with a body that keeps everything is allowed.
[[noreturn]] void raise_cannot_remove(const cell* series) {
    cell name{type_id::word, 0, symbol::intern_text("remove"), context::unbound};
    cell argument{type_id::word, 0, symbol::intern_text("series"), context::unbound};
    cell type{};
    init_datatype(&type, type_of(series));
    error::raise(err::E("script", "expect-arg"), &name, &type, &argument);
}

// remove-each over a series that no pass can see (body_reach.hpp): an entry kept moves down over
// the ones removed before it as the walk goes, and the series closes up over the rest once, when
// the loop ends by any way (a break, an exit passing through, an error). What the series holds
// afterwards is what removing at each pass leaves.
class closing_walk {
public:
    closing_walk(u32 node, u32 at) : node_(node), kept_(at), walked_(at) {}
    closing_walk(const closing_walk&) = delete;
    closing_walk& operator=(const closing_walk&) = delete;
    ~closing_walk() { close(); }

    // The pass at `at` keeps its `n` entries, or removes them.
    void keep(u32 at, u32 n) {
        ZEL_ASSERT(at == walked_ && kept_ <= at);
        series_buffer* b = buffer_of(node_);
        u32 u = unit_of(b);
        if (kept_ != at) std::memmove(head_ptr(b) + kept_ * u, head_ptr(b) + at * u, n * u);
        kept_ += n;
        walked_ = at + n;
    }
    void remove(u32 at, u32 n) {
        ZEL_ASSERT(at == walked_);
        walked_ = at + n;
    }

private:
    void close() {
        if (walked_ == kept_) return;
        series_buffer* b = buffer_of(node_);
        u32 u = unit_of(b);
        std::memmove(head_ptr(b) + kept_ * u, head_ptr(b) + walked_ * u,
                     (used_units(b) - walked_) * u);
        b->tail -= (walked_ - kept_) * u;
        code_epoch::written(b);
        walked_ = kept_;
    }

    u32 node_;
    u32 kept_;   // where the next entry kept goes
    u32 walked_; // the first entry no pass has decided on
};

// Whether remove-each may close the series up once at the end: a block or a text of its own
// (no owner told of changes, no index kept) that no pass can see, long enough for the look to
// pay.
constexpr u32 closing_length = 8;
bool closes_at_end(const cell* series, const cell* words, const cell* body) {
    if (head_index(series) + closing_length > length_of(series)) return false;
    u32 t = type_of(series);
    if (t != type_id::block && t != type_id::paren && t != type_id::binary &&
        !is_any_string_type(t))
        return false;
    if (buffer_of(node_of(series))->flags & buffer_flag::owned) return false;
    return !body_may_reach(body, words, series);
}

void remove_each_closing(const cell* words, u32 count, const cell* body, cell* series,
                         cell* base) {
    const u32 length = length_of(series);
    closing_walk walk(node_of(series), head_index(series));
    compiled::passes code(body);
    while (head_index(series) < length) {
        u32 at = head_index(series);
        u32 n = std::min(count, length - at);
        take_elements(words, series, count);
        stack::top = base;
        code.run(body, true);
        if (interp::pending) {
            if (loop_must_end()) break;
            walk.keep(at, n); // a continued pass removes nothing
            continue;
        }
        if (is_truthy(stack::result()))
            walk.remove(at, n);
        else
            walk.keep(at, n);
    }
}

// remove-each over a series a pass may see: the entries a pass asks to remove go at once, with
// the series' own remove (as the next pass then sees them gone).
void remove_each_at_each_pass(const cell* words, u32 count, const cell* body, cell* series,
                              const cell* part, cell* base) {
    compiled::passes code(body);
    while (head_index(series) < length_of(series)) {
        u32 at = head_index(series);
        take_elements(words, series, count);
        stack::top = base;
        code.run(body, true);
        if (interp::pending) {
            if (loop_must_end()) break;
            continue; // a continued pass removes nothing
        }
        if (!is_truthy(stack::result())) continue;
        cell* target = stack::push_value(series);
        set_head_index(target, at);
        cell* n = stack::push_value(part);
        auto remover = act::handler<act::slot::remove>(type_of(target));
        if (!remover) raise_cannot_remove(target);
        remover(target, n, nullptr);
        set_head_index(series, at);
    }
}

void remove_each(const i32*) {
    cell words = *arg(0);
    u32 count = words_count(&words);
    cell body = *arg(2);
    cell* series = stack::push_value(arg(1));
    cell part{};
    init_integer(&part, static_cast<i32>(count));
    stack::push_value(&part);
    cell* base = open_loop();
    series = base - 3;
    if (closes_at_end(series, &words, &body))
        remove_each_closing(&words, count, &body, series, base);
    else
        remove_each_at_each_pass(&words, count, &body, series, &part, base);
    stack::close_frame();
    *arg(0) = *arg(1);
    keep_result();
}

// ---- forall ---------------------------------------------------------------------------------

bool forall_type(u32 t) {
    return is_any_block_type(t) || is_any_string_type(t) || t == type_id::binary ||
           t == type_id::vector || t == type_id::image;
}

void forall(const i32*) {
    cell word = *arg(0);
    cell* v = word_value_or_null(&word);
    if (!v || is_unset(v)) error::raise(err::E("script", "no-value"), &word);
    cell start = *v;
    if (!forall_type(type_of(&start))) {
        cell name = plain_word(sym::forall), type{}, arg_word = plain_word(sym::word);
        init_datatype(&type, type_of(&start));
        error::raise(err::E("script", "expect-arg"), &name, &type, &arg_word);
    }
    cell body = *arg(1);
    stack::push_value(&start);
    cell* base = open_loop();
    compiled::passes code(&body);
    if (head_index(&start) < length_of(&start)) {
        for (;;) {
            if (pass(code, &body, base)) goto done;
            cell* current = word_value_or_null(&word);
            if (!current || type_of(current) != type_of(&start) ||
                node_of(current) != node_of(&start)) {
                cell bad = current ? *current : unset::value;
                error::raise(err::E("script", "bad-loop-series"), &bad);
            }
            set_head_index(current, head_index(current) + 1);
            if (head_index(current) >= length_of(current)) break;
        }
        set_word(&word, &start);
    }
done:
    close_loop();
}

const families::binding table[] = {
    {native_slot::while_, while_},   {native_slot::until, until},
    {native_slot::loop, loop},       {native_slot::repeat, repeat},
    {native_slot::forever, forever}, {native_slot::foreach, foreach},
    {native_slot::forall, forall},   {native_slot::remove_each, remove_each},
};
} // namespace

i32 loop_count(const cell* count) {
    if (type_of(count) == type_id::integer) return int_of(count);
    double d = float_of(count);
    if (std::isnan(d)) {
        cell t{};
        init_datatype(&t, type_id::integer);
        error::raise(err::E("script", "type-limit"), &t);
    }
    if (d >= 2147483647.0) return 2147483647;
    if (d <= -2147483648.0) return -2147483647 - 1;
    return static_cast<i32>(d);
}

std::span<const families::binding> families::loops() {
    return table;
}

} // namespace zel::natives
