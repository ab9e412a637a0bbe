// find and select on blocks. The value is copied out first and every candidate cell is copied out
// of the buffer before it is compared, since a compare handler may allocate. Each position tried
// is a point where the user's interrupt is taken: a sequence searched for in a long block takes
// time in proportion to both lengths.
#include <vector>

#include "datatypes/actions.hpp"
#include "datatypes/block.hpp"
#include "datatypes/block_handlers.hpp"
#include "datatypes/series.hpp"
#include "runtime/collector.hpp"
#include "runtime/errors.hpp"
#include "runtime/hash_index.hpp"
#include "runtime/process.hpp"

namespace zel::block {

using series::length_of;

namespace cop = compare_op;

namespace search {

namespace {
struct matcher {
    cell value{};
    std::vector<cell> sequence; // the cells looked for in order, when a block is a sequence
    bool is_sequence = false;
    bool by_type = false;
    i32 op = cop::find;

    bool cell_matches(const cell& c, const cell& wanted) const {
        cell x = c, y = wanted;
        if (by_type) {
            u32 t = type_of(&x);
            if (is(&y, type_id::datatype)) return named_type(&y) == t;
            return typeset_has(&y, t);
        }
        return actions::compare(&x, &y, op);
    }

    // Whether the cells from position p match; `end` is the last position the match may use.
    bool matches_at(const cell* series, i64 p, i64 end) const {
        if (!is_sequence) {
            cell c = head_cell(buffer_of(node_of(series)))[p];
            return cell_matches(c, value);
        }
        i64 k = static_cast<i64>(sequence.size());
        if (p + k - 1 > end) return false;
        for (i64 j = 0; j < k; j++) {
            // Re-read through the node: the previous compare may have moved the buffer.
            if (p + j >= length_of(series)) return false;
            cell c = head_cell(buffer_of(node_of(series)))[p + j];
            if (!cell_matches(c, sequence[j])) return false;
        }
        return true;
    }
};
// A value looked for forward whose own kind of cell is told apart without the compare action:
// `decides` answers 1 or 0 for such a cell and -1 for a cell of another type, which is compared
// as any value is.
template <class Decide>
result find_plain(const cell* series, const cell* value, i64 h, i64 step, i64 limit, bool match,
                  Decide decides) {
    result out;
    out.step = static_cast<u32>(step);
    for (i64 p = h; p <= limit && p < length_of(series); p += step) {
        runtime::check_interrupt();
        cell c = head_cell(buffer_of(node_of(series)))[p];
        int d = decides(c);
        if (d < 0) [[unlikely]] {
            cell v = *value;
            d = actions::compare(&c, &v, cop::find);
        }
        if (d) {
            out.position = p;
            return out;
        }
        if (match) break;
    }
    return out;
}

// A word (`select [a 1 b 2] 'b`) or an integer (`find b 3`) looked for forward: a word of any
// kind but issue! matches where its symbol is the word's up to case, an integer where it is
// the same number, as the compare action answers for them; false where the search is not of
// that kind. A number or a character never equals a word in a search (their compare answers so
// for any other type): the values between a keyed block's words are passed over in line.
bool find_straight(const cell* series, const cell* value, i64 h, i64 step, i64 limit, bool match,
                   result* out) {
    u32 vt = type_of(value);
    if (vt >= type_id::word && vt < type_id::issue) {
        const u32 wanted = hash_index::canonical_symbol(symbol_of(value));
        *out = find_plain(series, value, h, step, limit, match, [wanted](const cell& c) {
            u32 t = type_of(&c);
            if (t >= type_id::word && t < type_id::issue)
                return int(hash_index::canonical_symbol(symbol_of(&c)) == wanted);
            return t == type_id::integer || t == type_id::float_ || t == type_id::char_ ? 0 : -1;
        });
        return true;
    }
    if (vt == type_id::integer) {
        const i32 wanted = int_of(value);
        *out = find_plain(series, value, h, step, limit, match, [wanted](const cell& c) {
            return type_of(&c) == type_id::integer ? int(int_of(&c) == wanted) : -1;
        });
        return true;
    }
    return false;
}
} // namespace

result run(const cell* series_cell, const cell* value_cell, const request& r) {
    cell series = *series_cell;
    result out;
    u32 length = length_of(&series);
    i64 h = static_cast<i32>(head_index(&series));
    if (h < 0) h = 0;
    if (length == 0 || (h >= length && !r.reverse)) return out;
    if (h > length) h = length;
    i64 step = 1;
    if (r.skip) {
        if (!is(r.skip, type_id::integer)) series::raise_refine_arg("skip", r.skip);
        step = int_of(r.skip);
        if (step < 1) error::raise(err::E("script", "out-of-range"), r.skip);
    }
    out.step = static_cast<u32>(step);
    bool limited = r.part != nullptr;
    i64 limit = length - 1;
    if (r.part) {
        if (is(r.part, type_id::integer)) {
            if (int_of(r.part) < 1) return out;
            limit = h + int_of(r.part) - 1;
        } else if (type_of(r.part) == type_of(&series) && node_of(r.part) == node_of(&series)) {
            limit = static_cast<i32>(head_index(r.part));
        } else {
            series::raise_refine_arg("part", r.part);
        }
        if (limit >= length) limit = length - 1;
    }
    u32 vt = type_of(value_cell);
    if (!r.case_ && !r.same && !r.last && !r.reverse && type_of(&series) != type_id::hash &&
        find_straight(&series, value_cell, h, step, limit, r.match, &out))
        return out;

    gc::evacuation_hold hold; // the matcher keeps the sequence on the heap
    matcher m;
    m.value = *value_cell;
    m.op = r.same ? cop::same : (r.case_ ? cop::strict_equal : cop::find);
    if (!r.only) {
        m.by_type = vt == type_id::datatype || vt == type_id::typeset;
        if (is_any_block_type(vt)) {
            m.is_sequence = true;
            m.sequence = cells_of(&m.value);
            // An empty sequence matches nowhere, and nothing past its tail is read.
            if (m.sequence.empty()) return out;
        }
    }
    i64 k = m.is_sequence ? static_cast<i64>(m.sequence.size()) : 1;
    out.span = static_cast<u32>(k);

    // A hash! answers single values through its index. The index hashes objects and blocks by
    // identity, so it answers for them only when identity is what is asked (/same).
    bool use_index = type_of(&series) == type_id::hash && lookup_index_of(&series) && !r.match &&
                     !m.by_type && !m.is_sequence && (r.same || !is_object_type(vt)) &&
                     (!is_any_block_type(vt) || (r.same && r.only));
    if (use_index) {
        cell* found = hash_index::find_cell(lookup_index_of(&series), &m.value, static_cast<i32>(h),
                                            static_cast<i32>(step), static_cast<u32>(m.op), r.last,
                                            r.reverse && !r.last);
        if (!found) return out;
        i64 p = found - head_cell(buffer_of(node_of(&series)));
        if (limited && p > limit) return out;
        out.position = p;
        out.span = 1;
        out.step = 1;
        out.backward = r.last || r.reverse;
        return out;
    }

    if (!r.last && !r.reverse) {
        i64 end = limit;
        for (i64 p = h; p <= end && p < length_of(&series); p += step) {
            runtime::check_interrupt();
            if (m.matches_at(&series, p, end)) {
                out.position = p;
                return out;
            }
            if (r.match) break;
        }
        return out;
    }
    out.backward = true;
    i64 start;
    if (limited)
        start = limit;
    else if (r.last)
        start = length - k;
    else
        start = h - k;
    for (i64 p = start; p >= 0; p -= step) {
        runtime::check_interrupt();
        // Backward matches must end before the tail as it is now.
        i64 end = i64(length_of(&series)) - 1;
        if (p <= end && m.matches_at(&series, p, end)) {
            out.position = p;
            return out;
        }
        if (r.match) break;
    }
    return out;
}

} // namespace search

cell* handlers::find(cell* series, cell* value, const act::search_options& options) {
    search::request r{options.only,    options.case_, options.same, options.last,
                      options.reverse, options.match, options.part, options.skip};
    search::result found = search::run(series, value, r);
    if (found.position < 0) return init_none(series);
    i64 p = found.position;
    if (options.tail) {
        if (is_any_block_type(type_of(value)) && !options.only)
            p += found.span;
        else
            p += found.backward ? 1 : found.step;
    }
    i64 length = used_units(buffer_of(node_of(series)));
    set_head_index(series, static_cast<u32>(p > length ? length : p));
    return series;
}

cell* handlers::select(cell* series, cell* value, const act::search_options& options) {
    search::request r{options.only,    options.case_, options.same, options.last,
                      options.reverse, false,         options.part, options.skip};
    search::result found = search::run(series, value, r);
    if (found.position < 0) return init_none(series);
    i64 at = found.position + found.span;
    series_buffer* b = buffer_of(node_of(series));
    if (at >= used_units(b)) return init_none(series);
    *series = head_cell(b)[at];
    return series;
}

} // namespace zel::block
