// time!.
#include "datatypes/time.hpp"

#include <cmath>
#include <cstdio>
#include <string>

#include "datatypes/float.hpp"
#include "datatypes/integer.hpp"
#include "datatypes/number_cores.hpp"
#include "datatypes/registry.hpp"
#include "datatypes/scalar_common.hpp"
#include "datatypes/scan.hpp"
#include "datatypes/text_out.hpp"
#include "datatypes/words_rt.hpp"
#include "runtime/errors.hpp"
#include "runtime/memory.hpp"
#include "runtime/stack.hpp"

namespace zel::time {

// Divides by 3600 before truncating, so the sign stays on the hours: -5400 seconds gives -1.5,
// truncated to -1.
i32 hours_of(double seconds) {
    return scalar::truncate_checked(seconds / 3600);
}

// Works on the magnitude, so -5400 seconds gives fmod(5400, 3600) / 60 = 30 minutes, not -30; only
// the hours and seconds carry a sign.
i32 minutes_of(double seconds) {
    return scalar::truncate_checked(std::floor(std::fmod(std::fabs(seconds), 3600) / 60));
}

// Other fields read the seconds, which keep the time's sign through fmod: -90.5 seconds reads hour
// 0, minute 1, second -30.5.
void field_value(cell* out, double seconds, i32 field) {
    switch (field) {
    case 1: init_integer(out, hours_of(seconds)); break;
    case 2: init_integer(out, minutes_of(seconds)); break;
    // + 0.0: the seconds of a whole negative time read as 0.0, not -0.0.
    default: init_float(out, std::fmod(seconds, 60) + 0.0); break;
    }
}

i32 field_index(const cell* word, const cell* value) {
    if (scalar::is_word_for(word, sym::hour)) return 1;
    if (scalar::is_word_for(word, sym::minute)) return 2;
    if (scalar::is_word_for(word, sym::second)) return 3;
    // Only pick passes the time here; path_field passes null, so an unknown word answers -1 and
    // path_field raises invalid-path itself.
    if (value && type_of(value) == type_id::time)
        error::raise(err::E("script", "cannot-use"), word, value);
    return -1;
}

double set_field(double seconds, i32 field, const cell* value) {
    u32 vt = type_of(value);
    // The seconds field alone accepts a float!, so setting the hour to 1.5 raises rather than
    // truncating.
    bool accepted = vt == type_id::integer || (field == 3 && vt == type_id::float_);
    if (!accepted) error::raise(err::E("script", "invalid-arg"), value);
    double v = vt == type_id::integer ? int_of(value) : float_of(value);
    bool negative = seconds < 0;
    double t = negative ? -seconds : seconds;
    // Minutes read back unsigned, so only hour and second values lose their sign: on -5430
    // seconds, setting hour to its read value -1 leaves the time unchanged.
    if (negative && field != 2) v = std::fabs(v);
    switch (field) {
    // Each case takes away the gap between the current field and v, in seconds: 5430 with minute
    // 10 loses (30 - 10) * 60, giving 4230.
    case 1: t -= (std::floor(t / 3600) - v) * 3600; break;
    case 2: t -= (std::floor(std::fmod(t, 3600) / 60) - v) * 60; break;
    default: t -= std::fmod(t, 60) - v; break;
    }
    return negative ? -t : t;
}

cell* init_cell(cell* slot, double seconds) {
    // The float payload stays and the whole header is replaced by time!, so a time is laid out as
    // a float! cell.
    init_float(slot, seconds);
    slot->header = type_id::time;
    return slot;
}

cell* push_new(double seconds) {
    return init_cell(stack::reserve_slot(), seconds);
}

void append_to_block(cell* block, double seconds) {
    init_cell(memory::append_cell_slot(block), seconds);
}

namespace {
// The seconds field of a non-negative time as the text writes it.
std::string seconds_text(double t) {
    double s = std::fmod(t, 60);
    if (s < 0.000001) return "00";
    std::string text = float_::text(s, float_::format::time);
    // A single digit, or one digit before the point, gets a leading zero: 5 becomes 05 and 3.5
    // becomes 03.5.
    if (text.size() == 1 || text[1] == '.') return '0' + text;
    return text;
}

bool rounds_to_minute(const std::string& seconds) {
    return std::strtod(seconds.c_str(), nullptr) >= 60.0;
}
} // namespace

double shown_seconds(double seconds) {
    if (!std::isfinite(seconds)) return seconds;
    double t = std::fabs(seconds);
    if (!rounds_to_minute(seconds_text(t))) return seconds;
    // Drops the seconds field and adds one minute: 3599.9999999 loses 59.9999999 and gains 60,
    // giving 3600.
    double up = t - std::fmod(t, 60) + 60;
    return seconds < 0 ? -up : up;
}

i32 append_text(double seconds, cell* buffer, i32 limit) {
    if (!std::isfinite(seconds))
        return float_::form_to(buffer, seconds, float_::format::time, limit);
    // The carried minute is applied before the sign and fields are split, so hours and minutes
    // already include it.
    double t = shown_seconds(seconds);
    if (t < 0) {
        limit = out::text(buffer, "-", limit);
        t = -t;
    }
    char hours[400];
    std::snprintf(hours, sizeof hours, "%.0f", std::floor(t / 3600));
    limit = out::text(buffer, hours, limit);
    // t is non-negative here, so the minutes are 0 to 59 and fit the eight bytes together with
    // both colons.
    int minutes = static_cast<int>(std::floor(std::fmod(t, 3600) / 60));
    char text[8];
    std::snprintf(text, sizeof text, ":%02d:", minutes);
    limit = out::text(buffer, text, limit);
    return out::text(buffer, seconds_text(t), limit);
}

namespace {
i32 form(cell* value, cell* buffer, cell*, i32 limit) {
    return append_text(float_of(value), buffer, limit);
}

[[noreturn]] void bad_to(const cell* value) {
    cell t{};
    init_datatype(&t, type_id::time);
    error::raise(err::E("script", "bad-to-arg"), &t, value);
}

// [hours minutes seconds]: integers, the seconds may be a float; only the hours may be negative,
// and then the whole time is.
double from_block(const cell* spec) {
    series_buffer* b = buffer_of(node_of(spec));
    u32 len = used_units(b);
    u32 head = head_index(spec) < len ? head_index(spec) : len;
    // More than three values raise; fewer fill from the hours down: [1 30] is 3600 + 1800 = 5400
    // seconds.
    if (len - head > 3) bad_to(spec);
    const cell* values = head_cell(b) + head;
    const double scale[3] = {3600, 60, 1};
    double total = 0;
    bool negative = false;
    for (u32 i = 0; i < len - head; i++) {
        const cell* v = values + i;
        double x;
        if (type_of(v) == type_id::integer) x = int_of(v);
        else if (i == 2 && type_of(v) == type_id::float_) x = float_of(v);
        else bad_to(spec);
        // A negative hour makes the whole time negative: [-1 30 0] adds 3600 and 1800 and gives
        // -5400.
        if (x < 0) {
            if (i != 0) bad_to(spec);
            negative = true;
            x = -x;
        }
        total += x * scale[i];
    }
    return negative ? -total : total;
}

// Serves both make and to; an integer 90 makes 90 seconds, and a string must scan to a time! or it
// raises bad-to-arg.
cell* make(cell* proto, cell* spec, u32) {
    u32 st = type_of(spec);
    double t;
    if (st == type_id::time) {
        t = float_of(spec);
    } else if (st == type_id::integer) {
        t = int_of(spec);
    } else if (st == type_id::float_ || st == type_id::percent) {
        t = float_of(spec);
    } else if (st == type_id::block || st == type_id::paren || st == type_id::hash) {
        t = from_block(spec);
    } else if (is_any_string_type(st)) {
        cell scanned{};
        if (!scan::value_from_string(spec, &scanned) || type_of(&scanned) != type_id::time)
            bad_to(spec);
        t = float_of(&scanned);
    } else {
        bad_to(spec);
    }
    proto->header = 0;
    return init_cell(proto, t);
}

// pick and eval_path answer this one cell, so each call overwrites the answer of the previous one.
cell path_value;

i32 path_field(const cell* element, const path_step& step) {
    i32 n = -1;
    if (type_of(element) == type_id::integer) {
        i32 i = int_of(element);
        if (i >= 1 && i <= 3) n = i;
    } else if (type_of(element) == type_id::word) {
        n = field_index(element, nullptr);
    }
    // An integer outside 1 to 3 or an unknown word raises invalid-path with the step's path, or
    // none when the step has no path.
    if (n < 0) {
        cell path{};
        if (step.path) path = *step.path;
        else init_none(&path);
        error::raise(err::E("script", "invalid-path"), &path, element);
    }
    return n;
}

cell* eval_path(cell* parent, cell* element, cell* value, const path_step& step) {
    i32 n = path_field(element, step);
    if (!value) {
        field_value(&path_value, float_of(parent), n);
        return &path_value;
    }
    // The value is kept in path_value so the path answers the assigned value, not the changed
    // time.
    path_value = *value;
    double t = set_field(float_of(parent), n, &path_value);
    cell changed{};
    // The new time replaces the parent, keeping its new-line mark, before store_back gets the
    // parent and step.
    cell_ops::replace_keeping_newline(parent, *init_cell(&changed, t));
    scalar::store_back(parent, step);
    return &path_value;
}

cell* pick(cell* value, i32, cell* index) {
    i32 n = -1;
    if (type_of(index) == type_id::integer) {
        i32 i = int_of(index);
        if (i >= 1 && i <= 3) n = i;
    } else if (type_of(index) == type_id::word) {
        // Unlike path access, the time is passed along, so other words raise cannot-use before the
        // out-of-range check.
        n = field_index(index, value);
    }
    if (n < 0) error::raise(err::E("script", "out-of-range"), index);
    field_value(&path_value, float_of(value), n);
    return &path_value;
}

// The float! arithmetic, whose number results become time! again.
void float_math_as_time(i32 operation) {
    cores::float_math(operation);
    // The float core leaves its result in the first argument; float!, percent! and time! results
    // are retyped time!, others stay.
    cell* result = stack::arg(0);
    u32 rt = type_of(result);
    if (rt == type_id::float_ || rt == type_id::percent || rt == type_id::time)
        cell_ops::write_type(result, type_id::time);
}

void add() {
    if (type_of(stack::arg(1)) == type_id::date) {
        // The arguments are swapped so the date arithmetic sees the date first, making time + date
        // the same as date + time.
        std::swap(*stack::arg(0), *stack::arg(1));
        return cores::date_math(cores::op::add);
    }
    float_math_as_time(cores::op::add);
}

void subtract() {
    if (type_of(stack::arg(1)) == type_id::date)
        cores::raise_not_related("subtract", type_id::time);
    float_math_as_time(cores::op::subtract);
}

void multiply() {
    if (type_of(stack::arg(1)) == type_id::time)
        cores::raise_not_related("multiply", type_id::time);
    float_math_as_time(cores::op::multiply);
}

void divide() {
    bool by_time = type_of(stack::arg(1)) == type_id::time;
    float_math_as_time(cores::op::divide);
    // A time divided by a time answers a plain float! ratio; divided by a number it stays a time!.
    if (by_time) cell_ops::write_type(stack::arg(0), type_id::float_);
}

void remainder() {
    float_math_as_time(cores::op::remainder);
}

void round(cell* value, cell* scale, const act::round_rule& rule) {
    // An integer scale would make the float round answer an integer! (and overflow on long
    // times); the seconds stay a float and the result a time!.
    cell float_scale{};
    if (scale && type_of(scale) == type_id::integer) {
        init_float(&float_scale, int_of(scale));
        scale = &float_scale;
    }
    // Retyped float! for the float round handler, then made time! again, with an integer answer
    // first turned back into a float.
    cell_ops::write_type(value, type_id::float_);
    act::handler<act::slot::round>(type_id::float_)(value, scale, rule);
    if (type_of(value) == type_id::integer) init_float(value, int_of(value));
    cell_ops::write_type(value, type_id::time);
}

// The whole seconds of the seconds field, nudged away from zero so that 2.9999999 counts as 3.
i32 whole_seconds(const cell* value) {
    double t = float_of(value);
    // fmod keeps the sign, so -61 seconds gives -1, which is odd, and 2.9999999 truncates to 3.
    double s = std::fmod(t >= 0 ? t + 0.000001 : t - 0.000001, 60);
    return scalar::truncate_checked(s);
}
void even(cell* value) {
    init_logic(value, !(whole_seconds(value) & 1));
}
void odd(cell* value) {
    init_logic(value, whole_seconds(value) & 1);
}
} // namespace

void register_type() {
    // act::inherit entries take the float! parent's handlers, so random, compare, absolute and
    // negate treat the seconds as a float.
    datatype::register_row(action_row{.type = type_id::time,
                                      .parent = type_id::float_,
                                      .name = "time!",
                                      .make = make,
                                      .random = act::inherit,
                                      .to = make,
                                      .form = form,
                                      .mold = act::mold_as_form<form>,
                                      .eval_path = eval_path,
                                      .compare = act::inherit,
                                      .absolute = act::inherit,
                                      .add = add,
                                      .divide = divide,
                                      .multiply = multiply,
                                      .negate = act::inherit,
                                      .remainder = remainder,
                                      .round = round,
                                      .subtract = subtract,
                                      .even_q = even,
                                      .odd_q = odd,
                                      .pick = pick});
}

} // namespace zel::time
