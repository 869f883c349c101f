#pragma once
// The one scanning step of a number field and the one conversion of its parts, behind every
// reader of numbers: the fixed-column fields (runtime/field_read.hpp, which the value lines
// and the settings groups read through) and the crossing lines of the program, whose usual
// field is read at fixed positions by scan_es18_8, the specialised form of scan below.
//
// The syntax: [sign] digits [. digits] [exponent], where the exponent is a letter E, e, D or
// d with an optional sign, or a sign alone, then its digits. Blanks anywhere are ignored; a
// field of blanks only is a case of its own. A sign, a point or an exponent without digits
// is no number.
//
// The value of the parts is correctly rounded either way: up to max_exact_digits significant
// digits with a decimal exponent within the exact powers of ten as one exact scaling step
// (decimal::scale_exact); anything else as the text "[-]<digits>e<exponent>" through
// std::from_chars (value_by_text). A value beyond the largest double is no number; one below
// the smallest subnormal reads as a zero of its sign.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "runtime/decimal.hpp"

namespace rt::number_scan {

// The most significant digits that `mantissa` holds (10^19 < 2^64), and the most that the
// exact scaling step takes (10^15 < 2^53: exact in a double).
inline constexpr int max_mantissa_digits = 19;
inline constexpr int max_exact_digits = 15;
// The exponent part stops growing past this: beyond it the value is out of range unless the
// field is longer than the cap.
inline constexpr long exponent_cap = 100000000;

// A number taken apart: sign, significant digits, point, exponent. Its value is the digits
// times 10^(exponent - fraction), where fraction is the count of digits after the point, or
// the implied decimals of the field when it has no point.
struct parts {
    std::uint64_t mantissa = 0;    // the significant digits, when at most max_mantissa_digits
    long significant = 0;          // significant digits in all: leading zeros do not count
    long fraction = 0;             // digits after the point, leading zeros included
    long exponent = 0;             // the exponent part's value, 0 without one
    bool negative = false;         // a minus sign before the digits
    bool point = false;            // a decimal point was given
    bool exponent_given = false;   // an exponent part was given
    const char* digits = nullptr;  // [digits, digits_end): the digits with their blanks and point
    const char* digits_end = nullptr;
};

enum class scan_result : std::uint8_t { number, blank, bad };

inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10u; }

// Takes `field` apart; `n` is filled for scan_result::number only.
inline scan_result scan(std::string_view field, parts& n) {
    const char* p = field.data();
    const char* const end = p + field.size();
    while (p < end && *p == ' ') ++p;
    if (p == end) return scan_result::blank;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // Locals, not the members of n: stores through n could alias the field's bytes.
    const char* const digits = p;
    // The leading zeros, blanks and point, then the significant digits.
    long fraction = 0;
    bool point = false;
    bool any = false;
    for (; p < end; ++p) {
        const char c = *p;
        if (c == '0') {
            any = true;
            fraction += point ? 1 : 0;
        } else if (c == '.' && !point) {
            point = true;
        } else if (c != ' ') {
            break;
        }
    }
    std::uint64_t mantissa = 0;  // wraps past max_mantissa_digits, where nothing reads it
    long significant = 0;
    long before_point = 0;  // the significant digits before the point
    for (; p < end; ++p) {
        const unsigned digit = static_cast<unsigned char>(*p) - static_cast<unsigned>('0');
        if (digit < 10u) {
            mantissa = mantissa * 10 + digit;
            ++significant;
        } else if (*p == '.' && !point) {
            point = true;
            before_point = significant;
        } else if (*p != ' ') {
            break;
        }
    }
    any = any || significant > 0;
    if (point) fraction += significant - before_point;
    if (!any) return scan_result::bad;
    const char* const digits_end = p;

    long exponent = 0;
    const bool exponent_given = p < end;
    if (exponent_given) {
        const char c = *p;
        if (c == 'e' || c == 'E' || c == 'd' || c == 'D') {
            ++p;
            while (p < end && *p == ' ') ++p;
        } else if (c != '+' && c != '-') {
            return scan_result::bad;
        }
        bool exp_negative = false;
        if (p < end && (*p == '+' || *p == '-')) {
            exp_negative = *p == '-';
            ++p;
        }
        bool exp_digit = false;
        for (; p < end; ++p) {
            if (*p == ' ') continue;
            if (!is_digit(*p)) return scan_result::bad;
            exp_digit = true;
            if (exponent < exponent_cap) exponent = exponent * 10 + (*p - '0');
        }
        if (!exp_digit) return scan_result::bad;
        if (exp_negative) exponent = -exponent;
    }
    n.mantissa = mantissa;
    n.significant = significant;
    n.fraction = fraction;
    n.exponent = exponent;
    n.negative = negative;
    n.point = point;
    n.exponent_given = exponent_given;
    n.digits = digits;
    n.digits_end = digits_end;
    return scan_result::number;
}

// The value of `n` with `d` implied decimals through the text conversion, whatever its digits;
// false beyond the largest double. value() below takes this way where the exact step does not
// apply; the tests and fuzz targets set the two against each other. (By value: a caller's
// parts then stay in registers on the exact way.)
bool value_by_text(parts n, int d, double& out);

// The exact step alone: the value of `n` with `d` implied decimals when it has at most
// max_exact_digits significant digits and a decimal exponent within the exact powers of ten;
// else false, `out` untouched, and the value is value_by_text's.
inline bool exact_value(const parts& n, int d, double& out) {
    const long e10 = n.exponent - (n.point ? n.fraction : d);
    if (n.significant > max_exact_digits || e10 < -decimal::max_exact_pow10 || e10 > decimal::max_exact_pow10)
        return false;
    const double v = decimal::scale_exact(n.mantissa, static_cast<int>(e10));
    out = n.negative ? -v : v;
    return true;
}

// The value of `n` with `d` implied decimals; false beyond the largest double.
inline bool value(const parts& n, int d, double& out) {
    return exact_value(n, d, out) || value_by_text(n, d, out);
}

// ---- The specialised form: the field that ES18.8 writes -----------------------------------
//
// "   -1.23456789E-05" or "    1.23456789E-05" (a leading "+" also), read at fixed positions,
// eight bytes at a time. It gives the parts that scan() gives for the same 18 bytes, or false
// for any other shape, which then goes through scan(). A value of this shape is below 10^100,
// so value() never fails on it; within the exact powers of ten exact_value() takes it.
inline constexpr int es18_8_width = 18;
inline constexpr int es18_8_decimals = 8;

// Eight digit characters at `p` as one number, or false when they are not all digits.
inline bool eight_digits(const char* p, std::uint32_t& out) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    // Per byte, + 0x46 (0x80 - '9' - 1) carries into the top bit above '9', - 0x30 borrows
    // into it below '0'.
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

// The 18 bytes at `f` (all readable) in the shape above, taken apart into `n`.
inline bool scan_es18_8(const char* f, parts& n) {
    // Bytes 0..7 as one word (byte 0 lowest): blanks at 0..2, the point at 5; then the sign
    // byte 3, the digit byte 4, and bytes 14..17 "E", sign, two digits.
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
    const std::uint64_t mantissa = static_cast<std::uint64_t>(lead) * 100000000u + decimals;
    // The count of significant digits, as scan() counts them: the digits after the leading zeros.
    long significant = es18_8_decimals + 1;
    if (lead == 0)
        for (significant = 0; significant < es18_8_decimals &&
                              mantissa >= decimal::pow10_int[static_cast<std::size_t>(significant)];)
            ++significant;
    const long exponent = static_cast<long>(e1 * 10 + e2);
    n.mantissa = mantissa;
    n.significant = significant;
    n.fraction = es18_8_decimals;
    n.exponent = exp_sign == '-' ? -exponent : exponent;
    n.negative = sign == '-';
    n.point = true;
    n.exponent_given = true;
    n.digits = f + 4;
    n.digits_end = f + 14;
    return true;
}

}  // namespace rt::number_scan
