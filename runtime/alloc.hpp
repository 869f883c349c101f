#pragma once
// The one allocation-failure path of the program: storage that cannot be allocated ends the
// run with a fatal report on standard error, a stack trace and a non-zero exit status. On a
// worker thread the failure throws instead, and the thread that takes the work back reports
// it.
#include <cstddef>

#include "runtime/exit_status.hpp"

namespace rt {

// Makes every failing operator new end the run with "insufficient virtual memory".
void install_allocation_failure_report();

// "insufficient virtual memory", stack trace, exit with alloc_failure_status.
[[noreturn]] void fatal_insufficient_memory();

// "Cannot allocate array - overflow on array size calculation.", stack trace, exit with
// alloc_failure_status.
[[noreturn]] void fatal_allocation_overflow();

// Bytes of `count` elements of `size` bytes; ends the run through fatal_allocation_overflow
// when the product does not fit in 64 bits, and through fatal_insufficient_memory when it
// exceeds what one object may occupy.
std::size_t checked_byte_count(std::size_t count, std::size_t size);

// While it lives, the allocation failures of the calling thread (a failing operator new and
// the two reports above) throw std::bad_alloc in place of ending the run: a worker thread
// must not end the process while the main thread writes.
class allocation_failures_throw {
public:
    allocation_failures_throw();
    ~allocation_failures_throw();
    allocation_failures_throw(const allocation_failures_throw&) = delete;
    allocation_failures_throw& operator=(const allocation_failures_throw&) = delete;

private:
    bool old_;
};

}  // namespace rt
