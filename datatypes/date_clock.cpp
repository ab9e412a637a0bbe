// The clock read as date! values. The date and the time of day of one call always come from one
// reading of the clock, so they agree at midnight.
#include "datatypes/date_clock.hpp"

#include "datatypes/date.hpp"
#include "runtime/os_services.hpp"

namespace zel::date_clock {

u32 zone_bits(i64 offset_seconds) {
    i64 minutes = (offset_seconds < 0 ? -offset_seconds : offset_seconds) / 60;
    i64 hours = minutes / 60;
    i64 quarter = minutes % 60 / 15;
    if (hours > 15) {
        hours = 15;
        quarter = 3;
    }
    u32 bits = static_cast<u32>(hours << 2 | quarter);
    // The quarter comes from the magnitude: -4:45 is 4 hours and 3 quarters west.
    if (offset_seconds < 0 && bits) bits |= date::packed::zone_west;
    return bits;
}

moment moment_at(i64 unix_seconds, i64 nanoseconds, bool utc, bool precise) {
    u32 zone = utc ? 0 : zone_bits(os::local_offset(unix_seconds));
    i64 offset = date::zone_offset(zone);
    i64 local_seconds = unix_seconds + offset;
    i64 days = date::floor_div(local_seconds, 86400);
    i64 time_of_day = local_seconds - days * 86400;
    u32 packed =
        date::from_day_number(static_cast<i32>(date::day_number(1970, 1, 1) + days), zone, false);
    double stored =
        static_cast<double>(time_of_day - offset) + os::fraction_of(nanoseconds, precise);
    return {packed, stored};
}

moment current_moment(bool utc, bool precise) {
    os::clock_reading now = os::read_clock();
    return moment_at(now.seconds, now.nanoseconds, utc, precise);
}

u32 packed_date(bool utc) {
    return current_moment(utc, false).packed_date;
}

} // namespace zel::date_clock
