// Build-time tool: lexes each given .zel source with the runtime's own lexer, serializes each
// loaded block in the compact form, checks that decoding gives back the very same cells, and
// writes a C++ file holding the boot payload: a directory of module paths and the serialized
// modules. The payload is stored as it is: start-up reads it in place, where expanding a
// compressed copy cost more than the decoding of the modules' symbols and blocks.
//
// Payload layout, little-endian: CRC-32 of the rest (u32), module count (u32); per module its
// path length (u32), the path, the serialized data's length (u32), the data, the length (u32) and
// the indexes (u32 each) in the payload's list of names of the data's own names, so that start-up
// interns a name met in many modules once. The CRC makes any damage to the payload fail start-up
// instead of changing the library.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "lexer/lexer.hpp"
#include "program/startup.hpp"
#include "runtime/embedded.hpp"
#include "runtime/stack.hpp"
#include "tools/payload_common.hpp"

// The tool runs no library start-up: the payloads it makes are not its own.
namespace embedded {
const unsigned char payload[] = {0};
const std::size_t payload_size = 0;
const unsigned char interface_payload[] = {0};
const std::size_t interface_payload_size = 0;
} // namespace embedded

using namespace zel;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: payload OUT ROOT [FILE...]\n");
        return 2;
    }
    std::string root = argv[2];
    return payload_tool::make_payload(argv[1], "payload", "the boot payload", [&](auto& payload) {
        payload_tool::name_list names;
        payload_tool::put_u32(payload, static_cast<u32>(argc - 3));
        startup::init_core();
        for (int i = 3; i < argc; i++) {
            std::ifstream in(argv[i], std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "payload: cannot read %s\n", argv[i]);
                return false;
            }
            std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
            std::string path = argv[i];
            if (path.compare(0, root.size(), root) == 0) path = path.substr(root.size());
            while (!path.empty() && path[0] == '/') path.erase(0, 1);

            cell* base = stack::top;
            cell none{type_id::none, 0, 0, 0};
            cell* code = stack::push_value(&none);
            lexer::scan_options options;
            u32 consumed = 0;
            lexer::scan_utf8(code, reinterpret_cast<const u8*>(text.data()),
                             static_cast<u32>(text.size()), options, &consumed);
            if (!payload_tool::put_checked(payload, names, path, code)) return false;
            stack::top = base;
        }
        return true;
    });
}
