#pragma once
// The run-time layer's fatal ends: input/output errors (report, stack trace, all units
// closed, the error number as exit status) and the orderly end of the process.
#include <string_view>

namespace rt {

// Error numbers of the input/output run-time.
inline constexpr int err_end_of_file = -1;
inline constexpr int err_syntax = 17;       // settings group: malformed value
inline constexpr int err_too_many = 18;     // settings group: more values than the member holds
inline constexpr int err_no_member = 19;    // settings group: name that is no member
inline constexpr int err_open = 29;         // a file that cannot be opened (missing, unreadable)
inline constexpr int err_write = 38;        // a record that cannot be written
inline constexpr int err_read = 39;         // a record that cannot be read
inline constexpr int err_conversion = 64;   // a field that is no number of its kind

// Writes the one-line report on standard error, a stack trace, closes every unit and exits
// with `number` as status.
[[noreturn]] void fatal_io_error(int number, int unit, std::string_view file, std::string_view what);

// A fatal condition of the run that is no input/output error (bad data, impossible
// setting): "tarvel: <message>" on standard error, every unit closed, exit with `status`.
[[noreturn]] void fatal_error(std::string_view message, int status = 1);

// Flushes and closes every connected unit and standard output, then exits with `status`.
[[noreturn]] void end_process(int status);

// Prints the calling chain on standard error (async-signal-safe where the platform allows).
void print_stack_trace();

}  // namespace rt
