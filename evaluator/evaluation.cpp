// The evaluator's services to the datatypes floor: user code run for a datatype's unit.
#include "datatypes/evaluation.hpp"

#include "evaluator/compiled.hpp"
#include "evaluator/interp.hpp"
#include "evaluator/trace.hpp"
#include "runtime/errors.hpp"

namespace zel::evaluation {

// The datatypes' code goes on after the code it runs: errors come to its callers by the
// unwinder.
void evaluate_block(const cell* block) {
    error::throw_zone zone;
    interp::evaluate_block(block, false);
}

void invoke_function(const cell* function) {
    error::throw_zone zone;
    interp::invoke_function(function);
}

bool call(const cell* callable, u32 argument_count, const cell* name, bool untraced) {
    struct tracing_kept {
        bool was = trace::on;
        ~tracing_kept() { trace::on = was; }
    } kept;
    if (untraced) trace::on = false;
    interp::call_with_arguments(callable, argument_count, name);
    return !interp::pending;
}

void expect_body(const cell* function) {
    compiled::expect_body(function);
}

bool tracing() {
    return trace::on;
}

} // namespace zel::evaluation
