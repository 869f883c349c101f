#pragma once
// Output editing of one value into a field of w columns, appended to `out`. A value that
// does not fit fills the field with w asterisks. A width of 0 with I, O, Z and F makes the
// field exactly as wide as the value needs. Reals round to nearest on the exact binary
// value; a negative value (sign bit set) gets "-".
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/logical.hpp"

namespace rt {

void edit_i(std::string& out, std::int32_t v, int w, int m = -1);  // Iw, Iw.m
void edit_o(std::string& out, std::int32_t v, int w, int m = -1);  // Ow, Ow.m: 32-bit pattern, octal
void edit_z(std::string& out, std::int32_t v, int w, int m = -1);  // Zw, Zw.m: 32-bit pattern, hex
void edit_f(std::string& out, double v, int w, int d);             // Fw.d
void edit_e(std::string& out, double v, int w, int d);             // Ew.d: 0.ddddE+xx
void edit_es(std::string& out, double v, int w, int d);            // ESw.d: d.ddddE+xx
void edit_g(std::string& out, double v, int w, int d);             // Gw.d
void edit_l(std::string& out, logical v, int w);                   // Lw
void edit_a(std::string& out, std::string_view text, int w);       // Aw; w < 0: A, the whole text

// std::to_chars of a double with a format and precision; exact for subnormal values also
// under a floating-point mode that reads subnormal operands as zero.
std::to_chars_result to_chars_exact(char* first, char* last, double v, std::chars_format fmt, int precision);

// Raw field writers for the record writer: one field of w > 0 columns at o, where w + 32
// bytes are free, returning o + w; nullptr when the value needs the general editing above.
namespace fast_field {
inline constexpr int max_digits = 14;  // ES: d up to this
char* es(char* o, double v, int w, int d);
char* i(char* o, std::int32_t v, int w);
}  // namespace fast_field

}  // namespace rt
