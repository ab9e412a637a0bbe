// Loading source text into a block of values through the lexer.
#include "evaluator/load_text.hpp"

#include "datatypes/block.hpp"
#include "lexer/boot_payload.hpp"
#include "lexer/lexer.hpp"
#include "lexer/zelbin.hpp"
#include "runtime/errors.hpp"
#include "runtime/memory.hpp"
#include "runtime/stack.hpp"

namespace zel::load_text {

bool block_from_text(std::string_view utf8, cell* out) {
    lexer::scan_options options;
    u32 consumed = 0;
    error::throw_zone catching;
    try {
        lexer::scan_utf8(out, reinterpret_cast<const u8*>(utf8.data()),
                         static_cast<u32>(utf8.size()), options, &consumed);
    } catch (const unwind& u) {
        if (error::passes_text_tries(u)) throw;
        return false;
    }
    return type_of(out) == type_id::block;
}

std::vector<std::string>* loaded_specs = nullptr;

namespace {
// The interface block as the build serialized it, into `loaded` as lexing would load the text.
bool decoded_spec(std::string_view utf8, cell* loaded) {
    boot_payload::record spec = boot_payload::next_spec(utf8);
    if (spec.data.empty()) return false;
    static zelbin::module_words words; // the specs' words, shared by them all
    cell* decoded = block::push_new(1);
    zelbin::decode_module(spec.data.data(), spec.data.size(), decoded, words, spec.names);
    *loaded = *decoded;
    stack::drop_values(1);
    return true;
}
} // namespace

bool spec_from_text(std::string_view utf8, cell* out) {
    if (loaded_specs) loaded_specs->emplace_back(utf8);
    cell loaded{};
    if (!decoded_spec(utf8, &loaded) && !block_from_text(utf8, &loaded)) return false;
    series_buffer* b = buffer_of(node_of(&loaded));
    if (used_units(b) != 1 || type_of(head_cell(b)) != type_id::block) return false;
    *out = *head_cell(b);
    return true;
}

} // namespace zel::load_text
