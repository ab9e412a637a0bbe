// string! search (find, select) and the set operations on texts. A search reads the buffer in
// place between two allocations; only the value searched for is copied (folded) beforehand. Each
// position tried is a point where the user's interrupt is taken: a text searched for in a long
// text, or a set made of many characters, takes time in proportion to both lengths.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "datatypes/actions.hpp"
#include "datatypes/op_codes.hpp"
#include "datatypes/string.hpp"
#include "datatypes/string_buffer.hpp"
#include "datatypes/string_common.hpp"
#include "runtime/memory.hpp"
#include "runtime/process.hpp"
#include "runtime/unicode.hpp"

namespace zel::string_type {

using namespace text_units;

namespace {

constexpr u32 bitset_complement = 0x80000;

enum class match_kind { codepoint, bitset, text, number };

// What a search looks for. Texts and code points are held folded when the search folds case.
struct matcher {
    match_kind kind = match_kind::codepoint;
    u32 codepoint = 0;
    std::u32string text;
    u32 bits_node = 0;
    double number = 0;
};

bool bitset_has(u32 node, u32 cp) {
    series_buffer* bits = buffer_of(node);
    if (u64(cp) >= u64(used_bytes(bits)) * 8) return bits->flags & bitset_complement;
    return head_ptr(bits)[cp >> 3] & (0x80u >> (cp & 7));
}

u32 fold(u32 cp, bool folding) {
    return folding ? case_::to_upper(cp) : cp;
}

// Reads the value searched for. A value that is neither a code point, a bitset nor a text is
// formed into a scratch string on the data stack first.
matcher make_matcher(cell* series, cell* value, bool folding) {
    matcher m;
    u32 st = type_of(series);
    u32 vt = type_of(value);
    if (st == type_id::binary && (vt == type_id::integer || vt == type_id::float_)) {
        m.kind = match_kind::number;
        m.number = vt == type_id::integer ? int_of(value) : float_of(value);
        return m;
    }
    switch (vt) {
    case type_id::char_:
        m.codepoint = fold(code_point_of(value), folding);
        return m;
    case type_id::bitset:
        m.kind = match_kind::bitset;
        m.bits_node = node_of(value);
        return m;
    case type_id::binary:
        if (st != type_id::binary) raise_invalid_arg(value);
        [[fallthrough]];
    case type_id::string:
    case type_id::file:
    case type_id::url:
    case type_id::email:
    case type_id::ref: {
        m.kind = match_kind::text;
        if (vt == type_id::binary) {
            series_buffer* b = buffer_of(node_of(value));
            i32 h = static_cast<i32>(head_index(value));
            u32 head = h < 0 ? 0 : std::min<u32>(h, used_bytes(b));
            m.text.assign(head_ptr(b) + head, tail_ptr(b));
        } else {
            m.text = codepoints_of(value);
        }
        break;
    }
    default: {
        stack::top_scope scope;
        cell* formed = push_new_string();
        actions::form_typed(value, formed, nullptr, 0x7FFFFFFF);
        m.kind = match_kind::text;
        m.text = codepoints_of(formed);
        break;
    }
    }
    if (folding)
        for (char32_t& c : m.text) c = case_::to_upper(c);
    return m;
}

// The search itself: positions are unit indexes from the buffer's start. Forward, steps go from
// `start` up to before `end`; backward, from `start` down to `low`. Answers the position where
// the match starts and its length in units, or -1.
struct search {
    i64 start, end, low;
    bool backward, match_only, folding;
    u32 step;
};

struct found {
    i64 position = -1;
    u32 length = 0;
};

template <class U> found run_search(const u8* base, const matcher& m, const search& s) {
    auto unit = [&](i64 i) { return fold(load<U>(base + std::size_t(i) * sizeof(U)), s.folding); };
    auto single = [&](i64 i) {
        u32 c = load<U>(base + std::size_t(i) * sizeof(U));
        switch (m.kind) {
        case match_kind::codepoint:
            return fold(c, s.folding) == m.codepoint;
        case match_kind::bitset:
            return bitset_has(m.bits_node, c);
        default:
            return !std::isnan(m.number) && double(c) == m.number;
        }
    };
    i64 n = static_cast<i64>(m.text.size());
    auto text_at = [&](i64 from) {
        for (i64 k = 0; k < n; k++)
            if (unit(from + k) != m.text[k]) return false;
        return true;
    };
    bool is_text = m.kind == match_kind::text;
    if (is_text && n == 0) return {};
    // Positions are tried in runs of some 65,536 units compared, the user's interrupt taken
    // before each run.
    i64 run = std::max<i64>(1, 65536 / (is_text ? n : 1)) * s.step;
    if (!s.backward) {
        for (i64 p = s.start; p < s.end;) {
            runtime::check_interrupt();
            for (i64 stop = std::min(s.end, p + run); p < stop; p += s.step) {
                if (is_text) {
                    if (p + n > s.end) return {};
                    if (text_at(p)) return {p, static_cast<u32>(n)};
                } else if (single(p)) {
                    return {p, 1};
                }
                if (s.match_only) return {};
            }
        }
    } else {
        for (i64 p = s.start; p >= s.low;) {
            runtime::check_interrupt();
            for (i64 stop = std::max(s.low - 1, p - run); p > stop; p -= s.step) {
                if (is_text) {
                    if (p - n + 1 < s.low) return {};
                    if (text_at(p - n + 1)) return {p - n + 1, static_cast<u32>(n)};
                } else if (single(p)) {
                    return {p, 1};
                }
                if (s.match_only) return {};
            }
        }
    }
    return {};
}

struct search_result {
    found hit;
    u32 step;
    bool text;
};

// Each byte as run_search folds it (the case map read once: no byte above 0x7F folds into ASCII,
// but the table does not rely on it).
const std::array<u16, 256>& folded_bytes() {
    static const std::array<u16, 256> table = [] {
        std::array<u16, 256> t{};
        for (u32 b = 0; b < 256; b++) t[b] = static_cast<u16>(std::min<u32>(fold(b, true), 0xFFFF));
        return t;
    }();
    return table;
}

// A forward search, a unit at a time, of a text of bytes for a character or a text of at most
// 32 ASCII characters (`find line ";"`, `find s "key"`): the pattern folded once and the text's
// bytes compared in place, folded as run_search folds them. False where the search is not of
// that kind (run_search takes it), else the hit (-1 for none) at `hit`.
bool find_ascii(cell* series, cell* value, const search& s, found* hit) {
    u32 vt = type_of(value);
    if (vt != type_id::char_ && vt != type_id::string) return false;
    series_buffer* b = buffer_of(node_of(series));
    if (!is_any_string_type(type_of(series)) || checked_unit(b) != 1) return false;
    u16 pattern[32];
    u32 n = 1;
    if (vt == type_id::char_) {
        u32 cp = code_point_of(value);
        if (cp >= 0x80) return false;
        pattern[0] = static_cast<u16>(fold(cp, s.folding));
    } else {
        text_view v = view(value);
        n = v.from_head();
        if (n == 0 || n > std::size(pattern) || v.unit != 1) return false;
        const u8* text = head_ptr(buffer_of(v.node)) + v.head;
        for (u32 k = 0; k < n; k++) {
            if (text[k] >= 0x80) return false;
            pattern[k] = static_cast<u16>(fold(text[k], s.folding));
        }
    }
    const std::array<u16, 256>& folded = folded_bytes();
    const u8* base = head_ptr(b);
    const i64 last = std::min<i64>(s.end, used_units(b)) - n; // the last start that fits
    for (i64 p = s.start; p <= last; p++) {
        if ((p & 0xFFFF) == 0) runtime::check_interrupt();
        u32 k = 0;
        if (s.folding) {
            while (k < n && folded[base[p + k]] == pattern[k]) k++;
        } else {
            while (k < n && base[p + k] == pattern[k]) k++;
        }
        if (k == n) {
            *hit = {p, n};
            return true;
        }
        if (s.match_only) break;
    }
    *hit = {};
    return true;
}

// find's steps 1-7 on the series; a result position of -1 is no match.
search_result locate(cell* series, cell* value, const act::search_options& options) {
    search_result none{{}, 1, false};
    text_view v = view(series);
    if (v.length == 0 || (!options.reverse && v.head >= v.length)) return none;
    if (options.any || options.with) raise_not_done();
    u32 step = 1;
    if (options.skip) {
        if (!is(options.skip, type_id::integer)) raise_invalid_refine("skip", options.skip);
        if (int_of(options.skip) < 1) raise_out_of_range(options.skip);
        step = static_cast<u32>(int_of(options.skip));
    }
    i64 count = -1;
    if (options.part) {
        count = part_count(series, options.part, v.head);
        if (count < 1) return none;
    }
    search s{};
    s.step = step;
    s.match_only = options.match;
    if (options.reverse) {
        if (options.match) return none;
        s.backward = true;
        s.start = i64(v.head) - 1;
        s.low = count < 0 ? 0 : std::max<i64>(0, i64(v.head) - count);
        if (s.start < s.low) return none;
    } else {
        i64 end = count < 0 ? v.length : std::min<i64>(v.length, v.head + count);
        if (options.last) {
            s.backward = true;
            s.start = end - 1;
            s.low = v.head;
        } else {
            s.start = v.head;
            s.end = end;
        }
    }
    u32 st = type_of(series);
    s.folding = !options.case_ && !options.same && !is_exact_series(st);
    found quick;
    if (!s.backward && step == 1 && find_ascii(series, value, s, &quick))
        return {quick, step, type_of(value) == type_id::string};

    stack::top_scope scope;
    matcher m = make_matcher(series, value, s.folding);
    // Forming the value may have moved the buffer: it is read now, with nothing allocated after.
    series_buffer* b = buffer_of(v.node);
    const u8* base = head_ptr(b);
    // The form may also have shortened the text; no step reads past the tail.
    i64 length = used_units(b);
    s.end = std::min(s.end, length);
    s.start = s.backward ? std::min(s.start, length - 1) : s.start;
    found hit = with_unit(checked_unit(b), [&]<class U>() { return run_search<U>(base, m, s); });
    return {hit, step, m.kind == match_kind::text};
}

void set_position(cell* series, i64 position) {
    set_head_index(series, static_cast<u32>(position));
}

} // namespace

cell* handlers::find(cell* series, cell* value, const act::search_options& options) {
    search_result r = locate(series, value, options);
    if (r.hit.position < 0) return init_none(series);
    i64 at = r.hit.position;
    if (options.tail) {
        at += r.text ? r.hit.length : r.step;
        at = std::min<i64>(at, view(series).length);
    }
    set_position(series, at);
    return series;
}

cell* handlers::select(cell* series, cell* value, const act::search_options& options) {
    search_result r = locate(series, value, options);
    if (r.hit.position < 0) return init_none(series);
    // The element after the whole match, whatever its length.
    i64 at = r.hit.position + r.hit.length;
    text_view v = view(series);
    if (at >= v.length) return init_none(series);
    u32 cp = codepoints_at(v.node, static_cast<u32>(at), 1)[0];
    u32 st = type_of(series);
    if (st == type_id::binary) return init_integer(series, static_cast<i32>(cp));
    return init_char(series, cp);
}

namespace {
// Whether a code point occurs at one of the record starts of a text (folded unless `exact`).
bool occurs(cell* s, u32 cp, u32 step, bool exact) {
    return string::contains_codepoint(s, cp, step, exact);
}
} // namespace

cell* set_operation(bool case_, cell* skip, i32 op) {
    using namespace op_code;
    u32 k = 1;
    if (skip) {
        if (!is(skip, type_id::integer) || int_of(skip) < 1) raise_invalid_refine("skip", skip);
        k = static_cast<u32>(int_of(skip));
    }
    stack::top_scope scope;
    cell* first = stack::arg(0);
    cell* second = stack::arg(1);
    view(first);
    if (op != unique) view(second);

    u64 room = view(first).from_head();
    if (op == union_) room += view(second).from_head();
    if (room > 0xF0000000u) raise_no_memory();
    cell* result = push_new_string(static_cast<u32>(room));
    if (room > 0) {
        auto walk = [&](cell* walked, cell* other) {
            text_view v = view(walked);
            for (u64 i = v.head; i < v.length; i += k) {
                runtime::check_interrupt();
                u32 x = codepoints_at(v.node, static_cast<u32>(i), 1)[0];
                bool keep = true;
                if (op == intersect) keep = occurs(other, x, k, case_);
                if (op == exclude || op == difference) keep = !occurs(other, x, k, case_);
                if (!keep || occurs(result, x, k, case_)) continue;
                append_codepoints(result, codepoints_at(v.node, static_cast<u32>(i), k));
                v = view(walked);
            }
        };
        walk(first, second);
        if (op == union_ || op == difference) walk(second, first);
    }
    cell* last = (op == union_ || op == difference) ? second : first;
    set_head_index(last, 0);
    set_node(last, node_of(result));
    string::clear_cache_word(last);
    *stack::arg(0) = *last;
    return stack::arg(0);
}

} // namespace zel::string_type
