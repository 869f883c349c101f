#pragma once
// Output editing of one value into a field of w columns, appended to `out`. A value that
// does not fit fills the field with w asterisks. A width of 0 with I, O, Z and F makes the
// field exactly as wide as the value needs; a missing width (or minimum digit count) is
// std::nullopt and takes the default of its code. Reals round to nearest on the exact binary
// value; a negative value (sign bit set) gets "-".
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/logical.hpp"

namespace rt {

using opt_int = std::optional<int>;

void edit_i(std::string& out, std::int32_t v, opt_int w, opt_int m = std::nullopt);  // Iw, Iw.m
void edit_o(std::string& out, std::int32_t v, opt_int w,
            opt_int m = std::nullopt);  // Ow.m: 32-bit pattern, octal
void edit_z(std::string& out, std::int32_t v, opt_int w,
            opt_int m = std::nullopt);  // Zw.m: 32-bit pattern, hex
// Real codes: without a width, 24 columns and 15 digits whatever d says.
void edit_f(std::string& out, double v, opt_int w, int d);        // Fw.d
void edit_e(std::string& out, double v, opt_int w, int d);        // Ew.d: 0.ddddE+xx
void edit_es(std::string& out, double v, opt_int w, int d);       // ESw.d: d.ddddE+xx
void edit_g(std::string& out, double v, opt_int w, int d);        // Gw.d
void edit_l(std::string& out, logical v, opt_int w);              // Lw
void edit_a(std::string& out, std::string_view text, opt_int w);  // Aw; no width: A, the whole text

// NaN and infinities, appended in w columns (0: as wide as the text): "NaN"; "Infinity" or
// "-Infinity" when they fit, else "Inf" or "-Inf", else asterisks; right-justified. False,
// appending nothing, for a finite value.
bool edit_nonfinite(std::string& out, double v, int w);

// std::to_chars of a double with a format and precision; exact for subnormal values also
// under a floating-point mode that reads subnormal operands as zero.
std::to_chars_result to_chars_exact(char* first, char* last, double v, std::chars_format fmt, int precision);

// The n >= 1 significant digits of a finite a >= 0 rounded to nearest, into digits[0, n)
// (which has room for n + decimal_digits_scratch bytes); returns the decimal exponent of
// the first digit (zero: n zeros, exponent 0).
inline constexpr int decimal_digits_scratch = 8;
int decimal_digits(double a, int n, char* digits);

// The fixed-point text of n digits whose first has the decimal exponent e, -1 <= e < n:
// "ddd.ddd", or "0.ddd" for e = -1; returns its end.
char* fixed_from_digits(char* o, const char* digits, int n, int e);

// Raw field writers for the record writer: one field of w > 0 columns at o, where w + 32
// bytes are free, returning o + w; nullptr when the value needs the general editing above.
namespace fast_field {
inline constexpr int max_digits = 14;  // ES: d up to this
char* es(char* o, double v, int w, int d);
char* i(char* o, std::int32_t v, int w);
}  // namespace fast_field

}  // namespace rt
