// float!: the 64-bit IEEE number. Holds the float text of every float-based type (format codes),
// the arithmetic core that other number types hand mixed operations to, the tolerant equality
// of `=` and the degree folding of the trigonometric natives. percent! and time! inherit it.
#pragma once
#include <cmath>
#include <string>

#include "runtime/cell.hpp"

namespace zel::float_ {

namespace format {
enum : int { vector32 = 0, float_ = 1, percent32 = 2, percent = 3, time = 4, coordinate = 5 };
}

extern bool pretty; // system/options/float/pretty?

cell* init_cell(cell* c, double d);
void set_result(double d);
cell* push_new(double d);
void append_to_block(cell* block, double d);

bool near_equal(double a, double b);
bool near_equal32(float a, float b);

// What is left of x divided by y, of x's sign: NaN by a NaN, x itself by an infinity.
inline double remainder(double x, double y) {
    if (std::isnan(y)) return y;
    if (std::isinf(y)) return std::isfinite(x) ? x : std::nan("");
    return std::fmod(x, y);
}

// The text of a double for a format code (percent passes the fraction x 100).
std::string text(double value, int code);
// Appends that text; answers the limit less its length.
i32 form_to(cell* buffer, double value, int code, i32 limit);

// The arithmetic core (operations 0 to 4) on the current frame.
void math(i32 operation);
// Degree folding of sine (2), cosine (1) and tangent (0): the angle in radians.
double fold_degrees(double x, int function);

void register_type();

} // namespace zel::float_
