/*
 * Ends the run on an allocation failure with a report, a stack trace and alloc_failure_status, or
 * throws std::bad_alloc on a thread where an allocation_failures_throw lives. A thread-local flag
 * chooses between them; each guard saves it, sets it and restores it, so guards nest.
 */
#include "runtime/alloc.hpp"

#include <execinfo.h>

#include <cstdint>
#include <new>
#include <string_view>

#include "runtime/fatal.hpp"

namespace rt {

namespace {

thread_local bool failures_throw = false;

// The report allocates nothing: the heap may be exhausted.
[[noreturn]] void report_and_end(std::string_view line) {
    // Checked first, so a thread in throw mode never starts ending the process.
    if (failures_throw) throw std::bad_alloc();
    begin_fatal_end(alloc_failure_status);
    close_units_for_end();
    report_line({line});
    print_stack_trace();
    end_process(alloc_failure_status);
}

void on_new_failure() { fatal_insufficient_memory(); }

}  // namespace

void install_allocation_failure_report() {
    // The first stack trace loads the unwinder, which may allocate; do it while memory lasts.
    void* frame[1];
    ::backtrace(frame, 1);
    std::set_new_handler(on_new_failure);
}

void fatal_insufficient_memory() { report_and_end("insufficient virtual memory"); }

void fatal_allocation_overflow() {
    report_and_end("Cannot allocate array - overflow on array size calculation.");
}

std::size_t checked_byte_count(std::size_t count, std::size_t size) {
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(count), static_cast<std::uint64_t>(size), &bytes))
        fatal_allocation_overflow();
    // With 64-bit PTRDIFF_MAX: count 2^62 times size 4 overflows (overflow report), while 2^61
    // times 4 = 2^63 fits but exceeds it (memory report).
    if (bytes > static_cast<std::uint64_t>(PTRDIFF_MAX)) fatal_insufficient_memory();
    return static_cast<std::size_t>(bytes);
}

allocation_failures_throw::allocation_failures_throw() : old_(failures_throw) { failures_throw = true; }

allocation_failures_throw::~allocation_failures_throw() { failures_throw = old_; }

}  // namespace rt
