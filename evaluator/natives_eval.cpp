// Evaluation natives: do, reduce, compose and apply. Values they build stay on the data stack
// while code runs, so that a collection keeps them.
#include "datatypes/actions.hpp"
#include "datatypes/basic.hpp"
#include "datatypes/context.hpp"
#include "datatypes/error.hpp"
#include "datatypes/series.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/words_rt.hpp"
#include "evaluator/compiled.hpp"
#include "evaluator/descriptor.hpp"
#include "evaluator/fast_ops.hpp"
#include "evaluator/native_families.hpp"
#include "evaluator/native_walks.hpp"
#include "evaluator/natives_common.hpp"
#include "evaluator/trace.hpp"
#include "lexer/lexer.hpp"
#include "runtime/memory.hpp"
#include "runtime/process.hpp"

namespace zel::natives {

using series::length_of;

namespace {
using stack::arg;

cell new_block(u32 room, u32 type = type_id::block) {
    return cell{type, 0, memory::new_cell_series(room ? room : 1), 0};
}

// Evaluates a value that is not a block as one expression, no callable value being called;
// the value becomes the current frame's result.
void evaluate_single(const cell* value) {
    cell code = new_block(1);
    cell* holder = stack::push_value(&code);
    *memory::append_cell_slot(holder) = *value;
    interp::step_expression(node_of(holder), 0, interp::step_mode::no_call);
}

// ---- do ------------------------------------------------------------------------------------

// A library function of the global context called with values, refinements absent.
void call_library(u32 symbol, const cell* a, const cell* b, const cell* c = nullptr) {
    cell word = context::global_word(symbol);
    cell* fn = word_value_or_null(&word);
    if (!fn || is_unset(fn)) error::raise(err::E("script", "no-value"), &word);
    cell callable = *fn;
    stack::push_value(&callable);
    stack::push_value(a);
    stack::push_value(b);
    if (c) stack::push_value(c);
    interp::call_with_arguments(&callable, c ? 3 : 2, &word);
    if (interp::pending) return;
    *arg(0) = stack::top[-1];
}

// The block expanded by the library's preprocessor.
cell expand(const cell* block) {
    cell path = new_block(2, type_id::path);
    cell* holder = stack::push_value(&path);
    *memory::append_cell_slot(holder) = context::global_word(sym::preprocessor);
    *memory::append_cell_slot(holder) = cell{type_id::word, 0, sym::expand, context::unbound};
    // preprocessor/expand block none: no job, macros of earlier expansions kept.
    cell code = new_block(3);
    cell* code_holder = stack::push_value(&code);
    *memory::append_cell_slot(code_holder) = *holder;
    *memory::append_cell_slot(code_holder) = *block;
    *memory::append_cell_slot(code_holder) = cell{type_id::none, 0, 0, 0};
    interp::step_expression(node_of(code_holder), 0, interp::step_mode::push);
    cell result = stack::top[-1];
    if (type_of(&result) != type_id::block) {
        cell expected{}, got{};
        init_datatype(&expected, type_id::block);
        init_datatype(&got, type_of(&result));
        error::raise(err::E("script", "expect-val"), &expected, &got);
    }
    return result;
}

namespace do_ref {
enum : u32 { expand, args, next, trace };
constexpr families::refinement_use uses[] = {
    {expand, "expand"}, {args, "args"}, {next, "next"}, {trace, "trace"}};
} // namespace do_ref

void do_block(const i32* refs, cell block) {
    if (head_index(&block) > length_of(&block)) set_head_index(&block, length_of(&block));
    cell* kept = stack::push_value(&block);
    if (refs[do_ref::expand] >= 0) {
        block = expand(kept);
        if (interp::pending) return;
        *kept = block;
    }
    if (refs[do_ref::next] >= 0) {
        cell position = *arg(static_cast<u32>(refs[do_ref::next]));
        u32 next = interp::step_for_do_next(kept);
        if (interp::pending) return;
        cell after = *kept;
        set_head_index(&after, next);
        set_word(&position, &after);
    } else {
        interp::evaluate_block(kept, true);
    }
}

void do_value(const i32* refs) {
    cell value = *arg(0);
    switch (type_of(&value)) {
    case type_id::block:
    case type_id::paren:
    case type_id::hash:
        do_block(refs, value);
        break;
    case type_id::string: {
        cell loaded{};
        lexer::transcode_string(&loaded, &value, -1, lexer::scan_options{}, nullptr);
        do_block(refs, loaded);
        break;
    }
    case type_id::file:
    case type_id::url: {
        // do-file takes the file, a trace callback (none: a trace is already running when
        // one was asked for) and the script's arguments.
        cell args = refs[do_ref::args] >= 0 ? *arg(static_cast<u32>(refs[do_ref::args]))
                                            : cell{type_id::none, 0, 0, 0};
        cell no_callback{type_id::none, 0, 0, 0};
        call_library(sym::do_file, &value, &no_callback, &args);
        break;
    }
    case type_id::error: {
        cell* code = error::field_of(&value, error::field::code);
        // The native's caller hands the error on.
        error::post_value(&value, is(code, type_id::integer) ? static_cast<u32>(int_of(code)) : 0);
        return;
    }
    default:
        evaluate_single(&value);
        break;
    }
    keep_result();
}

void do_(const i32* refs) {
    bool traced = refs[do_ref::trace] >= 0 &&
                  type_of(arg(static_cast<u32>(refs[do_ref::trace]))) == type_id::function &&
                  trace::start(arg(static_cast<u32>(refs[do_ref::trace])));
    if (!traced) {
        do_value(refs);
        return;
    }
    try {
        do_value(refs);
    } catch (const unwind& u) {
        trace::stop_unwinding(u.code);
        throw;
    }
    trace::stop();
    keep_result();
}

// ---- reduce and compose --------------------------------------------------------------------

// Where reduce and compose put their values: a new block, or /into's block (appended to when it
// is at its tail, else inserted into at its position).
struct output {
    cell* target; // on the data stack; for insertion its index is the next insertion point
    bool fresh;
    bool at_tail;

    void add(const cell* value, bool splice) {
        // The target is held on the data stack, where a collection finds it.
        ZEL_ASSERT(stack::bottom <= target && target < stack::top);
        ZEL_ASSERT(is_any_block_type(type_of(target)));
        if (fresh) {
            if (splice) {
                cell from = *value;
                for (u32 i = head_index(&from); i < length_of(&from); i++) {
                    // The slot first: making it may move the source's buffer too.
                    cell* slot = memory::append_cell_slot(target);
                    *slot = head_cell(buffer_of(node_of(&from)))[i];
                }
            } else {
                cell v = *value;
                // Mostly within the room the block was made with: no call to grow it.
                series_buffer* b = buffer_of(node_of(target));
                if (tail_ptr(b) + sizeof(cell) <= data_end(b)) {
                    *tail_cell(b) = v;
                    b->tail += sizeof(cell);
                } else {
                    *memory::append_cell_slot(target) = v;
                }
            }
            return;
        }
        cell* saved = stack::top;
        cell* v = stack::push_value(value);
        cell* position = stack::push_value(target);
        if (at_tail) {
            actions::handler_of_value<act::slot::append>(position)(
                position, v, {.only = !splice, .append = true});
        } else {
            actions::handler_of_value<act::slot::insert>(position)(position, v, {.only = !splice});
            set_head_index(target, head_index(position));
        }
        stack::top = saved;
    }
};

// Pushes the output cell; answers the output.
output open_output(const cell* into, u32 room) {
    if (into) {
        cell* target = stack::push_value(into);
        return {
            .target = target, .fresh = false, .at_tail = head_index(target) >= length_of(target)};
    }
    cell fresh = new_block(room);
    return {.target = stack::push_value(&fresh), .fresh = true, .at_tail = true};
}

// Whether the block's value at `index` may be a plain one (a literal or a word): what the
// quick values before a walk are tried for.
bool plain_start(const cell* block, u32 index) {
    u32 t = type_of(head_cell(buffer_of(node_of(block))) + index);
    return t == type_id::word || interp::literal_type(t);
}

namespace reduce_ref {
enum : u32 { into };
constexpr families::refinement_use uses[] = {{into, "into"}};
} // namespace reduce_ref

void reduce(const i32* refs) {
    cell value = *arg(0);
    const cell* into =
        refs[reduce_ref::into] >= 0 ? arg(static_cast<u32>(refs[reduce_ref::into])) : nullptr;
    cell result = into ? *into : cell{};
    u32 t = type_of(&value);
    if (is_any_function_type(t)) {
        keep_result();
        return;
    }
    if (t != type_id::block) {
        evaluate_single(&value);
        if (interp::pending || !into) {
            keep_result();
            return;
        }
        cell v = *arg(0);
        // The evaluation left only its value on the stack: /into's block is taken from the copy
        // made before it, not from its argument slot, which is above the top now.
        output out = open_output(&result, 0);
        out.add(&v, false);
        *arg(0) = result;
        keep_result();
        return;
    }
    u32 index = head_index(&value);
    u32 n = length_of(&value);
    output out = open_output(into, index < n ? n - index : 0);
    if (!into) result = *out.target;
    if (out.fresh && index < n && plain_start(&value, index)) {
        // Values that need no frame (literals, words of plain values) are taken here, faster
        // than a compiled walk takes them: a block of only such values needs no walk at all.
        index = interp::reduce_plain(&value, index, out.target, interp::quick_mode::before_walk);
        if (index >= length_of(&value)) {
            *arg(0) = result;
            keep_result();
            return;
        }
    }
    cell* base = stack::top;
    compiled::walk walk(&value);
    while (index < length_of(&value)) {
        stack::top = base;
        if (walk.compiled()) {
            auto add = [](void* to, cell* v) {
                static_cast<output*>(to)->add(v, false);
                return true;
            };
            index = out.fresh ? walk.reduce(&value, index, base, out.target)
                              : walk.run(&value, index, base, add, &out);
            if (interp::pending) return;
            continue;
        }
        if (out.fresh) {
            index = interp::reduce_plain(&value, index, out.target);
            if (index >= length_of(&value)) break;
        }
        index = interp::reduce_one(&value, index, true);
        if (interp::pending) return;
        // The expression left exactly its value, at `base`.
        ZEL_ASSERT(stack::top == base + 1);
        out.add(base, false);
    }
    *arg(0) = result;
    keep_result();
}

// compose's refinements: nested blocks composed too; a block's value kept as one value.
struct compose_flags {
    bool deep = false;
    bool only = false;
};

// The source and each paren are held on the data stack while code runs: a paren may drop the
// last other reference to either (by clearing the block it stands in).
void compose_into(const cell* source, output& out, compose_flags flags) {
    runtime::check_stack();
    cell* src = stack::push_value(source);
    for (u32 i = head_index(src); i < length_of(src); i++) {
        cell e = head_cell(buffer_of(node_of(src)))[i];
        u32 t = type_of(&e);
        if (t == type_id::block && flags.deep) {
            cell* saved = stack::top;
            output nested = open_output(nullptr, length_of(&e));
            compose_into(&e, nested, flags);
            if (interp::pending) return;
            cell composed = *nested.target;
            out.add(&composed, false);
            stack::top = saved;
        } else if (t == type_id::paren) {
            if (head_index(&e) >= length_of(&e)) continue;
            cell* saved = stack::top;
            interp::evaluate_block(stack::push_value(&e), false);
            if (interp::pending) return;
            // The paren's value lies just above the paren held for it.
            ZEL_ASSERT(stack::top == saved + 2);
            cell* v = stack::top - 1;
            u32 vt = type_of(v);
            bool block = vt == type_id::block;
            bool empty = block && head_index(v) >= length_of(v);
            if (vt != type_id::unset && !(empty && !flags.only)) out.add(v, block && !flags.only);
            stack::top = saved;
        } else {
            out.add(&e, false);
        }
    }
}

} // namespace

void compose_rest(cell* target, const cell* source) {
    output out{.target = target, .fresh = true, .at_tail = true};
    compose_into(source, out, {});
}

void compose_value(cell* target, const cell* value) {
    output out{.target = target, .fresh = true, .at_tail = true};
    u32 vt = type_of(value);
    bool block = vt == type_id::block;
    bool empty = block && head_index(value) >= length_of(value);
    if (vt != type_id::unset && !empty) out.add(value, block);
}

namespace {

namespace compose_ref {
enum : u32 { deep, only, into };
constexpr families::refinement_use uses[] = {{deep, "deep"}, {only, "only"}, {into, "into"}};
} // namespace compose_ref

void compose(const i32* refs) {
    cell value = *arg(0);
    if (type_of(&value) != type_id::block) {
        cell expected{}, got{};
        init_datatype(&expected, type_id::block);
        init_datatype(&got, type_of(&value));
        error::raise(err::E("script", "expect-val"), &expected, &got);
    }
    const cell* into =
        refs[compose_ref::into] >= 0 ? arg(static_cast<u32>(refs[compose_ref::into])) : nullptr;
    cell result = into ? *into : cell{};
    u32 n = length_of(&value);
    output out = open_output(into, head_index(&value) < n ? n - head_index(&value) : 0);
    if (!into) result = *out.target;
    compose_into(&value, out,
                 {.deep = refs[compose_ref::deep] >= 0, .only = refs[compose_ref::only] >= 0});
    if (interp::pending) return;
    *arg(0) = result;
    keep_result();
}

// ---- apply ---------------------------------------------------------------------------------

// The values of the call (a block, taken as they stand) and the refinements it uses (a path of
// words), gathered from the args block and the spec before the call is made.
struct application {
    cell callable{};
    cell name{};
    u32 desc;
    cell args{};
    u32 index;
    cell* values;      // block on the data stack
    cell* refinements; // path on the data stack

    cell* entry(u32 k) const { return head_cell(buffer_of(desc)) + k; }
    u32 entries() const { return used_units(buffer_of(desc)) - 1; } // the count cell excluded
    bool at_tail() const { return index >= length_of(&args); }

    // Evaluates the next expression of args; answers the value (on top of the stack).
    cell* next_value() {
        [[maybe_unused]] const cell* before = stack::top;
        index = interp::reduce_one(&args, index, true);
        // An expression leaves exactly its value (none when an exit is pending).
        ZEL_ASSERT(interp::pending || stack::top == before + 1);
        return stack::top - 1;
    }
    void keep_value(const cell* v) {
        cell c = *v;
        *memory::append_cell_slot(values) = c;
    }
    void use_refinement(u32 symbol) {
        *memory::append_cell_slot(refinements) = cell{type_id::word, 0, symbol, context::unbound};
    }
    i32 find_refinement(u32 symbol) const {
        u32 k = descriptor::refinement_at(desc, symbol);
        return k < entries() ? static_cast<i32>(k) : -1;
    }
    [[noreturn]] void no_refine(const cell* word) {
        cell w = *word;
        w.header = type_id::word;
        error::raise(err::E("script", "no-refine"), &name, &w);
    }
    // The arguments of the refinement at k: evaluated and kept when used; when unused, skipped
    // one value each (safer) or evaluated and dropped. A missing one is none! when `lenient`.
    bool refinement_arguments(u32 k, bool used, bool safer, bool lenient) {
        cell* base = stack::top;
        descriptor::argument_run run{desc, k + 1};
        while (const cell* d = run.next()) {
            if (at_tail()) {
                if (!lenient) {
                    cell w = d[1];
                    w.header = type_id::word;
                    error::raise(err::E("script", "no-arg"), &name, &w);
                }
                if (used) keep_value(&none_cell);
                continue;
            }
            if (!used && safer) {
                index++;
                continue;
            }
            cell* v = next_value();
            if (interp::pending) return false;
            if (used) keep_value(v);
            stack::top = base;
        }
        return true;
    }
    static constexpr cell none_cell{type_id::none, 0, 0, 0};
};

// Whether the func path names the refinement (a get-word names it when its value is truthy).
bool named_in_path(const cell* path, u32 from, u32 symbol) {
    if (!path) return false;
    u32 c = symbol::canonical_id(symbol);
    for (u32 p = from; p < length_of(path); p++) {
        cell element = head_cell(buffer_of(node_of(path)))[p];
        if (!is_any_word_type(type_of(&element)) || symbol::canonical_id(symbol_of(&element)) != c)
            continue;
        if (type_of(&element) != type_id::get_word) return true;
        cell* v = word_value_or_null(&element);
        return v && is_truthy(v);
    }
    return false;
}

// The refinements named in the func path, in the order written, each with its arguments.
bool path_refinements(application& a, const cell* path, u32 from, bool safer) {
    for (u32 p = from; p < length_of(path); p++) {
        cell element = head_cell(buffer_of(node_of(path)))[p];
        u32 et = type_of(&element);
        if (et != type_id::word && et != type_id::get_word && et != type_id::refinement)
            a.no_refine(&element);
        i32 k = a.find_refinement(symbol_of(&element));
        if (k < 0) a.no_refine(&element);
        bool used = true;
        if (et == type_id::get_word) {
            cell* v = word_value_or_null(&element);
            used = v && is_truthy(v);
        }
        if (used) a.use_refinement(symbol_of(&element));
        if (!a.refinement_arguments(static_cast<u32>(k), used, safer, false)) return false;
    }
    return true;
}

// The function to apply: a function value, or the value of a word or of a path's first word.
cell resolve_function(const cell* func, cell* name, const cell** path, u32* path_from) {
    cell f = *func;
    u32 ft = type_of(&f);
    cell callable = f;
    if (ft == type_id::word || ft == type_id::path) {
        cell head = f;
        if (ft == type_id::path) {
            if (head_index(&f) >= length_of(&f)) error::raise(err::E("script", "invalid-arg"), &f);
            head = head_cell(buffer_of(node_of(&f)))[head_index(&f)];
            if (type_of(&head) != type_id::word) error::raise(err::E("script", "invalid-arg"), &f);
            *path = func;
            *path_from = head_index(&f) + 1;
        }
        cell* v = word_value_or_null(&head);
        if (!v) error::raise(err::E("script", "invalid-arg"), &f);
        callable = *v;
        *name = head;
    }
    if (!is_any_function_type(type_of(&callable)))
        error::raise(err::E("script", "invalid-arg"), &f);
    if (type_of(&callable) == type_id::op) {
        // An operator is called as the function it was made from.
        u32 source = op_source_type(&callable);
        callable.header &= ~op_source_bits;
        cell_ops::write_type(&callable, source);
    }
    return callable;
}

namespace apply_ref {
enum : u32 { all, safer };
constexpr families::refinement_use uses[] = {{all, "all"}, {safer, "safer"}};
} // namespace apply_ref

void apply(const i32* refs) {
    bool all = refs[apply_ref::all] >= 0, safer = refs[apply_ref::safer] >= 0;
    cell name{type_id::word, 0, sym::anon, context::unbound};
    const cell* path = nullptr;
    u32 path_from = 0;
    cell callable = resolve_function(arg(0), &name, &path, &path_from);
    cell* kept = stack::push_value(&callable);
    cell values = new_block(8);
    cell* values_slot = stack::push_value(&values);
    cell refinements = new_block(4, type_id::path);
    cell* refinements_slot = stack::push_value(&refinements);
    u32 args_head = head_index(arg(1));
    application a{*kept,     name,        descriptor::of(kept), *arg(1),
                  args_head, values_slot, refinements_slot};
    cell* base = stack::top;
    u32 k = 0;
    // Normal arguments: one expression each, in spec order.
    for (; k < a.entries() && type_of(a.entry(k)) == type_id::typeset; k += 2) {
        if (descriptor::kind_of(a.entry(k)) == descriptor::kind::return_) continue;
        if (a.at_tail()) {
            if (all) {
                a.keep_value(&application::none_cell);
                continue;
            }
            cell w = *a.entry(k + 1);
            w.header = type_id::word;
            error::raise(err::E("script", "no-arg"), &a.name, &w);
        }
        cell* v = a.next_value();
        if (interp::pending) return;
        a.keep_value(v);
        stack::top = base;
    }
    if (all) {
        // Every refinement in spec order, used by the truth of its value (false past the tail)
        // or because the func path names it.
        for (; k < a.entries(); k++) {
            if (type_of(a.entry(k)) != type_id::refinement) continue;
            bool used = false;
            if (!a.at_tail()) {
                cell* v = a.next_value();
                if (interp::pending) return;
                used = is_truthy(v);
                stack::top = base;
            }
            used = used || named_in_path(path, path_from, symbol_of(a.entry(k)));
            if (used) a.use_refinement(symbol_of(a.entry(k)));
            if (!a.refinement_arguments(k, used, safer, true)) return;
        }
    } else {
        if (path && !path_refinements(a, path, path_from, safer)) return;
        // Refinement! values, each followed by its arguments.
        while (!a.at_tail()) {
            cell* v = a.next_value();
            if (interp::pending) return;
            cell r = *v;
            stack::top = base;
            if (type_of(&r) != type_id::refinement)
                error::raise(err::E("script", "invalid-arg"), &r);
            i32 at = a.find_refinement(symbol_of(&r));
            if (at < 0) a.no_refine(&r);
            a.use_refinement(symbol_of(&r));
            if (!a.refinement_arguments(static_cast<u32>(at), true, safer, false)) return;
        }
    }
    cell call = *kept;
    bool any_refinement = length_of(refinements_slot) > 0;
    interp::gather_arguments(&call, node_of(values_slot), 0, &a.name,
                             any_refinement ? refinements_slot : nullptr, 0,
                             interp::call_mode::values);
}

const families::binding table[] = {
    {native_slot::do_, do_, do_ref::uses},
    {native_slot::reduce, reduce, reduce_ref::uses},
    {native_slot::compose, compose, compose_ref::uses},
    {native_slot::apply, apply, apply_ref::uses},
};
} // namespace

std::span<const families::binding> families::evaluation() {
    return table;
}

} // namespace zel::natives
