// `_replace-text series pattern value deep case all`: replace of text looked for in text (a
// pattern that is not a tag, without /deep) by a value that is not a function, with the results
// the library's own code gives; answers true when it made the replacement, false when the
// library's code must make it. Matches are found as `find` finds them (letter case folded to
// upper case unless `case`), each search starting after the last match. Without `all` the first
// match is changed in place; with it the text between matches and the value (appended once to
// an empty string, as `append` puts it at each match) are gathered into a new string, which
// then replaces the series from its position to its tail with `change/part`. Every value made
// is kept on the data stack, since each one allocates, and the buffer is read again after each.
#include "library/text_replace.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "datatypes/actions.hpp"
#include "datatypes/basic.hpp"
#include "datatypes/string_buffer.hpp"
#include "datatypes/string_common.hpp"
#include "library/number_list.hpp"
#include "runtime/memory.hpp"
#include "runtime/stack.hpp"
#include "runtime/unicode.hpp"

namespace zel::text_replace {

namespace {

// The first unit from p (up to `end`) where the folded pattern (not empty) starts, or `end`.
// Nothing here allocates.
u32 next_match(u32 node, u32 p, u32 end, const std::u32string& folded, bool folding) {
    series_buffer* b = buffer_of(node);
    const u8* base = head_ptr(b);
    u32 n = static_cast<u32>(folded.size());
    return text_units::with_unit(text_units::checked_unit(b), [&]<class U>() -> u32 {
        auto at = [&](u32 i) {
            u32 c = text_units::load<U>(base + std::size_t(i) * sizeof(U));
            return folding ? case_::to_upper(c) : c;
        };
        const char32_t* pattern = folded.data();
        u32 first = pattern[0];
        if constexpr (sizeof(U) == 1) {
            // A byte-wide text and an ASCII first code point: only ASCII bytes fold to it, so
            // the candidates are the byte itself and, folding, a letter's lower case.
            // A letter's two cases differ in one bit, set in both once folded. Eight bytes are
            // looked at a time while they lie in the text: the lowest byte that the zero-byte
            // test marks is the first candidate (a borrow marks only bytes above it).
            if (first < 0x80) {
                u8 fold = folding && first - 'A' < 26u ? 0x20 : 0;
                u8 want = static_cast<u8>(first) | fold;
                constexpr u64 ones = 0x0101010101010101u;
                const u64 wants = ones * want, folds = ones * fold;
                if (p >= end || end - p < n) return end;
                for (u32 last = end - n; p <= last; p++) {
                    if (end - p >= 8) {
                        u64 word;
                        std::memcpy(&word, base + p, sizeof word);
                        u64 x = (word | folds) ^ wants;
                        u64 zero = (x - ones) & ~x & (ones << 7);
                        if (!zero) {
                            p += 7;
                            continue;
                        }
                        p += static_cast<u32>(std::countr_zero(zero)) / 8;
                        if (p > last) break;
                    } else if ((base[p] | fold) != want) {
                        continue;
                    }
                    u32 k = 1;
                    while (k < n && at(p + k) == pattern[k]) k++;
                    if (k == n) return p;
                }
                return end;
            }
        }
        for (; p < end && end - p >= n; p++) {
            if (at(p) != first) continue;
            u32 k = 1;
            while (k < n && at(p + k) == pattern[k]) k++;
            if (k == n) return p;
        }
        return end;
    });
}

void append_to(cell* target, cell* value) {
    actions::handler_of_value<act::slot::append>(target)(target, value, {.append = true});
}

void change_part(cell* at, cell* value, u32 part) {
    cell seek = *at;
    actions::handler_of_value<act::slot::change> (&seek)(&seek, value,
                                                         {.part = static_cast<i32>(part)});
}

// Whether the replacement is one made here.
bool made_here(const cell* series, const cell* pattern, const cell* value, const cell* deep) {
    u32 pt = type_of(pattern);
    return !is_truthy(deep) && is_any_string_type(type_of(series)) && is_any_string_type(pt) &&
           pt != type_id::tag && !is_any_function_type(type_of(value));
}

void replace_text() {
    cell* series = stack::arg(0);
    if (!made_here(series, stack::arg(1), stack::arg(2), stack::arg(3))) {
        routines::answer(cell{type_id::logic, 0, 0, 0});
        return;
    }
    bool folding = !is_truthy(stack::arg(4));
    bool all = is_truthy(stack::arg(5));
    std::u32string folded = string_type::codepoints_of(stack::arg(1));
    if (folding)
        for (char32_t& c : folded) c = case_::to_upper(c);
    u32 size = static_cast<u32>(folded.size());
    const cell made{type_id::logic, 1, 0, 0};
    u32 node = node_of(series);
    u32 end = used_units(buffer_of(node));
    i32 head = static_cast<i32>(head_index(series));
    u32 start = std::min<u32>(static_cast<u32>(std::max<i32>(head, 0)), end);
    // An empty pattern is found everywhere and replaces nothing.
    u32 at = size ? next_match(node, start, end, folded, folding) : end;
    if (at == end) {
        routines::answer(made);
        return;
    }
    if (!all) {
        cell match = *series;
        set_head_index(&match, at);
        change_part(&match, stack::arg(2), size);
        routines::answer(made);
        return;
    }
    // Every match is found first (nothing allocates meanwhile): the new text is then made at its
    // size, the text between matches and the value's text copied into it in turn.
    number_list matches;
    for (; at < end; at = next_match(node, at + size, end, folded, folding)) matches.push_back(at);
    // The value's text: a string's own, else its form (appended once to an empty string, as
    // `append` puts it at each match). A text of another type (a tag) would be formed into the
    // series with its own marks.
    cell* text = stack::arg(2);
    if (type_of(text) != type_id::string) {
        text = string_type::push_new_string();
        append_to(text, stack::arg(2));
    }
    u32 text_count = string::units_from_head(text);
    u32 text_from = used_units(buffer_of(node_of(text))) - text_count;
    u32 unit = std::max(text_units::checked_unit(buffer_of(node)),
                        text_units::checked_unit(buffer_of(node_of(text))));
    u64 length = u64(end - start) - u64(matches.size()) * size + u64(matches.size()) * text_count;
    if (length > text_units::max_units) string_type::raise_no_memory();
    cell* gathered = stack::reserve_slot();
    string_type::init_series(gathered, type_id::string, static_cast<u32>(length), unit);
    series_buffer* to = buffer_of(node_of(gathered));
    u8* w = head_ptr(to);
    auto copy_units = [&](u32 from_node, u32 from, u32 count) {
        series_buffer* b = buffer_of(from_node);
        u32 u = text_units::checked_unit(b);
        text_units::convert_units(head_ptr(b) + std::size_t(from) * u, u, w, unit, count);
        w += std::size_t(count) * unit;
    };
    u32 from = start;
    for (u32 i = 0; i < matches.size(); i++) {
        copy_units(node, from, matches[i] - from);
        copy_units(node_of(text), text_from, text_count);
        from = matches[i] + size;
    }
    copy_units(node, from, end - from);
    to->tail = to->head + static_cast<u32>(length) * unit;
    change_part(series, gathered, end > head_index(series) ? end - head_index(series) : 0);
    routines::answer(made);
}

const routines::definition table[] = {
    {"_replace-text", "[series pattern value deep case all return: [logic!]]", replace_text},
};

} // namespace

std::span<const routines::definition> private_routines() {
    return table;
}

} // namespace zel::text_replace
