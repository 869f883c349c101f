// Fixed-column input of numeric fields.
//
// A real field is rebuilt as "[-]<digits>e<exponent>" (blanks dropped, the point folded
// into the exponent, implied decimals applied) and converted by std::from_chars, which
// rounds correctly. The fast path takes the usual shape ("   -1.23456789E-05": leading
// blanks, no blank inside, at most 15 significant digits, a decimal exponent within 22)
// through one exact-operand operation, which rounds correctly too, so both paths give
// identical results.
//
// Choices: a sign without digits, a point without digits and an exponent letter without
// digits are no numbers; a value beyond the largest double is no number either (the
// conversion error), while a value below the smallest subnormal reads as a signed zero.
#include <charconv>
#include <string>

#include "runtime/decimal.hpp"
#include "runtime/format.hpp"

namespace rt {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool read_real_full(std::string_view field, int d, double& out) {
    const char* p = field.data();
    const char* const end = p + field.size();
    auto skip_blanks = [&] {
        while (p < end && *p == ' ') ++p;
    };
    skip_blanks();
    if (p == end) {
        out = 0.0;
        return true;
    }

    char stack[160];
    std::string heap;
    char* buf = stack;
    if (field.size() + 16 > sizeof stack) {
        heap.resize(field.size() + 16);
        buf = heap.data();
    }
    std::size_t n = 0;

    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
        skip_blanks();
    }
    if (negative) buf[n++] = '-';
    const std::size_t digits_at = n;
    bool point = false;
    bool any_digit = false;
    long fraction = 0;
    for (; p < end; ++p) {
        const char c = *p;
        if (c == ' ') continue;
        if (is_digit(c)) {
            any_digit = true;
            // Leading zeros carry no value; dropping them keeps the buffer to the field.
            if (c != '0' || n > digits_at) buf[n++] = c;
            if (point) ++fraction;
            continue;
        }
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        break;
    }
    if (!any_digit) return false;

    long exponent = 0;
    if (p < end) {
        const char c = *p;
        if (c == 'e' || c == 'E' || c == 'd' || c == 'D') {
            ++p;
            skip_blanks();
        } else if (c != '+' && c != '-') {
            return false;
        }
        bool exp_negative = false;
        if (p < end && (*p == '+' || *p == '-')) {
            exp_negative = *p == '-';
            ++p;
        }
        bool exp_digit = false;
        for (; p < end; ++p) {
            if (*p == ' ') continue;
            if (!is_digit(*p)) return false;
            exp_digit = true;
            if (exponent < 100000000) exponent = exponent * 10 + (*p - '0');
        }
        if (!exp_digit) return false;
        if (exp_negative) exponent = -exponent;
    }
    if (!point) fraction = d;
    exponent -= fraction;

    const std::size_t significant = n - digits_at;
    if (significant == 0) {
        out = negative ? -0.0 : 0.0;
        return true;
    }
    buf[n++] = 'e';
    auto r = std::to_chars(buf + n, buf + n + 14, exponent);
    n = static_cast<std::size_t>(r.ptr - buf);
    double v = 0.0;
    auto c = std::from_chars(buf, buf + n, v, std::chars_format::scientific);
    if (c.ec == std::errc::result_out_of_range) {
        // The decimal exponent of the first digit tells overflow from underflow.
        if (static_cast<long>(significant) + exponent > 0) return false;
        out = negative ? -0.0 : 0.0;
        return true;
    }
    if (c.ec != std::errc() || c.ptr != buf + n) return false;
    out = v;
    return true;
}

}  // namespace

bool read_real_field(std::string_view field, int d, double& out) {
    const char* p = field.data();
    const char* const end = p + field.size();
    while (p < end && *p == ' ') ++p;
    // The usual shape: [sign] digits [. digits] [E|D [sign] digits], no blank inside. Up
    // to 15 significant digits and a decimal exponent within 22 convert exactly: the digits
    // as an integer (exact in a double) times or divided by an exact power of ten is one
    // correctly rounded operation.
    if (p < end) {
        const char* q = p;
        const bool negative = *q == '-';
        if (*q == '-' || *q == '+') ++q;
        std::uint64_t mantissa = 0;
        int digits = 0;
        int fraction = 0;
        bool point = false;
        bool any = false;
        for (; q < end; ++q) {
            const char c = *q;
            if (is_digit(c)) {
                any = true;
                if (mantissa == 0 && c == '0') {
                    if (point) ++fraction;
                    continue;
                }
                mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
                ++digits;
                if (point) ++fraction;
                if (digits > 15) break;
            } else if (c == '.' && !point) {
                point = true;
            } else {
                break;
            }
        }
        int exponent = 0;
        bool shape = any && digits <= 15;
        if (shape && q < end) {
            const char c = *q;
            if (c == 'E' || c == 'e' || c == 'D' || c == 'd') {
                ++q;
                bool exp_negative = false;
                if (q < end && (*q == '-' || *q == '+')) exp_negative = *q++ == '-';
                int n = 0;
                for (; q < end && is_digit(*q) && n < 4; ++q, ++n) exponent = exponent * 10 + (*q - '0');
                if (n == 0 || q != end) shape = false;
                if (exp_negative) exponent = -exponent;
            } else {
                shape = false;
            }
        }
        if (shape) {
            const int e10 = exponent - (point ? fraction : d);
            if (decimal::exact_scale_range(e10)) {
                const double v = decimal::scale_exact(mantissa, e10);
                out = negative ? -v : v;
                return true;
            }
        }
    }
    return read_real_full(field, d, out);
}

}  // namespace rt
