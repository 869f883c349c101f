#include "runtime/platform/signals.hpp"

#include <execinfo.h>
#include <signal.h>
#include <sys/uio.h>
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

void on_fpe(int, siginfo_t* info, void*) {
    // The trap stops the program in its own code (arithmetic, never inside a unit
    // operation), so the unit table is consistent: write out and close what the units hold
    // (cutting rewritten files; a write failure is reported too), then report and abort.
    // Nothing here frees memory or takes a lock the interrupted code could hold.
    begin_fatal_end(128 + SIGABRT);
    close_all_at_trap();
    say("tarvel: program terminated by a floating-point exception: ");
    say(fpe_name(info != nullptr ? info->si_code : 0));
    say("\n");
    print_stack_trace();
    restore_default(SIGABRT);
    std::abort();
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
// once, with the report when the first one has not been acted on yet.
void on_request(int sig, siginfo_t*, void*) {
    if (stop_request == 0) {
        stop_request = sig;
        return;
    }
    if (stop_request > 0) {
        const std::string_view report = stop_report(stop_request);
        iovec line[2] = {{const_cast<char*>(report.data()), report.size()}, {const_cast<char*>("\n"), 1}};
        [[maybe_unused]] ssize_t k = ::writev(2, line, 2);
    }
    _exit(stop_request_status);
}

void install(int sig, void (*handler)(int, siginfo_t*, void*)) {
    struct sigaction sa {};
    sa.sa_sigaction = handler;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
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
    install(SIGFPE, on_fpe);
    install(SIGSEGV, on_crash);
    install(SIGILL, on_crash);
    install(SIGBUS, on_crash);
    install(SIGINT, on_request);
    install(SIGTERM, on_request);
    // A console reader that went away, or a file that reaches the size limit, is a write
    // failure of the unit (cut back to its whole records), not the end by SIGPIPE or SIGXFSZ.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace rt::platform
