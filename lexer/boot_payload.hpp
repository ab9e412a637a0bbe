// The boot payload: the library's modules, lexed and serialized at build time. Start-up decodes
// each module, and the spec texts of its natives, actions and routines, from here instead of
// lexing their text.
#pragma once
#include <span>
#include <string_view>

#include "runtime/cell.hpp"

namespace zel::boot_payload {

// The serialized data of a module path, or empty when the payload holds none. The payload is
// expanded on first use; one that does not expand or whose directory is damaged ends the process
// with code 1 after saying so.
std::span<const u8> module_data(std::string_view path);

// The serialized block of the spec text when it is the next one of the spec payload (which holds
// them in the order start-up loads them), or empty: the text is then lexed. A damaged spec
// payload ends the process as a damaged payload does.
std::span<const u8> next_spec(std::string_view text);

} // namespace zel::boot_payload
