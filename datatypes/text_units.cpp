// The unit routines of text buffers that are not inline: converting runs of units and widening.
#include "datatypes/text_units.hpp"

#include "runtime/errors.hpp"
#include "runtime/process.hpp"

namespace zel::text_units {

// Ends the process as a failed assertion, reported at the caller's return address; the unit value
// is not passed on.
void bad_unit(u32) {
    runtime::fatal_error_exit(runtime::fatal::assertion_failed, __builtin_return_address(0));
}

// Equal widths move the bytes directly; otherwise both widths choose one convert instantiation,
// whose backward loop lets widening share src and dst.
void convert_units(const u8* src, u32 src_unit, u8* dst, u32 dst_unit, u32 n) {
    if (src_unit == dst_unit) {
        std::memmove(dst, src, std::size_t(n) * src_unit);
        return;
    }
    with_unit(src_unit, [&]<class F>() {
        with_unit(dst_unit, [&]<class T>() { convert<F, T>(src, dst, n); });
    });
}

namespace {
[[noreturn]] void no_memory() {
    error::raise(err::E("internal", "no-memory"));
}
} // namespace

series_buffer* widen_to(series_buffer* b, u32 unit) {
    u32 from = checked_unit(b);
    if (unit <= from) return b;
    if (unit != 2 && unit != 4) bad_unit(unit);
    u32 n = used_units(b);
    // The used units in the new width plus one spare unit: 10 units widened to 2 need 22 bytes,
    // counted in 64 bits so the product cannot wrap.
    u64 need = u64(n) * unit + unit;
    if (u64(data_end(b) - head_ptr(b)) < need) {
        if (need > 0xF0000000u) no_memory();
        b = memory::grow_series(b, static_cast<u32>(need));
    }
    u8* p = head_ptr(b);
    convert_units(p, from, p, unit, n);
    b->flags = (b->flags & ~buffer_flag::unit_mask) | unit;
    b->tail = b->head + n * unit;
    return b;
}

} // namespace zel::text_units
