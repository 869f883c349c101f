/*
 * Builds the text "[-]<digits>e<exponent>" from the scanned parts and converts it with
 * std::from_chars, the way value() takes when the exact scaling step does not apply.
 */
#include "runtime/number_scan.hpp"

#include <charconv>
#include <string>
#include <system_error>

namespace rt::number_scan {

bool value_by_text(parts n, int d, double& out) {
    // With a point, fraction counts the digits after it; without one, the d implied decimals stand
    // in. "00.50" gives the digits "50" and e10 = 0 - 2, so the text is "50e-2".
    const long e10 = n.exponent - (n.point ? n.fraction : d);
    if (n.significant == 0) {
        out = n.negative ? -0.0 : 0.0;
        return true;
    }
    // "[-]<digits>e<exponent>": the digits without blanks, point and leading zeros.
    const auto span = static_cast<std::size_t>(n.digits_end - n.digits);
    char stack[160];
    std::string heap;
    char* buf = stack;
    // Room for the sign, the digits, the 'e' and the exponent of a long.
    if (span + 24 > sizeof stack) {
        heap.resize(span + 24);
        buf = heap.data();
    }
    std::size_t k = 0;
    if (n.negative) buf[k++] = '-';
    const std::size_t digits_at = k;
    for (const char* p = n.digits; p < n.digits_end; ++p) {
        const char c = *p;
        if (c == ' ' || c == '.' || (c == '0' && k == digits_at)) continue;
        buf[k++] = c;
    }
    buf[k++] = 'e';
    // Up to 21 characters, enough for any long written in decimal with its sign.
    k = static_cast<std::size_t>(std::to_chars(buf + k, buf + k + 21, e10).ptr - buf);
    double v = 0.0;
    const auto r = std::from_chars(buf, buf + k, v, std::chars_format::scientific);
    if (r.ec == std::errc::result_out_of_range) {
        // The decimal exponent of the first digit tells overflow from underflow.
        if (n.significant + e10 > 0) return false;
        out = n.negative ? -0.0 : 0.0;
        return true;
    }
    if (r.ec != std::errc() || r.ptr != buf + k) return false;
    out = v;
    return true;
}

}  // namespace rt::number_scan
