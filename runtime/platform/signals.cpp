#include "runtime/platform/signals.hpp"

#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

#include "runtime/exit_status.hpp"
#include "runtime/fatal.hpp"
#include "runtime/units.hpp"

namespace rt::platform {
namespace {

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

// The thread that installed the reports (the main one): every end a signal starts runs
// there, since only it may touch the unit table.
pid_t main_thread = 0;
int forwarded = 0;       // a signal was forwarded to the main thread
int forwarded_code = 0;  // the si_code it had where it was raised

// A thread that may not end the run waits here, taking no signal, for the process to end.
[[noreturn]] void wait_for_the_end() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, nullptr);
    for (;;) ::sigsuspend(&all);
}

// True for a signal this process sent to one of its threads (raise, or a forward below).
bool sent_by_this_process(const siginfo_t* info) {
    return info != nullptr && info->si_code == SI_TKILL && info->si_pid == ::getpid();
}

// On a thread other than the main one (a table worker, or a thread a library started), the
// signal goes on to the main thread: a fault raised by an instruction here cannot be blocked
// and is forwarded, as is a trap or abort sent to the process that the kernel gave to this
// thread. With `wait` the thread then waits for the end; a request returns at once, since
// the main thread may be waiting for this one. Returns false on the main thread, or when
// there is none to take the signal (a forked child), where the caller ends the run itself.
bool forwarded_to_main_thread(int sig, const siginfo_t* info, bool wait) {
    if (main_thread == 0 || ::gettid() == main_thread) return false;
    int none = 0;
    if (!wait ||
        __atomic_compare_exchange_n(&forwarded, &none, sig, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
        if (wait) __atomic_store_n(&forwarded_code, info != nullptr ? info->si_code : 0, __ATOMIC_SEQ_CST);
        if (::syscall(SYS_tgkill, ::getpid(), main_thread, sig) != 0) {
            if (wait) __atomic_store_n(&forwarded, 0, __ATOMIC_SEQ_CST);
            return false;
        }
    }
    if (wait) wait_for_the_end();
    return true;
}

// Lets only the first trap or abort of the process report; returns false for a signal to
// pass over. One that comes on another thread meanwhile waits for the process to end. One
// inside the report itself takes its default action at once, unless this process sent it
// (forwarded from another thread): the report under way ends the process.
bool claim_report(int sig, const siginfo_t* info) {
    const pid_t self = ::gettid();
    pid_t none = 0;
    if (__atomic_compare_exchange_n(&reporting, &none, self, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
        return true;
    if (none != self) wait_for_the_end();
    if (sent_by_this_process(info)) return false;
    restore_default(sig);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, sig);
    pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
    raise(sig);
    ::_exit(signal_status(sig));  // not reached: the default action of sig ends the process
}

// The end of a trap or an abort: write out and close what the units hold (cutting rewritten
// files; a write failure is reported too), then report the cause and abort. Nothing here
// frees memory or takes a lock the interrupted code could hold. Returns only for a signal
// passed over (see claim_report).
void write_out_and_abort(int sig, const siginfo_t* info, const char* cause, const char* detail) {
    if (forwarded_to_main_thread(sig, info, true) || !claim_report(sig, info)) return;
    begin_fatal_end(abort_status);
    close_all_at_trap();
    report_line({cause, detail});
    print_stack_trace();
    // The abort that ends the process is not reported again.
    restore_default(SIGABRT);
    std::abort();
}

void on_fpe(int, siginfo_t* info, void*) {
    // A trap stops the program in its own code (arithmetic, never inside a unit operation),
    // so the unit table is consistent. A forwarded one is named by where it was raised.
    int code = info != nullptr ? info->si_code : 0;
    if (__atomic_load_n(&forwarded, __ATOMIC_SEQ_CST) == SIGFPE && sent_by_this_process(info))
        code = __atomic_load_n(&forwarded_code, __ATOMIC_SEQ_CST);
    write_out_and_abort(SIGFPE, info,
                        "tarvel: program terminated by a floating-point exception: ", fpe_name(code));
}

// An abort inside the program or a library (a failed check, an allocation a library
// asserts on) ends like the trap.
void on_abort(int, siginfo_t* info, void*) {
    write_out_and_abort(SIGABRT, info, "tarvel: program terminated by an abort signal", "");
}

void on_crash(int sig, siginfo_t* info, void*) {
    // A fault on another thread is reported on the main one; one forwarded to a report
    // already under way is passed over.
    if (forwarded_to_main_thread(sig, info, true)) return;
    if (__atomic_load_n(&reporting, __ATOMIC_SEQ_CST) == ::gettid() && sent_by_this_process(info)) return;
    // Memory may be corrupt: no flushing of units here, only the report.
    report_line({sig == SIGSEGV  ? "tarvel: program terminated by a segmentation fault"
                 : sig == SIGBUS ? "tarvel: program terminated by a bus error"
                                 : "tarvel: program terminated by an illegal instruction"});
    print_stack_trace();
    restore_default(sig);
    raise(sig);
}

// Only notes the request: the next record operation (or the wait for a shell command) acts
// on it, so that every file ends in a whole record. A second request ends the process at
// once.
void on_request(int sig, siginfo_t* info, void*) {
    if (forwarded_to_main_thread(sig, info, false)) return;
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
    main_thread = ::gettid();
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
