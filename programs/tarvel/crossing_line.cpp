#include "programs/tarvel/crossing_line.hpp"

#include <cstring>

#include "runtime/decimal.hpp"
#include "runtime/format.hpp"

namespace tarvel {
namespace {

// Eight digit characters at `p` as one number, or false when they are not all digits
// (eight bytes handled at once).
inline bool eight_digits(const char* p, std::uint32_t& out) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    // Per byte, + 0x46 (0x80 - '9' - 1) carries into the top bit above '9', - 0x30 borrows into it below '0'.
    if ((((v + 0x4646464646464646ull) | (v - 0x3030303030303030ull)) & 0x8080808080808080ull) != 0)
        return false;
    v -= 0x3030303030303030ull;
    v = v * 10 + (v >> 8);
    v = (((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
         (((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
        32;
    out = static_cast<std::uint32_t>(v);
    return true;
}

// The exact shape that "es18.8" writes, "   -1.23456789E-05" or "    1.23456789E-05", at
// fixed positions, split into its digits, decimal exponent and sign; false for any other
// shape or an exponent outside the exact range.
struct written_shape {
    std::uint64_t mant;
    int e10;
    bool negative;
};

inline bool split_written_shape(const char* f, written_shape& w) {
    // Bytes 0..7 as one word (byte 0 lowest): blanks at 0..2, the point at 5; then the
    // sign byte 3, the digit byte 4, and bytes 14..17 "E", sign, two digits.
    std::uint64_t head;
    std::memcpy(&head, f, 8);
    std::uint32_t tail;
    std::memcpy(&tail, f + 14, 4);
    const unsigned sign = static_cast<unsigned>(head >> 24) & 0xFFu;
    const unsigned lead = (static_cast<unsigned>(head >> 32) & 0xFFu) - '0';
    const unsigned exp_sign = (tail >> 8) & 0xFFu;
    const unsigned e1 = ((tail >> 16) & 0xFFu) - '0';
    const unsigned e2 = (tail >> 24) - '0';
    // ' ' is 0x20, '+' 0x2B, '-' 0x2D: bits 0, 11 and 13 above 0x20.
    const bool sign_ok = sign - 0x20u < 14u && ((0x2801u >> (sign - 0x20u)) & 1u) != 0;
    const bool shape_ok = (head & 0x0000FF0000FFFFFFull) == 0x00002E0000202020ull && (tail & 0xFFu) == 'E' &&
                          (exp_sign == '+' || exp_sign == '-') && lead < 10u && e1 < 10u && e2 < 10u;
    if (!(sign_ok && shape_ok)) return false;
    std::uint32_t decimals;
    if (!eight_digits(f + 6, decimals)) return false;
    const int exponent = static_cast<int>(e1 * 10 + e2);
    w.e10 = (exp_sign == '-' ? -exponent : exponent) - crossing_real_decimals;
    if (!rt::decimal::exact_scale_range(w.e10)) return false;
    w.mant = static_cast<std::uint64_t>(lead) * 100000000u + decimals;
    w.negative = sign == '-';
    return true;
}

// The value of the written shape, correctly rounded as the general reader gives it.
inline double written_shape_value(const written_shape& w) {
    const double v = rt::decimal::scale_exact(w.mant, w.e10);
    return w.negative ? -v : v;
}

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
        if (written_shape w;
            pos + crossing_real_width <= line.size() && split_written_shape(line.data() + pos, w)) {
            if (wanted & (2u << i)) *out = written_shape_value(w);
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
