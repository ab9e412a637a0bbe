// Build-time tool: starts the runtime with the library's payload, noting every interface text that
// start-up loads (the natives', actions' and routines' specs, the error messages' templates), in
// the order start-up loads them; serializes the block each one loads, checks that decoding gives
// back the very same cells, and writes a C++ file holding the interface payload. Start-up then
// decodes each spec from here instead of lexing its text, as long as the texts come in this order.
//
// Payload layout, little-endian: CRC-32 of the rest (u32), spec count (u32); per spec its text's
// length (u32), the text, the serialized data's length (u32), the data, the length (u32) and
// the indexes (u32 each) in the payload's list of names of the data's own names.
#include <cstdio>
#include <string>
#include <vector>

#include "evaluator/load_text.hpp"
#include "program/startup.hpp"
#include "runtime/embedded.hpp"
#include "runtime/stack.hpp"
#include "tools/payload_common.hpp"

// The payload being made: start-up lexes every spec meanwhile.
namespace embedded {
const unsigned char interface_payload[] = {0};
const std::size_t interface_payload_size = 0;
} // namespace embedded

using namespace zel;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: interface_payload OUT\n");
        return 2;
    }
    std::vector<std::string> texts;
    load_text::loaded_specs = &texts;
    startup::init_runtime();
    load_text::loaded_specs = nullptr;
    return payload_tool::make_payload(
        argv[1], "interface_payload", "the interface payload", [&](auto& payload) {
            payload_tool::name_list names;
            payload_tool::put_u32(payload, static_cast<u32>(texts.size()));
            for (const std::string& text : texts) {
                cell* base = stack::top;
                cell none{type_id::none, 0, 0, 0};
                cell* spec = stack::push_value(&none);
                if (!load_text::spec_from_text(text, spec)) {
                    std::fprintf(stderr, "interface payload: %s does not load\n", text.c_str());
                    return false;
                }
                if (!payload_tool::put_checked(payload, names, text, spec)) return false;
                stack::top = base;
            }
            return true;
        });
}
