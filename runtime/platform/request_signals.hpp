#pragma once
// The asynchronous signals that ask the run to end: a leaf header, so that the fatal layer
// can hold them back at the exit without depending on the handlers (runtime/platform/
// signals.hpp), which are built on it.
#include <signal.h>

namespace rt::platform {

// Interrupt, termination, hangup, the two user signals, the alarm: each only notes the
// request, which the run acts on at its next record operation or wait. Threads other than
// the main one block them.
inline constexpr int request_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM};

// Adds the request signals to `set`.
inline void add_request_signals(sigset_t& set) {
    for (int sig : request_signals) sigaddset(&set, sig);
}

}  // namespace rt::platform
