// Conditional natives: if, unless, either, any, all, switch and case. They choose what to
// evaluate; a non-local exit raised inside a branch leaves them at once.
#include "datatypes/actions.hpp"
#include "datatypes/basic.hpp"
#include "datatypes/series.hpp"
#include "datatypes/words_rt.hpp"
#include "evaluator/compiled.hpp"
#include "evaluator/native_families.hpp"
#include "evaluator/native_walks.hpp"
#include "evaluator/natives_common.hpp"
#include "runtime/memory.hpp"

namespace zel::natives {

using series::length_of;

namespace {
using stack::arg;

// Evaluates a branch block into the result slot.
void run_branch(u32 which) {
    cell block = *arg(which);
    interp::evaluate_block(&block, true);
    keep_result();
}

void if_(const i32*) {
    if (!is_truthy(arg(0))) {
        init_none(arg(0));
        keep_result();
        return;
    }
    run_branch(1);
}

void unless(const i32*) {
    if (is_truthy(arg(0))) {
        init_none(arg(0));
        keep_result();
        return;
    }
    run_branch(1);
}

void either(const i32*) {
    run_branch(checked_truth(arg(0)) ? 1 : 2);
}

// any and all: one expression at a time; `want` is the truth that ends the walk.
void walk_conditions(bool want) {
    // The last value stays on the stack: the next expression may collect.
    init_none(stack::reserve_slot());
    conditions_from(head_index(arg(0)), want);
}

void any(const i32*) {
    walk_conditions(true);
}
void all(const i32*) {
    walk_conditions(false);
}

namespace switch_ref {
enum : u32 { default_ };
constexpr families::refinement_use uses[] = {{default_, "default"}};
} // namespace switch_ref

void switch_(const i32* refs) {
    cell cases = *arg(1);
    u32 found = switch_branch(arg(0), &cases);
    if (found != no_branch) {
        cell branch = head_cell(buffer_of(node_of(&cases)))[found];
        interp::evaluate_block(&branch, true);
        keep_result();
        return;
    }
    if (refs[switch_ref::default_] >= 0) {
        run_branch(static_cast<u32>(refs[switch_ref::default_]));
        return;
    }
    init_none(arg(0));
    keep_result();
}

namespace case_ref {
enum : u32 { all };
constexpr families::refinement_use uses[] = {{all, "all"}};
} // namespace case_ref

void case_(const i32* refs) {
    bool every = refs[case_ref::all] >= 0;
    cell cases = *arg(0);
    cell name = plain_word(sym::case_);
    stack::open_native_frame(&name);
    init_none(stack::reserve_slot());
    [[maybe_unused]] const u32 depth = stack::frame_depth();
    case_from(&cases, head_index(&cases), {.every = every});
    // The walk closed every frame it opened: case's own is the innermost.
    ZEL_ASSERT(stack::frame_depth() == depth);
    stack::close_frame_pass_result();
    keep_result();
}

const families::binding table[] = {
    {native_slot::if_, if_},
    {native_slot::unless, unless},
    {native_slot::either, either},
    {native_slot::any, any},
    {native_slot::all, all},
    {native_slot::switch_, switch_, switch_ref::uses},
    {native_slot::case_, case_, case_ref::uses},
};
} // namespace

void conditions_from(u32 index, bool want) {
    cell block = *arg(0);
    cell* last = arg(1);
    cell* base = arg(2);
    // The frame holds the block, then the value so far; each value is taken above them.
    ZEL_ASSERT(is_any_block_type(type_of(&block)) && stack::top >= base);
    compiled::walk walk(&block, index == head_index(&block) ? 0 : compiled::walk::rest);
    while (index < length_of(&block)) {
        stack::top = base;
        index = walk.step(&block, index, base);
        if (interp::pending) return;
        if (is_truthy(base) == want) {
            if (want)
                *arg(0) = *base;
            else
                init_none(arg(0));
            keep_result();
            return;
        }
        *last = *base;
    }
    if (want) init_none(last);
    *arg(0) = *last;
    keep_result();
}

void case_from(const cell* cases_in, u32 index, case_walk how) {
    bool every = how.every, evaluated = how.evaluated;
    cell cases = *cases_in;
    cell* result = stack::arguments;
    cell* base = result + 1;
    ZEL_ASSERT(is_any_block_type(type_of(&cases)) && stack::top >= base);
    compiled::walk walk(&cases,
                        !evaluated && index == head_index(&cases) ? 0 : compiled::walk::rest);
    while (evaluated || index < length_of(&cases)) {
        if (!evaluated) {
            stack::top = base;
            index = walk.step(&cases, index, base);
            if (interp::pending) return;
        }
        evaluated = false;
        if (index >= length_of(&cases)) {
            cell name = plain_word(sym::case_);
            error::raise(err::E("script", "need-value"), &name);
        }
        if (!checked_truth(base)) {
            index++; // the branch is skipped without being evaluated
            continue;
        }
        stack::top = base;
        cell next = head_cell(buffer_of(node_of(&cases)))[index];
        if (type_of(&next) == type_id::block) {
            index++;
            interp::evaluate_block(&next, false);
        } else {
            index = walk.step(&cases, index, base);
        }
        if (interp::pending) return;
        *result = *base;
        if (!every) return;
    }
}

u32 switch_branch(const cell* value_in, const cell* cases_in) {
    cell value = *value_in;
    cell cases = *cases_in;
    u32 n = length_of(&cases);
    for (u32 i = head_index(&cases); i < n; i++) {
        cell candidate = head_cell(buffer_of(node_of(&cases)))[i];
        if (type_of(&candidate) != type_of(&value)) continue;
        if (!actions::compare(&value, &candidate, compare_op::equal)) continue;
        // Several values may share the first block that follows them.
        n = length_of(&cases);
        for (u32 k = i + 1; k < n; k++)
            if (type_of(head_cell(buffer_of(node_of(&cases))) + k) == type_id::block) return k;
        break;
    }
    return no_branch;
}

std::span<const families::binding> families::control() {
    return table;
}

} // namespace zel::natives
