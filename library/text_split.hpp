// The library's `split` of a text at a delimiter, for its own code: `_split-text`.
#pragma once
#include <span>

#include "library/routine_table.hpp"

namespace zel::text_split {

std::span<const routines::definition> private_routines();

} // namespace zel::text_split
