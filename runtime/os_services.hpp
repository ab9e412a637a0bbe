// OS services: the set-up done once at start-up, the current directory, sleeping, the clock and
// the process's time zone.
#pragma once
#include <string>
#include <string_view>

#include "runtime/cell.hpp"

namespace zel::os {

// Console detection; a write to a closed pipe fails with EPIPE instead of ending the process.
void set_up();

// The current directory as the OS gives it (UTF-8 bytes), empty when it cannot be read.
std::string current_dir_text();
bool change_dir(std::string_view path);

// Sleeps seconds x 1000 milliseconds truncated, at least 1 ms (also for a negative or NaN
// duration).
void sleep_seconds(double seconds);
// The milliseconds that sleep_seconds sleeps for a duration.
i64 sleep_milliseconds(double seconds);

// Seconds since midnight UTC; with `precise` the fraction of the second too (100 ns steps).
double utc_time_of_day(bool precise);
// One reading of the real-time clock: seconds and nanoseconds since 1970 UTC.
struct clock_reading {
    i64 seconds;
    i64 nanoseconds;
};
clock_reading read_clock();
// The process's zone offset east of UTC at an instant, in seconds (0 when it cannot be found).
i64 local_offset(i64 unix_seconds);
// The fraction of a second that precise times keep: nanoseconds in 100 ns steps, or nothing.
double fraction_of(i64 nanoseconds, bool precise);

} // namespace zel::os
