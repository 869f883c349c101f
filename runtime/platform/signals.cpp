#include "runtime/platform/signals.hpp"

#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "runtime/fatal.hpp"
#include "runtime/units.hpp"

namespace rt::platform {
namespace {

void say(const char* text) { [[maybe_unused]] ssize_t k = ::write(2, text, std::strlen(text)); }

const char* fpe_name(int code) {
    switch (code) {
        case FPE_FLTINV: return "floating invalid";
        case FPE_FLTDIV: return "floating divide by zero";
        case FPE_FLTOVF: return "floating overflow";
        case FPE_FLTUND: return "floating underflow";
        case FPE_FLTRES: return "floating inexact";
        case FPE_INTDIV: return "integer divide by zero";
        case FPE_INTOVF: return "integer overflow";
        default: return "floating-point exception";
    }
}

void restore_default(int sig) {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

// The thread whose trap or abort is being reported (0: none yet).
pid_t reporting = 0;

// Lets only the first trap or abort of the process report. One that comes on another thread
// meanwhile waits for the process to end; one inside the report itself takes its default
// action at once.
void claim_report(int sig) {
    const pid_t self = ::gettid();
    pid_t none = 0;
    if (__atomic_compare_exchange_n(&reporting, &none, self, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
        return;
    if (none != self)
        for (;;) ::pause();
    restore_default(sig);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, sig);
    pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
    raise(sig);
    ::_exit(128 + sig);  // not reached: the default action of sig ends the process
}

// The end of a trap or an abort: write out and close what the units hold (cutting rewritten
// files; a write failure is reported too), then report the cause and abort. Nothing here
// frees memory or takes a lock the interrupted code could hold.
[[noreturn]] void write_out_and_abort(int sig, const char* cause, const char* detail) {
    claim_report(sig);
    begin_fatal_end(128 + SIGABRT);
    close_all_at_trap();
    say(cause);
    say(detail);
    say("\n");
    print_stack_trace();
    // The abort that ends the process is not reported again.
    restore_default(SIGABRT);
    std::abort();
}

void on_fpe(int, siginfo_t* info, void*) {
    // The trap stops the program in its own code (arithmetic, never inside a unit
    // operation), so the unit table is consistent.
    write_out_and_abort(SIGFPE, "tarvel: program terminated by a floating-point exception: ",
                        fpe_name(info != nullptr ? info->si_code : 0));
}

// An abort inside the program or a library (a failed check, an allocation a library
// asserts on) ends like the trap.
void on_abort(int, siginfo_t*, void*) {
    write_out_and_abort(SIGABRT, "tarvel: program terminated by an abort signal", "");
}

void on_crash(int sig, siginfo_t*, void*) {
    // Memory may be corrupt: no flushing of units here, only the report.
    say(sig == SIGSEGV  ? "tarvel: program terminated by a segmentation fault\n"
        : sig == SIGBUS ? "tarvel: program terminated by a bus error\n"
                        : "tarvel: program terminated by an illegal instruction\n");
    print_stack_trace();
    restore_default(sig);
    raise(sig);
}

// Only notes the request: the next record operation (or the wait for a shell command) acts
// on it, so that every file ends in a whole record. A second request ends the process at
// once.
void on_request(int sig, siginfo_t*, void*) {
    if (stop_request == 0) {
        stop_request = sig;
        return;
    }
    end_at_second_request();
}

void install(int sig, void (*handler)(int, siginfo_t*, void*), int more_flags = 0) {
    struct sigaction sa {};
    sa.sa_sigaction = handler;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER | more_flags;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

}  // namespace

void install_signal_reports() {
    // The first stack trace loads the unwinder, and the unit table is built with its console
    // units; both allocate: done here, not in a handler.
    void* frame[1];
    ::backtrace(frame, 1);
    make_unit_table();
    // The crash report runs on a stack of its own, so that an exhausted stack is reported
    // too (the main thread's; never freed).
    static char crash_stack[1 << 16];
    const stack_t alt{crash_stack, 0, sizeof crash_stack};
    sigaltstack(&alt, nullptr);
    install(SIGFPE, on_fpe);
    for (int sig : {SIGSEGV, SIGILL, SIGBUS}) install(sig, on_crash, SA_ONSTACK);
    install(SIGABRT, on_abort);
    for (int sig : request_signals) install(sig, on_request);
    // A console reader that went away, or a file that reaches the size limit, is a write
    // failure of the unit (cut back to its whole records), not the end by SIGPIPE or SIGXFSZ.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace rt::platform
