// `_split-text series dlm`: the pieces of a text between the places where a char!, a string! or
// a bitset! delimiter matches, as the parse rule `any [copy piece to dlm keep (piece) dlm] copy
// piece to end keep (piece)` makes them: a char or a string matches with letter case folded to
// lower case as parse folds it, a bitset matches a code point in it; each piece is a copy of the
// series' own type. Positions are units counted from the buffer's head and the buffer is read
// again after every copy, which allocates.
#include "library/text_split.hpp"

#include <cstring>

#include "datatypes/bitset.hpp"
#include "datatypes/block.hpp"
#include "datatypes/string_buffer.hpp"
#include "library/number_list.hpp"
#include "runtime/memory.hpp"
#include "runtime/process.hpp"
#include "runtime/stack.hpp"
#include "runtime/unicode.hpp"

namespace zel::text_split {

namespace {

u32 unit_at(u32 node, u32 p) {
    series_buffer* b = buffer_of(node);
    u32 unit = text_units::checked_unit(b);
    return text_units::read(head_ptr(b) + std::size_t(p) * unit, unit);
}

// The first position from p where the delimiter matches, or `end`. Nothing here allocates.
u32 find_delimiter(u32 node, u32 p, u32 end, const cell* dlm, const number_list& folded) {
    series_buffer* b = buffer_of(node);
    const u8* base = head_ptr(b);
    bool bits = type_of(dlm) == type_id::bitset;
    return text_units::with_unit(text_units::checked_unit(b), [&]<class U>() -> u32 {
        auto at = [&](u32 i) { return text_units::load<U>(base + std::size_t(i) * sizeof(U)); };
        if (bits) {
            for (; p < end; p++)
                if (bitset::has_bit(dlm, at(p))) return p;
            return end;
        }
        u32 n = folded.size();
        if (n == 1) {
            u32 d = folded[0];
            // A byte-wide text and a delimiter that no other byte folds to: the bytes searched
            // as they are.
            if constexpr (sizeof(U) == 1) {
                if (d < 0x80 && case_::to_upper(d) == d) {
                    const void* at_d =
                        p < end ? std::memchr(base + p, static_cast<int>(d), end - p) : nullptr;
                    return at_d ? static_cast<u32>(static_cast<const u8*>(at_d) - base) : end;
                }
            }
            for (; p < end; p++)
                if (case_::to_lower(at(p)) == d) return p;
            return end;
        }
        for (; end - p >= n; p++) {
            runtime::check_interrupt_at(p); // a long delimiter in a long text takes a while
            u32 k = 0;
            while (k < n && case_::to_lower(at(p + k)) == folded[k]) k++;
            if (k == n) return p;
        }
        return end;
    });
}

// Appends to the block on the stack the copy of [from, to) of the series at `series`, a new
// series of its type and unit made as copy/part makes it (the block has room for every piece).
[[gnu::always_inline]] inline void keep_copy(const cell* series, cell* pieces, u32 from, u32 to) {
    u32 count = to - from;
    u32 unit = text_units::checked_unit(buffer_of(node_of(series)));
    u32 node = memory::new_series(count ? count : 1, unit, 0);
    series_buffer* source = buffer_of(node_of(series));
    series_buffer* piece = buffer_of(node);
    text_units::copy_bytes(head_ptr(piece), head_ptr(source) + std::size_t(from) * unit,
                           count * unit);
    piece->tail = piece->head + count * unit;
    series_buffer* b = buffer_of(node_of(pieces));
    ZEL_ASSERT(tail_ptr(b) + sizeof(cell) <= data_end(b));
    *tail_cell(b) = cell{series->header & ~cell_flag::newline, 0, node, 0};
    b->tail += sizeof(cell);
}

void split_text() {
    cell* series = stack::arg(0);
    const cell* dlm = stack::arg(1);
    number_list folded;
    if (type_of(dlm) == type_id::char_) {
        folded.push_back(case_::to_lower(code_point_of(dlm)));
    } else if (type_of(dlm) != type_id::bitset) {
        cell text = *dlm;
        u32 n = string::units_from_head(&text);
        for (u32 i = 0; i < n; i++)
            folded.push_back(case_::to_lower(unit_at(node_of(&text), head_index(&text) + i)));
    }
    u32 step = type_of(dlm) == type_id::bitset ? 1 : folded.size();
    // The delimiters are all found first (nothing allocates meanwhile), so that the block is
    // made once at its size; the copies do not change the text.
    u32 node = node_of(series);
    u32 end = used_units(buffer_of(node));
    u32 start = std::min<u32>(
        static_cast<u32>(std::max<i32>(static_cast<i32>(head_index(series)), 0)), end);
    number_list cuts;
    for (u32 p = start; step;) {
        u32 at = find_delimiter(node, p, end, dlm, folded);
        if (at >= end) break;
        cuts.push_back(at);
        p = at + step;
    }
    cell* pieces = block::push_new(static_cast<i32>(std::min<u32>(cuts.size() + 1, 0x7FFFFFFF)));
    u32 from = start;
    for (u32 i = 0; i < cuts.size(); i++) {
        keep_copy(series, pieces, from, cuts[i]);
        from = cuts[i] + step;
    }
    keep_copy(series, pieces, from, end);
    routines::answer(*pieces);
}

const routines::definition table[] = {
    {"_split-text", "[series [any-string!] dlm [string! char! bitset!] return: [block!]]",
     split_text},
};

} // namespace

std::span<const routines::definition> private_routines() {
    return table;
}

} // namespace zel::text_split
