// The token loaders of times, dates and money: field by field readers over the token's bytes.
// Every failure is the token's `invalid` error.
#include <cstdlib>
#include <string>
#include <string_view>

#include "datatypes/convert.hpp"
#include "datatypes/date.hpp"
#include "datatypes/money.hpp"
#include "datatypes/time.hpp"
#include "lexer/loaders_shared.hpp"

namespace zel::lexer {

namespace {

bool is_digit(u8 c) {
    return c >= '0' && c <= '9';
}

// Views the token's bytes as characters without copying them; the length is end - start.
std::string_view view(const u8* start, const u8* end) {
    return {reinterpret_cast<const char*>(start), std::size_t(end - start)};
}

// A cursor over the token; every reader answers false when the text does not fit.
struct reader {
    // The next byte to read; each reader that succeeds leaves it just past what it took.
    const u8* p;
    const u8* end;

    bool at_end() const { return p >= end; }
    bool peek(u8 c) const { return p < end && *p == c; }
    bool take(u8 c) {
        if (!peek(c)) return false;
        p++;
        return true;
    }
    // Between `least` and `most` decimal digits.
    bool digits(u32 least, u32 most, i32& value, u32* count = nullptr) {
        // Reads greedily up to `most` digits and stops at the first non-digit, so digits(2, 2)
        // over "123" takes "12" and leaves "3". No caller asks for more than 9 digits, so the
        // value fits in an i32.
        value = 0;
        u32 n = 0;
        while (n < most && p < end && is_digit(*p)) value = value * 10 + (*p++ - '0'), n++;
        // The count is reported even when too few digits were found.
        if (count) *count = n;
        return n >= least;
    }
    // Digits and points: seconds with a fraction.
    bool seconds(double& value) {
        // The run may hold several points; text_to_double decides whether it is a number, and a
        // negative result is refused.
        const u8* s = p;
        while (p < end && (is_digit(*p) || *p == '.')) p++;
        return p > s && convert::text_to_double(view(s, p), 0, value) && value >= 0;
    }
};

// --- Time ---

bool read_time(const u8* start, const u8* end, double& out) {
    // Worked example: "-1:02:03" reads hours 1, minutes 2 and seconds 3, giving -(3 + 120 + 3600)
    // = -3723 seconds.
    reader r{start, end};
    r.take('+');
    bool minus = r.take('-');
    // Hours: decimal digits with single apostrophes.
    i64 hours = 0;
    u32 n = 0;
    u8 previous = 0;
    while (!r.at_end() && (is_digit(*r.p) || *r.p == '\'')) {
        if (*r.p == '\'') {
            // Two apostrophes in a row are refused; single ones between digits, as in "1'000:00",
            // are skipped.
            if (previous == '\'') return false;
        } else {
            hours = hours * 10 + (*r.p - '0');
            // The cap keeps hours within i32 range, so the cast in the m:s.f branch below fits.
            if (hours > 2147483647) return false;
            n++;
        }
        previous = *r.p++;
    }
    // At least one hour digit and a colon are needed.
    if (!n || !r.take(':')) return false;
    i32 minutes;
    // Minutes are not limited to 59: "1:90" gives 3600 + 5400 seconds.
    if (!r.digits(1, 9, minutes) || minutes < 0) return false;
    double seconds = 0;
    if (!r.at_end()) {
        u8 separator = *r.p;
        // Worked example: "2:30.5" first reads hours 2 and minutes 30, then meets the point, so
        // the fields are read again as 2 minutes and 30.5 seconds, giving 150.5.
        if (separator == '.' || separator == ',') {
            // m:s.f: the first field counts minutes, the rest after the first colon seconds.
            const u8* colon = start;
            while (*colon != ':') colon++;
            // The minutes field was already taken whole as digits, so the seconds are read again
            // from just after the first colon.
            reader s{colon + 1, end};
            if (!s.seconds(seconds) || !s.at_end()) return false;
            // Safe to narrow, since hours were capped at 2147483647 above.
            minutes = static_cast<i32>(hours);
            hours = 0;
        } else if (separator == ':') {
            r.p++;
            // A colon must be followed by seconds that reach the token's end.
            if (r.at_end() || !r.seconds(seconds) || !r.at_end()) return false;
        } else {
            return false;
        }
    }
    // Summed in doubles, so very large hour counts do not overflow.
    double value = seconds + double(minutes) * 60 + double(hours) * 3600;
    out = minus ? -value : value;
    return true;
}

// --- Dates ---

constexpr std::string_view month_names[12] = {"january",   "february", "march",    "april",
                                              "may",       "june",     "july",     "august",
                                              "september", "october",  "november", "december"};
// February holds 29 here; day 29 is checked against leap years in read_date's final test.
constexpr i32 days_per_month[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Gregorian rule: 1900 is not a leap year, 2000 is. C++ remainders keep the sign, and a negative
// multiple of 4 still gives 0.
bool leap(i32 y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// A month name of 3 to 9 letters that begins an English month name, in any letter case.
i32 month_by_name(reader& r) {
    // ORing 0x20 folds ASCII capitals to lower case. The whole letter run is consumed even when no
    // month matches. Names are tried in calendar order, so the first month the run is a prefix of
    // wins: "jun" gives 6 and "sept" gives 9.
    const u8* s = r.p;
    while (!r.at_end() && ((*r.p | 0x20) >= 'a' && (*r.p | 0x20) <= 'z')) r.p++;
    std::size_t n = std::size_t(r.p - s);
    if (n < 3 || n > 9) return 0;
    for (i32 m = 0; m < 12; m++) {
        // A run longer than the name cannot be its prefix.
        if (n > month_names[m].size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < n && same; i++) same = (s[i] | 0x20) == month_names[m][i];
        if (same) return m + 1;
    }
    return 0;
}

// The defaults stand for midnight with no zone, which is what a date without a clock gets;
// `present` records that a clock was written.
struct time_part {
    bool present = false;
    i32 hours = 0, minutes = 0;
    double seconds = 0;
    bool zone = false;
    bool west = false;
    i32 zone_hours = 0, zone_minutes = 0;
};

// hh:mm[:ss[.f]][Z|+-h[h][[:]m[m]]] to the end of the token.
bool read_clock(reader& r, time_part& t) {
    t.present = true;
    if (!r.digits(1, 2, t.hours) || !r.take(':') || !r.digits(1, 2, t.minutes)) return false;
    // The seconds are optional; "Z" must end the token. A zone may be "+5", "+0530" or "-8:30",
    // since its colon and minutes are optional.
    if (r.take(':') && !r.seconds(t.seconds)) return false;
    if (r.take('Z')) return r.at_end();
    if (r.peek('+') || r.peek('-')) {
        t.zone = true;
        t.west = *r.p++ == '-';
        if (!r.digits(1, 2, t.zone_hours)) return false;
        r.take(':');
        // The result is ignored, because zero minute digits are allowed.
        r.digits(0, 2, t.zone_minutes);
    }
    return r.at_end();
}

// The compact form after yyyy: mmddThhmm then Z, or seconds with an optional Z or +-hhmm zone.
bool read_compact(reader& r, i32& month, i32& day, time_part& t) {
    // After hhmm, either Z follows or seconds are required. Those seconds may be followed by Z or
    // by a zone of exactly four digits, ±hhmm.
    t.present = true;
    if (!r.digits(2, 2, month) || r.at_end() || !r.digits(2, 2, day) || !r.take('T') ||
        !r.digits(2, 2, t.hours) || r.at_end() || !r.digits(2, 2, t.minutes) || r.at_end())
        return false;
    if (r.take('Z')) return r.at_end();
    if (!r.seconds(t.seconds)) return false;
    if (r.take('Z')) return r.at_end();
    if (r.peek('+') || r.peek('-')) {
        t.zone = true;
        t.west = *r.p++ == '-';
        if (!r.digits(2, 2, t.zone_hours) || !r.digits(2, 2, t.zone_minutes)) return false;
    }
    return r.at_end();
}

bool clock_ok(const time_part& t) {
    // Seconds must stay below 60, and zone hours may go up to 15. Negative fields cannot come from
    // the digit readers.
    return t.hours < 24 && t.minutes < 60 && t.seconds < 60 && t.zone_hours <= 15;
}

bool make_date(cell* out, i32 year, i32 month, i32 day, const time_part& t) {
    double seconds = t.hours * 3600.0 + t.minutes * 60.0 + t.seconds;
    // Only zone hours carry the west sign. For a zone like "-00:30", the hours are 0 and cannot
    // hold the sign, so the last argument passes it separately.
    i32 zone_hours = t.west ? -t.zone_hours : t.zone_hours;
    return date::init_cell_fields(out, year, month, day, seconds, zone_hours, t.zone_minutes,
                                  t.present, t.west && t.zone_hours == 0);
}

// An optional T and time after a week or ordinal date.
bool read_optional_time(reader& r, time_part& t) {
    // The week and ordinal paths return before read_date's final test, so the clock is checked
    // here.
    if (r.at_end()) return true;
    if (!r.take('T')) return false;
    return read_clock(r, t) && clock_ok(t);
}

bool read_date(const u8* start, const u8* end, cell* out) {
    reader r{start, end};
    bool negative_first = r.take('-');
    i32 first;
    u32 first_digits;
    // The digit count tells a four-digit year apart from a shorter field.
    if (!r.digits(1, 4, first, &first_digits)) return false;
    if (negative_first) first = -first;
    time_part t;
    i32 year, month, day;
    // `digits` stops after 4 digits, so a digit here means a run of more than four digits: the
    // compact form. That form always carries a T and a time.
    if (!r.at_end() && is_digit(*r.p)) {
        if (negative_first || !read_compact(r, month, day, t)) return false;
        year = first;
    } else if (first_digits == 4 && r.p + 1 < end && *r.p == '-' && r.p[1] == 'W') {
        r.p += 2;
        i32 week, weekday = 0;
        if (!r.digits(2, 2, week)) return false;
        if (r.take('-') && (!r.digits(1, 1, weekday) || weekday < 1 || weekday > 7)) return false;
        if (!read_optional_time(r, t) || !make_date(out, first, 1, 1, t)) return false;
        date::from_iso_week(out, week);
        if (weekday) date::from_weekday(out, weekday);
        return true;
    } else {
        // A copy is probed so that a failed ordinal reading leaves `r` free for the separated
        // forms. An ordinal is exactly three digits after "yyyy-", followed by the end or T.
        reader probe = r;
        i32 ordinal;
        u32 n;
        if (first_digits == 4 && probe.take('-') && probe.digits(3, 3, ordinal, &n) &&
            (probe.at_end() || !is_digit(*probe.p)) && (probe.at_end() || *probe.p == 'T')) {
            r = probe;
            // Only day 0 is refused here.
            if (ordinal == 0 || !read_optional_time(r, t) || !make_date(out, first, 1, 1, t))
                return false;
            date::from_day_of_year(out, ordinal);
            return true;
        }
        // The same separator, '-' or '/', must also follow the month.
        u8 separator = r.at_end() ? 0 : *r.p;
        if (separator != '-' && separator != '/') return false;
        r.p++;
        if (!r.at_end() && is_digit(*r.p)) {
            if (!r.digits(1, 2, month)) return false;
        } else if (!(month = month_by_name(r))) {
            return false;
        }
        if (!r.take(separator)) return false;
        bool negative_third = r.take('-');
        i32 third;
        u32 third_digits;
        if (!r.digits(1, 4, third, &third_digits)) return false;
        if (negative_third) third = -third;
        u32 year_digits;
        // The fields are read day first when the third field is negative, above 31, or the first
        // is below 100. With 5 and 1999, the result is day 5, year 1999. With 1999 and 5, it is
        // year 1999, day 5. With 12 and 10, it is day 12, year 10.
        if (negative_third || third > 31 || first < 100) {
            day = first;
            year = third;
            year_digits = third_digits;
        } else {
            year = first;
            day = third;
            year_digits = first_digits;
        }
        // A year written with one or two digits is widened: 49 becomes 2049 and 50 becomes 1950.
        // "0049" keeps year 49.
        if (year >= 0 && year <= 99 && year_digits < 3) year += year < 50 ? 2000 : 1900;
        if (!r.at_end()) {
            if (!r.take('/') && !r.take('T')) return false;
            if (!read_clock(r, t)) return false;
        }
    }
    // A day 29 in February needs a leap year, and years must lie within ±9999.
    if (month < 1 || month > 12 || day < 1 || day > days_per_month[month - 1] ||
        (month == 2 && day == 29 && !leap(year)) || year < -9999 || year > 9999 || !clock_ok(t))
        return false;
    return make_date(out, year, month, day, t);
}

// --- Money ---

bool read_money(const u8* start, const u8* end, cell* out) {
    const u8* p = start;
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
    const u8* dollar = p;
    while (dollar < end && *dollar != '$') dollar++;
    if (dollar == end) return false;
    std::string_view currency = view(p, dollar);
    // The currency is empty or exactly three bytes; its bytes are not checked here.
    if (!currency.empty() && currency.size() != 3) return false;
    p = dollar + 1;
    if (p == end || !is_digit(*p)) return false;
    std::string integral, fraction;
    u8 previous = 0;
    bool after_point = false;
    for (; p < end; p++) {
        u8 c = *p;
        bool last = p + 1 == end;
        if (c == '\'') {
            // An apostrophe cannot double, follow the point, end the token or stand just before a
            // point. "1'000.50" passes, while "1''0" and "1'.5" are refused.
            if (previous == '\'' || after_point || last || p[1] == '.' || p[1] == ',') return false;
        } else if (c == '.' || c == ',') {
            // Only one point or comma is allowed, and it cannot be the last byte, so "$1." is
            // refused.
            if (after_point || last) return false;
            after_point = true;
        } else if (is_digit(c)) {
            (after_point ? fraction : integral).push_back(static_cast<char>(c));
        } else {
            return false;
        }
        previous = c;
    }
    // Leading zeros do not count toward the 17-digit limit: "$000123" has 3 significant digits.
    std::size_t significant = integral.find_first_not_of('0');
    if (significant != std::string::npos && integral.size() - significant > 17) return false;
    if (fraction.size() > 5) return false;
    return money::init_cell_from_text(out, negative, currency, integral, fraction);
}

} // namespace

void load_time(scan_state& st, const u8* start, const u8* end, u32 flags, bool make) {
    // The position moves past the token before it is checked, so it is there whichever way the
    // check goes.
    st.pos = end;
    double seconds;
    // A token flagged as having an exponent is refused as a time without reading its text.
    if ((flags & tables::flag::exponent) || !read_time(start, end, seconds))
        invalid(st, type_id::time, start);
    // When make is false, the token is only checked and no value is stored.
    if (!make) return;
    cell c{};
    time::init_cell(&c, seconds);
    put(st, reserve(st), c);
}

void load_date(scan_state& st, const u8* start, const u8* end, u32, bool make) {
    st.pos = end;
    cell c{};
    if (!read_date(start, end, &c)) invalid(st, type_id::date, start);
    if (make) put(st, reserve(st), c);
}

void load_money(scan_state& st, const u8* start, const u8* end, u32, bool make) {
    st.pos = end;
    cell c{};
    if (!read_money(start, end, &c)) invalid(st, type_id::money, start);
    if (make) put(st, reserve(st), c);
}

} // namespace zel::lexer
