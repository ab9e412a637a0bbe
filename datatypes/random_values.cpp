// Random values of pair!, point!, tuple!, date! and money!.
#include "datatypes/random_values.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#include "datatypes/date.hpp"
#include "datatypes/money.hpp"
#include "datatypes/pair.hpp"
#include "datatypes/point.hpp"
#include "datatypes/tuple.hpp"
#include "runtime/murmur3.hpp"
#include "runtime/random.hpp"

namespace zel::random_values {

namespace {
i32 draw(bool secure) {
    return secure ? random::secure_int() : random::next_uint32();
}

// A fraction of 0 to 1, as float! draws it.
double unit_fraction(bool secure) {
    if (!secure) return random::next_uint32() / 2147483647.0;
    double r1 = random::secure_int(), r2 = random::secure_int();
    return (r1 / 2147483647.0 + r2) / 2147483648.0;
}

// The seed of a value whose payload is 12 bytes: the exclusive or of its three 32-bit words.
u32 payload_seed(const u8* payload) {
    u32 words[3];
    std::memcpy(words, payload, sizeof words);
    return words[0] ^ words[1] ^ words[2];
}

void seeded(cell* value, u32 seed) {
    random::seed(seed);
    init_unset(value);
}
} // namespace

void pair(cell* value, const act::random_flags& flags) {
    i32 x = pair::x_of(value), y = pair::y_of(value);
    if (flags.seed) return seeded(value, static_cast<u32>(x ^ y));
    pair::set_x(value, random::int_range(flags.secure, x));
    pair::set_y(value, random::int_range(flags.secure, y));
}

void point(cell* value, const act::random_flags& flags) {
    u32 n = type_of(value) == type_id::point3d ? 3 : 2;
    if (flags.seed) {
        const u32 bytes[3] = {point::bits_of(value, 0), point::bits_of(value, 1),
                              point::bits_of(value, 2)};
        return seeded(value, hash_index::murmur3(bytes, n * 4));
    }
    for (u32 i = 0; i < n; i++) {
        float v = std::bit_cast<float>(point::bits_of(value, i));
        if (v == 0.0f) continue;
        point::set_bits(value, i,
                        std::bit_cast<u32>(static_cast<float>(v * unit_fraction(flags.secure))));
    }
}

void tuple(cell* value, const act::random_flags& flags) {
    if (flags.seed) return seeded(value, payload_seed(tuple::bytes_of(value)));
    u32 n = tuple::length_of(value);
    if (n > tuple::max_length) n = tuple::max_length;
    u8* bytes = tuple::bytes_of(value);
    for (u32 i = 0; i < n; i++)
        bytes[i] = static_cast<u8>(random::int_range(flags.secure, bytes[i] + 1) - 1);
}

void date(cell* value, const act::random_flags& flags) {
    u32 p = date::packed_of(value);
    double stored = float_of(value);
    if (flags.seed) return seeded(value, p + static_cast<u32>(static_cast<i64>(stored)));
    // A day from 1 March of year 0 up to the day before the date.
    i32 day = random::int_range(flags.secure, date::day_number_of(p)) - 1;
    bool timed = p & date::packed::has_time;
    u32 zone = date::packed::zone(p);
    double local = 0.0;
    if (timed) {
        zone = static_cast<u32>(draw(flags.secure)) & date::packed::zone_mask;
        double t = flags.secure ? (random::secure_int() / 2147483647.0 + random::secure_int()) /
                                      (2147483648.0 / 3600.0)
                                : random::next_uint32() / 2147483647.0 * 3600.0;
        // Steps of 24 seconds; the top draw lands on midnight of the next day.
        local = std::floor(t) * 24.0;
        if (local >= 86400.0) {
            local -= 86400.0;
            day++;
        }
    }
    date::init_cell(value, date::from_day_number(day, zone, timed),
                    timed ? date::to_stored_time(local, zone) : stored);
}

void money(cell* value, const act::random_flags& flags) {
    bool negative = value->header & money::sign_bit;
    if (flags.seed) {
        // The currency byte, then the digit bytes: the payload as the cell holds it.
        u8 payload[1 + money::digit_bytes];
        payload[0] = static_cast<u8>(money::currency_of(value));
        std::memcpy(payload + 1, money::digits_of(value), money::digit_bytes);
        return seeded(value, payload_seed(payload) ^ (negative ? 1u : 0u));
    }
    // Digits 1 (highest integral) to 22 (fifth fractional), two to a byte, high nibble first.
    u8* digits = money::digits_of(value);
    auto digit_at = [&](u32 i) { return i & 1 ? digits[i / 2] & 15 : digits[i / 2] >> 4; };
    auto set_digit = [&](u32 i, u32 d) {
        u8& b = digits[i / 2];
        b = static_cast<u8>(i & 1 ? (b & 0xF0) | d : (b & 0x0F) | d << 4);
    };
    constexpr u32 count = money::digit_bytes * 2;
    u32 first = 0;
    while (first < count && digit_at(first) == 0) first++;
    // While every digit so far equals the value's, the next one may not exceed its own; the
    // value's digit itself is taken only when two more draws agree, which keeps the top rare.
    bool bounded = true;
    for (u32 i = first; i < count; i++) {
        if (!bounded) {
            set_digit(i, static_cast<u32>(draw(flags.secure)) % 10);
            continue;
        }
        u32 f = digit_at(i), g;
        for (;;) {
            g = static_cast<u32>(draw(flags.secure)) % (f + 1);
            if (g != f) break;
            u32 a = static_cast<u32>(draw(flags.secure)) % 1000;
            if (a == static_cast<u32>(draw(flags.secure)) % 1000) break;
        }
        set_digit(i, g);
        if (g < f) bounded = false;
    }
}

} // namespace zel::random_values
