// A walk of a loop body (as code) and of the values it names (as data), looking for any way a
// pass could come to the series: a word it cannot vouch for, a store, a callable that looks words
// up or runs code it is not given, or a value that holds the series. The walk has a budget of
// cells and a depth; past either it gives up, answering that the body may reach the series.
#include "evaluator/body_reach.hpp"

#include <algorithm>
#include <initializer_list>

#include "datatypes/actions.hpp"
#include "datatypes/context.hpp"
#include "datatypes/native.hpp"
#include "evaluator/interp_steps.hpp"
#include "evaluator/natives.hpp"
#include "evaluator/natives_common.hpp"
#include "runtime/memory.hpp"

namespace zel::natives {

namespace {

constexpr u32 depth_limit = 16;

// Natives that work on their arguments alone: they look no word up by name, set none, call no
// function and evaluate no code but the blocks written in the body (which the walk sees).
constexpr native_slot argument_natives[] = {
    native_slot::if_,         native_slot::unless,
    native_slot::either,      native_slot::any,
    native_slot::all,         native_slot::switch_,
    native_slot::case_,       native_slot::print,
    native_slot::prin,        native_slot::equal_q,
    native_slot::not_equal_q, native_slot::strict_equal_q,
    native_slot::lesser_q,    native_slot::greater_q,
    native_slot::lesser_or_equal_q, native_slot::greater_or_equal_q,
    native_slot::same_q,      native_slot::not_,
    native_slot::type_q,      native_slot::reduce,
    native_slot::compose,     native_slot::union_,
    native_slot::intersect,   native_slot::unique,
    native_slot::difference,  native_slot::exclude,
    native_slot::complement_q, native_slot::negative_q,
    native_slot::positive_q,  native_slot::max,
    native_slot::min,         native_slot::shift,
    native_slot::to_hex,      native_slot::sine,
    native_slot::cosine,      native_slot::tangent,
    native_slot::arcsine,     native_slot::arccosine,
    native_slot::arctangent,  native_slot::arctangent2,
    native_slot::nan_q,       native_slot::log_2,
    native_slot::log_10,      native_slot::log_e,
    native_slot::exp,         native_slot::square_root,
    native_slot::try_,        native_slot::uppercase,
    native_slot::lowercase,   native_slot::break_,
    native_slot::continue_,   native_slot::exit,
    native_slot::return_,     native_slot::throw_,
    native_slot::catch_,      native_slot::sign_q,
    native_slot::zero_q,      native_slot::now,
};

bool argument_native(u32 slot) {
    for (native_slot s : argument_natives)
        if (number_of(s) == slot) return true;
    return false;
}

// Every action but make (which may build a function or an object from the block it is given)
// and the port actions (whose schemes may run code of their own).
bool argument_action(u32 slot) {
    return slot > act::slot::make && slot < act::slot::create;
}

// The values that hold no series: numbers, characters, logic, none, words, datatypes ...
constexpr u64 immediates = [] {
    u64 m = 0;
    for (u32 t : {type_id::datatype, type_id::unset, type_id::none, type_id::logic,
                  type_id::char_, type_id::integer, type_id::float_, type_id::word,
                  type_id::set_word, type_id::lit_word, type_id::get_word, type_id::refinement,
                  type_id::issue, type_id::typeset, type_id::pair, type_id::percent,
                  type_id::tuple, type_id::time, type_id::date, type_id::money, type_id::point2d,
                  type_id::point3d})
        m |= u64(1) << t;
    return m;
}();

struct reach_walk {
    u32 target;         // the series' node
    const cell* words;  // the loop's word or block of words
    i64 budget;         // cells still to look at before giving up

    // A word the loop sets: bound to the same slot of the same context.
    bool loop_word(const cell* w) const {
        auto same = [w](const cell* l) {
            return is_any_word_type(type_of(l)) && context_node(l) == context_node(w) &&
                   slot_index(l) == slot_index(w) && slot_index(w) != context::unbound;
        };
        if (type_of(words) != type_id::block) return same(words);
        series_buffer* b = buffer_of(node_of(words));
        for (u32 i = head_index(words); i < used_units(b); i++)
            if (same(head_cell(b) + i)) return true;
        return false;
    }

    bool spent() { return --budget < 0; }

    // The cells of a block from `from`, as data.
    bool block_data(u32 node, u32 from, u32 depth) {
        if (node == target || depth > depth_limit) return true;
        series_buffer* b = buffer_of(node);
        for (u32 i = from; i < used_units(b); i++)
            if (data(head_cell(b) + i, depth + 1)) return true;
        return false;
    }

    // A value as data: whether it may hold the series.
    bool data(const cell* v, u32 depth) {
        if (spent()) return true;
        u32 t = type_of(v);
        if (t < 64 && ((immediates >> t) & 1)) return false;
        if (is_any_block_type(t)) return block_data(node_of(v), 0, depth);
        if (t == type_id::map) return true; // its entries are a block of its own
        if (is_series_payload_type(t)) return node_of(v) == target; // units, no cells
        if (is_object_type(t) || is_any_function_type(t) || t == type_id::event ||
            t == type_id::handle || t == type_id::context || t == type_id::symbol)
            return true;
        return false; // an immediate: numbers, words, datatypes, typesets ...
    }

    // A callable the body calls: whether it may reach anything but its arguments.
    static bool callable(const cell* v) {
        switch (type_of(v)) {
        case type_id::native:
            return !argument_native(native_value::index_of(v) + 1);
        case type_id::action:
            return !argument_action(native_value::index_of(v) + 1);
        case type_id::op: {
            u32 source = op_source_type(v);
            if (source == type_id::native) return !argument_native(native_value::index_of(v) + 1);
            if (source == type_id::action) return !argument_action(native_value::index_of(v) + 1);
            return true;
        }
        case type_id::routine: {
            interp::routine_fn code = interp::routine_code(v);
            return !code || (interp::tested_type(code) < 0 && interp::tested_typeset(code) < 0);
        }
        default:
            return true;
        }
    }

    // A word the body evaluates.
    bool word(const cell* w, u32 depth) {
        if (loop_word(w)) return false;
        const cell* v = word_value_or_null(w);
        if (!v) return false; // its evaluation raises
        if (is_any_function_type(type_of(v))) return callable(v);
        return data(v, depth);
    }

    // A path the body evaluates: its head as a word, then selectors and refinements (not
    // evaluated), get-words and parens (evaluated).
    bool path(const cell* p, u32 depth) {
        if (node_of(p) == target) return true;
        series_buffer* b = buffer_of(node_of(p));
        for (u32 i = head_index(p); i < used_units(b); i++) {
            if (spent()) return true;
            const cell* e = head_cell(b) + i;
            u32 t = type_of(e);
            bool head = i == head_index(p);
            if ((t == type_id::word && head) || t == type_id::get_word) {
                if (word(e, depth)) return true;
            } else if (t == type_id::paren) {
                if (code(node_of(e), head_index(e), depth + 1)) return true;
            } else if (t != type_id::word && data(e, depth)) {
                return true;
            }
        }
        return false;
    }

    // The series' own entries from its head: none may hold the series.
    bool entries(const cell* series) {
        series_buffer* b = buffer_of(target);
        for (u32 i = head_index(series); i < used_units(b); i++)
            if (data(head_cell(b) + i, 1)) return true;
        return false;
    }

    // The cells of a block from `from`, as code.
    bool code(u32 node, u32 from, u32 depth) {
        if (node == target || depth > depth_limit) return true;
        series_buffer* b = buffer_of(node);
        for (u32 i = from; i < used_units(b); i++) {
            if (spent()) return true;
            const cell* e = head_cell(b) + i;
            switch (type_of(e)) {
            case type_id::word:
            case type_id::get_word:
                if (word(e, depth)) return true;
                break;
            case type_id::set_word:
            case type_id::set_path:
                return true;
            case type_id::path:
            case type_id::get_path:
                if (path(e, depth)) return true;
                break;
            case type_id::block:
            case type_id::paren:
                if (code(node_of(e), head_index(e), depth + 1)) return true;
                break;
            default:
                if (data(e, depth)) return true;
            }
        }
        return false;
    }
};

} // namespace

bool body_may_reach(const cell* body, const cell* words, const cell* series) {
    u32 target = node_of(series);
    // Enough for a body and a few cells for each entry, so that the look costs a small part of
    // what the passes cost: past it the series is closed up at each removal, as ever.
    i64 entries = i64(used_units(buffer_of(target))) - head_index(series);
    reach_walk walk{target, words, 8 * std::max<i64>(entries, 0) + 64};
    if (walk.code(node_of(body), head_index(body), 0)) return true;
    if (!is_any_block_type(type_of(series))) return false; // units hold no values
    return walk.entries(series);
}

} // namespace zel::natives
