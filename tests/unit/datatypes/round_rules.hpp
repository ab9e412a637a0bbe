// round's rule named as its refinement is ("" for the default rule), for tables of cases.
#pragma once
#include <string_view>

#include "datatypes/registry.hpp"

namespace zel::test {

inline act::round_rule round_rule_named(std::string_view name) {
    return {.even = name == "even",
            .down = name == "down",
            .half_down = name == "half-down",
            .floor = name == "floor",
            .ceiling = name == "ceiling",
            .half_ceiling = name == "half-ceiling"};
}

} // namespace zel::test
