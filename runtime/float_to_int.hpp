#pragma once
// Conversions of 64-bit floats to 32-bit integers that can never raise the invalid-operation
// trap. The run traps invalid operations, and a conversion of a value outside the integer
// range (or of a NaN) is one. A range check written before a plain cast does not protect it:
// a compiler may convert first and select afterwards. So the value is held to the integer
// range in floating point, and only a value inside it is ever converted. (Clang builds also
// need the trap-honouring mode that CMakeLists.txt sets; without it clang turns the quiet
// choices below into minimum and maximum instructions, which trap on a NaN.)
#include <cmath>
#include <cstdint>

namespace rt {

inline constexpr double int32_max_as_double = 2147483647.0;
inline constexpr double int32_min_as_double = -2147483648.0;

// Truncates toward zero; a value beyond the range gives the nearer end of it, NaN the top.
// The comparisons are quiet ones: an ordered `<` on a NaN is itself an invalid operation.
inline std::int32_t truncate_to_int32(double v) {
    const double below_top = std::isless(v, int32_max_as_double) ? v : int32_max_as_double;
    const double held = std::isgreater(below_top, int32_min_as_double) ? below_top : int32_min_as_double;
    return static_cast<std::int32_t>(held);
}

}  // namespace rt
