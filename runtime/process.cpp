// Program entry and process lifecycle. The interpreter runs on its own thread with a large stack;
// faults end the process with a numbered report written with write(2) and _exit. The signals that
// ask for attention (an interrupt, a new window size) go to the interpreter's thread, so that they
// break the waits it is in.
#include "runtime/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <pthread.h>
#include <ucontext.h>
#include <unistd.h>

#include "runtime/assert.hpp"
#include "runtime/errors.hpp"
#include "runtime/pending_removal.hpp"
#include "runtime/platform/terminal.hpp"

namespace zel::runtime {

runtime_record record;
const char* volatile stack_limit = nullptr;
volatile std::sig_atomic_t interrupt_requested = 0;

namespace {
const char* stack_floor = nullptr; // the limit while no interrupt waits
// Every address lies below it: the next check_stack takes the interrupt.
const char* const out_of_reach = reinterpret_cast<const char*>(~std::uintptr_t(0));
const char* stack_low = nullptr;
const char* stack_high = nullptr;
// The signals of a fault: the runtime error report and its number as the exit code.
constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};

struct thread_args {
    int argc;
    char** argv;
    int (*program)(int argc, char** argv);
};

struct message_row {
    int code;
    const char* text;
};
const message_row messages[] = {
#define FATAL(n, name, text) {n, text},
#include "runtime/fatal_codes.def"
#undef FATAL
};

// Async-signal-safe text building for the report.
struct report_buffer {
    char text[256];
    std::size_t len = 0;
    void add(const char* s) {
        while (*s && len < sizeof text) text[len++] = *s++;
    }
    void add_decimal(long v) {
        char digits[24];
        int n = 0;
        bool neg = v < 0;
        unsigned long u = neg ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
        do digits[n++] = static_cast<char>('0' + u % 10);
        while (u /= 10);
        if (neg) add("-");
        while (n) {
            char c[2] = {digits[--n], 0};
            add(c);
        }
    }
    void add_hex(std::uintptr_t v) {
        static const char hex[] = "0123456789ABCDEF";
        for (int shift = 60; shift >= 0; shift -= 4) {
            char c[2] = {hex[(v >> shift) & 0xF], 0};
            add(c);
        }
    }
};

void write_all(int fd, const char* p, std::size_t n) {
    while (n) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

[[noreturn]] void report_and_exit(int code, const void* address) {
    if (code != 0) {
        report_buffer r;
        r.add("\n*** Runtime Error ");
        r.add_decimal(code);
        r.add(": ");
        r.add(runtime_error_message(code));
        r.add("\n*** at: ");
        r.add_hex(reinterpret_cast<std::uintptr_t>(address));
        r.add("h\n");
        write_all(STDOUT_FILENO, r.text, r.len);
    }
    pending_removal::remove_now();
    restore_terminal();
    _exit(code);
}

int fault_number(int sig, const siginfo_t* info) {
    switch (sig) {
    case SIGFPE:
        switch (info->si_code) {
        case FPE_INTDIV:
            return fatal::integer_divide_by_zero;
        case FPE_INTOVF:
            return fatal::integer_overflow;
        case FPE_FLTDIV:
            return fatal::float_divide_by_zero;
        case FPE_FLTOVF:
            return fatal::float_overflow;
        case FPE_FLTUND:
            return fatal::float_underflow;
        case FPE_FLTRES:
            return fatal::float_inexact_result;
        case FPE_FLTINV:
            return fatal::float_invalid_operation;
        case FPE_FLTSUB:
            return fatal::bounds_exceeded;
        default:
            return fatal::fpu_error;
        }
    case SIGSEGV: {
        auto addr = static_cast<const char*>(info->si_addr);
        // A fault just below the interpreter's stack is a machine-stack overflow.
        if (stack_low && addr < stack_low && addr + (1 << 20) >= stack_low)
            return fatal::stack_overflow;
        return fatal::access_violation;
    }
    case SIGBUS:
        return info->si_code == BUS_ADRALN ? fatal::invalid_alignment : fatal::bus_error;
    case SIGILL:
        return fatal::illegal_instruction;
    case SIGTRAP:
        return fatal::breakpoint;
    default:
        return fatal::unknown_error;
    }
}

void on_fault(int sig, siginfo_t* info, void* context) {
    const void* address = info->si_addr;
#if defined(__x86_64__)
    if (context) {
        auto uc = static_cast<ucontext_t*>(context);
        address = reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]);
    }
#endif
    report_and_exit(fault_number(sig, info), address);
}

void on_interrupt(int) {
    // The first interrupt waits for a safe point; one that comes while it still waits (a long
    // native, a blocked call) ends the process at once, without saving anything.
    if (interrupt_requested) {
        pending_removal::remove_now();
        restore_terminal();
        _exit(interrupted_exit_code);
    }
    interrupt_requested = 1;
    stack_limit = out_of_reach;
}

// An interrupt that was ignored when the program started (a background job) stays ignored.
void catch_interrupt() {
    static bool decided = false, ignored = false;
    if (!decided) {
        struct sigaction previous {};
        ignored = sigaction(SIGINT, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN;
        decided = true;
    }
    if (ignored) return;
    struct sigaction si {};
    si.sa_handler = on_interrupt; // no SA_RESTART: a blocking read returns, and sees the flag
    sigemptyset(&si.sa_mask);
    sigaction(SIGINT, &si, nullptr);
}

// The signals the interpreter's thread takes alone. SIGTERM and SIGHUP are among them so that a
// write holding them back there (pending_removal::signals_held) holds them back from the process.
// So are the fault signals, for when another process sends them: the interpreter's thread ends
// the process itself, and one the waiting thread took at that moment would be lost unreported (a
// fault the processor raises goes to the thread that made it anyway).
sigset_t attention_signals() {
    sigset_t set{};
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGWINCH, SIGTERM, SIGHUP}) sigaddset(&set, sig);
    for (int sig : fault_signals) sigaddset(&set, sig);
    return set;
}

void* interpreter_thread(void* p) {
    auto* args = static_cast<thread_args*>(p);
    stack_extent stack = current_thread_stack();
    set_stack_bounds(stack.low, stack.low + stack.size);
    install_fault_handlers();
    sigset_t attention = attention_signals();
    pthread_sigmask(SIG_UNBLOCK, &attention, nullptr);
    int code = args->program(args->argc, args->argv);
    // The process ends here, as it would when `main` returns (exit handlers and destructors run).
    // Returning to the waiting thread first would cost more than the rest of the exit: the
    // thread's large stack is given back page table by page table, then that thread is woken.
    std::fflush(nullptr);
    restore_terminal();
    std::exit(code);
}
} // namespace

const char* runtime_error_message(int code) {
    for (const auto& m : messages)
        if (m.code == code) return m.text;
    return "unknown error code!";
}

void set_stack_bounds(const char* low, const char* high) {
    stack_low = low;
    stack_high = high;
    stack_floor = low ? low + stack_reserve : nullptr;
    stack_limit = interrupt_requested ? out_of_reach : stack_floor;
}

stack_extent current_thread_stack() {
    pthread_attr_t attr{};
    void* low = nullptr;
    std::size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstack(&attr, &low, &size);
        pthread_attr_destroy(&attr);
    }
    return {static_cast<char*>(low), size};
}

void stack_limit_passed(std::uintptr_t probe) {
    // Back first, then the flag: an interrupt that comes between puts the limit out of reach
    // again. One taken elsewhere leaves it out of reach until here, which costs one pass.
    stack_limit = stack_floor;
    check_interrupt();
    if (probe < reinterpret_cast<std::uintptr_t>(stack_limit)) raise_stack_overflow();
}

void raise_stack_overflow() {
    // Leave the guard zone so that the error path has room to run, then raise.
    error::raise(err::E("internal", "stack-overflow"));
}

void restore_terminal() {
    terminal::restore();
}

void raise_interrupt() {
    throw unwind{throw_code::interrupt};
}

void install_fault_handlers() {
    static thread_local char* alt_stack = nullptr;
    stack_t current{};
    bool has_stack = sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE);
    if (!alt_stack && !has_stack) {
        std::size_t size = 1 << 16;
        alt_stack = static_cast<char*>(std::malloc(size));
        stack_t ss{};
        ss.ss_sp = alt_stack;
        ss.ss_size = size;
        sigaltstack(&ss, nullptr);
    }
    struct sigaction sa {};
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : fault_signals) sigaction(sig, &sa, nullptr);
    catch_interrupt();
}

void assertion_failed(const char* condition, const char* file, int line) {
    std::fflush(nullptr);
    restore_terminal();
    std::fprintf(stderr, "*** Invariant broken: %s (%s:%d)\n", condition, file, line);
    std::fflush(stderr);
    std::abort();
}

void fatal_error_exit(int code, const void* address) {
    std::fflush(nullptr);
    report_and_exit(code, address);
}

void exit_process(int code) {
    std::fflush(nullptr);
    restore_terminal();
    _exit(code);
}

int main_entry(int argc, char** argv, int (*program)(int argc, char** argv)) {
    record.argc = argc;
    record.argv = argv;
    install_fault_handlers();
#ifndef ZEL_SANITIZE // the sanitizers keep their own allocator
    // Every thread takes its heap blocks from the process's main heap, which grows by large
    // steps. A heap of the interpreter's own would grow a page at a time, each step a system
    // call and a page to fault in, while compiled code made and dropped by the thousand moves it
    // up and down.
    mallopt(M_ARENA_MAX, 1);
#endif
    thread_args args{argc, argv, program};
    // This thread only waits for the interpreter: the signals that need attention go there.
    sigset_t attention = attention_signals();
    pthread_sigmask(SIG_BLOCK, &attention, nullptr);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, machine_stack_size);
    pthread_t thread;
    // Not enough address space for the large stack: the program runs on this thread instead.
    if (pthread_create(&thread, &attr, interpreter_thread, &args) != 0) interpreter_thread(&args);
    pthread_join(thread, nullptr);
    std::abort(); // not reached: the interpreter's thread ends the process
}

} // namespace zel::runtime
