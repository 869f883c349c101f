/*
 * Sets the run's floating-point traps, rounding and subnormal flushing, and offers a scope that
 * clears the MXCSR flush bits and then restores the saved register.
 */
#include "runtime/platform/fp_mode.hpp"

#include <cfenv>
#include <xmmintrin.h>

namespace rt::platform {

void set_floating_point_mode() {
    std::fesetround(FE_TONEAREST);
    std::feclearexcept(FE_ALL_EXCEPT);
    feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
    // MXCSR: flush-to-zero (bit 15) and denormals-are-zero (bit 6).
    _mm_setcsr(_mm_getcsr() | 0x8040u);
}

exact_subnormals::exact_subnormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ & ~0x8040u); }

exact_subnormals::~exact_subnormals() { _mm_setcsr(saved_); }

}  // namespace rt::platform
