// The zel executable.
#include "program/startup.hpp"
#include "runtime/process.hpp"

// Passes the command line and `startup::run` to the runtime's entry, whose result becomes the exit
// status.
int main(int argc, char** argv) {
    return zel::runtime::main_entry(argc, argv, zel::startup::run);
}
