// Output editing of integers, reals, logicals and texts into fixed-width fields.
//
// Reals are converted with std::to_chars, which rounds the exact binary value to nearest,
// so no digit ever passes through a decimal intermediate of limited precision. The editing
// does no floating-point arithmetic on the value beyond fabs and classification, so it
// raises no floating-point exception whatever the value (NaN and infinities included).
//
// Choices for what the field codes leave open:
// - a width below 0 (a code written without a width) means I12, O12, Z12, L2 and, for
//   F, E, ES and G, width 24 with 15 digits;
// - "-" whenever the sign bit is set, also for -0.0 and for values that round to zero;
// - exponents beyond 999 in magnitude (possible only for E of a subnormal with d = 0)
//   fill the field with asterisks;
// - NaN is written "NaN"; an infinity "Infinity" or "-Infinity" when the field has room,
//   else "Inf" or "-Inf", else asterisks; right-justified;
// - Gw.d writes zero in fixed point with d-1 decimals in the first w-4 columns, then
//   4 blanks; Gw.0 and Ew.0 round to one significant digit.
#include "runtime/edit.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace rt {
namespace {

constexpr int default_int_width = 12;
constexpr int default_real_width = 24;
constexpr int default_real_digits = 15;
constexpr int default_logical_width = 2;

void stars(std::string& out, int w) { out.append(static_cast<std::size_t>(w > 0 ? w : 1), '*'); }

// Appends `text` right-justified in w columns (w == 0: as wide as the text), or asterisks.
void justify(std::string& out, std::string_view text, int w) {
    const auto n = static_cast<int>(text.size());
    if (w == 0) {
        out.append(text);
    } else if (n > w) {
        stars(out, w);
    } else {
        out.append(static_cast<std::size_t>(w - n), ' ');
        out.append(text);
    }
}

void resolve_real(int& w, int& d) {
    if (w < 0) {
        w = default_real_width;
        d = default_real_digits;
    }
    if (d < 0) d = 0;
}

// NaN and infinities; true when `v` was one of them.
bool edit_special(std::string& out, double v, int w) {
    if (std::isnan(v)) {
        justify(out, "NaN", w);
        return true;
    }
    if (!std::isinf(v)) return false;
    const bool neg = std::signbit(v);
    std::string_view longer = neg ? "-Infinity" : "Infinity";
    std::string_view shorter = neg ? "-Inf" : "Inf";
    if (w == 0 || static_cast<int>(longer.size()) <= w)
        justify(out, longer, w);
    else
        justify(out, shorter, w);
    return true;
}

// Digits of `u` in base 2^shift (octal: 3, hexadecimal: 4) into the end of `buf`.
std::string_view digits_pow2(std::uint32_t u, int shift, char* buf, std::size_t size) {
    static constexpr char hex[] = "0123456789ABCDEF";
    char* p = buf + size;
    const std::uint32_t mask = (1u << shift) - 1;
    do {
        *--p = hex[u & mask];
        u >>= shift;
    } while (u != 0);
    return {p, static_cast<std::size_t>(buf + size - p)};
}

// Shared tail of I, O and Z: the digits (of the magnitude), minimum digits m, sign.
void edit_integer_digits(std::string& out, std::string_view digits, bool negative, bool zero, int w,
                         int m) {
    if (w < 0) w = default_int_width;
    char buf[80];
    std::size_t n = 0;
    if (negative) buf[n++] = '-';
    if (m == 0 && zero) {
        // Iw.0 of zero: no digits at all.
    } else {
        const std::size_t nd = digits.size();
        if (m > 0 && static_cast<std::size_t>(m) > nd) {
            const std::size_t zeros = static_cast<std::size_t>(m) - nd;
            if (n + zeros + nd > sizeof buf) {
                stars(out, w);
                return;
            }
            std::memset(buf + n, '0', zeros);
            n += zeros;
        }
        std::memcpy(buf + n, digits.data(), nd);
        n += nd;
    }
    if (n == 0 && w == 0) {
        out.push_back(' ');
        return;
    }
    justify(out, std::string_view(buf, n), w);
}

// Scientific digits of |v| with `sig` significant digits: the digit string (no point) and
// the decimal exponent of its first digit.
struct sci_digits {
    char digits[800];
    int count = 0;
    int exponent = 0;
};

bool scientific(double a, int sig, sci_digits& s) {
    char buf[820];
    auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, sig - 1);
    if (r.ec != std::errc()) return false;
    const char* p = buf;
    int n = 0;
    while (p < r.ptr && *p != 'e') {
        if (*p != '.') s.digits[n++] = *p;
        ++p;
    }
    s.count = n;
    int e = 0;
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), r.ptr, e);
    s.exponent = e;
    return true;
}

// Appends the exponent part: "E+dd", or "+ddd" beyond 99; false beyond 999.
bool put_exponent(char* buf, std::size_t& n, int e) {
    const int mag = e < 0 ? -e : e;
    if (mag > 999) return false;
    if (mag <= 99) buf[n++] = 'E';
    buf[n++] = e < 0 ? '-' : '+';
    if (mag > 99) buf[n++] = static_cast<char>('0' + mag / 100);
    buf[n++] = static_cast<char>('0' + mag / 10 % 10);
    buf[n++] = static_cast<char>('0' + mag % 10);
    return true;
}

// E (leading_digits 0: 0.ddd) and ES (leading_digits 1: d.ddd) editing.
void edit_exp(std::string& out, double v, int w, int d, bool es) {
    resolve_real(w, d);
    if (edit_special(out, v, w)) return;
    if (d > 700) {
        stars(out, w);
        return;
    }
    const double a = std::fabs(v);
    const int sig = es ? d + 1 : (d > 0 ? d : 1);
    sci_digits s;
    if (!scientific(a, sig, s)) {
        stars(out, w);
        return;
    }
    char buf[820];
    std::size_t n = 0;
    if (std::signbit(v)) buf[n++] = '-';
    int e = s.exponent;
    if (es) {
        buf[n++] = s.digits[0];
        buf[n++] = '.';
        std::memcpy(buf + n, s.digits + 1, static_cast<std::size_t>(d));
        n += static_cast<std::size_t>(d);
    } else {
        const std::size_t zero_at = n;
        buf[n++] = '0';
        buf[n++] = '.';
        std::memcpy(buf + n, s.digits, static_cast<std::size_t>(d));
        n += static_cast<std::size_t>(d);
        if (d == 0) buf[n++] = s.digits[0];  // Ew.0: one digit after the point
        if (a != 0.0) e += 1;
        if (!put_exponent(buf, n, e)) {
            stars(out, w);
            return;
        }
        // The 0 before the point only when the field has room for it.
        if (w != 0 && static_cast<int>(n) > w) {
            std::memmove(buf + zero_at, buf + zero_at + 1, n - zero_at - 1);
            --n;
        }
        justify(out, std::string_view(buf, n), w);
        return;
    }
    if (!put_exponent(buf, n, e)) {
        stars(out, w);
        return;
    }
    justify(out, std::string_view(buf, n), w);
}

// Fixed point with d decimals; the leading 0 of |v| < 1 dropped when the field lacks room.
void edit_fixed(std::string& out, double v, int w, int d) {
    const double a = std::fabs(v);
    char stack[700];
    std::string heap;
    char* buf = stack;
    std::size_t cap = sizeof stack;
    if (d > 300) {
        heap.resize(static_cast<std::size_t>(d) + 330);
        buf = heap.data();
        cap = heap.size();
    }
    std::size_t n = 0;
    if (std::signbit(v)) buf[n++] = '-';
    auto r = std::to_chars(buf + n, buf + cap - 1, a, std::chars_format::fixed, d);
    if (r.ec != std::errc()) {
        stars(out, w);
        return;
    }
    n = static_cast<std::size_t>(r.ptr - buf);
    if (d == 0) buf[n++] = '.';
    const std::size_t first = std::signbit(v) ? 1 : 0;
    if (w != 0 && static_cast<int>(n) > w && d > 0 && buf[first] == '0') {
        std::memmove(buf + first, buf + first + 1, n - first - 1);
        --n;
    }
    justify(out, std::string_view(buf, n), w);
}

}  // namespace

void edit_i(std::string& out, std::int32_t v, int w, int m) {
    char buf[16];
    const std::int64_t mag = v < 0 ? -static_cast<std::int64_t>(v) : v;
    auto r = std::to_chars(buf, buf + sizeof buf, mag);
    edit_integer_digits(out, std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)), v < 0,
                        v == 0, w, m);
}

void edit_o(std::string& out, std::int32_t v, int w, int m) {
    char buf[16];
    edit_integer_digits(out, digits_pow2(static_cast<std::uint32_t>(v), 3, buf, sizeof buf), false,
                        v == 0, w, m);
}

void edit_z(std::string& out, std::int32_t v, int w, int m) {
    char buf[16];
    edit_integer_digits(out, digits_pow2(static_cast<std::uint32_t>(v), 4, buf, sizeof buf), false,
                        v == 0, w, m);
}

void edit_f(std::string& out, double v, int w, int d) {
    resolve_real(w, d);
    if (edit_special(out, v, w)) return;
    edit_fixed(out, v, w, d);
}

void edit_e(std::string& out, double v, int w, int d) { edit_exp(out, v, w, d, false); }

void edit_es(std::string& out, double v, int w, int d) { edit_exp(out, v, w, d, true); }

void edit_g(std::string& out, double v, int w, int d) {
    resolve_real(w, d);
    if (edit_special(out, v, w)) return;
    if (d == 0 || d > 700) {
        edit_exp(out, v, w, d, false);
        return;
    }
    const double a = std::fabs(v);
    int decimals;
    if (a == 0.0) {
        decimals = d - 1;
    } else {
        // The exponent after rounding to d significant digits decides the form.
        sci_digits s;
        if (!scientific(a, d, s)) {
            stars(out, w);
            return;
        }
        if (s.exponent < -1 || s.exponent > d - 1) {
            edit_exp(out, v, w, d, false);
            return;
        }
        decimals = d - 1 - s.exponent;
    }
    const int fw = w == 0 ? 0 : w - 4;
    if (w != 0 && fw <= 0) {
        stars(out, w);
        return;
    }
    const std::size_t start = out.size();
    edit_fixed(out, v, fw, decimals);
    if (w != 0 && out[start] == '*') {
        out.resize(start);
        stars(out, w);
        return;
    }
    out.append(4, ' ');
}

void edit_l(std::string& out, logical v, int w) {
    if (w < 0) w = default_logical_width;
    if (w > 1) out.append(static_cast<std::size_t>(w - 1), ' ');
    out.push_back(v.is_true() ? 'T' : 'F');
}

void edit_a(std::string& out, std::string_view text, int w) {
    if (w < 0) {
        out.append(text);
        return;
    }
    const auto width = static_cast<std::size_t>(w);
    if (text.size() >= width) {
        out.append(text.substr(0, width));
    } else {
        out.append(width - text.size(), ' ');
        out.append(text);
    }
}

}  // namespace rt
