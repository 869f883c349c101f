#pragma once
// One data line of a crossing file in the fixed columns "(i5,8es18.8)": the harp number,
// then the time, the longitudinal position and the six phase-space coordinates.
#include <array>
#include <cstdint>
#include <string_view>

namespace tarvel {

inline constexpr int crossing_fields = 9;
inline constexpr int crossing_int_width = 5;
inline constexpr int crossing_real_width = 18;
inline constexpr int crossing_real_decimals = 8;  // implied decimals of a real without a point

// The members of the crossing record that the binning fills (`start_orb` keeps only these).
struct crossing_struct {
    std::int32_t fibernum = 0;
    double t = 0;
    double s = 0;
    std::array<double, 6> vec{};  // coordinates 1..6 at 0..5
};

// First column (1-based) of field `field` (1..9).
constexpr int crossing_field_column(int field) {
    return field == 1 ? 1 : crossing_int_width + 1 + (field - 2) * crossing_real_width;
}

// Bits of the fields (field n is bit n - 1) for `wanted` below.
inline constexpr unsigned crossing_t = 1u << 1;
inline constexpr unsigned crossing_vec1 = 1u << 3;
inline constexpr unsigned crossing_vec3 = 1u << 5;
inline constexpr unsigned crossing_all = (1u << crossing_fields) - 1;

// Reads the nine fields of `line`; columns beyond the end of the line read as blanks.
// Returns 0, or the number (1..9) of the first field that is no number of its kind.
// Every field is checked; the real fields outside `wanted` may be left without their
// value (the harp number is always read). A real field in the shape that "es18.8" writes
// is taken apart at fixed positions (rt::number_scan::scan_es18_8); anything else goes
// through the runtime field readers. Both give the same parts to the same conversion.
int read_crossing_line(std::string_view line, crossing_struct& c, unsigned wanted = crossing_all);

// The same through the general fixed-column reader for every field.
int read_crossing_line_general(std::string_view line, crossing_struct& c);

}  // namespace tarvel
