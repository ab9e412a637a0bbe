// The generic action table: one entry per action slot. Each entry reads its arguments from the
// current frame, turns each refinement into its handler's parameter (a flag, the refinement's
// first argument cell, or a count) and calls the handler of the first argument's type.
#include <climits>

#include "datatypes/actions.hpp"
#include "datatypes/block_handlers.hpp"
#include "datatypes/context.hpp"
#include "datatypes/native.hpp"
#include "datatypes/registry.hpp"
#include "datatypes/series.hpp"
#include "datatypes/string.hpp"
#include "datatypes/string_buffer.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/words_rt.hpp"
#include "evaluator/native_families.hpp"
#include "evaluator/native_walks.hpp"
#include "evaluator/natives.hpp"
#include "runtime/errors.hpp"
#include "runtime/memory.hpp"
#include "runtime/stack.hpp"

namespace zel::actions {

namespace {
using stack::arg;
// r[k] is non-negative only when refinement k was used, and for a refinement with an argument it
// is the frame index of that argument; flag reads only the sign, ref_cell gives that argument cell
// or null when the refinement is absent.
inline bool flag(const i32* r, u32 k) { return r[k] >= 0; }
inline cell* ref_cell(const i32* r, u32 k) { return r[k] >= 0 ? arg(static_cast<u32>(r[k])) : nullptr; }

// Dispatch is always by the type of argument 0, whatever the other arguments are.
template <u32 S> typename act::slot_type<S>::fn handler_of_first() {
    return handler_of_value<S>(arg(0));
}

// make and to share this entry. A datatype! first argument names the target type, any other value
// is an example whose own type is the target. That type selects the handler, which gets the
// prototype, the spec and the type.
void make_entry(const i32*, bool to) {
    cell* proto = arg(0);
    cell* spec = arg(1);
    u32 type = type_of(proto) == type_id::datatype ? named_type(proto) : type_of(proto);
    auto h = to ? act::handler<act::slot::to>(type) : act::handler<act::slot::make>(type);
    // The handler is looked up by the type named, so that is the type the error names.
    if (!h) raise_type_not_allowed(type, 0);
    // The cell the handler returns, not necessarily proto, becomes the action's single result.
    cell* result = h(proto, spec, type);
    stack::set_single_result(result);
}
void make(const i32* r) { make_entry(r, false); }
void to(const i32* r) { make_entry(r, true); }

namespace random_ref {
// Indices into r. Each enum lists the action's refinements in its spec's order, and its uses array
// pairs each index with its spelling for the debug check in register_action_table.
enum : u32 { seed, secure, only };
constexpr natives::families::refinement_use uses[] = {
    {seed, "seed"}, {secure, "secure"}, {only, "only"}};
}

// None of random's refinements takes an argument, so all three become flags of the options.
void random(const i32* r) {
    handler_of_first<act::slot::random>()(arg(0), {.seed = flag(r, random_ref::seed),
                                                   .secure = flag(r, random_ref::secure),
                                                   .only = flag(r, random_ref::only)});
}

// Any word kind is accepted as the field; the handler receives only its symbol id, not its binding
// or kind.
void reflect(const i32*) {
    cell* field = arg(1);
    if (!is_any_word_type(type_of(field))) error::raise(err::E("script", "invalid-arg"), field);
    handler_of_first<act::slot::reflect>()(arg(0), symbol_of(field));
}

// The /part limit of form and mold, and the cut that applies it.
i32 part_limit(const i32* r, u32 k) {
    cell* part = ref_cell(r, k);
    // Without /part the limit is INT32_MAX, so a handler never runs short; a negative /part counts
    // as 0.
    if (!part) return INT32_MAX;
    return int_of(part) < 0 ? 0 : int_of(part);
}
// Applied after the handler, whatever it wrote: a buffer longer than the /part count has its tail
// pulled back to that count, so 5 units with /part 3 keep the first 3. The tail moves by the count
// times the buffer's unit width, so the cut is in units.
void cut_to(cell* buffer, const i32* r, u32 k) {
    cell* part = ref_cell(r, k);
    if (!part) return;
    i32 n = int_of(part) < 0 ? 0 : int_of(part);
    series_buffer* b = buffer_of(node_of(buffer));
    if (static_cast<u32>(n) < used_units(b)) b->tail = b->head + static_cast<u32>(n) * unit_of(b);
}

namespace form_ref {
enum : u32 { part };
constexpr natives::families::refinement_use uses[] = {{part, "part"}};
}

// The output string is pushed onto the stack, so it occupies a stack slot while the handler
// appends to it; the handler gets both the /part cell and the clamped limit, and cut_to then trims
// anything written past the limit.
void form(const i32* r) {
    cell buffer{};
    string::init_cell_bytes(&buffer, 16);
    cell* out = stack::push_value(&buffer);
    handler_of_first<act::slot::form>()(arg(0), out, ref_cell(r, form_ref::part),
                                        part_limit(r, form_ref::part));
    cut_to(out, r, form_ref::part);
    stack::set_single_result(out);
}

namespace mold_ref {
enum : u32 { only, all, flat, part };
constexpr natives::families::refinement_use uses[] = {
    {only, "only"}, {all, "all"}, {flat, "flat"}, {part, "part"}};
}

// Same shape as form, with /only, /all and /flat passed as flags and 0 as the handler's last
// argument.
void mold(const i32* r) {
    cell buffer{};
    string::init_cell_bytes(&buffer, 16);
    cell* out = stack::push_value(&buffer);
    handler_of_first<act::slot::mold>()(arg(0), out,
                                        {.only = flag(r, mold_ref::only),
                                         .all = flag(r, mold_ref::all),
                                         .flat = flag(r, mold_ref::flat)},
                                        ref_cell(r, mold_ref::part), part_limit(r, mold_ref::part),
                                        0);
    cut_to(out, r, mold_ref::part);
    stack::set_single_result(out);
}

// A single path step marked as the last, with null as the third argument; the handler's returned
// cell is the result.
void eval_path(const i32*) {
    path_step step;
    step.last = true;
    cell* result = handler_of_first<act::slot::eval_path>()(arg(0), arg(1), nullptr, step);
    stack::set_single_result(result);
}

void compare(const i32*) {
    cell* op = arg(2);
    // The op comes from the program: one that selects no comparison is its error, not a fault
    // of the runtime (sort's own ops are not comparisons of this action).
    i32 n = int_of(op);
    // Accepts op values 0 through compare_op::last except the two sort ops; anything else raises
    // invalid-arg naming the op cell.
    if (n < 0 || n > compare_op::last || n == compare_op::sort || n == compare_op::case_sort)
        error::raise(err::E("script", "invalid-arg"), op);
    // actions::compare, not a handler found here, gives the answer; its bool is written as a
    // logic! over value1, which becomes the only result.
    bool truth = actions::compare(arg(0), arg(1), n);
    init_logic(arg(0), truth);
    stack::keep_result_only();
}

// stack_action handlers read their arguments from the frame themselves, value_action passes only
// the first argument cell; both leave the result to the handler.
template <u32 S> void stack_action(const i32*) { handler_of_first<S>()(); }
template <u32 S> void value_action(const i32*) { handler_of_first<S>()(arg(0)); }

namespace round_ref {
enum : u32 { to, even, down, half_down, floor, ceiling, half_ceiling };
constexpr natives::families::refinement_use uses[] = {{to, "to"},
                                                      {even, "even"},
                                                      {down, "down"},
                                                      {half_down, "half-down"},
                                                      {floor, "floor"},
                                                      {ceiling, "ceiling"},
                                                      {half_ceiling, "half-ceiling"}};
}

// /to passes its scale cell, null when absent; the rounding modes become flags, and choosing among
// several is left to the handler.
void round(const i32* r) {
    handler_of_first<act::slot::round>()(arg(0), ref_cell(r, round_ref::to),
                                         {.even = flag(r, round_ref::even),
                                          .down = flag(r, round_ref::down),
                                          .half_down = flag(r, round_ref::half_down),
                                          .floor = flag(r, round_ref::floor),
                                          .ceiling = flag(r, round_ref::ceiling),
                                          .half_ceiling = flag(r, round_ref::half_ceiling)});
}

// The types whose values have a series buffer, so a /part given to append or insert can be
// measured against the inserted value; port! is not among them.
bool has_buffer(u32 t) {
    return is_any_block_type(t) || is_any_string_type(t) || t == type_id::binary ||
           t == type_id::vector || t == type_id::image || t == type_id::map;
}

// The refinements of append, insert and change, in their specs' order.
namespace insert_ref {
// change's spec also lists /part, /only and /dup in this order, which is why change reuses these
// indices.
enum : u32 { part, only, dup };
constexpr natives::families::refinement_use uses[] = {{part, "part"}, {only, "only"}, {dup, "dup"}};
}

// /part of append, insert and change as a count (or -2 for "nothing to do"); /dup as a count (a
// number!: a float or percent is truncated toward zero, as a loop's count is).
bool part_and_dup(const i32* r, u32 part_k, u32 dup_k, i32& part, i32& dup) {
    // part -1 stands for no /part and dup 1 for a single insertion; a false return means nothing
    // is to be inserted, and the caller then skips the handler.
    part = -1;
    dup = 1;
    cell* value = arg(1);
    // /part measures the inserted value in argument 1, not the target series, so that value must
    // have a buffer; a head past its tail is first pulled back to the tail, which changes argument
    // 1 in the frame.
    if (cell* p = ref_cell(r, part_k)) {
        u32 vt = type_of(value);
        if (!has_buffer(vt)) error::raise(err::E("script", "invalid-part"), p);
        u32 len = used_units(buffer_of(node_of(value)));
        if (head_index(value) > len) set_head_index(value, len);
        if (type_of(p) == type_id::integer) {
            part = int_of(p);
        } else if (vt != type_id::port && type_of(p) == vt && node_of(p) == node_of(value)) {
            part = static_cast<i32>(head_index(p)) - static_cast<i32>(head_index(value));
        } else {
            // Any other /part argument raises invalid-refine-arg, naming part through a word! cell
            // built here.
            cell w{type_id::word, 0, sym::part, 0xFFFFFFFF};
            error::raise(err::E("script", "invalid-refine-arg"), &w, p);
        }
        // A count of 0, or a negative count with the value already at its head, leaves nothing to
        // insert.
        if (part == 0 || (part < 0 && head_index(value) == 0)) return false;
        // A negative count takes units before the value's head instead, never more than the head
        // index: head 5 with -3 moves the head to 2 and inserts 3, head 5 with -8 moves it to 0
        // and inserts 5.
        if (part < 0) {
            i32 back = -part > static_cast<i32>(head_index(value))
                           ? static_cast<i32>(head_index(value))
                           : -part;
            set_head_index(value, head_index(value) - static_cast<u32>(back));
            part = back;
        }
    }
    // A /dup count below 1 inserts nothing.
    if (cell* d = ref_cell(r, dup_k)) {
        dup = natives::loop_count(d);
        if (dup < 1) return false;
    }
    return true;
}

// Shared by append and insert once their fast paths are passed. When part_and_dup finds nothing to
// do the handler is not called, and argument 0, the series, stays as the result.
void insert_entry(const i32* r, bool append) {
    i32 part, dup;
    if (!part_and_dup(r, insert_ref::part, insert_ref::dup, part, dup)) {
        stack::keep_result_only();
        return;
    }
    // The slot picks the handler; the type that owns it is still the first argument's.
    auto h = append ? handler_of_first<act::slot::append>() : handler_of_first<act::slot::insert>();
    h(arg(0), arg(1),
      {.part = part, .only = flag(r, insert_ref::only), .dup = dup, .append = append});
    stack::keep_result_only();
}
// With no refinement used, a block! or string! target goes straight to its type's handler,
// skipping part_and_dup and the slot lookup; any other case goes through insert_entry with the
// append slot.
void append(const i32* r) {
    // One value to a block or a string, no refinement used: straight to the type's handler.
    if (r[insert_ref::part] < 0 && r[insert_ref::only] < 0 && r[insert_ref::dup] < 0) {
        if (type_of(arg(0)) == type_id::block) {
            block::handlers::insert(arg(0), arg(1), {.append = true});
            stack::keep_result_only();
            return;
        }
        if (type_of(arg(0)) == type_id::string) {
            string_type::handlers::append(arg(0), arg(1), {.append = true});
            stack::keep_result_only();
            return;
        }
    }
    insert_entry(r, true);
}
void insert(const i32* r) {
    // Into a string, no /part: straight to its handler (pad's insert/dup of a char).
    if (r[insert_ref::part] < 0 && type_of(arg(0)) == type_id::string) {
        i32 dup = 1;
        if (cell* d = ref_cell(r, insert_ref::dup)) dup = natives::loop_count(d);
        // A /dup count below 1 skips the handler and leaves the series as the result.
        if (dup >= 1)
            string_type::handlers::insert(arg(0), arg(1),
                                          {.only = flag(r, insert_ref::only), .dup = dup});
        stack::keep_result_only();
        return;
    }
    insert_entry(r, false);
}

// /part of change counts the units of the series that the value replaces: a count, or a position
// in the series itself (the value may be any value, a word or an integer as well as a series).
bool change_part_and_dup(const i32* r, i32& part, i32& dup) {
    part = -1;
    dup = 1;
    cell* series = arg(0);
    // Unlike append and insert, /part here measures the target series in argument 0, and the
    // series is not moved.
    if (cell* p = ref_cell(r, insert_ref::part)) {
        u32 st = type_of(series);
        if (type_of(p) == type_id::integer) {
            part = int_of(p);
        } else if (st != type_id::port && type_of(p) == st && node_of(p) == node_of(series)) {
            u32 len = used_units(buffer_of(node_of(series)));
            u32 from = head_index(series) > len ? len : head_index(series);
            u32 to = head_index(p) > len ? len : head_index(p);
            // A position before the head replaces nothing, as a count of 0 does.
            part = to > from ? static_cast<i32>(to - from) : 0;
        } else {
            cell w{type_id::word, 0, sym::part, 0xFFFFFFFF};
            error::raise(err::E("script", "invalid-refine-arg"), &w, p);
        }
        // A negative integer count becomes 0. A count of 0 does not stop the change: the handler
        // still runs with part 0, and only /dup below 1 returns false.
        if (part < 0) part = 0;
    }
    if (cell* d = ref_cell(r, insert_ref::dup)) {
        dup = natives::loop_count(d);
        if (dup < 1) return false;
    }
    return true;
}

// When /dup is below 1 the series is the result without calling the handler; otherwise part is -1
// when /part was not given.
void change(const i32* r) {
    i32 part, dup;
    if (!change_part_and_dup(r, part, dup)) {
        stack::keep_result_only();
        return;
    }
    handler_of_first<act::slot::change>()(
        arg(0), arg(1), {.part = part, .only = flag(r, insert_ref::only), .dup = dup});
    stack::keep_result_only();
}

namespace copy_ref {
enum : u32 { part, deep, types };
constexpr natives::families::refinement_use uses[] = {
    {part, "part"}, {deep, "deep"}, {types, "types"}};
}

void copy(const i32* r) {
    cell* types = ref_cell(r, copy_ref::types);
    // The descriptor entry of the /types argument (value /part length /deep /types kind).
    if (types && type_of(types) != type_id::datatype && type_of(types) != type_id::typeset)
        actions::raise_not_allowed(types, 5);
    // The handler writes into an unset slot reserved on the stack and returns the cell to use as
    // the result; /part goes through as its cell, /deep as a flag and /types as the checked kind
    // cell.
    cell* out = init_unset(stack::reserve_slot());
    cell* result = handler_of_first<act::slot::copy>()(arg(0), out, ref_cell(r, copy_ref::part),
                                                       flag(r, copy_ref::deep), types);
    stack::set_single_result(result);
}

// find and select share their first nine refinements, in the same order; find adds two.
namespace search_ref {
enum : u32 { part, only, case_, same, any, with, skip, last, reverse, tail, match };
constexpr natives::families::refinement_use uses[] = {
    {part, "part"},       {only, "only"}, {case_, "case"}, {same, "same"},
    {any, "any"},         {with, "with"}, {skip, "skip"},  {last, "last"},
    {reverse, "reverse"}, {tail, "tail"}, {match, "match"}};
// select has the first nine.
constexpr std::span<const natives::families::refinement_use> select_uses{uses, 9};
}

// The shared refinements as the handlers take them.
act::search_options search_options_of(const i32* r) {
    return {.part = ref_cell(r, search_ref::part),
            .with = ref_cell(r, search_ref::with),
            .skip = ref_cell(r, search_ref::skip),
            .only = flag(r, search_ref::only),
            .case_ = flag(r, search_ref::case_),
            .same = flag(r, search_ref::same),
            .any = flag(r, search_ref::any),
            .last = flag(r, search_ref::last),
            .reverse = flag(r, search_ref::reverse)};
}

void find(const i32* r) {
    act::search_options options = search_options_of(r);
    options.tail = flag(r, search_ref::tail);
    options.match = flag(r, search_ref::match);
    // The handler's returned cell is the result, the found position or whatever the handler gives
    // for no match.
    cell* result = handler_of_first<act::slot::find>()(arg(0), arg(1), options);
    stack::set_single_result(result);
}

void select(const i32* r) {
    // select passes the same shared options with tail and match left at their defaults.
    cell* result = handler_of_first<act::slot::select>()(arg(0), arg(1), search_options_of(r));
    stack::set_single_result(result);
}

// A negative count from the handler becomes none and any other count an integer!, both written
// over argument 0.
void length(const i32*) {
    i32 n = handler_of_first<act::slot::length_q>()(arg(0));
    if (n < 0) init_none(arg(0));
    else init_integer(arg(0), n);
    stack::keep_result_only();
}

namespace move_ref {
enum : u32 { part };
constexpr natives::families::refinement_use uses[] = {{part, "part"}};
}

void move(const i32* r) {
    stack::set_single_result(
        handler_of_first<act::slot::move>()(arg(0), arg(1), ref_cell(r, move_ref::part)));
}

// The numeric index the pick and poke handlers take alongside the index cell: an integer or char
// gives its number, true gives 1 and false 2, so a logic index picks the first or the second
// element; any other index gives 0, leaving the handler to use the cell itself.
i32 index_value(const cell* index) {
    switch (type_of(index)) {
    case type_id::integer:
    case type_id::char_: return int_of(index);
    case type_id::logic: return logic_of(index) ? 1 : 2;
    default: return 0;
    }
}

void pick(const i32*) {
    // block! at integer! is read straight through series::pick_cell; an index with no element
    // gives none. Every other pair goes to the first argument's handler.
    if (type_of(arg(0)) == type_id::block && type_of(arg(1)) == type_id::integer) {
        // A block at an integer, as its (series) handler reads it.
        if (cell* c = series::pick_cell(arg(0), int_of(arg(1)))) *arg(0) = *c;
        else init_none(arg(0));
        stack::keep_result_only();
        return;
    }
    stack::set_single_result(
        handler_of_first<act::slot::pick>()(arg(0), index_value(arg(1)), arg(1)));
}

// The handler gets the numeric index, the new value and the index cell; the result is whatever the
// handler leaves in argument 0.
void poke(const i32*) {
    handler_of_first<act::slot::poke>()(arg(0), index_value(arg(1)), arg(2), arg(1));
    stack::keep_result_only();
}

namespace put_ref {
enum : u32 { case_ };
constexpr natives::families::refinement_use uses[] = {{case_, "case"}};
}

// /case becomes a flag; the handler's returned cell is the result.
void put(const i32* r) {
    stack::set_single_result(
        handler_of_first<act::slot::put>()(arg(0), arg(1), arg(2), flag(r, put_ref::case_)));
}

namespace remove_ref {
enum : u32 { part, key };
constexpr natives::families::refinement_use uses[] = {{part, "part"}, {key, "key"}};
}

// /part and /key go through as their argument cells, null when absent; the result is what the
// handler leaves in argument 0.
void remove(const i32* r) {
    handler_of_first<act::slot::remove>()(arg(0), ref_cell(r, remove_ref::part),
                                          ref_cell(r, remove_ref::key));
    stack::keep_result_only();
}

namespace reverse_ref {
enum : u32 { part, skip };
constexpr natives::families::refinement_use uses[] = {{part, "part"}, {skip, "skip"}};
}

// /part and /skip go through as cells, so their types and ranges are checked by the handler.
void reverse(const i32* r) {
    handler_of_first<act::slot::reverse>()(arg(0), ref_cell(r, reverse_ref::part),
                                           ref_cell(r, reverse_ref::skip));
    stack::keep_result_only();
}

namespace sort_ref {
enum : u32 { case_, skip, compare, part, all, reverse, stable };
constexpr natives::families::refinement_use uses[] = {
    {case_, "case"}, {skip, "skip"},       {compare, "compare"}, {part, "part"},
    {all, "all"},    {reverse, "reverse"}, {stable, "stable"}};
}

// Every sort refinement is passed through: /skip, /compare and /part as their argument cells, the
// rest as flags; checking combinations is left to the handler.
void sort(const i32* r) {
    stack::set_single_result(
        handler_of_first<act::slot::sort>()(arg(0), {.case_ = flag(r, sort_ref::case_),
                                                     .skip = ref_cell(r, sort_ref::skip),
                                                     .compare = ref_cell(r, sort_ref::compare),
                                                     .part = ref_cell(r, sort_ref::part),
                                                     .all = flag(r, sort_ref::all),
                                                     .reverse = flag(r, sort_ref::reverse),
                                                     .stable = flag(r, sort_ref::stable)}));
}

// Both series go to the handler chosen by the first one's type.
void swap(const i32*) {
    handler_of_first<act::slot::swap>()(arg(0), arg(1));
    stack::keep_result_only();
}

namespace take_ref {
enum : u32 { part, deep, last };
constexpr natives::families::refinement_use uses[] = {
    {part, "part"}, {deep, "deep"}, {last, "last"}};
}

// /part passes its cell, /deep and /last become flags; the handler's returned cell, the taken
// value, is the result.
void take(const i32* r) {
    stack::set_single_result(handler_of_first<act::slot::take>()(
        arg(0), ref_cell(r, take_ref::part),
        {.deep = flag(r, take_ref::deep), .last = flag(r, take_ref::last)}));
}

namespace trim_ref {
enum : u32 { head, tail, auto_, lines, all, with };
constexpr natives::families::refinement_use uses[] = {{head, "head"},  {tail, "tail"},
                                                      {auto_, "auto"}, {lines, "lines"},
                                                      {all, "all"},    {with, "with"}};
}

// /with passes its cell, the other trim modes become flags; which combinations are allowed is left
// to the handler.
void trim(const i32* r) {
    handler_of_first<act::slot::trim>()(arg(0), {.head = flag(r, trim_ref::head),
                                                 .tail = flag(r, trim_ref::tail),
                                                 .auto_ = flag(r, trim_ref::auto_),
                                                 .lines = flag(r, trim_ref::lines),
                                                 .all = flag(r, trim_ref::all),
                                                 .with = ref_cell(r, trim_ref::with)});
    stack::keep_result_only();
}

namespace modify_ref {
enum : u32 { case_ };
constexpr natives::families::refinement_use uses[] = {{case_, "case"}};
}

// Target, field and value go through in order, with /case as a flag.
void modify(const i32* r) {
    handler_of_first<act::slot::modify>()(arg(0), arg(1), arg(2), flag(r, modify_ref::case_));
    stack::keep_result_only();
}

namespace open_ref {
enum : u32 { new_, read, write, seek, allow };
constexpr natives::families::refinement_use uses[] = {
    {new_, "new"}, {read, "read"}, {write, "write"}, {seek, "seek"}, {allow, "allow"}};
}

// /allow passes its access block; /new, /read, /write and /seek become flags.
void open(const i32* r) {
    stack::set_single_result(
        handler_of_first<act::slot::open>()(arg(0), {.new_ = flag(r, open_ref::new_),
                                                     .read = flag(r, open_ref::read),
                                                     .write = flag(r, open_ref::write),
                                                     .seek = flag(r, open_ref::seek),
                                                     .allow = ref_cell(r, open_ref::allow)}));
}

namespace read_ref {
enum : u32 { part, seek, binary, lines, info, as };
constexpr natives::families::refinement_use uses[] = {{part, "part"},     {seek, "seek"},
                                                      {binary, "binary"}, {lines, "lines"},
                                                      {info, "info"},     {as, "as"}};
}

// /part, /seek and /as pass their argument cells; /binary, /lines and /info, which take none,
// become flags.
void read(const i32* r) {
    stack::set_single_result(
        handler_of_first<act::slot::read>()(arg(0), {.part = ref_cell(r, read_ref::part),
                                                     .seek = ref_cell(r, read_ref::seek),
                                                     .binary = flag(r, read_ref::binary),
                                                     .lines = flag(r, read_ref::lines),
                                                     .info = flag(r, read_ref::info),
                                                     .as = ref_cell(r, read_ref::as)}));
}

// Both names go to the handler chosen by the type of the first.
void rename(const i32*) {
    handler_of_first<act::slot::rename>()(arg(0), arg(1));
    stack::keep_result_only();
}

namespace write_ref {
enum : u32 { binary, lines, info, append, part, seek, allow, as };
constexpr natives::families::refinement_use uses[] = {
    {binary, "binary"}, {lines, "lines"}, {info, "info"},   {append, "append"},
    {part, "part"},     {seek, "seek"},   {allow, "allow"}, {as, "as"}};
}

// Same pattern as read, with the data in argument 1 and /append and /allow added.
void write(const i32* r) {
    stack::set_single_result(
        handler_of_first<act::slot::write>()(arg(0), arg(1),
                                             {.binary = flag(r, write_ref::binary),
                                              .lines = flag(r, write_ref::lines),
                                              .info = flag(r, write_ref::info),
                                              .append = flag(r, write_ref::append),
                                              .part = ref_cell(r, write_ref::part),
                                              .seek = ref_cell(r, write_ref::seek),
                                              .allow = ref_cell(r, write_ref::allow),
                                              .as = ref_cell(r, write_ref::as)}));
}

// One row of the action table: the action's name, its spec as source text loaded at registration,
// the entry function, and the refinement list that entry indexes r by, empty for entries that read
// no refinement.
struct action_def {
    std::string_view name;
    std::string_view spec;
    natives::native_fn fn;
    std::span<const natives::families::refinement_use> refinements = {};
};

// Slot order; the specs are source text.
// clang-format off
constexpr action_def table[act::action_count] = {
    {"make", R"~(["Returns a new value made from a spec for that value's type" type [any-type!] "The datatype, an example or prototype value" spec [any-type!] "The specification of the new value" return: [any-type!] "Returns the specified datatype"])~", make},
    {"random", R"~(["Returns a random value of the same datatype; or shuffles series" value "Maximum value of result (modified when series)" /seed "Restart or randomize" /secure "Returns a cryptographically secure random number" /only "Pick a random value from a series" return: [any-type!]])~", random, random_ref::uses},
    {"reflect", R"~(["Returns internal details about a value via reflection" value [any-type!] field [word!] "spec, body, words, etc. Each datatype defines its own reflectors"])~", reflect},
    {"to", R"~(["Converts to a specified datatype" type [any-type!] "The datatype or example value" spec [any-type!] "The attributes of the new value"])~", to},
    {"form", R"~(["Returns a user-friendly string representation of a value" value [any-type!] /part "Limit the length of the result" limit [integer!] return: [string!]])~", form, form_ref::uses},
    {"mold", R"~(["Returns a source format string representation of a value" value [any-type!] /only "Exclude outer brackets if value is a block" /all "Return value in loadable format" /flat "Exclude all indentation" /part "Limit the length of the result" limit [integer!] return: [string!]])~", mold, mold_ref::uses},
    {"eval-path", R"~(["Internal Use Only" parent [any-type!] element [any-type!]])~", eval_path},
    {"", "", nullptr},
    {"compare", R"~(["Internal Use Only" value1 [any-type!] value2 [any-type!] op [integer!]])~", compare},
    {"absolute", R"~(["Returns the non-negative value" value [number! money! char! pair! point2D! point3D! time!] return: [number! money! char! pair! point2D! point3D! time!]])~", stack_action<act::slot::absolute>},
    {"add", R"~(["Returns the sum of the two values" value1 [scalar! vector!] "The augend" value2 [scalar! vector!] "The addend" return: [scalar! vector!] "The sum"])~", stack_action<act::slot::add>},
    {"divide", R"~(["Returns the quotient of two values" value1 [number! money! char! pair! tuple! vector! time! any-point!] "The dividend (numerator)" value2 [number! money! char! pair! tuple! vector! time! any-point!] "The divisor (denominator)" return: [number! money! char! pair! tuple! vector! time! any-point!] "The quotient"])~", stack_action<act::slot::divide>},
    {"multiply", R"~(["Returns the product of two values" value1 [scalar! vector!] "The multiplicand" value2 [scalar! vector!] "The multiplier" return: [scalar! vector!] "The product"])~", stack_action<act::slot::multiply>},
    {"negate", R"~(["Returns the opposite (additive inverse) value" number [number! money! bitset! pair! point2D! point3D! time!] return: [number! money! bitset! pair! point2D! point3D! time!]])~", value_action<act::slot::negate>},
    {"power", R"~(["Returns a number raised to a given power (exponent)" number [number!] "Base value" exponent [integer! float!] "The power (index) to raise the base value by" return: [number!]])~", stack_action<act::slot::power>},
    {"remainder", R"~(["Returns what is left over when one value is divided by another" value1 [scalar! vector!] value2 [scalar! vector!] return: [scalar! vector!]])~", stack_action<act::slot::remainder>},
    {"round", R"~(["Returns the nearest integer. Halves round up (away from zero) by default" n [number! money! time! pair! point2D! point3D!] /to "Return the nearest multiple of the scale parameter" scale [number! money! time! pair! point2D! point3D!] "Must be a non-zero value" /even "Halves round toward even results" /down "Round toward zero, ignoring discarded digits. (truncate)" /half-down "Halves round toward zero" /floor "Round in negative direction" /ceiling "Round in positive direction" /half-ceiling "Halves round in positive direction"])~", round, round_ref::uses},
    {"subtract", R"~(["Returns the difference between two values" value1 [scalar! vector!] "The minuend" value2 [scalar! vector!] "The subtrahend" return: [scalar! vector!] "The difference"])~", stack_action<act::slot::subtract>},
    {"even?", R"~(["Returns true if the number is evenly divisible by 2" number [number! money! char! time!] return: [logic!]])~", value_action<act::slot::even_q>},
    {"odd?", R"~(["Returns true if the number has a remainder of 1 when divided by 2" number [number! money! char! time!] return: [logic!]])~", value_action<act::slot::odd_q>},
    {"and~", R"~(["Returns the first value ANDed with the second" value1 [logic! integer! char! bitset! binary! typeset! pair! point2D! point3D! tuple! vector!] value2 [logic! integer! char! bitset! binary! typeset! pair! point2D! point3D! tuple! vector!] return: [logic! integer! char! bitset! binary! typeset! pair! point2D! point3D! tuple! vector!]])~", stack_action<act::slot::and_t>},
    {"complement", R"~(["Returns the opposite (complementing) value of the input value" value [logic! integer! tuple! bitset! typeset! binary!] return: [logic! integer! tuple! bitset! typeset! binary!]])~", value_action<act::slot::complement>},
    {"or~", R"~(["Returns the first value ORed with the second" value1 [logic! integer! char! bitset! binary! typeset! pair! point2D! point3D! tuple! vector!] value2 [logic! integer! char! bitset! binary! typeset! pair! point2D! point3D! tuple! vector!] return: [logic! integer! char! bitset! binary! typeset! pair! point2D! point3D! tuple! vector!]])~", stack_action<act::slot::or_t>},
    {"xor~", R"~(["Returns the first value exclusive ORed with the second" value1 [logic! integer! char! bitset! binary! typeset! pair! point2D! point3D! tuple! vector!] value2 [logic! integer! char! bitset! binary! typeset! pair! point2D! point3D! tuple! vector!] return: [logic! integer! char! bitset! binary! typeset! pair! point2D! point3D! tuple! vector!]])~", stack_action<act::slot::xor_t>},
    {"append", R"~(["Inserts value(s) at series tail; returns series head" series [series! port! bitset!] value [any-type!] /part "Limit the number of values inserted" length [number! series!] /only "Insert block types as single values (overrides /part)" /dup "Duplicate the inserted values" count [integer!] return: [series! port! bitset!]])~", append, insert_ref::uses},
    {"at", R"~(["Returns a series at a given index" series [series! port!] index [integer! pair!] return: [series! port!]])~", stack_action<act::slot::at>},
    {"back", R"~(["Returns a series at the previous index" series [series! port!] return: [series! port!]])~", stack_action<act::slot::back>},
    {"change", R"~(["Changes a value in a series and returns the series after the change" series [series! port!] "Series at point to change" value [any-type!] "The new value" /part "Limits the amount to change to a given length or position" range [number! series!] /only "Changes a series as a series" /dup "Duplicates the change a specified number of times" count [number!]])~", change, insert_ref::uses},
    {"clear", R"~(["Removes series values from current index to tail; returns new tail" series [series! port! bitset! map! none!] return: [series! port! bitset! map! none!]])~", value_action<act::slot::clear>},
    {"copy", R"~(["Returns a copy of a non-scalar value" value [series! any-object! bitset! map!] /part "Limit the length of the result" length [number! series! pair!] /deep "Copy nested values" /types "Copy only specific types of non-scalar values" kind [datatype! typeset!] return: [series! any-object! bitset! map!]])~", copy, copy_ref::uses},
    {"find", R"~(["Returns the series where a value is found, or NONE" series [series! bitset! typeset! any-object! map! none!] value [any-type!] /part "Limit the length of the search" length [number! series!] /only "Treat a series search value as a single value" /case "Perform a case-sensitive search" /same {Use "same?" as comparator} /any "Use * and ? wildcards in string searches" /with "Use custom wildcards in place of * and ?" wild [string!] /skip "Treat the series as fixed size records" size [integer!] /last "Find the last occurrence of value, from the tail" /reverse "Find the last occurrence of value, from the current index" /tail "Return the tail of the match found, rather than the head" /match "Match at current index only and return tail of match"])~", find, search_ref::uses},
    {"head", R"~(["Returns a series at its first index" series [series! port!] return: [series! port!]])~", stack_action<act::slot::head>},
    {"head?", R"~(["Returns true if a series is at its first index" series [series! port!] return: [logic!]])~", stack_action<act::slot::head_q>},
    {"index?", R"~(["Returns the current index of series relative to the head, or of word in a context" series [series! port! any-word!] return: [integer!]])~", stack_action<act::slot::index_q>},
    {"insert", R"~(["Inserts value(s) at series index; returns series past the insertion" series [series! port! bitset!] value [any-type!] /part "Limit the number of values inserted" length [number! series!] /only "Insert block types as single values (overrides /part)" /dup "Duplicate the inserted values" count [integer!] return: [series! port! bitset!]])~", insert, insert_ref::uses},
    {"length?", R"~(["Returns the number of values in the series, from the current index to the tail" series [series! port! bitset! map! tuple! none!] return: [integer! none!]])~", length},
    {"move", R"~(["Moves one or more elements from one series to another position or series" origin [series! port!] target [series! port!] /part "Limit the number of values inserted" length [integer!] return: [series! port!]])~", move, move_ref::uses},
    {"next", R"~(["Returns a series at the next index" series [series! port!] return: [series! port!]])~", stack_action<act::slot::next>},
    {"pick", R"~(["Returns the series value at a given index" series [series! port! bitset! pair! point2D! point3D! tuple! money! date! time! event!] index [scalar! any-string! any-word! block! logic! time!] return: [any-type!]])~", pick},
    {"poke", R"~(["Replaces the series value at a given index, and returns the new value" series [series! port! bitset!] index [scalar! any-string! any-word! block! logic!] value [any-type!] return: [series! port! bitset!]])~", poke},
    {"put", R"~(["Replaces the value following a key, and returns the new value" series [series! port! map! object!] key [scalar! any-string! all-word! binary!] value [any-type!] /case "Perform a case-sensitive search" return: [series! port! map! object!]])~", put, put_ref::uses},
    {"remove", R"~(["Returns the series at the same index after removing a value" series [series! port! bitset! map! none!] /part "Removes a number of values, or values up to the given series index" length [number! char! series!] /key "Removes a key in map" key [scalar! any-string! any-word! binary! block!] return: [series! port! bitset! map! none!]])~", remove, remove_ref::uses},
    {"reverse", R"~(["Reverses the order of elements; returns at same position" series [series! port! pair! point2D! point3D! tuple!] /part "Limits to a given length or position" length [number! series!] /skip "Treat the series as fixed size records" size [integer!] return: [series! port! pair! point2D! point3D! tuple!]])~", reverse, reverse_ref::uses},
    {"select", R"~(["Find a value in a series and return the next value, or NONE" series [series! any-object! map! none!] value [any-type!] /part "Limit the length of the search" length [number! series!] /only "Treat a series search value as a single value" /case "Perform a case-sensitive search" /same {Use "same?" as comparator} /any "Use * and ? wildcards in string searches" /with "Use custom wildcards in place of * and ?" wild [string!] /skip "Treat the series as fixed size records" size [integer!] /last "Find the last occurrence of value, from the tail" /reverse "Find the last occurrence of value, from the current index" return: [any-type!]])~", select, search_ref::select_uses},
    {"sort", R"~(["Sorts a series (modified); default sort order is ascending" series [series! port!] /case "Perform a case-sensitive sort" /skip "Treat the series as fixed size records" size [integer!] /compare "Comparator offset, block (TBD) or function" comparator [integer! block! any-function!] /part "Sort only part of a series" length [number! series!] /all "Compare all fields (used with /skip)" /reverse "Reverse sort order" /stable "Stable sorting" return: [series!]])~", sort, sort_ref::uses},
    {"skip", R"~(["Returns the series relative to the current index" series [series! port!] offset [integer! pair!] return: [series! port!]])~", stack_action<act::slot::skip>},
    {"swap", R"~(["Swaps elements between two series or the same series" series1 [series! port!] series2 [series! port!] return: [series! port!]])~", swap},
    {"tail", R"~(["Returns a series at the index after its last value" series [series! port!] return: [series! port!]])~", stack_action<act::slot::tail>},
    {"tail?", R"~(["Returns true if a series is past its last value" series [series! port!] return: [logic!]])~", stack_action<act::slot::tail_q>},
    {"take", R"~(["Removes and returns one or more elements" series [series! port! none!] /part "Specifies a length or end position" length [number! series!] /deep "Copy nested values" /last "Take it from the tail end"])~", take, take_ref::uses},
    {"trim", R"~(["Removes space from a string or NONE from a block" series [series! port!] /head "Removes only from the head" /tail "Removes only from the tail" /auto "Auto indents lines relative to first line" /lines "Removes all line breaks and extra spaces" /all "Removes all whitespace" /with "Same as /all, but removes characters in 'str'" str [char! string! binary! integer!]])~", trim, trim_ref::uses},
    {"create", R"~(["Send port a create request" port [port! file! url! block!]])~", value_action<act::slot::create>},
    {"close", R"~(["Closes a port" port [port!]])~", value_action<act::slot::close>},
    {"delete", R"~(["Deletes the specified file or empty folder" file [file! port!]])~", value_action<act::slot::delete_>},
    {"modify", R"~(["Change mode for target aggregate value" target [object! series! bitset!] field [word!] value [any-type!] /case "Perform a case-sensitive lookup"])~", modify, modify_ref::uses},
    {"open", R"~(["Opens a port; makes a new port from a specification if necessary" port [port! file! url! block!] /new "Create new file - if it exists, deletes it" /read "Open for read access" /write "Open for write access" /seek "Optimize for random access" /allow "Specifies right access attributes" access [block!]])~", open, open_ref::uses},
    {"open?", R"~(["Returns TRUE if port is open" port [port!]])~", value_action<act::slot::open_q>},
    {"query", R"~(["Returns information about a file" target [file! port!]])~", value_action<act::slot::query>},
    {"read", R"~(["Reads from a file, URL, or other port" source [file! url! port!] /part "Partial read a given number of units (source relative)" length [number!] /seek "Read from a specific position (source relative)" index [number!] /binary "Preserves contents exactly" /lines "Convert to block of strings" /info /as {Read with the specified encoding, default is 'UTF-8} encoding [word!]])~", read, read_ref::uses},
    {"rename", R"~(["Rename a file" from [port! file! url!] to [port! file! url!]])~", rename},
    {"update", R"~(["Updates external and internal states (normally after read/write)" port [port!]])~", value_action<act::slot::update>},
    {"write", R"~(["Writes to a file, URL, or other port" destination [file! url! port!] data [any-type!] /binary "Preserves contents exactly" /lines "Write each value in a block as a separate line" /info /append "Write data at end of file" /part "Partial write a given number of units" length [number!] /seek "Write at a specific position" index [number!] /allow "Specifies protection attributes" access [block!] /as {Write with the specified encoding, default is 'UTF-8} encoding [word!]])~", write, write_ref::uses},
};
// clang-format on

// The table names its slots as actions.def does, and only the empty slot has no entry.
constexpr bool table_follows_slots() {
    // The names come from actions.def by expanding ACTION to its text argument, in slot order.
    constexpr std::string_view names[] = {
#define ACTION(n, member, text, fn_type) text,
#include "datatypes/actions.def"
#undef ACTION
    };
    // Slots are 1-based and row slot - 1 holds slot; a name out of place, a null entry in a real
    // slot or a non-null one in the empty slot fails the check, and a def with fewer names than
    // action_count fails constant evaluation.
    for (u32 slot = 1; slot <= act::action_count; slot++) {
        const action_def& d = table[slot - 1];
        if (d.name != names[slot - 1] || (d.fn == nullptr) != (slot == act::slot::empty))
            return false;
    }
    return true;
}
// Checked at compile time, so adding, removing or reordering an action needs actions.def and the
// table changed together.
static_assert(table_follows_slots(), "the action table and actions.def must list the same slots");

// Slot numbers run from 1 to action_count; 0 and anything larger are outside the table.
bool is_slot(u32 slot) {
    return slot >= 1 && slot <= act::action_count;
}
} // namespace

// Null for a slot outside the table and for the empty slot, whose row has no entry.
natives::native_fn entry(u32 slot) {
    return is_slot(slot) ? table[slot - 1].fn : nullptr;
}

// An empty view for a slot outside the table; the empty slot's own spec and name are empty too.
std::string_view spec_of(u32 slot) {
    return is_slot(slot) ? table[slot - 1].spec : "";
}

std::string_view name_of(u32 slot) {
    return is_slot(slot) ? table[slot - 1].name : "";
}

// Registers every slot but the empty one, each as an action! bound to the global word of its name.
void register_action_table() {
    for (u32 slot = 1; slot <= act::action_count; slot++) {
        if (slot == act::slot::empty) continue;
        const action_def& d = table[slot - 1];
        // The loaded spec is pushed and held on the stack while it is checked and turned into a
        // callable.
        cell spec = natives::load_spec(d.name, d.spec);
        cell* holder = stack::push_value(&spec);
#ifndef NDEBUG
        // Debug builds only: any faults refinement_faults reports for the uses list against the
        // loaded spec stop the run.
        natives::stop_on_faults(
            natives::families::refinement_faults(d.name, holder, d.refinements));
#endif
        // Builds the action! for table row slot - 1 from the spec in holder; the value it leaves
        // on top of the stack is the one read next.
        native_value::make_callable(type_id::action, slot - 1, holder);
        cell* value = stack::top_value();
        // The name is interned as written, and its global word is set to the new action!.
        cell word = context::global_word(symbol::intern_text(d.name));
        context::set_word_value(&word, value);
        // Moves the stack top back to holder, the slot the spec was pushed into, dropping the
        // values pushed above it before the next action.
        stack::top = holder;
    }
}

} // namespace zel::actions
