// sort on blocks. The records are copied out of the series and sorted as an order of record
// indexes; the series is written only once the order is complete. So a comparator that throws
// (or leaves with break or throw) leaves the series as it was, one that answers inconsistently
// still yields a permutation, and a comparator function that changes the series (or a collection
// that moves its buffer) cannot make the sort read or write outside it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "datatypes/block.hpp"
#include "datatypes/block_handlers.hpp"
#include "datatypes/series.hpp"
#include "runtime/code_epoch.hpp"
#include "datatypes/sort_comparator.hpp"
#include "datatypes/string_buffer.hpp"
#include "datatypes/actions.hpp"
#include "runtime/stack.hpp"
#include "runtime/collector.hpp"
#include "runtime/errors.hpp"
#include "runtime/owner.hpp"
#include "runtime/process.hpp"
#include "runtime/sort.hpp"

namespace zel::block {

namespace {

// A string's text as a sort by cells reads it: nothing that runs while such a sort compares can
// allocate, so the texts stay where they are.
struct text_key {
    const u8* p;
    u32 n;
    u32 unit;
};

// Room for values a sort keeps of its own: in place for a short block (most sorts), on the heap
// for a longer one. Its values are written before they are read.
template <class T, std::size_t N> class room {
  public:
    // Room for n values, instead of any there was; answers its start.
    T* reserve(std::size_t n) {
        heap_.reset(n > N ? new T[n] : nullptr);
        data_ = heap_ ? heap_.get() : in_place_;
        return data_;
    }
    T* data() const { return data_; }
    T& operator[](std::size_t i) const { return data_[i]; }
    bool empty() const { return !data_; }

  private:
    std::unique_ptr<T[]> heap_;
    T in_place_[N];
    T* data_ = nullptr;
};

struct sort_context {
    const cell* records = nullptr; // cell comparator: the private copy
    room<i32, 16> integers;         // the deciding cells when every one is an integer!
    room<text_key, 16> texts;       // the deciding cells when every one is a string!
    u32 copy_node = 0;             // function comparator: the private copy block
    u32 size = 1;                  // cells per record
    u32 offset = 0;                // the cell of a record that decides (/compare k)
    bool all = false;
    bool reverse = false;
    i32 op = compare_op::sort;
    cell function{};
    cell* scratch_a = nullptr; // /all with a function: the two records as blocks
    cell* scratch_b = nullptr;
};
sort_context* current = nullptr;

// Makes a context current for its lifetime; nested sorts (from a comparator) restore the outer.
class context_scope {
  public:
    explicit context_scope(sort_context* c) : saved_(current) { current = c; }
    ~context_scope() { current = saved_; }
    context_scope(const context_scope&) = delete;
    context_scope& operator=(const context_scope&) = delete;

  private:
    sort_context* saved_;
};

i32 compare_cells(const cell* a, const cell* b, i32 op) {
    cell x = *a, y = *b;
    i32 r = actions::compare_three_way(&x, &y, op);
    if (r == -2) return static_cast<i32>(type_of(&x)) - static_cast<i32>(type_of(&y));
    return r;
}

i32 by_cells(u32 a, u32 b, u32, u32) {
    const sort_context& c = *current;
    if (c.reverse) std::swap(a, b);
    const cell* ra = c.records + u64(a) * c.size;
    const cell* rb = c.records + u64(b) * c.size;
    if (!c.all) return compare_cells(ra + c.offset, rb + c.offset, c.op);
    for (u32 j = 0; j < c.size; j++) {
        i32 r = compare_cells(ra + j, rb + j, c.op);
        if (r != 0) return r;
    }
    return 0;
}

// The deciding cells' keys, read once, when they are all integers or all strings: the same
// order as by_cells, without the compare action's dispatch for every pair.
void read_keys(sort_context& c, u32 records) {
    if (c.all && c.size > 1) return;
    auto deciding = [&](u32 i) { return c.records + u64(i) * c.size + c.offset; };
    u32 t = records ? type_of(deciding(0)) : 0;
    if (t != type_id::integer && t != type_id::string) return;
    for (u32 i = 1; i < records; i++)
        if (type_of(deciding(i)) != t) return;
    // Each key is written once, with the interrupt polled: on a large block the first writes
    // of fresh memory take long enough to be felt.
    if (t == type_id::integer) {
        i32* keys = c.integers.reserve(records);
        for (u32 i = 0; i < records; i++) {
            runtime::check_interrupt_at(i);
            keys[i] = int_of(deciding(i));
        }
        return;
    }
    text_key* keys = c.texts.reserve(records);
    for (u32 i = 0; i < records; i++) {
        runtime::check_interrupt_at(i);
        cell text = *deciding(i);
        u32 n = string::units_from_head(&text);
        keys[i] = {string::head_address(&text), n,
                   text_units::checked_unit(buffer_of(node_of(&text)))};
    }
}

i32 by_integers(u32 a, u32 b, u32, u32) {
    const sort_context& c = *current;
    if (c.reverse) std::swap(a, b);
    i32 x = c.integers[a], y = c.integers[b];
    return (x > y) - (x < y);
}

i32 by_texts(u32 a, u32 b, u32, u32) {
    const sort_context& c = *current;
    if (c.reverse) std::swap(a, b);
    const text_key& x = c.texts[a];
    const text_key& y = c.texts[b];
    i32 order = string::compare_units(x.p, x.unit, y.p, y.unit, std::min(x.n, y.n),
                                      c.op != compare_op::case_sort);
    if (order != 0) return order;
    return x.n < y.n ? -1 : x.n > y.n ? 1 : 0;
}

// Fills a scratch block with one record of the private copy.
void fill_record(cell* scratch, u32 record) {
    const sort_context& c = *current;
    series_buffer* s = make_room(scratch, 0, false);
    s->tail = s->head;
    s = make_room(scratch, c.size, false);
    std::memcpy(head_cell(s), head_cell(buffer_of(c.copy_node)) + u64(record) * c.size,
                c.size * sizeof(cell));
    s->tail = s->head + c.size * static_cast<u32>(sizeof(cell));
    set_head_index(scratch, 0);
}

i32 answer_of(const cell* r) {
    switch (type_of(r)) {
    case type_id::logic:
        return logic_of(r) ? 1 : -1;
    case type_id::integer:
        return int_of(r);
    case type_id::float_: {
        double d = float_of(r);
        return d > 0.0 ? 1 : (d < 0.0 ? -1 : 0); // NaN answers 0
    }
    case type_id::none:
        return -1;
    default:
        return 1;
    }
}

// Whether record a goes after record b, as the comparator function says: it is asked about
// (b, a), or (a, b) under /reverse, and answers true when its first argument belongs first.
i32 by_function(u32 a, u32 b, u32, u32) {
    sort_context& c = *current;
    u32 first = c.reverse ? a : b, second = c.reverse ? b : a;
    cell x{}, y{};
    if (c.all) {
        fill_record(c.scratch_a, first);
        fill_record(c.scratch_b, second);
        x = *c.scratch_a;
        y = *c.scratch_b;
    } else {
        // Read through the node on every call: the function may have moved the buffer.
        const cell* records = head_cell(buffer_of(c.copy_node));
        x = records[u64(first) * c.size];
        y = records[u64(second) * c.size];
    }
    cell result = sort_comparator::call(&c.function, &x, &y);
    return answer_of(&result);
}

// The records copied out in steps, the interrupt polled between them: a copy of millions of
// cells into fresh memory takes a good part of a second.
void polled_copy(cell* to, const cell* from, i64 n) {
    constexpr i64 step = 65536;
    for (i64 at = 0; at < n; at += step) {
        runtime::check_interrupt();
        std::memcpy(to + at, from + at, (std::min(n, at + step) - at) * sizeof(cell));
    }
}

} // namespace

cell* handlers::sort(cell* s, const act::sort_options& options) {
    u32 length = used_units(buffer_of(node_of(s)));
    u32 h = series::clamped_head(s);
    i64 start = h;
    i64 n = i64(length) - h;
    if (n <= 0) return s;
    if (options.part) {
        i64 p;
        if (is(options.part, type_id::integer))
            p = int_of(options.part);
        else if (type_of(options.part) == type_of(s) && node_of(options.part) == node_of(s))
            p = i64(static_cast<i32>(head_index(options.part))) - h;
        else
            series::raise_refine_arg("part", options.part);
        if (p < 0) {
            start = h + p;
            n = -p;
            if (start < 0) {
                set_head_index(s, 0);
                return s;
            }
        } else if (p < n) {
            n = p;
        }
    }
    i64 size = 1;
    if (options.skip) {
        if (!is(options.skip, type_id::integer)) series::raise_refine_arg("skip", options.skip);
        size = int_of(options.skip);
        if (size < 1 || size > n || n % size != 0) series::raise_refine_arg("skip", options.skip);
    } else if (options.all) {
        error::raise(err::E("script", "bad-refines"));
    }
    sort_context c;
    c.size = static_cast<u32>(size);
    c.all = options.all;
    c.reverse = options.reverse;
    c.op = options.case_ ? compare_op::case_sort : compare_op::sort;
    bool by_fn = false;
    if (options.compare) {
        if (is(options.compare, type_id::integer)) {
            if (options.all || !options.skip) error::raise(err::E("script", "bad-refines"));
            i64 k = int_of(options.compare);
            if (k < 1 || k > size) error::raise(err::E("script", "out-of-range"), options.compare);
            c.offset = static_cast<u32>(k - 1);
        } else if (is(options.compare, type_id::function)) {
            by_fn = true;
            c.function = *options.compare;
        } else {
            series::raise_refine_arg("compare", options.compare);
        }
    }
    if (n == 0) return s;
    bool told = owner::notify_change(s, owner::event::sort, nullptr, static_cast<i32>(start),
                                     static_cast<i32>(n));
    // The notice may have shortened the series: sort whole records that are still there.
    length = used_units(buffer_of(node_of(s)));
    if (start + n > length) n = std::max<i64>(i64(length) - start, 0) / size * size;
    u32 records = static_cast<u32>(n / size);
    gc::evacuation_hold hold; // the private copy lies on the heap while comparators run
    room<cell, 16> copy;
    polled_copy(copy.reserve(n), head_cell(buffer_of(node_of(s))) + start, n);
    // Left unwritten here: the sorts write every place of an order before they read one.
    room<u32, 16> order;
    order.reserve(records);
    {
        stack::top_scope held;
        context_scope scope(&c);
        auto run = [&](record_sort::index_compare_fn fn) {
            if (options.stable)
                record_sort::merge_stable_order(order.data(), static_cast<i32>(records), 0, 0, fn);
            else
                record_sort::quick_unstable_order(order.data(), static_cast<i32>(records), 0, 0,
                                                  fn);
        };
        if (!by_fn) {
            c.records = copy.data();
            read_keys(c, records);
            run(!c.integers.empty() ? by_integers : !c.texts.empty() ? by_texts : by_cells);
        } else {
            // The function sees values in a private block that nothing else can change.
            cell* block = push_new(static_cast<i32>(n));
            series_buffer* b = buffer_of(node_of(block));
            std::memcpy(head_cell(b), copy.data(), n * sizeof(cell));
            b->tail = b->head + static_cast<u32>(n * sizeof(cell));
            c.copy_node = node_of(block);
            if (options.all) {
                c.scratch_a = push_new(c.size);
                c.scratch_b = push_new(c.size);
            }
            try {
                run(by_function);
            } catch (const sort_comparator::abandoned&) {
                return s; // the exit stays pending; the series is as it was
            }
        }
    }
    // Written back through the node, as far as the series still reaches.
    length = used_units(buffer_of(node_of(s)));
    cell* base = head_cell(buffer_of(node_of(s)));
    for (u32 i = 0; i < records; i++) {
        i64 at = start + i64(i) * size;
        if (at + size > length) break;
        std::memcpy(base + at, copy.data() + u64(order[i]) * size, size * sizeof(cell));
    }
    code_epoch::written(s);
    if (type_of(s) == type_id::hash) series::index_sync::rebuild(s);
    if (told)
        owner::notify_change(s, owner::event::sorted, nullptr, static_cast<i32>(start),
                             static_cast<i32>(n));
    set_head_index(s, static_cast<u32>(start));
    return s;
}

} // namespace zel::block
