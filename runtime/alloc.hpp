#pragma once
// The one allocation-failure path of the program: storage that cannot be allocated ends the
// run with a fatal report on standard error, a stack trace and a non-zero exit status.
#include <cstddef>

namespace rt {

// Exit status of the allocation-failure reports.
inline constexpr int alloc_failure_status = 1;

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

}  // namespace rt
