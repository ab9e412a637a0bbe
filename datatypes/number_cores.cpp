// The table of arithmetic cores.
#include "datatypes/number_cores.hpp"

#include "datatypes/series.hpp"
#include "runtime/errors.hpp"

namespace zel::cores {

// Wraps the type in a datatype! cell so that the raised error carries it as its argument.
void raise_invalid_type(u32 type) {
    cell t{};
    init_datatype(&t, type);
    error::raise(err::E("script", "invalid-type"), &t);
}

void raise_not_related(const char* action, u32 type) {
    cell word{}, t{};
    series::name_word(&word, action);
    init_datatype(&t, type);
    error::raise(err::E("script", "not-related"), &word, &t);
}

// Any operation outside 0 to 7 names "add" rather than indexing past the table.
const char* op_word(i32 operation) {
    static const char* const words[] = {"add",       "subtract", "multiply", "divide",
                                        "remainder", "or~",      "and~",     "xor~"};
    return operation >= 0 && operation < 8 ? words[operation] : "add";
}

// Only subtract, divide and remainder raise; every other code returns, so 2 * 1.2.3 may be
// computed as 1.2.3 * 2.
void check_swappable(i32 operation, u32 type) {
    if (operation == op::subtract || operation == op::divide || operation == op::remainder)
        raise_not_related(op_word(operation), type);
}

} // namespace zel::cores
