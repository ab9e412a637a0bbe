// Fuzz harness of the CSV codec: every input is decoded, and whatever it decodes to is encoded
// again. Refusals (error! values) and raised language errors are expected; anything else, and
// every memory fault, is a finding.
#include "library_call.hpp"
#include "program/startup.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zel::startup::init_runtime();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::decode_and_encode(data, size, "load-csv", "to-csv");
    return 0;
}
