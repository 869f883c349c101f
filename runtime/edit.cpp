// Output editing of integers, reals, logicals and texts into fixed-width fields.
//
// Reals round the exact binary value to nearest: the significant digits of E, ES, G (and of
// the free-format field) come from decimal_digits, an exact scaling for up to 15 digits
// with std::to_chars where it cannot decide; F converts with std::to_chars directly. No
// digit passes through a decimal intermediate of limited precision. NaN and infinities are
// classified before any arithmetic; the only arithmetic on a finite value is the exact
// scaling of scaled_digits (a product or quotient by an exact power of ten and the fused
// multiply-add residuals of it), which cannot overflow, divide by zero or meet a NaN. So the
// editing raises no trapped floating-point exception whatever the value.
//
// Choices for what the field codes leave open:
// - a width left out (a code written without one: no value) means I12, O12, Z12, L2 and,
//   for F, E, ES and G, width 24 with 15 digits;
// - "-" whenever the sign bit is set, also for -0.0 and for values that round to zero;
// - the exponent part of E and ES is "E+dd", or "+ddd" beyond 99 in magnitude; the decimal
//   exponents of a double stay within -324 (ES of the smallest subnormal) and +309 (E of
//   the largest double), so three digits always hold them;
// - E, ES and G take up to max_real_digits digits; more fill the field with asterisks;
// - NaN is written "NaN"; an infinity "Infinity" or "-Infinity" when the field has room,
//   else "Inf" or "-Inf", else asterisks; right-justified;
// - Gw.d writes zero in fixed point with d-1 decimals in the first w-4 columns, then
//   4 blanks; Gw.0 and Ew.0 round to one significant digit.
#include "runtime/edit.hpp"

#include "runtime/decimal.hpp"

#include <array>
#include <bit>
#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace rt {
namespace {

constexpr int default_int_width = 12;
constexpr int default_real_width = 24;
constexpr int default_real_digits = 15;
constexpr int default_logical_width = 2;

// The most digits d that E, ES and G edit (more give asterisks); their digit buffers hold it.
constexpr int max_real_digits = 700;
// F: the decimals that a buffer on the stack takes (more take one on the heap), and the room
// of either beside the decimals: the sign, the 309 digits before the point of the largest
// double, the point, with some to spare.
constexpr int stack_fixed_decimals = 300;
constexpr int fixed_room = 330;

// Zero by its bits: with subnormal operands read as zero, a compare would call them 0.
bool is_zero(double a) { return (std::bit_cast<std::uint64_t>(a) << 1) == 0; }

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

// The one place where a bare real code (no width) gets its 24 columns and 15 digits.
struct real_field {
    int w;
    int d;
};
real_field resolve_real(opt_int w, int d) {
    if (!w) return {default_real_width, default_real_digits};
    return {*w, d < 0 ? 0 : d};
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
void edit_integer_digits(std::string& out, std::string_view digits, bool negative, bool zero, opt_int width,
                         opt_int m) {
    const int w = width.value_or(default_int_width);
    char buf[80];
    std::size_t n = 0;
    if (negative) buf[n++] = '-';
    if (m == 0 && zero) {
        // Iw.0 of zero: no digits at all.
    } else {
        const std::size_t nd = digits.size();
        if (m > 0 && static_cast<std::size_t>(*m) > nd) {
            const std::size_t zeros = static_cast<std::size_t>(*m) - nd;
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

// x when c holds, else y; by the bits, so that the compiler makes no branch of it.
double select(bool c, double x, double y) {
    const std::uint64_t mask = 0 - static_cast<std::uint64_t>(c);
    return std::bit_cast<double>((std::bit_cast<std::uint64_t>(x) & mask) |
                                 (std::bit_cast<std::uint64_t>(y) & ~mask));
}

// Near powers of ten, 10^-estimate_bias ... 10^estimate_bias, for a first guess only.
constexpr int estimate_bias = 40;
constexpr auto pow10_estimate = [] {
    std::array<double, 2 * estimate_bias + 1> t{};
    double p = 1.0;
    for (int e = 0; e <= estimate_bias; ++e, p *= 10.0) {
        t[static_cast<std::size_t>(estimate_bias + e)] = p;
        t[static_cast<std::size_t>(estimate_bias - e)] = 1.0 / p;
    }
    return t;
}();

// "00" "01" ... "99".
constexpr auto digit_pairs = [] {
    std::array<char, 200> t{};
    for (int i = 0; i < 100; ++i) {
        t[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
        t[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
    }
    return t;
}();

void put_pair(char* p, unsigned v) { std::memcpy(p, digit_pairs.data() + 2 * v, 2); }

// Exactly n decimal digits of m (leading zeros included) in [end - n, end).
template <class U>
void put_digits(char* end, U m, int n) {
    for (; n >= 2; n -= 2) {
        end -= 2;
        put_pair(end, static_cast<unsigned>(m % 100));
        m /= 100;
    }
    if (n == 1) end[-1] = static_cast<char>('0' + m % 10);
}

// The n (<= 15) significant digits of a >= 0 rounded to nearest, as the integer m with
// 10^(n-1) <= m < 10^n (0 for zero), and the decimal exponent e10 of the first digit.
// The value is scaled by an exact power of ten; the rounding error of that one operation
// is recovered exactly with a fused multiply-add, so the choice between the two integer
// neighbours of the scaled value is exact. A value whose scaled form is an exact half,
// whose scale is no exact power, or that is subnormal gives false: the caller converts
// with std::to_chars. Otherwise the digits are those of the correctly rounded result,
// the same as std::to_chars gives. No operation can overflow, divide by zero or meet a
// NaN, and no intermediate is subnormal (|a| >= 1e-23 here), so the floating-point mode
// cannot change the result.
//
// Inlined into callers built twice (fma_clones): with fused multiply-add, where
// __builtin_fma is one instruction, and plain, where it is the library's exact fma.
[[gnu::always_inline]] inline bool scaled_digits(double a, int n, std::uint64_t& m, int& e10) {
    if (is_zero(a)) {
        m = 0;
        e10 = 0;
        return true;
    }
    const auto bits = std::bit_cast<std::uint64_t>(a);
    const int bexp = static_cast<int>((bits >> 52) & 0x7ff) - 1023;
    if (bexp == -1023) return false;  // subnormal
    // floor(bexp * log10(2)): the decimal exponent or one below it; a compare with a power
    // of ten (without a branch, as it goes either way) mostly settles which, and the scaled
    // value below settles it for certain.
    int e_est = (bexp * 78913) >> 18;
    if (e_est < -estimate_bias || e_est >= estimate_bias) return false;
    e_est += static_cast<int>(a >= pow10_estimate[e_est + 1 + estimate_bias]);
    // Scaled by 10^k: a multiplication for k >= 0, a division for k < 0. Both are computed
    // and one is taken by its bits, as the sign of k goes either way from one value to the
    // next; so is the error term below.
    int k = n - 1 - e_est;
    double p = 0.0;
    double q = 0.0;
    for (int attempt = 0;; ++attempt) {
        if (!decimal::exact_scale_range(k) || attempt > 2) return false;
        p = decimal::pow10[k < 0 ? -k : k];
        q = select(k >= 0, a * p, a / p);
        if (q >= decimal::pow10[n]) {
            --k;
        } else if (q < decimal::pow10[n - 1]) {
            ++k;
        } else {
            break;
        }
    }
    e_est = n - 1 - k;
    const auto whole = static_cast<std::int64_t>(q);                 // q < 10^15: exact truncation
    const double half_off = (q - static_cast<double>(whole)) - 0.5;  // exact
    // The sign of (exact scaled value - whole - 1/2), with the exact error term: for k >= 0
    // half_off + (a p - q), for k < 0 the same times p, half_off p + (a - q p). The residuals
    // a p - q and a - q p of a rounded product and quotient are exact doubles, and each sum
    // rounds once, which keeps its sign and gives zero only when it is zero.
    const double t_up = half_off + __builtin_fma(a, p, -q);
    const double t_down = __builtin_fma(half_off, p, __builtin_fma(-q, p, a));
    const double t = select(k >= 0, t_up, t_down);
    if (t == 0.0) return false;  // an exact tie
    m = static_cast<std::uint64_t>(whole) + (t > 0.0 ? 1 : 0);
    e10 = e_est;
    if (m == decimal::pow10_int[static_cast<std::size_t>(n)]) {
        m /= 10;
        ++e10;
    }
    return true;
}

// The exponent part of an E or ES field: "E+dd", or "+ddd" beyond 99; for |e| <= 999, which
// every double's exponent is.
constexpr char* put_exponent_part(char* o, int e) {
    const bool wide = e > 99 || e < -99;
    if (!wide) *o++ = 'E';
    return decimal::write_exponent(o, e, wide ? 3 : 2);
}
constexpr int max_exponent_part = 999;

// The exponent parts of -max_exponent ... max_exponent, 4 bytes each, for the raw ES field.
constexpr int max_exponent = 308;
constexpr auto exponent_texts = [] {
    std::array<char, 4 * (2 * max_exponent + 1)> t{};
    for (int e = -max_exponent; e <= max_exponent; ++e)
        put_exponent_part(t.data() + 4 * (e + max_exponent), e);
    return t;
}();

// Built for processors with fused multiply-add and without; the loader picks one. Only
// explicit fma calls fuse (the build keeps -ffp-contract=off), so both give the same bits.
// The thread sanitizer's run time is not set up when the loader runs the resolver, which
// then crashes before main: a build under it keeps the plain version only.
#if defined(__SANITIZE_THREAD__)
#define TARVEL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TARVEL_THREAD_SANITIZER 1
#endif
#endif
#if defined(__x86_64__) && defined(__ELF__) && !defined(TARVEL_THREAD_SANITIZER)
#define TARVEL_FMA_CLONES [[gnu::target_clones("fma", "default")]]
#else
#define TARVEL_FMA_CLONES
#endif

// An ESw.d field of a finite value, 0 <= d <= fast_field::max_digits, 0 < w, into
// [o, o + w), writing at most
// 32 bytes past o + w; nullptr when the value needs the full conversion.
TARVEL_FMA_CLONES char* es_field(char* o, double v, int w, int d) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    if ((bits & 0x7ff0000000000000ULL) == 0x7ff0000000000000ULL) return nullptr;  // NaN, infinity
    const bool negative = (bits >> 63) != 0;
    const int len = (negative ? 1 : 0) + 6 + d;  // [-]D.dddE+XX or [-]D.ddd+XXX
    if (len > w) {
        std::memset(o, '*', static_cast<std::size_t>(w));
        return o + w;
    }
    const int n = d + 1;
    std::uint64_t m = 0;
    int e10 = 0;
    if (!scaled_digits(std::bit_cast<double>(bits & ~(1ULL << 63)), n, m, e10)) return nullptr;
    if (w <= 32)
        std::memset(o, ' ', 32);
    else
        std::memset(o, ' ', static_cast<std::size_t>(w - len));
    char* s = o + (w - len);
    *s = '-';  // overwritten by the first digit when not negative
    s += negative ? 1 : 0;
    // The n digits one column to the right, then the first moved before the point; written
    // in place, as a copy through a scratch buffer would stall on the narrow stores.
    if (n <= 9)
        put_digits(s + 1 + n, static_cast<std::uint32_t>(m), n);
    else
        put_digits(s + 1 + n, m, n);
    s[0] = s[1];
    s[1] = '.';
    std::memcpy(s + 2 + d, exponent_texts.data() + 4 * (e10 + max_exponent), 4);
    return o + w;
}

// The n significant digits of a >= 0: the exact fast path for n <= 15, else (or where it
// cannot decide) std::to_chars, whose scientific text "D.ddde+XX" is laid out by n.
TARVEL_FMA_CLONES int digits_and_exponent(double a, int n, char* digits) {
    std::uint64_t m = 0;
    int e10 = 0;
    if (n <= 15 && scaled_digits(a, n, m, e10)) {
        put_digits(digits + n, m, n);
        return e10;
    }
    const auto r =
        to_chars_exact(digits, digits + n + decimal_digits_scratch, a, std::chars_format::scientific, n - 1);
    const char* p = digits + (n > 1 ? n + 1 : n) + 1;  // the exponent's sign, after the 'e'
    const bool negative = *p++ == '-';
    int x = 0;
    for (; p < r.ptr; ++p) x = x * 10 + (*p - '0');
    if (n > 1) std::memmove(digits + 1, digits + 2, static_cast<std::size_t>(n - 1));
    return negative ? -x : x;
}

// An Iw field (no minimum digits), 0 < w, into [o, o + w), writing at most 32 bytes past
// o + w.
char* i_field(char* o, std::int32_t v, int w) {
    std::uint32_t u = v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
    // The digit count from the bit length (1233 / 4096 ~ log10(2)), one compare to settle it.
    int n = (std::bit_width(u | 1u) * 1233) >> 12;
    n += static_cast<int>(u >= decimal::pow10_int[static_cast<std::size_t>(n)]);  // n <= 9 here: u < 2^32
    n += static_cast<int>(n == 0);
    const int len = n + (v < 0 ? 1 : 0);
    if (len > w) {
        std::memset(o, '*', static_cast<std::size_t>(w));
        return o + w;
    }
    if (w <= 32)
        std::memset(o, ' ', 32);
    else
        std::memset(o, ' ', static_cast<std::size_t>(w - len));
    o[w - len] = '-';  // overwritten by the first digit when not negative
    put_digits(o + w, u, n);
    return o + w;
}

// Appends a field that a raw field writer (at most w + 32 bytes) builds; false when it
// declines the value.
template <class Writer>
bool append_field(std::string& out, int w, Writer write) {
    char small[96];
    if (w <= 64) {
        char* end = write(small);
        if (end == nullptr) return false;
        out.append(small, static_cast<std::size_t>(end - small));
        return true;
    }
    std::string big(static_cast<std::size_t>(w) + 32, ' ');
    char* end = write(big.data());
    if (end == nullptr) return false;
    out.append(big.data(), static_cast<std::size_t>(end - big.data()));
    return true;
}

// E (0.ddddE+xx) and ES (d.ddddE+xx) editing of a resolved field, built straight into `out`.
void edit_exp(std::string& out, double v, real_field f, bool es) {
    const auto [w, d] = f;
    if (edit_nonfinite(out, v, w)) return;
    if (d > max_real_digits) {
        stars(out, w);
        return;
    }
    const double a = std::fabs(v);
    // Significant digits; Ew.0 keeps one.
    const int n = es ? d + 1 : (d > 0 ? d : 1);
    char small[64];
    std::string big;
    char* digits = small;
    if (n + decimal_digits_scratch > static_cast<int>(sizeof small)) {
        big.resize(static_cast<std::size_t>(n + decimal_digits_scratch));
        digits = big.data();
    }
    int x = decimal_digits(a, n, digits);
    if (!es && !is_zero(a)) x += 1;
    // Never met (see the choices at the top); it keeps put_exponent_part within its range.
    if (x > max_exponent_part || x < -max_exponent_part) {
        stars(out, w);
        return;
    }
    char exponent[8];
    const auto nx = static_cast<std::size_t>(put_exponent_part(exponent, x) - exponent);
    const auto nrest = static_cast<std::size_t>(n - 1);  // the digits after the first
    const bool negative = std::signbit(v);
    std::size_t len = (negative ? 1 : 0) + 2 + nrest + nx;
    // E: the 0 before the point only when the field has room for it.
    const bool zero = !es && (w == 0 || len + 1 <= static_cast<std::size_t>(w));
    if (zero) ++len;
    if (w != 0 && len > static_cast<std::size_t>(w)) {
        stars(out, w);
        return;
    }
    const std::size_t pad = w != 0 ? static_cast<std::size_t>(w) - len : 0;
    const std::size_t at = out.size();
    out.resize(at + pad + len);
    char* o = out.data() + at;
    std::memset(o, ' ', pad);
    o += pad;
    if (negative) *o++ = '-';
    if (es) {
        *o++ = digits[0];
        *o++ = '.';
    } else {
        if (zero) *o++ = '0';
        *o++ = '.';
        *o++ = digits[0];
    }
    std::memcpy(o, digits + 1, nrest);
    std::memcpy(o + nrest, exponent, nx);
}

// The tail of a fixed-point field: the text [-]digits.digits in buf[0, n) (with room for
// one more byte), the leading 0 of |v| < 1 dropped when the field lacks room for it.
void justify_fixed(std::string& out, char* buf, std::size_t n, bool negative, int w) {
    const std::size_t first = negative ? 1 : 0;
    if (w != 0 && static_cast<int>(n) > w && buf[first] == '0') {
        std::memmove(buf + first, buf + first + 1, n - first - 1);
        --n;
    }
    justify(out, std::string_view(buf, n), w);
}

// Fixed point with d decimals; the leading 0 of |v| < 1 dropped when the field lacks room
// (also with d = 0: F1.0 of 0.4 is ".").
void edit_fixed(std::string& out, double v, int w, int d) {
    const double a = std::fabs(v);
    char stack[stack_fixed_decimals + fixed_room];
    std::string heap;
    char* buf = stack;
    std::size_t cap = sizeof stack;
    if (d > stack_fixed_decimals) {
        heap.resize(static_cast<std::size_t>(d) + fixed_room);
        buf = heap.data();
        cap = heap.size();
    }
    std::size_t n = 0;
    if (std::signbit(v)) buf[n++] = '-';
    auto r = to_chars_exact(buf + n, buf + cap - 1, a, std::chars_format::fixed, d);
    if (r.ec != std::errc()) {
        stars(out, w);
        return;
    }
    n = static_cast<std::size_t>(r.ptr - buf);
    if (d == 0) buf[n++] = '.';
    justify_fixed(out, buf, n, std::signbit(v), w);
}

}  // namespace

bool edit_nonfinite(std::string& out, double v, int w) {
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

namespace fast_field {

char* es(char* o, double v, int w, int d) { return es_field(o, v, w, d); }
char* i(char* o, std::int32_t v, int w) { return i_field(o, v, w); }

}  // namespace fast_field

std::to_chars_result to_chars_exact(char* first, char* last, double v, std::chars_format fmt, int precision) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    const bool subnormal = (bits & 0x7ff0000000000000ULL) == 0 && (bits << 1) != 0;
    if (!subnormal) return std::to_chars(first, last, v, fmt, precision);
    // The conversion compares the value with zero; with subnormal operands read as zero
    // it would print 0. Convert in the default mode and restore the caller's.
    std::fenv_t env;
    std::fegetenv(&env);
    std::fesetenv(FE_DFL_ENV);
    const auto r = std::to_chars(first, last, v, fmt, precision);
    std::fesetenv(&env);
    return r;
}

int decimal_digits(double a, int n, char* digits) { return digits_and_exponent(a, n, digits); }

char* fixed_from_digits(char* o, const char* digits, int n, int e) {
    if (e < 0) {
        *o++ = '0';
        *o++ = '.';
        std::memcpy(o, digits, static_cast<std::size_t>(n));
        return o + n;
    }
    std::memcpy(o, digits, static_cast<std::size_t>(e + 1));
    o += e + 1;
    *o++ = '.';
    std::memcpy(o, digits + e + 1, static_cast<std::size_t>(n - 1 - e));
    return o + (n - 1 - e);
}

void edit_i(std::string& out, std::int32_t v, opt_int w, opt_int m) {
    if (w > 0 && !m) {
        append_field(out, *w, [&](char* o) { return i_field(o, v, *w); });
        return;
    }
    char buf[16];
    const std::int64_t mag = v < 0 ? -static_cast<std::int64_t>(v) : v;
    auto r = std::to_chars(buf, buf + sizeof buf, mag);
    edit_integer_digits(out, std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)), v < 0, v == 0, w,
                        m);
}

void edit_o(std::string& out, std::int32_t v, opt_int w, opt_int m) {
    char buf[16];
    edit_integer_digits(out, digits_pow2(static_cast<std::uint32_t>(v), 3, buf, sizeof buf), false, v == 0, w,
                        m);
}

void edit_z(std::string& out, std::int32_t v, opt_int w, opt_int m) {
    char buf[16];
    edit_integer_digits(out, digits_pow2(static_cast<std::uint32_t>(v), 4, buf, sizeof buf), false, v == 0, w,
                        m);
}

void edit_f(std::string& out, double v, opt_int width, int digits) {
    const auto [w, d] = resolve_real(width, digits);
    if (edit_nonfinite(out, v, w)) return;
    edit_fixed(out, v, w, d);
}

void edit_e(std::string& out, double v, opt_int w, int d) { edit_exp(out, v, resolve_real(w, d), false); }

void edit_es(std::string& out, double v, opt_int w, int d) {
    if (w > 0 && d >= 0 && d <= fast_field::max_digits &&
        append_field(out, *w, [&](char* o) { return es_field(o, v, *w, d); }))
        return;
    edit_exp(out, v, resolve_real(w, d), true);
}

void edit_g(std::string& out, double v, opt_int width, int digit_count) {
    const real_field f = resolve_real(width, digit_count);
    const auto [w, d] = f;
    if (edit_nonfinite(out, v, w)) return;
    if (d == 0 || d > max_real_digits) {
        edit_exp(out, v, f, false);
        return;
    }
    const double a = std::fabs(v);
    const bool negative = std::signbit(v);
    // The exponent after rounding to d significant digits decides the form.
    char digits[max_real_digits + decimal_digits_scratch];
    const int e = is_zero(a) ? 0 : decimal_digits(a, d, digits);
    if (!is_zero(a) && (e < -1 || e > d - 1)) {
        edit_exp(out, v, f, false);
        return;
    }
    const int fw = w == 0 ? 0 : w - 4;
    if (w != 0 && fw <= 0) {
        stars(out, w);
        return;
    }
    const std::size_t start = out.size();
    if (is_zero(a)) {
        edit_fixed(out, v, fw, d - 1);
    } else {
        // Fixed point with the d digits: the same rounding as d - 1 - e decimals.
        char buf[max_real_digits + 8];  // the sign, "0.", the digits, one byte for justify_fixed
        char* o = buf;
        if (negative) *o++ = '-';
        o = fixed_from_digits(o, digits, d, e);
        justify_fixed(out, buf, static_cast<std::size_t>(o - buf), negative, fw);
    }
    if (w != 0 && out[start] == '*') {
        out.resize(start);
        stars(out, w);
        return;
    }
    out.append(4, ' ');
}

void edit_l(std::string& out, logical v, opt_int width) {
    const int w = width.value_or(default_logical_width);
    if (w > 1) out.append(static_cast<std::size_t>(w - 1), ' ');
    out.push_back(v.is_true() ? 'T' : 'F');
}

void edit_a(std::string& out, std::string_view text, opt_int w) {
    if (!w) {
        out.append(text);
        return;
    }
    const auto width = static_cast<std::size_t>(*w);
    if (text.size() >= width) {
        out.append(text.substr(0, width));
    } else {
        out.append(width - text.size(), ' ');
        out.append(text);
    }
}

}  // namespace rt
