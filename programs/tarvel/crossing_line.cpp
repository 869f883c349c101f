#include "programs/tarvel/crossing_line.hpp"

#include <cstring>

#include "runtime/field_read.hpp"
#include "runtime/number_scan.hpp"

namespace tarvel {
namespace {

// The real fields are those that rt::number_scan::scan_es18_8 reads at fixed positions.
static_assert(crossing_real_width == rt::number_scan::es18_8_width &&
              crossing_real_decimals == rt::number_scan::es18_8_decimals);

// The field's columns; one that runs past the end of the line is completed with blanks.
struct field_text {
    char buf[crossing_real_width];
    std::string_view view;
    field_text(std::string_view line, std::size_t pos, std::size_t width) {
        if (pos + width <= line.size()) {
            view = line.substr(pos, width);
            return;
        }
        std::memset(buf, ' ', width);
        if (pos < line.size()) std::memcpy(buf, line.data() + pos, line.size() - pos);
        view = std::string_view(buf, width);
    }
};

constexpr std::size_t real_pos(int i) {
    return crossing_int_width + static_cast<std::size_t>(i) * crossing_real_width;
}

double* real_slot(crossing_struct& c, int i) {
    if (i == 0) return &c.t;
    if (i == 1) return &c.s;
    return &c.vec[static_cast<std::size_t>(i - 2)];
}

bool read_int(std::string_view line, std::int32_t& out) {
    field_text f(line, 0, crossing_int_width);
    return rt::read_int_field(f.view, out);
}

bool read_real(std::string_view line, int i, double& out) {
    field_text f(line, real_pos(i), crossing_real_width);
    return rt::read_real_field(f.view, crossing_real_decimals, out);
}

}  // namespace

int read_crossing_line(std::string_view line, crossing_struct& c, unsigned wanted) {
    if (!read_int(line, c.fibernum)) return 1;
    for (int i = 0; i < crossing_fields - 1; ++i) {
        const std::size_t pos = real_pos(i);
        double* out = real_slot(c, i);
        // The usual field, taken apart at fixed positions and, when its value is wanted and
        // the exact step takes it, converted there. A field of this shape always has a value
        // (below 10^100), so one left out of `wanted` is checked by its shape alone; one
        // beyond the exact powers of ten goes through the general reader like any other.
        if (rt::number_scan::parts n;
            pos + crossing_real_width <= line.size() && rt::number_scan::scan_es18_8(line.data() + pos, n)) {
            if ((wanted & (2u << i)) == 0 || rt::number_scan::exact_value(n, crossing_real_decimals, *out))
                continue;
        }
        if (!read_real(line, i, *out)) return i + 2;
    }
    return 0;
}

int read_crossing_line_general(std::string_view line, crossing_struct& c) {
    if (!read_int(line, c.fibernum)) return 1;
    for (int i = 0; i < crossing_fields - 1; ++i)
        if (!read_real(line, i, *real_slot(c, i))) return i + 2;
    return 0;
}

}  // namespace tarvel
