// The clock as date! values, in the packed form of date! (year << 17 | month << 12 | day << 7 |
// zone; zone = sign 0x40 | whole hours << 2 | quarter hours, 0 for UTC).
#pragma once
#include "runtime/cell.hpp"

namespace zel::date_clock {

// The zone bits of an offset in seconds east of UTC (whole quarter hours toward zero, hours at
// most 15).
u32 zone_bits(i64 offset_seconds);

// One reading of the clock as a date!: the packed date (without the has-time flag) and the
// stored time (the time of day less the zone offset, so that stored time + offset lies in
// [0, 86400)). Both come from the same instant, so the date and the time agree at midnight.
struct moment {
    u32 packed_date;
    double stored_time;
};
moment current_moment(bool utc, bool precise);
// The same for a given instant (seconds and nanoseconds since 1970 UTC) in the process's zone.
moment moment_at(i64 unix_seconds, i64 nanoseconds, bool utc, bool precise);
// Today's packed date: local with the zone, or UTC (zone 0).
u32 packed_date(bool utc);

} // namespace zel::date_clock
