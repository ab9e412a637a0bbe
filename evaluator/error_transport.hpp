// The choice between the two ways a language error travels (see error_transport.cpp).
#pragma once

namespace zel::error_transport {

// Test switch ZEL_THROWN_ERRORS=1: every error travels as a C++ exception, so that tests can
// compare the two ways on the same programs.
extern bool thrown_only;

} // namespace zel::error_transport
