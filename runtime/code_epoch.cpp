// The code epoch's counter.
#include "runtime/code_epoch.hpp"

namespace zel::code_epoch {

u32 now = 1;

} // namespace zel::code_epoch
