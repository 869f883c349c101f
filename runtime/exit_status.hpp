#pragma once
// The exit statuses of a run, one name for each row of the status table in docs/usage.md
// ("Exit statuses"). The input/output error numbers that end a run with themselves as
// status (err_open 29, err_write 38, err_read 39, err_conversion 64) are in
// runtime/fatal.hpp with the other error numbers.
#include <csignal>

namespace rt {

// 0: the normal end, `tarvel -h` / `--help`, and the designed stop of a bin index above
// its range.
inline constexpr int normal_end_status = 0;

// 1: a fatal condition of the run reported by fatal_error: a time_bin width that is no
// usable width, too few file descriptors, an unexpected failure (a fault in the program).
inline constexpr int run_failure_status = 1;

// 1: the end by interrupt or termination request (a second request included).
inline constexpr int stop_request_status = 1;

// 1: another tarvel run is working in the same directory.
inline constexpr int another_run_status = 1;

// 1: no free file unit (err_exit of the support library).
inline constexpr int err_exit_status = 1;

// 1: memory that cannot be allocated.
inline constexpr int alloc_failure_status = 1;

// 1: the usage text of `-h` / `--help` that cannot be written to standard output.
inline constexpr int help_unwritten_status = 1;

// 2: an argument on the command line but `-h` or `--help` alone.
inline constexpr int usage_status = 2;

// 2: a malformed built-in format text (a fault in the program).
inline constexpr int format_fault_status = 2;

// 124: a shell that cannot run a command, and a listing that cannot be trusted.
inline constexpr int listing_failure_status = 124;

// 128 + the signal number: a process ended by a signal, as the shell reports it.
constexpr int signal_status(int sig) { return 128 + sig; }

// 134: a floating-point trap or an abort (written out and closed, then the abort).
inline constexpr int abort_status = signal_status(SIGABRT);

}  // namespace rt
