/*
 * Reads one real field: the shared scan sorts it into blank, bad or number, and only a number is
 * converted, with d passed on for the implied decimals.
 */
#include "runtime/field_read.hpp"

namespace rt {

bool read_real_field(std::string_view field, int d, double& out) {
    number_scan::parts n;
    switch (number_scan::scan(field, n)) {
        case number_scan::scan_result::blank: out = 0.0; return true;
        case number_scan::scan_result::bad: return false;
        case number_scan::scan_result::number: break;
    }
    // The conversion can still fail after a good scan, and its verdict is returned as it stands.
    return number_scan::value(n, d, out);
}

}  // namespace rt
