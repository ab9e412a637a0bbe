// Services shared by the one-cell value types.
#include "datatypes/scalar_common.hpp"

#include <cmath>

#include "datatypes/context.hpp"
#include "datatypes/scan.hpp"
#include "datatypes/symbol.hpp"
#include "runtime/errors.hpp"
#include "runtime/memory.hpp"
#include "runtime/stack.hpp"

namespace zel::scalar {

// Shared helpers for the single-cell value types: a checked truncation of a double to i32, raisers
// for bad-argument errors, scanning a text as one value of a wanted type, case-folding word and
// axis matching, and writing a changed value back to where a path read it from. truncate_checked
// raises invalid-arg for NaN or infinity, making a float cell from the number when no culprit is
// passed. It raises type-limit, with integer! as the argument, when the value is outside the i32
// range.
i32 truncate_checked(double d, const cell* culprit) {
    if (!std::isfinite(d)) {
        cell f{};
        if (!culprit) culprit = init_float(&f, d);
        error::raise(err::E("script", "invalid-arg"), culprit);
    }
    // Both bounds are exclusive, so truncation toward zero stays in range. For example,
    // -2147483648.7 passes and gives -2147483648, 2147483647.9 gives 2147483647, and 2147483648.0
    // raises. NaN cannot reach here, because it was caught above.
    if (!(d > -2147483649.0 && d < 2147483648.0)) {
        cell t{};
        init_datatype(&t, type_id::integer);
        error::raise(err::E("script", "type-limit"), &t);
    }
    return static_cast<i32>(d);
}

void raise_bad_to(u32 type, const cell* spec) {
    cell t{};
    init_datatype(&t, type);
    error::raise(err::E("script", "bad-to-arg"), &t, spec);
}

void raise_malconstruct(const cell* spec) { error::raise(err::E("syntax", "malconstruct"), spec); }

bool scan_as(const cell* text, u32 type, cell* out) {
    cell source = *text;
    cell loaded{};
    // Keep the source reachable while the lexer allocates.
    cell* base = stack::push_value(&source);
    // Any non-string text is retyped as string! on its stack copy, so the lexer reads it as plain
    // string text.
    if (!is(&source, type_id::string)) cell_ops::write_type(base, type_id::string);
    source = *base;
    // A text that does not load is refused like one that loads as something else.
    error::throw_zone catching;
    try {
        scan::load_string(&loaded, &source);
    } catch (const unwind& u) {
        // The stack is reset on both paths. Errors that passes_text_tries selects are rethrown;
        // any other load error just answers false.
        stack::top = base;
        if (error::passes_text_tries(u)) throw;
        return false;
    }
    stack::top = base;
    if (!is(&loaded, type_id::block)) return false;
    series_buffer* b = buffer_of(loaded.w2);
    // Exactly one value must follow the block's index. For example, "12" loads as [12] and can
    // match integer!, while "1 2" gives two units and fails.
    if (used_units(b) - loaded.w1 != 1) return false;
    const cell* v = head_cell(b) + loaded.w1;
    // The type must match exactly; a value of a related type is refused.
    if (type_of(v) != type) return false;
    *out = *v;
    return true;
}

bool word_is(const cell* word, std::string_view name) {
    if (!is_any_word_type(type_of(word))) return false;
    std::string_view t = symbol::text_view(word->w2);
    if (t.size() != name.size()) return false;
    for (std::size_t i = 0; i < t.size(); i++) {
        char c = t[i];
        // Only the word's ASCII letters are lowered, so `name` must be given in lowercase. Word X
        // matches "x", but a name of "X" never matches.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != name[i]) return false;
    }
    return true;
}

u32 axis_of(const cell* element, u32 count) {
    if (is(element, type_id::integer)) {
        i32 n = int_of(element);
        // An integer selects an axis directly when it is between 1 and count. For count 2, integer
        // 3 gives 0, meaning no axis.
        return n >= 1 && static_cast<u32>(n) <= count ? static_cast<u32>(n) : 0;
    }
    if (!is(element, type_id::word)) return 0;
    static constexpr std::string_view names[3] = {"x", "y", "z"};
    // Only the first `count` of x, y and z are tried. With count 2, the word z gives 0.
    for (u32 i = 0; i < count; i++)
        if (word_is(element, names[i])) return i + 1;
    return 0;
}

void store_back(const cell* changed, const path_step& step) {
    if (!step.previous) return;
    // With no earlier element, or no live owner, the change goes back into the word the path
    // started from.
    bool from_word = step.position == 0 || !step.owner || is_none(step.owner);
    if (from_word) {
        // The first element: the word whose value the path started from.
        if (!is_any_word_type(type_of(step.previous))) return;
        cell word = *step.previous;
        context::set_word_value(&word, changed);
        return;
    }
    // Otherwise, the owner's own eval_path handler stores the value, as if it were the last step
    // of a path one position shorter. Owners with no such handler are left unchanged.
    auto set = act::handler<act::slot::eval_path>(type_of(step.owner));
    if (!set) return;
    path_step up;
    up.path = step.path;
    up.position = step.position - 1;
    up.case_ = step.case_;
    up.last = true;
    up.owner_check = true;
    cell owner = *step.owner;
    cell element = *step.previous;
    cell value = *changed;
    set(&owner, &element, &value, up);
}

bool is_word_for(const cell* element, u32 symbol) {
    // Only plain word! matches. Both symbols are compared by canonical id, not raw id.
    return type_of(element) == type_id::word &&
           symbol::canonical_id(element->w2) == symbol::canonical_id(symbol);
}

} // namespace zel::scalar
