// The code epoch's counter and its log of causes.
#include "runtime/code_epoch.hpp"

namespace zel::code_epoch {

u32 now = 1;
u32 causes[log_size] = {};

} // namespace zel::code_epoch
