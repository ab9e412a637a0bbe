// The families of natives, and the checks that bind them soundly to the slots.
#include "evaluator/native_families.hpp"

#include <vector>

#include "datatypes/symbol.hpp"
#include "datatypes/words_rt.hpp"
#include "evaluator/parse.hpp"
#include "lexer/transcode.hpp"
#include "runtime/memory.hpp"

namespace zel::natives::families {

namespace {
// Each index must equal the position of that refinement in the transcode native's spec, /local not
// counted; refinement_faults compares the two.
constexpr refinement_use transcode_uses[] = {
    {transcode::refinement::next, "next"},       {transcode::refinement::one, "one"},
    {transcode::refinement::prescan, "prescan"}, {transcode::refinement::scan, "scan"},
    {transcode::refinement::part, "part"},       {transcode::refinement::into, "into"},
    {transcode::refinement::trace, "trace"},
};

// Same rule for parse: /case at 0 holds only while /case is the first refinement in parse's spec.
constexpr refinement_use parse_uses[] = {
    {parse::refinement::case_, "case"},
    {parse::refinement::part, "part"},
    {parse::refinement::trace, "trace"},
};

// Bodies that live with the lexer and with parse, bound here so that all() reaches them like any
// family.
const binding other_table[] = {
    {native_slot::transcode, transcode::native, transcode_uses},
    {native_slot::parse, parse::native, parse_uses},
};

// Wraps a native's name in backquotes for the fault lines, so parse reads as `parse`.
std::string quoted(std::string_view name) {
    return "`" + std::string(name) + "`";
}
} // namespace

std::span<const binding> others() {
    return other_table;
}

// The table is a function-local static, built on the first call; the returned span points into it,
// so it stays valid after the call.
std::span<const std::span<const binding>> all() {
    static const std::span<const binding> tables[] = {
        functions(), control(),    loops(),     evaluation(),  exits(),
        words(),     comparison(), system(),    files(),       conversions(),
        checksums(), math(),       processes(), compression(), others(),
    };
    return tables;
}

std::string slot_faults(std::span<const std::span<const binding>> families, u32 slot_count) {
    std::string faults;
    // Indexed by slot number itself, hence slot_count + 1 counters; entry 0 is never counted
    // because slots start at 1.
    std::vector<u32> bodies(slot_count + 1, 0);
    for (std::span<const binding> family : families)
        for (const binding& b : family) {
            u32 n = number_of(b.slot);
            // An out-of-range slot is reported and skipped, so it never indexes past the counters
            // and never counts as bound.
            if (n < 1 || n > slot_count) {
                faults += "a body is bound to slot " + std::to_string(n) + ", past the natives\n";
                continue;
            }
            // A binding with a null body neither fills its slot nor counts toward a double
            // binding.
            if (!b.fn) continue;
            // Reported only when the count reaches 2, so a slot bound three times still gives a
            // single line.
            if (++bodies[n] == 2)
                faults += "slot " + std::to_string(n) + " is bound to two bodies\n";
        }
    // A slot with no binding, or only null-body ones, gets one "has no body" line.
    for (u32 n = 1; n <= slot_count; n++)
        if (bodies[n] == 0) faults += "slot " + std::to_string(n) + " has no body\n";
    return faults;
}

std::string refinement_faults(std::string_view name, const cell* spec,
                              std::span<const refinement_use> uses) {
    std::string faults;
    for (const refinement_use& use : uses) {
        // The position among the refinements, counted as the argument descriptor counts them.
        u32 ordinal = 0;
        i32 found = -1;
        u32 n = used_units(buffer_of(node_of(spec)));
        for (u32 i = head_index(spec); i < n && found < 0; i++) {
            const cell* c = head_cell(buffer_of(node_of(spec))) + i;
            if (!is(c, type_id::refinement)) continue;
            // Refinements after /local name locals, so the count stops there; this test goes by
            // canonical symbol, the name test below by exact text.
            if (symbol::canonical_id(symbol_of(c)) == symbol::canonical_id(sym::local)) break;
            // The ordinal counts every refinement before /local, matched or not: for a spec [/case
            // /part] and the use {1, "part"}, /case gets 0 and /part is found at 1, so no fault.
            if (symbol::text_view(symbol_of(c)) == use.name) found = static_cast<i32>(ordinal);
            ordinal++;
        }
        // A use absent from the spec and a use at the wrong position each give their own line;
        // both are collected across all uses before returning.
        if (found < 0)
            faults +=
                quoted(name) + " reads /" + std::string(use.name) + ", which its spec lacks\n";
        else if (static_cast<u32>(found) != use.index)
            faults += quoted(name) + " reads /" + std::string(use.name) + " as refinement " +
                      std::to_string(use.index) + ", its spec has it at " + std::to_string(found) +
                      "\n";
    }
    return faults;
}

} // namespace zel::natives::families
