// Calls of the resize family that must change nothing allocate nothing. This file replaces
// the global operator new of the whole test executable; allocations are counted only inside
// allocations_in, so every other test sees the ordinary behaviour.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "lomant/misc/re_allocate_mod.hpp"

namespace {

// Atomics because the replaced operator new serves every thread of the test executable. While this
// flag is false, allocations behave as usual and are not counted.
std::atomic<bool> counting{false};
std::atomic<std::int64_t> allocations{0};

// Counts each request made while counting is on, including one that then fails. A zero-byte
// request asks malloc for one byte, so that a null result can only mean failure. On failure it
// calls the installed new handler and retries, and throws bad_alloc when no handler is installed.
void* allocate(std::size_t n) {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    for (;;) {
        if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

// The nothrow forms turn any exception from allocate, such as bad_alloc, into a null result.
void* allocate_nothrow(std::size_t n) noexcept {
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}

// The number of allocations made by `call`.
std::int64_t allocations_in(const std::function<void()>& call) {
    // The counter is reset before counting starts, so earlier counted allocations cannot leak into
    // this result.
    allocations = 0;
    counting = true;
    call();
    // Counting stops before returning, so the allocations gtest makes to report a result are not
    // counted.
    counting = false;
    return allocations;
}

}  // namespace

// Every scalar and array form is replaced, so each allocation passes through allocate. Every
// delete form calls free to match its malloc, and the sized forms ignore the size.
void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate_nothrow(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate_nothrow(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

using namespace re_allocate_mod;
using std::nullopt;

TEST(ReAllocateNoOp, CallsThatChangeNothingAllocateNothing) {
    // Its 1000 characters exceed the element length of 300, so padding or cutting it into an
    // element would need an allocation.
    const std::string long_text(1000, 'a');  // its padded copy would need an allocation
    string_array s(300);
    re_allocate_string(s, 5);
    string_array2d s2(300);
    re_allocate_string2d(s2, 3, 4);
    string_pointer_array sp(300);
    re_associate_string(sp, 5);
    // An element length no memory holds: only the array's emptiness lets the calls succeed.
    string_array huge(std::size_t{1} << 60);
    // n 0 leaves huge allocated and empty, so the cases below that give n 0 or less find nothing
    // to change and never size an element.
    re_allocate_string(huge, 0);
    string_pointer_array huge_p(std::size_t{1} << 60);
    re_associate_string(huge_p, 0);
    // Every array is built before counting starts, so only the calls in the table are measured.
    growable_array<std::int32_t> i;
    re_allocate_integer(i, 5);
    growable_array2d<double> r2;
    re_allocate_real2d(r2, 3, 4);
    pointer_array<double> rp;
    re_associate_real(rp, 5);
    growable_array<var_length_string_struct> v;
    re_allocate_var_string(v, 5);

    // Each std::function is built here, outside allocations_in, so any allocation it needs for its
    // lambda is not counted.
    const struct {
        const char* what;
        std::function<void()> call;
    } cases[] = {
        {"text, size form, same extent", [&] { re_allocate_string(s, 5, nullopt, long_text); }},
        {"text, size form, smaller, exact false", [&] { re_allocate_string(s, 2, false, long_text); }},
        {"text, bounds form, same bounds", [&] { re_allocate2_string(s, 1, 5, nullopt, long_text); }},
        {"text, bounds form, inside, exact false", [&] { re_allocate2_string(s, 2, 4, false, long_text); }},
        {"text, two dims, same upper bounds", [&] { re_allocate_string2d(s2, 3, 4, nullopt, long_text, 0); }},
        {"text, two dims, smaller, exact false", [&] { re_allocate_string2d(s2, 2, 1, false, long_text); }},
        {"text, pointer form, same extent", [&] { re_associate_string(sp, 5, nullopt, long_text); }},
        {"text, pointer form, smaller, exact false", [&] { re_associate_string(sp, 1, false, long_text); }},
        {"huge text, size form", [&] { re_allocate_string(huge, 0, nullopt, "x"); }},
        {"huge text, bounds form", [&] { re_allocate2_string(huge, 1, 0, nullopt, "x"); }},
        {"huge text, pointer form", [&] { re_associate_string(huge_p, -3, false, "x"); }},
        {"integer, size form", [&] { re_allocate_integer(i, 5, nullopt, 7); }},
        {"integer, bounds form", [&] { re_allocate2_integer(i, 2, 3, false, 7); }},
        {"real, two dims", [&] { re_allocate_real2d(r2, 3, 4, nullopt, 1.0); }},
        {"real, pointer form", [&] { re_associate_real(rp, 5, nullopt, 1.0); }},
        {"records, size form", [&] { re_allocate_var_string(v, 5, nullopt, var_length_string_struct{}); }},
    };
    // No case changes its array, so each one runs on the same arrays that the earlier cases left
    // behind.
    for (const auto& c : cases) EXPECT_EQ(allocations_in(c.call), 0) << c.what;

    // The counter sees the family's allocations.
    EXPECT_GT(allocations_in([&] { re_allocate_string(s, 6, nullopt, long_text); }), 0);
    // s grows from 5 to 6 elements. Element 6 is filled with long_text cut to the element length
    // of 300.
    EXPECT_EQ(s(6), std::string(300, 'a'));
}
