// string! modification: append, insert, change, take, swap and trim. What is written is read
// first (a text's code points, or a value formed onto the tail and lifted off it), so a source
// that shares the series' buffer is read before any unit moves; an error while forming leaves
// the series as it was.
#include <algorithm>
#include <cstring>

#include "datatypes/actions.hpp"
#include "datatypes/integer.hpp"
#include "datatypes/series.hpp"
#include "datatypes/string.hpp"
#include "datatypes/string_buffer.hpp"
#include "datatypes/string_common.hpp"
#include "runtime/memory.hpp"

namespace zel::string_type {

using series::length_of;

using namespace text_units;

namespace {

constexpr i32 unlimited = 0x7FFFFFFF;

// What a char!, a text or a tag! contributes, and the unit it brings. A text's code points stay
// in its buffer in the arena (a copy of a long text made on the heap would escape the arena's
// cap): they are units [index, index + count) of the buffer behind `node`, a tag's between an
// opening "<" and a closing ">".
struct contribution {
    std::u32string cps; // a char's code point
    u32 node = 0;
    u32 index = 0, count = 0;
    bool open = false, close = false;
    u32 unit = 1;
    u64 length() const { return node ? u64(count) + open + close : cps.size(); }
    // Keeps the first n code points.
    void cut(u64 n) {
        if (!node) {
            if (n < cps.size()) cps.resize(n);
            return;
        }
        if (open) {
            if (n == 0) {
                open = close = false;
                count = 0;
                return;
            }
            n--;
        }
        if (n < count) {
            count = static_cast<u32>(n);
            close = false;
        } else if (n == count) {
            close = false;
        }
    }
};

bool direct_contribution(cell* value, contribution& c) {
    u32 t = type_of(value);
    if (t == type_id::char_) {
        c.cps.assign(1, static_cast<char32_t>(code_point_of(value)));
        c.unit = unit_for_append(code_point_of(value));
        return true;
    }
    if (!is_text_type(t)) return false;
    text_view v = view(value);
    c.node = v.node;
    c.index = v.head;
    c.count = v.from_head();
    c.unit = v.unit;
    c.open = c.close = t == type_id::tag;
    return true;
}

// Puts the tail back where it was unless the work in between finished.
class tail_guard {
  public:
    tail_guard(u32 node, u32 length) : node_(node), length_(length) {}
    ~tail_guard() {
        if (armed_) truncate_to(node_, length_);
    }
    void release() { armed_ = false; }
    tail_guard(const tail_guard&) = delete;
    tail_guard& operator=(const tail_guard&) = delete;

  private:
    u32 node_, length_;
    bool armed_ = true;
};

// The parts of most formatted lines (an integer, a narrow text, an ASCII char), the values of a
// block from `i` up to `last`, written straight onto the tail of a narrow text while each is such
// a value and fits in its room, as the appends below write them; answers the index of the first
// value not written. Nothing here allocates, so the block and the tail are read once.
u32 form_in_place(u32 node, u32 block, u32 i, u32 last) {
    series_buffer* tb = buffer_of(node);
    if (unit_of(tb) != 1) return i;
    const cell* items = head_cell(buffer_of(block));
    u8* tail = tail_ptr(tb);
    const u8* end = data_end(tb);
    for (; i < last; i++) {
        const cell* item = items + i;
        u32 t = type_of(item);
        if (t == type_id::string) {
            if (node_of(item) == node) break;
            series_buffer* sb = buffer_of(node_of(item));
            u32 from = head_index(item);
            if (unit_of(sb) != 1 || from > used_bytes(sb)) break;
            u32 n = used_bytes(sb) - from;
            if (n > end - tail) break;
            text_units::copy_bytes(tail, head_ptr(sb) + from, n);
            tail += n;
        } else if (t == type_id::integer) {
            std::string_view text = integer::to_decimal_text(int_of(item));
            if (text.size() > std::size_t(end - tail)) break;
            text_units::copy_bytes(tail, reinterpret_cast<const u8*>(text.data()),
                                   static_cast<u32>(text.size()));
            tail += text.size();
        } else if (t == type_id::char_ && code_point_of(item) <= 0x7F && tail < end) {
            *tail++ = static_cast<u8>(code_point_of(item));
        } else {
            break;
        }
    }
    tb->tail += static_cast<u32>(tail - tail_ptr(tb));
    return i;
}

// The index a series value is read from: its position, none before the head.
u32 first_index(const cell* value) {
    i32 h = static_cast<i32>(head_index(value));
    return h < 0 ? 0 : static_cast<u32>(h);
}

// Forms one value onto the series' tail (see form_onto_tail).
void form_value(cell* s, cell* item, i64& budget, bool count_values) {
    if (budget < 0 || count_values) {
        // The parts of most formatted lines, written as their form actions write them.
        switch (type_of(item)) {
        case type_id::integer:
            string::append_c_text(s, integer::to_decimal_text(int_of(item)));
            return;
        case type_id::char_:
            string::append_codepoint(buffer_of(node_of(s)), code_point_of(item));
            return;
        case type_id::string:
            string::append_text_part(s, item, -1, true);
            return;
        default:
            actions::form_typed(item, s, nullptr, unlimited);
            return;
        }
    }
    u32 node = node_of(s);
    u32 before = length_of(node);
    cell part{};
    init_integer(&part, static_cast<i32>(budget));
    actions::form_typed(item, s, &part, static_cast<i32>(budget));
    u64 written = length_of(node) - before;
    if (written > u64(budget)) {
        truncate_to(node, before + static_cast<u32>(budget));
        written = budget;
    }
    budget -= static_cast<i64>(written);
}

// The values of the block `value` from index `i` on, formed onto the tail as form_onto_tail
// forms them; `start` is the series' length before the append, and the tail goes back there if
// an error comes while forming.
[[gnu::noinline]] void form_values(cell* s, const cell* value, u32 i, u32 start, i64 budget,
                                   bool count_values) {
    u32 node = node_of(s);
    tail_guard guard(node, start);
    stack::top_scope scope;
    cell* block = stack::push_value(value);
    for (;; i++) {
        // Forming may move or change the block: it is read again for every value.
        u32 count = used_bytes(buffer_of(node_of(block))) / sizeof(cell);
        if (budget < 0 || count_values) {
            u32 last = budget < 0 ? count : i + static_cast<u32>(std::min<i64>(budget, count - i));
            u32 next = i < count ? form_in_place(node, node_of(block), i, last) : i;
            if (budget >= 0) budget -= next - i;
            i = next;
        }
        if (i >= count || (budget >= 0 && budget < 1)) break;
        stack::top_scope item_scope;
        cell* item = stack::push_value(head_cell(buffer_of(node_of(block))) + i);
        if (type_of(item) == type_id::string && node_of(item) == node) {
            // The text itself: what it held before this append, not what it has become.
            u32 at = first_index(item);
            u32 n = at < start ? start - at : 0;
            if (budget >= 0 && !count_values && n > budget) n = static_cast<u32>(budget);
            append_codepoints(s, codepoints_at(node, at, n));
            if (budget >= 0 && !count_values) budget -= n;
        } else {
            form_value(s, item, budget, count_values);
        }
        if (count_values && budget >= 0) budget--;
    }
    guard.release();
}

// Every value of a block from its position formed onto the tail, with no budget. Most blocks of
// formatted lines hold only values written in place, which need neither the guard nor the data
// stack: form_values takes only what is left. Inlined into the appends of such lines.
[[gnu::always_inline]] inline void form_values_in_full(cell* s, const cell* value, u32 start,
                                                       bool count_values) {
    u32 count = used_bytes(buffer_of(node_of(value))) / sizeof(cell);
    u32 i = first_index(value);
    if (i < count) i = form_in_place(node_of(s), node_of(value), i, count);
    if (i < count) form_values(s, value, i, start, -1, count_values);
}

// Forms the value onto the series' tail, each value of a block, paren or hash in turn with
// nothing between them; answers the units written. A budget of 0 or more limits the characters
// written (the form that runs past it is cut back); with `count_values` it counts the values of
// a block instead and does not limit any other value. An error while forming leaves the tail as
// it was.
u32 form_onto_tail(cell* s, cell* value, i64 budget, bool count_values) {
    u32 node = node_of(s);
    u32 start = length_of(node);
    u32 t = type_of(value);
    if (t == type_id::block || t == type_id::paren || t == type_id::hash) {
        if (budget < 0)
            form_values_in_full(s, value, start, count_values);
        else
            form_values(s, value, first_index(value), start, budget, count_values);
    } else {
        if (count_values) budget = -1;
        tail_guard guard(node, start);
        form_value(s, value, budget, count_values);
        guard.release();
    }
    return length_of(node) - start;
}

// The text that a value other than a char or text contributes to insert and change: formed onto
// the tail, copied into a new string on the data stack and cut off the tail again.
contribution formed_contribution(cell* s, cell* value, i64 budget) {
    u32 node = node_of(s);
    u32 length = length_of(node);
    tail_guard guard(node, length);
    u32 n = form_onto_tail(s, value, budget, false);
    u32 unit = checked_unit(buffer_of(node));
    cell* copy = stack::reserve_slot();
    init_series(copy, type_id::string, n, unit);
    series_buffer* to = buffer_of(node_of(copy));
    std::memcpy(head_ptr(to), head_ptr(buffer_of(node)) + std::size_t(length) * unit,
                std::size_t(n) * unit);
    to->tail = to->head + n * unit;
    contribution c;
    c.node = node_of(copy);
    c.count = n;
    c.unit = unit;
    return c; // the guard cuts the formed text off again
}

// Replaces `removed` units at `at` by `dup` copies of the contribution, as `splice` does for
// code points held in memory.
void splice_contribution(cell* s, u32 at, u32 removed, contribution& c, u64 dup) {
    if (!c.node) return splice(s, at, removed, c.cps, c.unit, dup);
    u32 node = node_of(s);
    u32 length = length_of(node);
    at = std::min(at, length);
    removed = std::min(removed, length - at);
    if (c.node == node && (at < length || removed)) {
        // The text lies where the units will move: it is read from a copy.
        cell* copy = stack::reserve_slot();
        u32 su = checked_unit(buffer_of(c.node));
        init_series(copy, type_id::string, c.count, su);
        series_buffer* from = buffer_of(c.node);
        series_buffer* to = buffer_of(node_of(copy));
        std::memcpy(head_ptr(to), head_ptr(from) + std::size_t(c.index) * su,
                    std::size_t(c.count) * su);
        to->tail = to->head + c.count * su;
        c.node = node_of(copy);
        c.index = 0;
    }
    u64 n = c.length();
    room r = open_room(node, at, removed, n * dup, c.unit);
    u32 u = r.unit;
    u8* p = r.start;
    u8* w = p;
    if (c.open) {
        write(w, u, '<');
        w += u;
    }
    series_buffer* from = buffer_of(c.node);
    u32 su = checked_unit(from);
    convert_units(head_ptr(from) + std::size_t(c.index) * su, su, w, u, c.count);
    w += std::size_t(c.count) * u;
    if (c.close) write(w, u, '>');
    if (dup > 1 && n) memory::replicate_bytes(p, static_cast<u32>(n * u), static_cast<u32>(dup));
}

// `dup` copies of one code point written at `at`, as a char's contribution is spliced in: a
// fill (padding, a rule of dashes) needs no text of its own to copy from.
void splice_char(cell* s, u32 at, u32 cp, u64 dup) {
    room r = open_room(node_of(s), at, 0, dup, unit_for_append(cp));
    if (r.unit == 1) {
        set_bytes(r.start, static_cast<u8>(cp), static_cast<u32>(dup));
        return;
    }
    for (u64 i = 0; i < dup; i++) write(r.start + i * r.unit, r.unit, cp);
}

} // namespace

void handlers::append(cell* series, cell* value, const act::insert_options& options) {
    u32 node = node_of(series);
    if (options.dup < 1) return;
    u32 start = length_of(node);
    if (options.append) notify_owner(series, "append", start, options.part);
    u32 vt = type_of(value);
    if (options.part < 0 && options.dup == 1 &&
        (vt == type_id::char_ || (vt == type_id::string && node_of(value) != node))) {
        // The common appends of one char or one other string, whole: straight onto the tail.
        if (vt == type_id::char_) {
            string::append_codepoint(buffer_of(node), code_point_of(value));
        } else {
            cell text = *value;
            if (string::units_from_head(&text) == 0) return; // as an empty contribution
            string::concat(series, &text, -1, true);
        }
    } else if (vt == type_id::char_ && options.part != 0) {
        splice_char(series, start, code_point_of(value), static_cast<u64>(options.dup));
    } else if (vt == type_id::char_ || is_text_type(vt)) {
        contribution c;
        direct_contribution(value, c);
        if (options.part >= 0) c.cut(static_cast<u64>(options.part));
        if (c.length() == 0) return;
        stack::top_scope scope;
        splice_contribution(series, length_of(node), 0, c, static_cast<u64>(options.dup));
    } else if (options.part < 0 && options.dup == 1 &&
               (vt == type_id::block || vt == type_id::paren)) {
        // A block's values, most of them written in place (see form_values_in_full).
        u32 length = length_of(node);
        form_values_in_full(series, value, length, !options.only);
        if (length_of(node) == length) return;
    } else {
        u32 m = form_onto_tail(series, value, options.part, !options.only);
        if (m == 0) return;
        if (options.dup > 1) {
            // The copies are spliced after the formed text, which goes with them if they fail.
            u32 length = length_of(node) - m;
            tail_guard guard(node, length);
            std::u32string formed = codepoints_at(node, length, m);
            splice(series, length + m, 0, formed, 1, static_cast<u64>(options.dup) - 1);
            guard.release();
        }
    }
    if (options.append)
        notify_owner(series, "appended", start, options.part < 0 ? 1 : options.part);
    set_head_index(series, 0);
}

void handlers::insert(cell* series, cell* value, const act::insert_options& options) {
    if (options.dup < 1) return;
    text_view v = view(series);
    if (buffer_of(v.node)->flags & buffer_flag::owned) [[unlikely]] {
        notify_owner_slow(series, "insert", v.head, options.part);
        v = view(series);
    }
    if (v.head >= v.length) {
        append(series, value, {.part = options.part, .only = options.only, .dup = options.dup});
        notify_owner(series, "inserted", v.head, options.part < 0 ? 1 : options.part);
        set_head_index(series, length_of(v.node));
        return;
    }
    if (type_of(value) == type_id::char_) {
        splice_char(series, v.head, code_point_of(value), static_cast<u64>(options.dup));
        notify_owner(series, "inserted", v.head, options.part < 0 ? 1 : options.part);
        u64 at = v.head + static_cast<u64>(options.dup);
        set_head_index(series, static_cast<u32>(std::min<u64>(at, length_of(v.node))));
        return;
    }
    stack::top_scope scope;
    contribution c;
    if (direct_contribution(value, c)) {
        if (options.part >= 1) c.cut(static_cast<u64>(options.part));
    } else {
        c = formed_contribution(series, value, options.part);
    }
    v = view(series);
    u64 n = c.length();
    splice_contribution(series, v.head, 0, c, static_cast<u64>(options.dup));
    notify_owner(series, "inserted", v.head, options.part < 0 ? 1 : options.part);
    u64 at = v.head + n * static_cast<u64>(options.dup);
    set_head_index(series, static_cast<u32>(std::min<u64>(at, length_of(v.node))));
}

void handlers::change(cell* series, cell* value, const act::insert_options& options) {
    if (options.dup < 1) return;
    text_view v = view(series);
    notify_owner(series, "change", v.head, options.part);
    v = view(series);
    if (v.head >= v.length) {
        append(series, value, {.only = options.only, .dup = options.dup});
        notify_owner(series, "changed", v.head, static_cast<i32>(length_of(v.node) - v.length));
        set_head_index(series, length_of(v.node));
        return;
    }
    stack::top_scope scope;
    contribution c;
    if (!direct_contribution(value, c)) c = formed_contribution(series, value, -1);
    // The value may have been formed from this very series: positions are read again.
    v = view(series);
    u64 total = c.length() * static_cast<u64>(options.dup);
    u64 replaced = options.part >= 0 ? static_cast<u64>(options.part) : total;
    replaced = std::min<u64>(replaced, v.from_head());
    splice_contribution(series, v.head, static_cast<u32>(replaced), c,
                        static_cast<u64>(options.dup));
    notify_owner(series, "changed", v.head, static_cast<i32>(std::min<u64>(total, 0x7FFFFFFF)));
    set_head_index(series, static_cast<u32>(std::min<u64>(v.head + total, length_of(v.node))));
}

cell* handlers::take(cell* series, cell* part, const act::take_flags& flags) {
    u32 st = type_of(series);
    text_view v = view(series);
    if (v.from_head() < 1) return init_none(series);
    if (!part) {
        notify_owner(series, "take", v.head, 1);
        v = view(series);
        if (v.from_head() < 1) return init_none(series);
        u32 at = flags.last ? v.length - 1 : v.head;
        u32 cp = codepoints_at(v.node, at, 1)[0];
        string::remove_units_at(series, at, 1);
        notify_owner(series, "taken", v.head, 0);
        return st == type_id::binary ? init_integer(series, static_cast<i32>(cp))
                                     : init_char(series, cp);
    }
    i64 d;
    if (is(part, type_id::integer)) {
        d = int_of(part);
    } else if (type_of(part) == st && node_of(part) == node_of(series)) {
        cell other = *part;
        i64 at = view(&other).head;
        d = at < v.head ? 0 : flags.last ? i64(v.length) - at : at - v.head;
    } else {
        raise_invalid_refine("part", part);
    }
    notify_owner(series, "take", v.head,
                 static_cast<i32>(std::clamp<i64>(d, INT32_MIN, INT32_MAX)));
    v = view(series);
    u32 from = 0, count = 0;
    if (d > 0) {
        count = static_cast<u32>(std::min<i64>(d, v.from_head()));
        from = flags.last ? v.length - count : v.head;
    } else if (d < 0 && !flags.last) {
        // Units before the head; the head index stays, so the series stands further on.
        count = static_cast<u32>(std::min<i64>(-d, v.head));
        from = v.head - count;
    }
    stack::top_scope scope;
    cell* result = stack::reserve_slot();
    init_series(result, st, count, v.unit);
    series_buffer* to = buffer_of(node_of(result));
    series_buffer* b = buffer_of(v.node);
    std::memcpy(head_ptr(to), head_ptr(b) + std::size_t(from) * v.unit,
                std::size_t(count) * v.unit);
    to->tail = to->head + count * v.unit;
    if (count) string::remove_units_at(series, from, count);
    notify_owner(series, "taken", v.head, 0);
    *series = *result;
    return series;
}

void handlers::swap(cell* series, cell* other) {
    u32 ot = type_of(other);
    if (!is_text_type(ot) && ot != type_id::binary) raise_invalid_arg(other);
    text_view a = view(series);
    text_view b = view(other);
    if (a.head >= a.length || b.head >= b.length) return;
    u32 x = codepoints_at(a.node, a.head, 1)[0];
    u32 y = codepoints_at(b.node, b.head, 1)[0];
    // A binary! holds bytes: a wider code point cannot go into one.
    if (is(series, type_id::binary) && y > 0xFF) {
        cell c{};
        raise_out_of_range(init_char(&c, y));
    }
    if (ot == type_id::binary && x > 0xFF) {
        cell c{};
        raise_out_of_range(init_char(&c, x));
    }
    notify_owner(series, "swap", a.head, 1);
    notify_owner(other, "swap", b.head, 1);
    a = view(series);
    b = view(other);
    if (a.head >= a.length || b.head >= b.length) return;
    string::write_char_at(buffer_of(a.node), a.head, y);
    string::write_char_at(buffer_of(b.node), b.head, x);
    notify_owner(series, "swaped", a.head, 1);
    notify_owner(other, "swaped", b.head, 1);
}

namespace {

bool is_wide_space(u32 c) {
    return (c >= 0x01 && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 || c == 0x180E ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool is_inline_space(u32 c) {
    return c == 0x20 || c == 0x09 || (c >= 0x80 && is_wide_space(c));
}

std::u32string trim_lines(const std::u32string& cps) {
    std::u32string out;
    bool space = false;
    for (char32_t c : cps) {
        if (is_wide_space(c)) {
            space = !out.empty();
            continue;
        }
        if (space) out.push_back(U' ');
        space = false;
        out.push_back(c);
    }
    return out;
}

std::u32string trim_plain(const std::u32string& cps, bool head, bool tail) {
    std::size_t i = 0, j = cps.size();
    if (!(tail && !head))
        while (i < j && is_wide_space(cps[i])) i++;
    bool line_feed = false;
    if (!(head && !tail)) {
        while (j > i && is_wide_space(cps[j - 1])) {
            if (cps[j - 1] == '\n') line_feed = true;
            j--;
        }
    }
    std::u32string out;
    if (head || tail) {
        out = cps.substr(i, j - i);
    } else {
        // In-line spaces next to a line feed go; line feeds stay.
        std::u32string pending;
        bool after_line_feed = false;
        for (std::size_t k = i; k < j; k++) {
            char32_t c = cps[k];
            if (c == '\n') {
                pending.clear();
                out.push_back(c);
                after_line_feed = true;
            } else if (is_inline_space(c)) {
                if (!after_line_feed) pending.push_back(c);
            } else {
                out += pending;
                pending.clear();
                out.push_back(c);
                after_line_feed = false;
            }
        }
        out += pending;
    }
    if (!tail && line_feed) out.push_back(U'\n');
    return out;
}

} // namespace

void handlers::trim(cell* series, const act::trim_options& options) {
    std::u32string set = U"\t\n\r ";
    if (options.with) {
        u32 wt = type_of(options.with);
        if (wt == type_id::char_ || wt == type_id::integer) {
            set.assign(1, static_cast<char32_t>(int_of(options.with)));
        } else if (is_text_type(wt) || wt == type_id::binary) {
            set = codepoints_of(options.with);
            if (set.empty()) return;
        } else {
            raise_invalid_arg(options.with);
        }
    } else if (!options.all && options.auto_) {
        raise_not_done();
    }
    notify_owner(series, "trim", view(series).head, 0);
    text_view v = view(series);
    std::u32string cps = codepoints_at(v.node, v.head, v.from_head());
    std::u32string out;
    if (options.all || options.with) {
        out.reserve(cps.size());
        for (char32_t c : cps)
            if (set.find(c) == std::u32string::npos) out.push_back(c);
    } else if (options.lines) {
        out = trim_lines(cps);
    } else {
        out = trim_plain(cps, options.head, options.tail);
    }
    // The result holds only code points of the text, so it fits the buffer's unit.
    series_buffer* b = buffer_of(v.node);
    u8* p = head_ptr(b) + std::size_t(v.head) * v.unit;
    for (std::size_t i = 0; i < out.size(); i++) write(p + i * v.unit, v.unit, out[i]);
    b->tail = b->head + (v.head + static_cast<u32>(out.size())) * v.unit;
    notify_owner(series, "trimmed", v.head, 0);
}

} // namespace zel::string_type
