// OS services on POSIX: clock_gettime, localtime_r with tm_gmtoff, nanosleep, getcwd and chdir.
#include "runtime/os_services.hpp"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <ctime>
#include <unistd.h>

#include "runtime/console_output.hpp"
#include "runtime/process.hpp"

namespace zel::os {

namespace {
i64 floor_div(i64 a, i64 b) {
    i64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

} // namespace

double fraction_of(i64 nanoseconds, bool precise) {
    return precise ? static_cast<double>(nanoseconds / 100 * 100) / 1e9 : 0.0;
}

void set_up() {
    conout::detect_console();
    // `zel script | head` must not kill the process: lost output is ignored instead.
    std::signal(SIGPIPE, SIG_IGN);
}

std::string current_dir_text() {
    std::string buffer(256, '\0');
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size())) {
            buffer.resize(std::char_traits<char>::length(buffer.c_str()));
            return buffer;
        }
        if (errno != ERANGE || buffer.size() > (1u << 20)) return {};
        buffer.resize(buffer.size() * 2);
    }
}

bool change_dir(std::string_view path) {
    std::string p(path);
    if (p.find('\0') != std::string::npos) return false;
    return ::chdir(p.c_str()) == 0;
}

i64 sleep_milliseconds(double seconds) {
    double ms = seconds * 1000.0;
    if (!(ms >= 1.0)) return 1;
    // A duration beyond any real wait (about 31,000 years) is capped instead of overflowing.
    if (ms > 1e15) ms = 1e15;
    return static_cast<i64>(ms);
}

void sleep_seconds(double seconds) {
    i64 ms = sleep_milliseconds(seconds);
    // An interrupt ends the wait: the evaluator takes it right after. One that came just before
    // the wait began woke no sleep, so the wait goes in slices, each after a look at the flag.
    constexpr i64 slice_ms = 100;
    while (ms > 0 && !runtime::interrupt_requested) {
        i64 part = ms < slice_ms ? ms : slice_ms;
        timespec want{static_cast<time_t>(part / 1000), static_cast<long>(part % 1000) * 1000000L};
        timespec left{};
        while (nanosleep(&want, &left) != 0 && errno == EINTR && !runtime::interrupt_requested)
            want = left;
        ms -= part;
    }
}

clock_reading read_clock() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return {ts.tv_sec, ts.tv_nsec};
}

i64 local_offset(i64 unix_seconds) {
    time_t t = static_cast<time_t>(unix_seconds);
    tm local{};
    return localtime_r(&t, &local) ? local.tm_gmtoff : 0;
}

double utc_time_of_day(bool precise) {
    clock_reading now = read_clock();
    i64 seconds = now.seconds - floor_div(now.seconds, 86400) * 86400;
    return static_cast<double>(seconds) + fraction_of(now.nanoseconds, precise);
}

} // namespace zel::os
