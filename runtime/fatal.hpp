#pragma once
// The run-time layer's fatal ends: input/output errors (report, stack trace, all units
// closed, the error number as exit status), requests to end the run, and the
// orderly end of the process. The first fatal report decides the exit status; failures
// found while an end is under way are reported as well but keep it.
//
// This layer knows nothing of the unit table: the table installs its closing here when it is
// made (install_unit_closer), and reports its write failures here.
#include <csignal>
#include <initializer_list>
#include <string_view>

#include "runtime/exit_status.hpp"

namespace rt {

// Error numbers of the input/output run-time. The numbers of the errors that end a run (29,
// 38, 39, 64) are its exit status too: the status table (runtime/exit_status.hpp) leaves
// them here.
inline constexpr int err_end_of_file = -1;
inline constexpr int err_syntax = 17;      // settings group: malformed value
inline constexpr int err_too_many = 18;    // settings group: more values than the member holds
inline constexpr int err_no_member = 19;   // settings group: name that is no member
inline constexpr int err_open = 29;        // a file that cannot be opened (missing, unreadable)
inline constexpr int err_write = 38;       // a record that cannot be written
inline constexpr int err_read = 39;        // a record that cannot be read
inline constexpr int err_conversion = 64;  // a field that is no number of its kind

// Closes every unit, writes the one-line report and a stack trace on standard error and exits
// with `number` as status (or the status of a fatal end already under way).
[[noreturn]] void fatal_io_error(int number, int unit, std::string_view file, std::string_view what);

// A fatal condition of the run that is no input/output error (bad data, impossible
// setting): every unit closed, "tarvel: <message>" on standard error, exit with `status`.
[[noreturn]] void fatal_error(std::string_view message, int status = run_failure_status);

// A record, buffer, cut or close that could not be written out: the report names the unit,
// the file and `reason`. Ends the run with err_write, unless an end is already under way:
// then the caller goes on (the other units are still closed) and the status stays.
void write_failure(int unit, std::string_view file, std::string_view reason);

// Marks the start of a fatal end with `status` whose report is written by the caller: from
// here on write failures are reported without ending the run at once.
void begin_fatal_end(int status);

// Flushes and closes every connected unit and standard output, then exits with `status`,
// or with the status of the first fatal report or write failure.
[[noreturn]] void end_process(int status);

// The unit table's part of the end: flushing and closing every unit. The table installs it
// when it is made.
struct unit_closer {
    void (*close_all)() = nullptr;
};
void install_unit_closer(unit_closer closer);

// The first step of every fatal end, before its report: every file is written out, cut and
// closed, then what the console streams hold is written out. The files come first, so that
// they are whole on disk even while a console that nobody reads blocks the end (a second
// request then ends the process at once). Done once; allocates nothing.
void close_units_for_end();

// Set to the signal number by the handlers of the request signals (runtime/platform/
// signals.hpp); acted on at the next record operation (and in the waits for a shell
// command, a FIFO, a pipe or a terminal). Negative once acted on.
extern volatile std::sig_atomic_t stop_request;

// Reports the request ("tarvel: program interrupted" for SIGINT, "tarvel: program
// terminated on request" for the others), closes every unit and exits with
// stop_request_status; returns only when an end is already under way.
void act_on_stop_request();

// The report line of a request by signal `sig`, without its line feed.
std::string_view stop_report(int sig);

// For the handler of a second request: the end at once, with stop_request_status, without
// writing out the units; the report of the first request is written first when it is not
// out yet and standard error can take it without waiting. Async-signal-safe.
[[noreturn]] void end_at_second_request();

inline void check_stop_request() {
    if (stop_request != 0) [[unlikely]]
        act_on_stop_request();
}

// The one writer of the reports that end the run: `parts` (at most nine) and a line feed on
// standard error in a single write, so that the line does not interleave with another.
// Allocates nothing and is async-signal-safe: the heap may be exhausted, or a signal
// handler may be writing. A failure to write is not reported (the run is ending anyway).
void report_line(std::initializer_list<std::string_view> parts);

// Prints the calling chain on standard error (async-signal-safe where the platform allows).
void print_stack_trace();

}  // namespace rt
