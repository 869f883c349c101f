#pragma once
// Fixed-column input of one field: Iw, and reals (Fw.d, Ew.d, ESw.d, Dw.d) with d implied
// decimals when the field has no point. Blanks are ignored and an all-blank field reads 0.
// False when the field is no number of its kind. Both take the field apart with the one
// scanning step of runtime/number_scan.hpp, which gives the syntax and the rounding.
#include <cstdint>
#include <string_view>

#include "runtime/number_scan.hpp"

namespace rt {

bool read_real_field(std::string_view field, int d, double& out);

// Inline, as the crossing lines read one per line. An integer is a number without a point
// and without an exponent, within the 32-bit range.
inline bool read_int_field(std::string_view field, std::int32_t& out) {
    number_scan::parts n;
    switch (number_scan::scan(field, n)) {
        case number_scan::scan_result::blank: out = 0; return true;
        case number_scan::scan_result::bad: return false;
        case number_scan::scan_result::number: break;
    }
    if (n.point || n.exponent_given || n.significant > 10) return false;
    if (n.mantissa > (n.negative ? 2147483648ull : 2147483647ull)) return false;
    out = n.negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(n.mantissa))
                     : static_cast<std::int32_t>(n.mantissa);
    return true;
}

}  // namespace rt
