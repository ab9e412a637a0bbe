// Argument descriptors.
#include "evaluator/descriptor.hpp"

#include <cstring>

#include "datatypes/context.hpp"
#include "datatypes/function.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/typeset.hpp"
#include "datatypes/words_rt.hpp"
#include "runtime/errors.hpp"
#include "runtime/memory.hpp"
#include "runtime/roots.hpp"
#include "runtime/stack.hpp"

namespace zel::descriptor {

namespace {
cell all_but_unset() {
    cell ts{};
    typeset::init_all_but_unset(&ts);
    return ts;
}
} // namespace

cell typeset_of_block(const cell* types, bool* unresolved) {
    cell ts{type_id::typeset, 0, 0, 0};
    series_buffer* b = buffer_of(node_of(types));
    u32 n = used_units(b);
    for (u32 i = head_index(types); i < n; i++) {
        cell entry = head_cell(buffer_of(node_of(types)))[i];
        cell value = entry;
        if (type_of(&entry) == type_id::word && slot_index(&entry) != context::unbound &&
            context_node(&entry)) {
            cell* base = context::values_base(context_node(&entry));
            if (base) value = base[slot_index(&entry)];
        }
        if (type_of(&value) == type_id::datatype) {
            typeset_set(&ts, named_type(&value));
        } else if (type_of(&value) == type_id::typeset) {
            typeset::init_cell(&ts, typeset_word(&ts, 0) | typeset_word(&value, 0),
                               typeset_word(&ts, 1) | typeset_word(&value, 1),
                               typeset_word(&ts, 2) | typeset_word(&value, 2));
        } else if (type_of(&entry) == type_id::word) {
            // A type name that has no value yet: accept every type rather than refuse calls.
            if (unresolved) *unresolved = true;
            return cell{type_id::typeset, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
        }
    }
    return ts;
}

namespace {
// Builds the descriptor; `unresolved` tells whether a type name of the argument list had no value.
cell build(const cell* callable, bool* unresolved) {
    u32 t = type_of(callable);
    u32 source = t == type_id::op ? op_source_type(callable) : t;
    bool is_function = source == type_id::function || source == type_id::routine;
    cell spec{type_id::block, 0, spec_node(callable), 0};
    u32 n = used_units(buffer_of(node_of(&spec)));
    cell desc{type_id::block, 0, memory::new_cell_series(n * 2 + 2), 0};
    cell* holder = stack::push_value(&desc);
    u32 slot = 0, ordinal = 0, locals = 0;
    bool in_locals = false;
    for (u32 i = 0; i < n; i++) {
        cell entry = head_cell(buffer_of(node_of(&spec)))[i];
        u32 et = type_of(&entry);
        cell next{};
        bool has_next = i + 1 < n;
        if (has_next) next = head_cell(buffer_of(node_of(&spec)))[i + 1];
        if (in_locals) {
            if (et == type_id::word)
                locals++;
            else if (et == type_id::set_word)
                in_locals = false;
            if (in_locals) continue;
        }
        u32 kind_bits;
        switch (et) {
        case type_id::word:
            kind_bits = kind::normal;
            break;
        case type_id::get_word:
            kind_bits = kind::get;
            break;
        case type_id::lit_word:
            kind_bits = kind::literal;
            break;
        case type_id::set_word:
            if (symbol::canonical_id(symbol_of(&entry)) != symbol::canonical_id(sym::return_))
                continue;
            kind_bits = kind::return_;
            break;
        case type_id::refinement: {
            if (symbol::canonical_id(symbol_of(&entry)) == symbol::canonical_id(sym::local)) {
                in_locals = true;
                locals = 1;
                continue;
            }
            cell r = entry;
            set_refinement_slot(&r, slot++);
            set_refinement_ordinal(&r, ++ordinal);
            *memory::append_cell_slot(holder) = r;
            continue;
        }
        default:
            continue;
        }
        cell ts = (has_next && type_of(&next) == type_id::block)
                      ? typeset_of_block(&next, unresolved)
                      : all_but_unset();
        ts.header = type_id::typeset | (kind_bits << kind_shift);
        *memory::append_cell_slot(holder) = ts;
        *memory::append_cell_slot(holder) = entry;
        if (kind_bits != kind::return_) slot++;
    }
    cell count{};
    init_integer(&count, static_cast<i32>(is_function ? locals : ordinal));
    *memory::append_cell_slot(holder) = count;
    desc = *holder;
    stack::drop_values(1);
    return desc;
}
} // namespace

u32 refinement_at(u32 desc, u32 symbol) {
    u32 wanted = symbol::canonical_id(symbol);
    u32 n = length(desc);
    for (u32 i = 0; i < n; i++) {
        const cell* d = cells(desc) + i;
        if (type_of(d) == type_id::refinement && symbol::canonical_id(symbol_of(d)) == wanted)
            return i;
    }
    return n;
}

u32 positional_end(u32 desc) {
    argument_run run{desc, 0};
    while (run.next()) {
    }
    return run.pos;
}

void push_refinement_slots(u32 desc, u32 from) {
    ZEL_ASSERT(from < length(desc));
    [[maybe_unused]] const cell* first = stack::top;
    u32 n = length(desc);
    for (u32 k = from; k + 1 < n; k++) {
        const cell* d = cells(desc) + k;
        if (type_of(d) == type_id::refinement) {
            init_logic(stack::reserve_slot(), false);
        } else if (type_of(d) == type_id::typeset) {
            if (kind_of(d) != kind::return_) init_none(stack::reserve_slot());
            k++;
        }
    }
    function::push_local_slots(last_count(desc));
    // call_builder makes room for arguments moved above these slots by their count.
    ZEL_ASSERT(stack::top - first == static_cast<long>(refinement_slots(desc, from)));
}

u32 refinement_slots(u32 desc, u32 from) {
    u32 n = length(desc), count = 0;
    for (u32 k = from; k + 1 < n; k++) {
        const cell* d = cells(desc) + k;
        if (type_of(d) == type_id::refinement) {
            count++;
        } else if (type_of(d) == type_id::typeset) {
            if (kind_of(d) != kind::return_) count++;
            k++;
        }
    }
    return count + last_count(desc);
}

namespace {
// The last few functions' interface blocks of words alone (no type names, whose values may
// change) and their descriptors, each held in a root slot so that it lives while kept; a few,
// since the methods of one object alternate. Cells compared equal describe alike whichever block
// holds them: a block that died and left its node to another of other cells only fails to match.
struct plain_interface {
    static constexpr u32 most = 8;
    cell cells[most]{};
    u32 count = 0;
    cell* descriptor = nullptr; // null until one is kept
};
constexpr u32 plain_kept = 4;
plain_interface plain[plain_kept];
u32 next_plain = 0; // the place the next one kept takes

const cell* interface_cells(const cell* fn, u32* n) {
    series_buffer* b = buffer_of(spec_node(fn));
    *n = used_units(b);
    return head_cell(b);
}

void keep_plain(const cell* fn, const cell& desc) {
    u32 n;
    const cell* interface = interface_cells(fn, &n);
    if (n > plain_interface::most) return;
    for (u32 i = 0; i < n; i++) {
        u32 t = type_of(interface + i);
        if (!is_any_word_type(t) && t != type_id::refinement && t != type_id::string) return;
    }
    plain_interface& p = plain[next_plain];
    next_plain = (next_plain + 1) % plain_kept;
    if (!p.descriptor) {
        cell none{type_id::none, 0, 0, 0};
        p.descriptor = roots::append(&none);
    }
    if (n) std::memcpy(p.cells, interface, n * sizeof(cell));
    p.count = n;
    *p.descriptor = desc;
}
} // namespace

u32 shared_of(const cell* fn) {
    if (type_of(fn) != type_id::function) return 0;
    u32 n;
    const cell* interface = interface_cells(fn, &n);
    for (const plain_interface& p : plain) {
        if (!p.descriptor || n != p.count ||
            (n && std::memcmp(interface, p.cells, n * sizeof(cell)) != 0))
            continue;
        cell* kept = head_cell(buffer_of(side_node(fn))) + function::side::descriptor;
        if (type_of(kept) == type_id::block) return 0; // made or provisional: `of` decides
        *kept = *p.descriptor;
        return node_of(kept);
    }
    return 0;
}

u32 of(const cell* callable) {
    cell* cached = head_cell(buffer_of(side_node(callable))) + function::side::descriptor;
    if (type_of(cached) == type_id::block && head_index(cached) == 0) return node_of(cached);
    if (u32 shared = shared_of(callable)) return shared;
    bool unresolved = false;
    cell desc = build(callable, &unresolved);
    cached = head_cell(buffer_of(side_node(callable))) + function::side::descriptor;
    if (type_of(cached) != type_id::block) {
        // A descriptor made while a type name had no value (a native called during start-up,
        // before the library defines its typesets) accepts every type there: it is marked
        // provisional (index 1) and completed by a later call once the names have values.
        set_head_index(&desc, unresolved ? 1 : 0);
        *cached = desc;
        if (!unresolved && type_of(callable) == type_id::function) keep_plain(callable, desc);
        return node_of(&desc);
    }
    // Completing a provisional descriptor: written over the kept one in place, since a call
    // still gathering its arguments may be reading it.
    // Only a provisional descriptor is completed: a complete one is never changed.
    ZEL_ASSERT(head_index(cached) == 1);
    series_buffer* kept = buffer_of(node_of(cached));
    series_buffer* fresh = buffer_of(node_of(&desc));
    if (!unresolved && used_units(kept) == used_units(fresh)) {
        std::memcpy(head_cell(kept), head_cell(fresh), used_units(fresh) * sizeof(cell));
        set_head_index(cached, 0);
    }
    return node_of(cached);
}

} // namespace zel::descriptor
