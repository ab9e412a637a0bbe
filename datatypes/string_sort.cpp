// string! sort. Without a function comparator the records are sorted in place: the comparison
// allocates nothing, so the buffer stays put while the sort holds its address. A function
// comparator runs language code, which may collect, move or change the string: that sort orders
// indexes into a copy of the range and writes the copy back only when it finished.
#include <algorithm>
#include <vector>

#include "datatypes/sort_comparator.hpp"
#include "datatypes/string.hpp"
#include "datatypes/string_common.hpp"
#include "runtime/memory.hpp"
#include "runtime/sort.hpp"
#include "runtime/unicode.hpp"

namespace zel::string_type {

using namespace text_units;

namespace {

// The order of two code points; every unit width folds letter case the same way.
inline i32 order_of(u32 a, u32 b, bool fold) {
    if (fold) {
        a = case_::to_upper(a);
        b = case_::to_upper(b);
    }
    return a < b ? -1 : a > b ? 1 : 0;
}

struct unit_sort {
    u32 unit;
    bool fold, reverse, all;
    u32 skip;   // units per record
    u32 offset; // the unit compared, counted from 0 (without /all)
};
const unit_sort* unit_request = nullptr;

i32 compare_units(const u8* a, const u8* b, u32, u32) {
    const unit_sort& s = *unit_request;
    i32 r = 0;
    if (s.all) {
        for (u32 k = 0; k < s.skip && r == 0; k++)
            r = order_of(read(a + k * s.unit, s.unit), read(b + k * s.unit, s.unit), s.fold);
    } else {
        u32 at = s.offset * s.unit;
        r = order_of(read(a + at, s.unit), read(b + at, s.unit), s.fold);
    }
    return s.reverse ? -r : r;
}

struct function_sort {
    std::u32string records; // the range as it was when the sort began
    u32 skip;
    bool all, reverse;
    cell* function;
};
function_sort* function_request = nullptr;

void init_record(cell* out, const function_sort& f, u32 record) {
    if (!f.all) {
        init_char(out, f.records[std::size_t(record) * f.skip]);
        return;
    }
    cell* text = push_new_string(f.skip);
    append_codepoints(text, f.records.substr(std::size_t(record) * f.skip, f.skip));
    *out = *text;
}

i32 compare_by_function(u32 a, u32 b, u32, u32) {
    function_sort& f = *function_request;
    stack::top_scope scope;
    cell* first = init_none(stack::reserve_slot());
    cell* second = init_none(stack::reserve_slot());
    // Called with b then a, or a then b under /reverse.
    init_record(first, f, f.reverse ? a : b);
    init_record(second, f, f.reverse ? b : a);
    cell answer = sort_comparator::call(f.function, first, second);
    return sort_comparator::answer_order(&answer);
}

// Sorts the range through the function comparator; the string is written only at the end.
void sort_by_function(cell* series, u32 start, u32 count, u32 skip, bool all, bool reverse,
                      bool stable, cell* function) {
    function_sort request{codepoints_at(node_of(series), start, count), skip, all, reverse,
                          function};
    u32 records = count / skip;
    std::vector<u32> order(records);
    function_sort* outer = function_request;
    function_request = &request;
    struct restore {
        function_sort* outer;
        ~restore() { function_request = outer; }
    } restore{outer};
    if (stable)
        record_sort::merge_stable_order(order.data(), static_cast<i32>(records), 0, 0,
                                        compare_by_function);
    else
        record_sort::quick_unstable_order(order.data(), static_cast<i32>(records), 0, 0,
                                          compare_by_function);
    std::u32string sorted;
    sorted.reserve(count);
    for (u32 r : order) sorted += request.records.substr(std::size_t(r) * skip, skip);
    // The comparator may have changed the string: only what still lies in it is written.
    series_buffer* b = buffer_of(node_of(series));
    u32 length = used_units(b);
    if (start >= length) return;
    sorted.resize(std::min<std::size_t>(sorted.size(), length - start));
    b = text_units::widen_to(b, unit_for_write(widest_of(sorted)));
    u32 u = unit_of(b);
    u8* p = head_ptr(b) + std::size_t(start) * u;
    for (std::size_t i = 0; i < sorted.size(); i++) write(p + i * u, u, sorted[i]);
}

} // namespace

cell* handlers::sort(cell* series, const act::sort_options& options) {
    text_view v = view(series);
    i64 d = options.part ? part_count(series, options.part, v.head) : 0;
    sort_comparator::unit_plan plan =
        sort_comparator::plan_units(series, v.head, v.from_head(), options.part ? &d : nullptr,
                                    options.skip, options.compare, options.all);
    if (plan.count == 0) return series;
    i64 start = plan.start, count = plan.count;
    u32 size = plan.size, offset = plan.offset;
    bool by_function = plan.by_function;

    notify_owner(series, "sort", static_cast<u32>(start), static_cast<i32>(count));
    // The owner may have shortened the text: the range is cut to whole records within it.
    u32 length = view(series).length;
    if (start >= length) return series;
    count = std::min<i64>(count, length - start) / size * size;
    u32 records = static_cast<u32>(count / size);
    if (records > 1) {
        if (by_function) {
            try {
                sort_by_function(series, static_cast<u32>(start), static_cast<u32>(count), size,
                                 options.all, options.reverse, options.stable, options.compare);
            } catch (const sort_comparator::abandoned&) {
                return series; // the exit stays pending; the string is as it was
            }
        } else {
            series_buffer* b = buffer_of(node_of(series));
            u32 u = checked_unit(b);
            unit_sort request{u, !options.case_, options.reverse, options.all, size, offset};
            unit_request = &request;
            u8* base = head_ptr(b) + std::size_t(start) * u;
            // Stable whenever asked, /case or not.
            if (options.stable)
                record_sort::merge_stable(base, static_cast<i32>(records), size * u, 0, 0,
                                          compare_units);
            else
                record_sort::quick_unstable(base, static_cast<i32>(records), size * u, 0, 0,
                                            compare_units);
        }
    }
    notify_owner(series, "sorted", static_cast<u32>(start), static_cast<i32>(count));
    return series;
}

} // namespace zel::string_type
