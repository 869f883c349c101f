#pragma once
#include <signal.h>

namespace rt::platform {

// The asynchronous signals that ask the run to end (interrupt, termination, hangup, the two
// user signals, the alarm): each only notes the request, which the run acts on at its next
// record operation or wait. Threads other than the main one block them.
inline constexpr int request_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM};

// Adds the request signals to `set`.
inline void add_request_signals(sigset_t& set) {
    for (int sig : request_signals) sigaddset(&set, sig);
}

// Installs the reports of fatal signals: floating-point traps and aborts (units written out,
// then the abort), segmentation faults and illegal instructions (then the default action),
// requests (exit status 1). SIGPIPE and SIGXFSZ are ignored; SIGQUIT keeps its default
// action. Reports go to standard error. Every end a signal starts runs on the thread that
// installed the reports (the main one): a handler entered on another thread forwards the
// signal there and, but for a request, waits for the end of the process.
void install_signal_reports();

}  // namespace rt::platform
