#pragma once
// The number core that the editing and the field readers share: the powers of ten that are
// exact doubles, the one exact scaling step, and the writer of a decimal exponent.
#include <array>
#include <cstdint>

namespace rt::decimal {

// 10^0 ... 10^22: exact in a double, as 5^22 < 2^53.
inline constexpr int max_exact_pow10 = 22;
inline constexpr double pow10[max_exact_pow10 + 1] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// 10^0 ... 10^19 as integers.
inline constexpr auto pow10_int = [] {
    std::array<std::uint64_t, 20> t{};
    std::uint64_t p = 1;
    for (auto& x : t) {
        x = p;
        p *= 10;
    }
    return t;
}();

// Whether m x 10^e10 is one exact scaling step below.
constexpr bool exact_scale_range(int e10) { return e10 >= -max_exact_pow10 && e10 <= max_exact_pow10; }

// m x 10^e10 correctly rounded, for m < 2^53 and exact_scale_range(e10): the integer and
// the power are exact doubles, so the one multiplication or division rounds once.
inline double scale_exact(std::uint64_t m, int e10) {
    const double v = static_cast<double>(m);
    return e10 < 0 ? v / pow10[-e10] : v * pow10[e10];
}

// Writes the sign of the exponent e and at least min_digits of its digits (leading zeros
// filling), |e| < 1000; returns the end.
constexpr char* write_exponent(char* o, int e, int min_digits) {
    const int mag = e < 0 ? -e : e;
    *o++ = e < 0 ? '-' : '+';
    const int n = mag > 99 ? 3 : mag > 9 ? 2 : 1;
    for (int k = n < min_digits ? min_digits : n; k > 0; --k) {
        const int place = k == 3 ? 100 : k == 2 ? 10 : 1;
        *o++ = static_cast<char>('0' + mag / place % 10);
    }
    return o;
}

}  // namespace rt::decimal
