// The boot payloads: the library's modules, and the interface texts of its natives, actions and
// routines, lexed and serialized at build time. Start-up decodes them from here instead of
// lexing their text.
#pragma once
#include <span>
#include <string_view>

#include "runtime/cell.hpp"

namespace zel::boot_payload {

// A module's or a spec's serialized data, and for each name of its own table the name's index in
// its payload's list of names (little-endian 32-bit words), for zelbin::decode_module.
struct record {
    std::span<const u8> data;
    std::span<const u8> names;
};

// The record of a module path; its data empty when the payload holds none. A payload whose
// directory is damaged ends the process with code 1 after saying so.
record module_data(std::string_view path);

// The record of the interface text when it is the next one of the interface payload (which holds
// them in the order start-up loads them); its data empty otherwise, and the text is then lexed. A
// damaged interface payload ends the process as a damaged payload does.
record next_spec(std::string_view text);

} // namespace zel::boot_payload
