// point2D! and point3D!.
#include "datatypes/point.hpp"

#include <bit>
#include <cmath>

#include "datatypes/actions.hpp"
#include "datatypes/float.hpp"
#include "datatypes/number_cores.hpp"
#include "datatypes/pair.hpp"
#include "datatypes/random_values.hpp"
#include "datatypes/registry.hpp"
#include "datatypes/scalar_common.hpp"
#include "datatypes/text_out.hpp"
#include "runtime/errors.hpp"
#include "runtime/memory.hpp"
#include "runtime/stack.hpp"

namespace zel {

namespace {
// The handlers of both point types, each named after its action slot; make is also to.
struct handlers {
    // Each member is declared with its slot's handler function type, so a definition below whose
    // signature doesn't match fails to compile.
    static act::make_handler make;
    static act::form_handler form;
    static act::compare_handler compare;
    static act::stack_handler absolute;
    static act::value_handler negate;
    static act::round_handler round;
    static act::pick_handler pick;
    static act::eval_path_handler eval_path;
    static act::reverse_handler reverse;
};

// Coordinates are stored as float bits in words 1 to 3. A point2D! always gets 0 in word 3, which
// the same comparison relies on when it checks all three words.
cell* init_point(cell* slot, u32 type, float x, float y, float z) {
    *slot = cell{type, std::bit_cast<u32>(x), std::bit_cast<u32>(y),
                 type == type_id::point3d ? std::bit_cast<u32>(z) : 0};
    return slot;
}

// "(" then each coordinate in the coordinate text, separated by ", ", then ")".
i32 handlers::form(cell* value, cell* buffer, cell*, i32 limit) {
    // Writes 2 or 3 coordinates, for example "(1, 2)".
    u32 n = type_of(value) == type_id::point3d ? 3 : 2;
    limit = out::text(buffer, "(", limit);
    for (u32 i = 0; i < n; i++) {
        if (i) limit = out::text(buffer, ", ", limit);
        double coordinate = std::bit_cast<float>(point::bits_of(value, i));
        limit = float_::form_to(buffer, coordinate, float_::format::coordinate, limit);
    }
    return out::text(buffer, ")", limit);
}

u32 axes_of(const cell* c) { return type_of(c) == type_id::point3d ? 3 : 2; }

float axis(const cell* c, u32 i) {
    return std::bit_cast<float>(point::bits_of(c, i));
}
// Narrows the double to float before storing it.
void set_axis(cell* c, u32 i, double v) {
    point::set_bits(c, i, std::bit_cast<u32>(static_cast<float>(v)));
}

// The coordinates of a point operand, or of a pair seen as a point2D!.
bool coordinates(const cell* c, u32 type, double* out) {
    u32 t = type_of(c);
    if (t == type) {
        for (u32 i = 0; i < axes_of(c); i++) out[i] = axis(c, i);
        return true;
    }
    if (t == type_id::pair && type == type_id::point2d) {
        out[0] = pair::x_of(c);
        out[1] = pair::y_of(c);
        return true;
    }
    return false;
}

// Overwrites the left argument with the result. A number on the right is applied to every axis,
// and a point of the same type, or a pair for point2D!, is applied axis by axis. Anything else
// raises invalid type.
void math(i32 operation) {
    cell* left = stack::arg(0);
    cell* right = stack::arg(1);
    u32 type = type_of(left), n = axes_of(left);
    double r[3] = {0, 0, 0};
    u32 rt = type_of(right);
    if (rt == type_id::integer) {
        r[0] = r[1] = r[2] = int_of(right);
    } else if (rt == type_id::float_ || rt == type_id::percent) {
        // The float operand is first narrowed to float precision.
        double f = static_cast<float>(float_of(right));
        // Multiply and divide by a number scale each axis directly and return.
        if (operation == cores::op::multiply || operation == cores::op::divide) {
            for (u32 i = 0; i < n; i++)
                set_axis(left, i, operation == cores::op::multiply ? axis(left, i) * f : axis(left, i) / f);
            return;
        }
        r[0] = r[1] = r[2] = f;
    } else if (!coordinates(right, type, r)) {
        cores::raise_invalid_type(rt);
    }
    double l[3];
    for (u32 i = 0; i < n; i++) l[i] = axis(left, i);
    for (u32 i = 0; i < n; i++) {
        double x = l[i], y = r[i], v;
        switch (operation) {
        case cores::op::add: v = x + y; break;
        case cores::op::subtract: v = x - y; break;
        case cores::op::multiply: v = x * y; break;
        case cores::op::divide: v = x / y; break;
        // A NaN divisor gives NaN. An infinite divisor keeps a finite x and gives NaN for an
        // infinite one. Otherwise fmod applies, so (5, 7) % 3 gives (2, 1).
        case cores::op::remainder:
            if (std::isnan(y)) v = y;
            else if (std::isinf(y)) v = std::isfinite(x) ? x : std::nan("");
            else v = std::fmod(x, y);
            break;
        default: cores::raise_invalid_type(rt);
        }
        set_axis(left, i, v);
    }
}
// A number is used for every axis. A block-like spec needs 2 or 3 numbers from its head. A pair or
// point2D! fills x and y and leaves z at 0. A point3D! spec is refused for point2D!.
cell* handlers::make(cell* proto, cell* spec, u32 type) {
    u32 t = type_of(spec);
    bool three = type == type_id::point3d;
    cell r{};
    switch (t) {
    case type_id::integer:
    case type_id::float_:
    case type_id::percent: {
        float v = static_cast<float>(t == type_id::integer ? int_of(spec) : float_of(spec));
        init_point(&r, type, v, v, v);
        break;
    }
    case type_id::block:
    case type_id::paren:
    case type_id::hash: {
        u32 need = three ? 3 : 2;
        series_buffer* b = buffer_of(node_of(spec));
        if (head_index(spec) + need > used_units(b)) scalar::raise_malconstruct(spec);
        float v[3] = {0, 0, 0};
        for (u32 i = 0; i < need; i++) {
            const cell* c = head_cell(b) + head_index(spec) + i;
            if (is(c, type_id::integer)) v[i] = static_cast<float>(int_of(c));
            else if (is(c, type_id::float_)) v[i] = static_cast<float>(float_of(c));
            else scalar::raise_malconstruct(spec);
        }
        init_point(&r, type, v[0], v[1], v[2]);
        break;
    }
    case type_id::pair:
        init_point(&r, type, static_cast<float>(pair::x_of(spec)),
                   static_cast<float>(pair::y_of(spec)), 0);
        break;
    case type_id::point2d: init_point(&r, type, axis(spec, 0), axis(spec, 1), 0); break;
    case type_id::point3d:
        if (!three) scalar::raise_bad_to(type, spec);
        r = *spec;
        break;
    case type_id::string:
        if (!scalar::scan_as(spec, type, &r)) scalar::raise_bad_to(type, spec);
        break;
    default: scalar::raise_bad_to(type, spec);
    }
    *proto = r;
    return proto;
}

// Gives -2 when b isn't a matching point or pair. equal and not-equal use near_equal32 per axis,
// and strict-equal uses exact ==. Both give only 0 or 1.
i32 handlers::compare(cell* a, cell* b, i32 op) {
    u32 type = type_of(a), n = axes_of(a);
    double r[3];
    if (!coordinates(b, type, r)) return -2;
    double l[3];
    for (u32 i = 0; i < n; i++) l[i] = axis(a, i);
    namespace cop = compare_op;
    switch (op) {
    case cop::equal:
    case cop::not_equal:
        for (u32 i = 0; i < n; i++)
            if (!float_::near_equal32(static_cast<float>(l[i]), static_cast<float>(r[i]))) return 1;
        return 0;
    case cop::strict_equal:
        for (u32 i = 0; i < n; i++)
            if (l[i] != r[i]) return 1;
        return 0;
    // same requires the same type and identical bits in all three words. So -0.0 and 0.0 differ
    // here, even though they are strictly equal.
    case cop::same:
        if (type_of(b) != type) return 1;
        for (u32 i = 0; i < 3; i++)
            if (point::bits_of(a, i) != point::bits_of(b, i)) return 1;
        return 0;
    default: break;
    }
    // For ordering, the first axis whose difference isn't near zero decides the sign.
    double d = 0;
    for (u32 i = 0; i < n; i++) {
        d = l[i] - r[i];
        if (!float_::near_equal32(static_cast<float>(d), 0.0f)) break;
    }
    return d < 0.0 ? -1 : d > 0.0 ? 1 : 0;
}

void handlers::absolute() {
    cell* v = stack::arg(0);
    // Clearing the sign bit makes each coordinate non-negative, NaN included.
    for (u32 i = 0; i < axes_of(v); i++) point::set_bits(v, i, point::bits_of(v, i) & 0x7FFFFFFFu);
}

// 0.0 - x turns 0.0 into +0.0, not -0.0.
void handlers::negate(cell* v) {
    for (u32 i = 0; i < axes_of(v); i++) set_axis(v, i, 0.0 - axis(v, i));
}

// A point scale of the same type, or for point3D! a point2D! or pair, gives one scale per axis.
// Any other scale is passed to the float! round handler unchanged for every axis. The rounded
// result is narrowed back to float.
void handlers::round(cell* value, cell* scale, const act::round_rule& rule) {
    if (scale && is(scale, type_id::money)) cores::raise_not_related("round", type_id::money);
    auto float_round = act::handler<act::slot::round>(type_id::float_);
    u32 n = axes_of(value);
    double scales[3];
    bool per_axis = scale && (coordinates(scale, type_of(value), scales) ||
                              (n == 3 && coordinates(scale, type_id::point2d, scales)));
    // A 2D scale applied to a 3D point leaves z rounded with a scale of 1.0.
    if (per_axis && n == 3 && !is(scale, type_id::point3d)) scales[2] = 1.0;
    for (u32 i = 0; i < n; i++) {
        cell c{}, s{};
        init_float(&c, axis(value, i));
        cell* sp = scale;
        if (per_axis) sp = init_float(&s, scales[i]);
        float_round(&c, sp, rule);
        set_axis(value, i, is(&c, type_id::integer) ? int_of(&c) : float_of(&c));
    }
}

// Returns the named axis as a float! in a static cell, which the next pick overwrites.
cell* handlers::pick(cell* value, i32, cell* index) {
    static cell picked;
    u32 a = scalar::axis_of(index, axes_of(value));
    if (!a) {
        if (is(index, type_id::word)) {
            cell w = *index, v = *value;
            error::raise(err::E("script", "cannot-use"), &w, &v);
        }
        error::raise(err::E("script", "out-of-range"), index);
    }
    return init_float(&picked, axis(value, a - 1));
}

cell* handlers::eval_path(cell* parent, cell* element, cell* value, const path_step& step) {
    static cell reached;
    cell none_path{type_id::none, 0, 0, 0};
    u32 a = scalar::axis_of(element, axes_of(parent));
    if (!a) error::raise(err::E("script", "invalid-path"), step.path ? step.path : &none_path, element);
    if (!value) return init_float(&reached, axis(parent, a - 1));
    // A write accepts integer! or float!, then calls store_back with the step.
    if (is(value, type_id::integer)) set_axis(parent, a - 1, int_of(value));
    else if (is(value, type_id::float_)) set_axis(parent, a - 1, float_of(value));
    else cores::raise_invalid_type(type_of(value));
    scalar::store_back(parent, step);
    reached = *value;
    return &reached;
}

// Swaps the first and last axes. For a point3D!, y stays put, so (1, 2, 3) becomes (3, 2, 1).
void handlers::reverse(cell* value, cell*, cell*) {
    u32 last = axes_of(value) - 1;
    u32 first = point::bits_of(value, 0);
    point::set_bits(value, 0, point::bits_of(value, last));
    point::set_bits(value, last, first);
}

// Both point types share this row. to uses make, and mold writes form's text.
action_row point_row(u32 type, const char* name) {
    action_row row = action_row::bare(type, 0, name);
    row.bind<handlers>();
    row.random = random_values::point;
    row.to = handlers::make;
    row.mold = act::mold_as_form<handlers::form>;
    cores::set_arithmetic<math>(row, false);
    return row;
}
} // namespace

namespace point2d {
cell* init_cell(cell* slot, float x, float y) {
    return init_point(slot, type_id::point2d, x, y, 0);
}
cell* push_new(float x, float y) {
    return init_cell(stack::reserve_slot(), x, y);
}
void append_to_block(cell* block, float x, float y) {
    init_cell(memory::append_cell_slot(block), x, y);
}
void register_type() {
    datatype::register_row(point_row(type_id::point2d, "point2D!"));
}
} // namespace point2d

namespace point3d {
cell* init_cell(cell* slot, float x, float y, float z) {
    return init_point(slot, type_id::point3d, x, y, z);
}
cell* push_new(float x, float y, float z) {
    return init_cell(stack::reserve_slot(), x, y, z);
}
void append_to_block(cell* block, float x, float y, float z) {
    init_cell(memory::append_cell_slot(block), x, y, z);
}
void register_type() {
    datatype::register_row(point_row(type_id::point3d, "point3D!"));
}
} // namespace point3d

} // namespace zel

namespace zel {
void cores::point_math(i32 operation) {
    math(operation);
}
} // namespace zel
