// pair!.
#include "datatypes/pair.hpp"

#include <bit>
#include <cmath>

#include "datatypes/integer.hpp"
#include "datatypes/number_cores.hpp"
#include "datatypes/point.hpp"
#include "datatypes/random_values.hpp"
#include "datatypes/registry.hpp"
#include "datatypes/scalar_common.hpp"
#include "datatypes/text_out.hpp"
#include "runtime/stack.hpp"
#include "runtime/errors.hpp"
#include "runtime/memory.hpp"

namespace zel::pair {

// Writes the whole cell with a zero flags word. Each coordinate is stored as its two's-complement
// bits, so -3 is kept exactly.
cell* init_cell(cell* slot, i32 x, i32 y) {
    *slot = cell{type_id::pair, 0, static_cast<u32>(x), static_cast<u32>(y)};
    return slot;
}

cell* push_new(i32 x, i32 y) {
    return init_cell(stack::reserve_slot(), x, y);
}

void append_to_block(cell* block, i32 x, i32 y) {
    init_cell(memory::append_cell_slot(block), x, y);
}

namespace {
// Rewrites the cell in place as a point2D! with float coordinates. Integers above 2^24 in
// magnitude may round.
cell* as_point(cell* c, double x, double y) {
    return point2d::init_cell(c, static_cast<float>(x), static_cast<float>(y));
}

void point_core(i32 operation) {
    cores::point_math(operation);
}
} // namespace

// Applies the operation to the two stack arguments and writes the result over the left one. An
// integer right operand is used for both axes, so 10x20 + 5 gives 15x25.
void math(i32 operation) {
    cell* left = stack::arg(0);
    cell* right = stack::arg(1);
    i32 x1 = x_of(left), y1 = y_of(left), x2, y2;
    switch (type_of(right)) {
    case type_id::pair: x2 = x_of(right), y2 = y_of(right); break;
    case type_id::integer: x2 = y2 = int_of(right); break;
    case type_id::point2d:
        // With a point2D! on the right, the left pair is turned into a point and point math does
        // the work.
        as_point(left, x1, y1);
        return point_core(operation);
    case type_id::float_:
    case type_id::percent: {
        double f = float_of(right);
        // Division refuses only a NaN divisor, so an infinite divisor is allowed. Every other
        // operation also refuses infinities.
        bool refused = operation == cores::op::divide ? std::isnan(f) : !std::isfinite(f);
        if (refused) error::raise(err::E("script", "invalid-arg"), right);
        // Scaling by a float gives a point2D!, not a pair: 10x20 * 0.5 gives (5, 10).
        if (operation == cores::op::multiply) {
            as_point(left, x1 * f, y1 * f);
            return;
        }
        if (operation == cores::op::divide) {
            as_point(left, x1 / f, y1 / f);
            return;
        }
        // For any other operation, the float is turned into an integer by truncate_checked and
        // used for both axes.
        x2 = y2 = scalar::truncate_checked(f, right);
        break;
    }
    default: cores::raise_invalid_type(type_of(right));
    }
    // rx and ry start as integer 0. A result of float! after arith_op marks an overflow or an
    // inexact quotient.
    cell rx{}, ry{};
    init_integer(&rx, 0);
    init_integer(&ry, 0);
    i32 x = integer::arith_op(x1, x2, operation, &rx);
    i32 y = integer::arith_op(y1, y2, operation, &ry);
    // If either axis goes float, both are redone as point math, so the result keeps a single type.
    // For example, 7x8 / 2 becomes the point (3.5, 4).
    if (is(&rx, type_id::float_) || is(&ry, type_id::float_)) {
        // Overflow or an inexact quotient: the whole operation again on floats.
        as_point(left, x1, y1);
        as_point(right, x2, y2);
        return point_core(operation);
    }
    init_cell(left, x, y);
}

namespace {
// The handlers, each named after its action slot; make is also to.
struct handlers {
    // A number gives the same value on both axes, so 5 gives 5x5. A block-like spec supplies two
    // integers or floats from its head. A string is scanned as pair syntax, and a point's
    // coordinates are truncated.
    static cell* make(cell* proto, cell* spec, u32) {
        switch (type_of(spec)) {
        case type_id::integer: return init_cell(proto, int_of(spec), int_of(spec));
        case type_id::float_:
        case type_id::percent: {
            i32 n = scalar::truncate_checked(float_of(spec), spec);
            return init_cell(proto, n, n);
        }
        case type_id::block:
        case type_id::paren:
        case type_id::hash: {
            series_buffer* b = buffer_of(node_of(spec));
            u32 len = used_units(b);
            // Fewer than two items from the head is refused. Items beyond the first two are
            // ignored, so [1 2 3] gives 1x2.
            if (head_index(spec) + 2 > len) scalar::raise_malconstruct(spec);
            i32 v[2];
            for (u32 i = 0; i < 2; i++) {
                const cell* c = head_cell(b) + head_index(spec) + i;
                if (is(c, type_id::integer)) v[i] = int_of(c);
                else if (is(c, type_id::float_)) v[i] = scalar::truncate_checked(float_of(c), spec);
                else scalar::raise_malconstruct(spec);
            }
            return init_cell(proto, v[0], v[1]);
        }
        case type_id::point2d: {
            i32 x = scalar::truncate_checked(std::bit_cast<float>(point::bits_of(spec, 0)), spec);
            i32 y = scalar::truncate_checked(std::bit_cast<float>(point::bits_of(spec, 1)), spec);
            return init_cell(proto, x, y);
        }
        case type_id::string: {
            cell v{};
            if (!scalar::scan_as(spec, type_id::pair, &v))
                scalar::raise_bad_to(type_id::pair, spec);
            return init_cell(proto, x_of(&v), y_of(&v));
        }
        case type_id::pair: return init_cell(proto, x_of(spec), y_of(spec));
        default: scalar::raise_bad_to(type_id::pair, spec);
        }
    }

    static i32 form(cell* value, cell* buffer, cell*, i32 limit) {
        limit = out::text(buffer, integer::to_decimal_text(x_of(value)), limit);
        limit = out::text(buffer, "x", limit);
        return out::text(buffer, integer::to_decimal_text(y_of(value)), limit);
    }

    // Against a point2D!, this pair is turned into a point and the point compare decides. Any
    // other non-pair type gives -2.
    static i32 compare(cell* a, cell* b, i32 op) {
        if (is(b, type_id::point2d)) {
            auto point_compare = act::handler<act::slot::compare>(type_id::point2d);
            if (!point_compare) return -2;
            cell p{};
            as_point(&p, x_of(a), y_of(a));
            return point_compare(&p, b, op);
        }
        if (!is(b, type_id::pair)) return -2;
        i32 x = x_of(a), y = x_of(b);
        // x decides first and y only breaks a tie, so 1x9 sorts before 2x0. The result is -1, 0 or
        // 1.
        if (x == y) x = y_of(a), y = y_of(b);
        return (x > y) - (x < y);
    }

    static void absolute() {
        cell* v = stack::arg(0);
        // Each axis goes through absolute_checked on its own.
        init_cell(v, integer::absolute_checked(x_of(v)), integer::absolute_checked(y_of(v)));
    }

    static void negate(cell* v) {
        // Negation runs on unsigned values, which avoids signed overflow. The minimum i32
        // therefore maps to itself.
        init_cell(v, static_cast<i32>(0u - static_cast<u32>(x_of(v))),
                  static_cast<i32>(0u - static_cast<u32>(y_of(v))));
    }

    // Each axis is rounded as an integer by the integer! round handler. A pair scale is split into
    // one integer per axis; any other scale is passed as is, and money! is refused.
    static void round(cell* value, cell* scale, const act::round_rule& rule) {
        if (scale && is(scale, type_id::money)) cores::raise_not_related("round", type_id::money);
        auto int_round = act::handler<act::slot::round>(type_id::integer);
        i32 result[2];
        for (u32 i = 0; i < 2; i++) {
            cell c{}, s{};
            init_integer(&c, i ? y_of(value) : x_of(value));
            cell* sp = scale;
            if (scale && is(scale, type_id::pair))
                sp = init_integer(&s, i ? y_of(scale) : x_of(scale));
            int_round(&c, sp, rule);
            result[i] =
                is(&c, type_id::integer) ? int_of(&c) : scalar::truncate_checked(float_of(&c));
        }
        init_cell(value, result[0], result[1]);
    }

    // The index must name axis 1 or 2. A word that names no axis raises cannot-use; any other
    // index raises out-of-range. The result lives in a static cell that the next pick overwrites.
    static cell* pick(cell* value, i32, cell* index) {
        static cell picked;
        u32 axis = scalar::axis_of(index, 2);
        if (!axis) {
            if (is(index, type_id::word)) {
                cell w = *index, v = *value;
                error::raise(err::E("script", "cannot-use"), &w, &v);
            }
            error::raise(err::E("script", "out-of-range"), index);
        }
        return init_integer(&picked, axis == 1 ? x_of(value) : y_of(value));
    }

    static cell* eval_path(cell* parent, cell* element, cell* value, const path_step& step) {
        static cell reached;
        cell none_path{type_id::none, 0, 0, 0};
        u32 axis = scalar::axis_of(element, 2);
        if (!axis)
            error::raise(err::E("script", "invalid-path"), step.path ? step.path : &none_path,
                         element);
        // A read returns the axis as an integer! held in the static cell.
        if (!value) return init_integer(&reached, axis == 1 ? x_of(parent) : y_of(parent));
        // A write accepts only integer!. After updating the pair, store_back is called with the
        // step.
        if (!is(value, type_id::integer)) cores::raise_invalid_type(type_of(value));
        if (axis == 1)
            set_x(parent, int_of(value));
        else
            set_y(parent, int_of(value));
        scalar::store_back(parent, step);
        reached = *value;
        return &reached;
    }

    // Swaps the axes, so 10x20 gives 20x10.
    static void reverse(cell* value, cell*, cell*) { init_cell(value, y_of(value), x_of(value)); }
};
} // namespace

void register_type() {
    action_row row = action_row::bare(type_id::pair, 0, "pair!");
    row.bind<handlers>();
    row.random = random_values::pair;
    // to shares make's handler, and mold writes the same text as form.
    row.to = handlers::make;
    row.mold = act::mold_as_form<handlers::form>;
    cores::set_arithmetic<math>(row, true);
    datatype::register_row(row);
}

} // namespace zel::pair

namespace zel {
void cores::pair_math(i32 operation) {
    pair::math(operation);
}
} // namespace zel
