// The comparison ops: what `compare`, the comparison natives, sorting, searching and the hash
// indexes mean by equal and by order. The numbers are the language's own: `compare` takes them as
// its op argument.
#pragma once
#include "runtime/arena.hpp"

namespace zel::compare_op {
enum : i32 {
    equal = 0,
    not_equal = 1,
    strict_equal = 2,
    lesser = 3,
    lesser_or_equal = 4,
    greater = 5,
    greater_or_equal = 6,
    sort = 7,
    case_sort = 8,
    same = 9,
    // Equalities under which a value matches its literal form (a word its lit-word, a path its
    // lit-path): 10 keeps letter case as strict-equal does, 11 folds it.
    literal_strict_equal = 10,
    literal_equal = 11,
    find = 12,
    last = find,
};

// Whether the op asks if two values are equal (not_equal: unequal) rather than for their order.
constexpr bool is_equality(i32 op) {
    return op == equal || op == not_equal || op == strict_equal || op == same ||
           op == literal_strict_equal || op == literal_equal || op == find;
}
} // namespace zel::compare_op
