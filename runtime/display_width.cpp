// Terminal columns of a code point. The tables follow one Unicode version and are written by
// tools/display_width_tables.py into display_width_tables.inc; the unit test compares them with
// the Unicode database.
#include "runtime/display_width.hpp"

#include <iterator>

namespace zel::display_width {

namespace {

#include "runtime/display_width_tables.inc"

} // namespace

const char* const unicode_version = "14.0.0";

bool in_ranges(u32 code_point, const u32* table, std::size_t words) {
    if (words < 2 || code_point < table[0] || code_point > table[words - 1]) return false;
    // The last range whose low end is not above the code point is the only candidate.
    std::size_t lo = 0, hi = words / 2;
    while (hi - lo > 1) {
        std::size_t mid = (lo + hi) / 2;
        if (table[mid * 2] <= code_point)
            lo = mid;
        else
            hi = mid;
    }
    return code_point <= table[lo * 2 + 1];
}

int codepoint_columns(u32 code_point) {
    if (code_point == 0) return 0;
    if (code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F)) return 1;
    if (in_ranges(code_point, zero_width_ranges, std::size(zero_width_ranges))) return 0;
    if (in_ranges(code_point, wide_ranges, std::size(wide_ranges))) return 2;
    return 1;
}

table zero_width_table() {
    return {zero_width_ranges, std::size(zero_width_ranges)};
}
table wide_table() {
    return {wide_ranges, std::size(wide_ranges)};
}

} // namespace zel::display_width
