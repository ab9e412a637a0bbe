// The library's `replace` of text in text, for its own code: `_replace-text`.
#pragma once
#include <span>

#include "library/routine_table.hpp"

namespace zel::text_replace {

std::span<const routines::definition> private_routines();

} // namespace zel::text_replace
