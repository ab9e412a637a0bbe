// Program entry and process lifecycle: the large-stack interpreter thread, the fault handlers
// with their numbered runtime error report, the machine-stack depth guard, the interrupt and the
// exit paths.
#pragma once
#include <csignal>
#include <cstdint>

#include "runtime/arena.hpp"

namespace zel::runtime {

// The process-level record of the runtime.
struct runtime_record {
    int argc = 0;
    char** argv = nullptr; // UTF-8, null-terminated
    u32 last_throw_code = 0;
};
extern runtime_record record;

// Runs the program (the start-up sequence, given by the program's entry) on a thread with a
// large stack, which then ends the process with the program's exit code.
int main_entry(int argc, char** argv, int (*program)(int argc, char** argv));

// The numbered runtime errors; the number is also the exit code.
namespace fatal {
enum code : int {
#define FATAL(n, name, text) name = n,
#include "runtime/fatal_codes.def"
#undef FATAL
};
} // namespace fatal

// Writes the runtime error report (when code is not 0) and ends the process with the code.
[[noreturn]] void fatal_error_exit(int code, const void* address);
// The message of a runtime error number ("unknown error code!" for an unlisted one).
const char* runtime_error_message(int code);

// Ends the process normally with the code: output flushed, terminal restored.
[[noreturn]] void exit_process(int code);

// Installs the fault handlers on the calling thread (with its own alternate signal stack).
void install_fault_handlers();

// Puts the terminal back as the program found it (mode and window title); the fault handlers
// and every exit call it.
void restore_terminal();

// The exit code of a program that the user interrupted.
constexpr int interrupted_exit_code = 130;
// Set by SIGINT. The evaluator acts on it at its next safe point (`check_stack`) by raising the
// interrupt, which ends the program once the history is saved; waits for input give up when it
// is set. A second SIGINT while it is still set ends the process at once.
extern volatile std::sig_atomic_t interrupt_requested;
[[noreturn]] void raise_interrupt();
inline void check_interrupt() {
    if (interrupt_requested) raise_interrupt();
}
// The same poll for loops too tight to take it at every step: once in 65,536 values of `step`.
inline void check_interrupt_at(u64 step) {
    if ((step & 0xFFFF) == 0) check_interrupt();
}

// Machine-stack depth guard for every recursive entry point: raises the stack-overflow error
// when less than the reserve is left. These are the evaluator's safe points, so the interrupt is
// taken here too: SIGINT puts the limit out of reach, so that one compare tests both.
extern const char* volatile stack_limit;
[[noreturn]] void raise_stack_overflow();
// The limit was passed at the address `probe`: the interrupt, or the error (the limit back
// where it was).
void stack_limit_passed(std::uintptr_t probe);
inline void check_stack() {
    char probe;
    if (&probe < stack_limit) [[unlikely]]
        stack_limit_passed(reinterpret_cast<std::uintptr_t>(&probe));
}
// Records the current thread's stack bounds (the thread that runs the interpreter).
void set_stack_bounds(const char* low, const char* high);
// The calling thread's stack: its lowest address and its size (null and 0 when the system does
// not say).
struct stack_extent {
    char* low;
    std::size_t size;
};
stack_extent current_thread_stack();

// Interpreter thread's stack size.
constexpr std::size_t machine_stack_size = std::size_t(512) << 20;
// Room kept free below the guard for the error path itself.
constexpr std::size_t stack_reserve = std::size_t(256) << 10;

} // namespace zel::runtime
