#pragma once
// The handlers of the signals a run reports or acts on. They sit above the fatal layer and
// the unit table, which they call at the end; the fatal layer itself sees only the list of
// request signals (runtime/platform/request_signals.hpp).
#include "runtime/platform/request_signals.hpp"

namespace rt::platform {

// Installs the reports of fatal signals: floating-point traps and aborts (units written out,
// then the abort, status 134), segmentation faults, bus errors and illegal instructions (the
// report only, then the default action), requests (noted, then the end with status 1).
// SIGPIPE and SIGXFSZ are ignored; SIGQUIT keeps its default action. Reports go to standard
// error. The unit table is made here, before any handler can need it. Every end a signal
// starts runs on the thread that installed the reports (the main one): a handler entered on
// another thread forwards the signal there and, but for a request, waits for the end of the
// process.
void install_signal_reports();

}  // namespace rt::platform
