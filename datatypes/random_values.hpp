// The `random` handlers of the value types made of numbers: pair!, point2D! and point3D!,
// tuple!, date! and money!. Each seeds the generator from the value with /seed, else replaces
// the value by a random one of its type drawn from the generator (its secure source with
// /secure).
#pragma once
#include "datatypes/registry.hpp"
#include "runtime/cell.hpp"

namespace zel::random_values {

void pair(cell* value, const act::random_flags& flags);
void point(cell* value, const act::random_flags& flags);
void tuple(cell* value, const act::random_flags& flags);
void date(cell* value, const act::random_flags& flags);
void money(cell* value, const act::random_flags& flags);

} // namespace zel::random_values
