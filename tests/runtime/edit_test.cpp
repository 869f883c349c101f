// Output editing of single fields: every case is written into a fresh string, so the
// expected text checks the field width exactly.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "runtime/edit.hpp"
#include "runtime/format.hpp"

namespace {

// Picks which of the four editing routines edit() calls.
enum class real_code { f, e, es, g };

// d is the number of digits after the point, and expected is the whole field text, blanks
// included.
struct real_case {
    real_code code;
    double v;
    std::optional<int> w;  // none: the code without a width
    int d;
    const char* expected;
};

// A width or digit count for a trace: its number, or "none".
std::string shown(std::optional<int> n) { return n ? std::to_string(*n) : "none"; }

// Each edit starts from an empty string, so the result is exactly the field that was written.
std::string edit(real_code code, double v, std::optional<int> w, int d) {
    std::string out;
    switch (code) {
        case real_code::f: rt::edit_f(out, v, w, d); break;
        case real_code::e: rt::edit_e(out, v, w, d); break;
        case real_code::es: rt::edit_es(out, v, w, d); break;
        case real_code::g: rt::edit_g(out, v, w, d); break;
    }
    return out;
}

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Worked ES example: 0.85 with d 4 is "8.5000E-01", ten characters, padded with two blanks to
// width 12. An exponent outside -99..99 drops the letter and keeps its sign and three digits, as
// in "1.0000-100". For -1.5, "-1.5000E+00" needs 11 columns, so widths 9 and 10 give asterisks. In
// G, 123.456 is fixed point with four significant digits in 8 columns, followed by 4 blanks.
const real_case real_cases[] = {
    // ES: the worked examples, signs, zero, exponents of three digits, overflow.
    {real_code::es, 0.85, 12, 4, "  8.5000E-01"},
    {real_code::es, 0.0, 12, 4, "  0.0000E+00"},
    {real_code::es, -1.5e-9, 12, 4, " -1.5000E-09"},
    {real_code::es, -0.0, 12, 4, " -0.0000E+00"},
    {real_code::es, 9.99995, 12, 4, "  1.0000E+01"},  // rounding carries into the exponent
    {real_code::es, 9.99994, 12, 4, "  9.9999E+00"},
    {real_code::es, 1e-100, 12, 4, "  1.0000-100"},
    {real_code::es, -2.5e123, 12, 4, " -2.5000+123"},
    {real_code::es, 1e99, 12, 4, "  1.0000E+99"},
    {real_code::es, 9.99996e99, 12, 4, "  1.0000+100"},
    {real_code::es, 4.9406564584124654e-324, 12, 4, "  4.9407-324"},
    {real_code::es, std::numeric_limits<double>::max(), 18, 8, "    1.79769313+308"},
    {real_code::es, -1.5, 9, 4, "*********"},
    {real_code::es, -1.5, 10, 4, "**********"},
    {real_code::es, -1.5, 11, 4, "-1.5000E+00"},
    {real_code::es, 12345.678, 8, 0, "  1.E+04"},
    {real_code::es, 1.0 / 3.0, 24, 15, "   3.333333333333333E-01"},
    // F: leading zero only when there is room, rounding, asterisks, width 0.
    {real_code::f, 1.25, 6, 2, "  1.25"},
    {real_code::f, 150.0, 6, 2, "150.00"},
    {real_code::f, 999.995, 6, 2, "******"},
    {real_code::f, 999.994, 6, 2, "999.99"},
    {real_code::f, -99.995, 6, 2, "******"},
    {real_code::f, 0.5, 3, 1, "0.5"},
    {real_code::f, 0.5, 2, 1, ".5"},
    {real_code::f, -0.5, 4, 1, "-0.5"},
    {real_code::f, -0.5, 3, 1, "-.5"},
    {real_code::f, -0.001, 6, 2, " -0.00"},
    {real_code::f, 0.0, 5, 2, " 0.00"},
    {real_code::f, 2.0, 4, 0, "  2."},
    {real_code::f, 0.4, 1, 0, "."},
    {real_code::f, -0.4, 2, 0, "-."},
    {real_code::f, 0.4, 2, 0, "0."},
    {real_code::f, -0.4, 3, 0, "-0."},
    {real_code::f, 0.6, 1, 0, "*"},
    {real_code::f, -0.5, 0, 3, "-0.500"},
    {real_code::f, 1234.5678, 0, 2, "1234.57"},
    {real_code::f, 1e20, 24, 1, " 100000000000000000000.0"},
    {real_code::f, 0.1, 22, 20, "0.10000000000000000555"},
    // E: 0.d form, the zero dropped when the field is full.
    {real_code::e, 0.5, 11, 4, " 0.5000E+00"},
    {real_code::e, 0.5, 10, 4, "0.5000E+00"},
    {real_code::e, 0.5, 9, 4, ".5000E+00"},
    {real_code::e, -123.456, 12, 4, " -0.1235E+03"},
    {real_code::e, 0.0, 12, 4, "  0.0000E+00"},
    {real_code::e, 1e-100, 12, 4, "  0.1000E-99"},
    {real_code::e, 1e-101, 12, 4, "  0.1000-100"},
    {real_code::e, 1e100, 12, 4, "  0.1000+101"},
    // G: fixed point with 4 trailing blanks inside the range, E outside, zero as fixed point.
    {real_code::g, 123.456, 12, 4, "   123.5    "},
    {real_code::g, 0.1, 12, 4, "  0.1000    "},
    {real_code::g, 0.0999996, 12, 4, "  0.1000    "},
    {real_code::g, 0.01, 12, 4, "  0.1000E-01"},
    {real_code::g, 9999.4, 12, 4, "   9999.    "},
    {real_code::g, 9999.6, 12, 4, "  0.1000E+05"},
    {real_code::g, -1.5, 12, 4, "  -1.500    "},
    {real_code::g, 0.0, 12, 4, "   0.000    "},
    {real_code::g, 0.0, 5, 1, ".    "},
    // NaN and infinities.
    {real_code::f, nan, 10, 3, "       NaN"},
    {real_code::es, inf, 12, 4, "    Infinity"},
    {real_code::es, -inf, 12, 4, "   -Infinity"},
    {real_code::f, inf, 6, 2, "   Inf"},
    {real_code::f, -inf, 6, 2, "  -Inf"},
    {real_code::f, -inf, 3, 2, "***"},
    {real_code::f, nan, 2, 1, "**"},
    // Codes written without a width: 24 columns, 15 digits.
    {real_code::es, 1.0, std::nullopt, 0, "   1.000000000000000E+00"},
    {real_code::f, 0.25, std::nullopt, 0, "       0.250000000000000"},
};

// The trace names the value, width and digit count, so a failing row can be found. shown prints
// "none" when a row has no width.
TEST(EditReal, Table) {
    for (const real_case& c : real_cases) {
        SCOPED_TRACE(testing::Message() << "value " << c.v << " w " << shown(c.w) << " d " << c.d);
        EXPECT_EQ(edit(c.code, c.v, c.w, c.d), c.expected);
    }
}

// The limits of the editing: F of the largest double with as many decimals as the stack
// buffer takes and more; the extreme exponents of E and ES (three digits always hold them);
// E, ES and G with the most digits they take, and one more (asterisks).
TEST(EditReal, LimitsOfTheBuffersAndExponents) {
    // big is negative, so every F field counts the sign. The length is 1 sign + 309 integer digits
    // + 1 point + d decimals, so d 300 gives 611 characters.
    const double big = -std::numeric_limits<double>::max();
    for (int d : {0, 300, 301, 400}) {
        const std::string f = edit(real_code::f, big, 0, d);
        EXPECT_EQ(f.size(), static_cast<std::size_t>(1 + 309 + 1 + d)) << d;
        EXPECT_EQ(f.substr(0, 6), "-17976") << d;
        EXPECT_EQ(f.find('*'), std::string::npos) << d;
    }
    const double tiny = std::numeric_limits<double>::denorm_min();
    // With width 0 each field is exactly as long as its text. E with d 0 still shows one digit
    // after the point ("0.5-323"), while ES with d 0 writes the digit and a bare point ("5.-324").
    EXPECT_EQ(edit(real_code::e, tiny, 0, 0), "0.5-323");
    EXPECT_EQ(edit(real_code::e, big, 0, 0), "-0.2+309");
    EXPECT_EQ(edit(real_code::es, tiny, 0, 0), "5.-324");
    // "-1.80+308" fills all nine columns, with no leading blank and no asterisks.
    EXPECT_EQ(edit(real_code::es, big, 9, 2), "-1.80+308");
    for (real_code code : {real_code::e, real_code::es, real_code::g}) {
        // 1/3 repeats the digit 3, so a run of ten threes shows that the long digit string was
        // really produced.
        const std::string most = edit(code, 1.0 / 3.0, 0, 700);
        EXPECT_NE(most.find("3333333333"), std::string::npos);
        EXPECT_EQ(most.find('*'), std::string::npos);
        EXPECT_EQ(edit(code, 1.0 / 3.0, 720, 701), std::string(720, '*'));
    }
}

TEST(EditReal, SinglePrecisionShowsItsOwnDigits) {
    std::string out;
    // Widening 0.1f keeps the float's binary value, so ten digits show 1.0000000149 rather than
    // 1.0000000000.
    rt::edit_es(out, static_cast<double>(0.1f), 18, 10);
    EXPECT_EQ(out, "  1.0000000149E-01");
}

// Both edits append to "x=": " 1.50" fills width 5 and " 2.000E+00" fills width 10.
TEST(EditReal, AppendsToExistingText) {
    std::string out = "x=";
    rt::edit_f(out, 1.5, 5, 2);
    rt::edit_es(out, 2.0, 10, 3);
    EXPECT_EQ(out, "x= 1.50 2.000E+00");
}

struct int_case {
    char code;
    std::int32_t v;
    std::optional<int> w;  // none: the code without a width
    std::optional<int> m;  // none: no minimum digit count
    const char* expected;
};

const int_case int_cases[] = {
    {'i', 7, 3, std::nullopt, "  7"},
    {'i', 5, 3, 3, "005"},
    {'i', -5, 5, 3, " -005"},
    {'i', -10, 2, std::nullopt, "**"},
    {'i', -10, 3, std::nullopt, "-10"},
    {'i', 0, 4, 0, "    "},
    {'i', std::numeric_limits<std::int32_t>::min(), 11, std::nullopt, "-2147483648"},
    {'i', std::numeric_limits<std::int32_t>::min(), 0, std::nullopt, "-2147483648"},
    {'i', 42, 0, std::nullopt, "42"},
    {'i', 42, std::nullopt, std::nullopt, "          42"},
    {'z', -1, 8, std::nullopt, "FFFFFFFF"},
    {'z', 255, 4, std::nullopt, "  FF"},
    {'z', 255, 6, 4, "  00FF"},
    {'z', 10, 0, std::nullopt, "A"},
    {'z', -1, 7, std::nullopt, "*******"},
    {'o', 8, 4, std::nullopt, "  10"},
    {'o', -1, 12, std::nullopt, " 37777777777"},
    {'o', 0, 3, std::nullopt, "  0"},
};

TEST(EditInteger, Table) {
    for (const int_case& c : int_cases) {
        // The trace names the code letter, value, width and minimum, so a failing row can be
        // found.
        SCOPED_TRACE(testing::Message()
                     << c.code << " value " << c.v << " w " << shown(c.w) << " m " << shown(c.m));
        std::string out;
        // Each row's code letter matches exactly one of these three calls.
        if (c.code == 'i') rt::edit_i(out, c.v, c.w, c.m);
        if (c.code == 'z') rt::edit_z(out, c.v, c.w, c.m);
        if (c.code == 'o') rt::edit_o(out, c.v, c.w, c.m);
        EXPECT_EQ(out, c.expected);
    }
}

// An L field puts T or F in its last column after blanks, and without a width it takes two
// columns. An A field right-justifies shorter text and keeps the leftmost w characters of longer
// text. Without a width the whole text is written, trailing blanks included.
TEST(EditLogicalAndText, Fields) {
    std::string out;
    rt::edit_l(out, true, 2);
    rt::edit_l(out, false, 1);
    rt::edit_l(out, rt::logical::from_word(2), 3);  // lowest bit clear: false
    rt::edit_l(out, rt::logical::from_word(1), std::nullopt);
    EXPECT_EQ(out, " TF  F T");

    // Clearing out makes each A check compare only its own field.
    out.clear();
    rt::edit_a(out, "abcde", 16);
    EXPECT_EQ(out, "           abcde");
    out.clear();
    rt::edit_a(out, "pos_ave( +2, delta_bin)", 16);
    EXPECT_EQ(out, "pos_ave( +2, del");
    out.clear();
    rt::edit_a(out, "ab  ", std::nullopt);
    EXPECT_EQ(out, "ab  ");
}

}  // namespace

namespace {

// ES editing done the plain way: std::to_chars with the precision, then the exponent
// rewritten. The editing's faster scaling must give the same text for every value.
std::string reference_es(double v, int w, int d) {
    char buf[64];
    // scientific with precision d gives the correctly rounded digits of |v|. The sign is added
    // from signbit, so -0.0 gets its minus.
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific, d);
    std::string s(std::signbit(v) ? "-" : "");
    const std::string t(buf, r.ptr);
    const std::size_t e = t.find('e');
    s += t.substr(0, e);
    // to_chars with precision 0 writes no point, so "5e+00" would lose the point that ES always
    // shows.
    if (d == 0) s += '.';
    const int x = std::stoi(t.substr(e + 1));
    char ex[16];
    // A two-digit exponent keeps the letter, as in "E-05". Beyond that the sign and three digits
    // stand alone, as in "-100".
    if (x >= -99 && x <= 99)
        std::snprintf(ex, sizeof ex, "E%c%02d", x < 0 ? '-' : '+', x < 0 ? -x : x);
    else
        std::snprintf(ex, sizeof ex, "%c%03d", x < 0 ? '-' : '+', x < 0 ? -x : x);
    s += ex;
    // A text longer than the width becomes w asterisks. A shorter one is right-justified with
    // blanks.
    if (static_cast<int>(s.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
    return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}

TEST(EditReal, ScientificAgreesWithExactConversion) {
    // The fixed seed makes the set of values the same on every run.
    std::mt19937_64 rng(77);
    std::vector<double> values;
    for (int k = 0; k < 20000; ++k) {
        // Raw bit patterns reach every exponent, subnormals included. NaN and infinities are
        // skipped because the reference takes only finite values.
        const double x = std::bit_cast<double>(rng());
        if (std::isfinite(x)) values.push_back(x);
    }
    std::uniform_real_distribution<double> mant(1.0, 10.0);
    for (int k = 0; k < 20000; ++k)
        values.push_back(mant(rng) * std::pow(10.0, static_cast<int>(rng() % 60) - 30));
    // Values next to rounding boundaries: d.ddd...5 times a power of ten, and its neighbours.
    for (int k = 0; k < 5000; ++k) {
        // The text is built as a leading digit, more digits, then a final 5 with an exponent, such
        // as "4.275e12". This puts a decimal half just past the shown digits, and the two
        // neighbours test rounding on either side of it.
        const int digits = 1 + static_cast<int>(rng() % 15);
        std::string s = std::to_string(1 + rng() % 9) + ".";
        for (int i = 1; i < digits; ++i) s += static_cast<char>('0' + rng() % 10);
        s += "5e" + std::to_string(static_cast<int>(rng() % 80) - 40);
        double b = 0.0;
        std::from_chars(s.data(), s.data() + s.size(), b);
        values.push_back(b);
        values.push_back(std::nextafter(b, 0.0));
        values.push_back(std::nextafter(b, 1e300));
    }
    // Powers of ten and their neighbours test rounding that carries into the exponent.
    for (int e = -30; e <= 30; ++e) {
        const double p = std::pow(10.0, e);
        values.push_back(p);
        values.push_back(std::nextafter(p, 0.0));
        values.push_back(std::nextafter(p, 1e300));
    }
    // Exact ties: odd multiples of a power of two, integers ending in 5, halves.
    for (int k = 0; k < 3000; ++k) {
        // An odd integer times 2^-k is exact in binary and its decimal form ends in 5, giving
        // exact ties. Integers ending in 5 and values ending in .5 add more ties.
        const double odd = static_cast<double>(2 * (rng() % 5000000) + 1);
        values.push_back(std::ldexp(odd, -static_cast<int>(rng() % 30)));
        values.push_back(static_cast<double>(rng() % 100000000000000ULL) * 10.0 + 5.0);
        values.push_back(static_cast<double>(rng() % 1000000) + 0.5);
    }
    const std::vector<int> digits = {0, 3, 4, 6, 8, 13, 14};
    std::vector<rt::format> formats;  // the record writer's in-place fields, of three widths
    // Each digit count gets one format, such as "(es30.4,1x,es40.4,es10.4)", built once outside
    // the value loop.
    for (int d : digits)
        formats.emplace_back("(es30." + std::to_string(d) + ",1x,es40." + std::to_string(d) + ",es10." +
                             std::to_string(d) + ")");
    for (double v : values) {
        for (std::size_t j = 0; j < digits.size(); ++j) {
            const int d = digits[j];
            std::string out;
            rt::edit_es(out, v, 30, d);
            ASSERT_EQ(out, reference_es(v, 30, d)) << std::hexfloat << v << " d " << d;
            // The record must equal the three reference fields joined by the one blank of 1x. With
            // d 8, "1.00000000E+00" needs 14 columns, so the ES10 field is ten asterisks.
            rt::record_writer w(formats[j]);
            w << v << -v << v;
            ASSERT_EQ(w.str(),
                      reference_es(v, 30, d) + " " + reference_es(-v, 40, d) + reference_es(v, 10, d))
                << std::hexfloat << v << " d " << d;
        }
    }
}

// Iw without minimum digits, through the editing and the record writer, against printf.
TEST(EditInteger, AgreesWithPrintf) {
    // The fixed seed makes the values repeat from run to run.
    std::mt19937_64 rng(78);
    std::vector<std::int32_t> values = {0,
                                        1,
                                        -1,
                                        9,
                                        10,
                                        99,
                                        100,
                                        -100,
                                        std::numeric_limits<std::int32_t>::max(),
                                        std::numeric_limits<std::int32_t>::min()};
    for (int k = 0; k < 20000; ++k) {
        const auto x = static_cast<std::int32_t>(static_cast<std::uint32_t>(rng()));
        // An arithmetic shift by 0 to 31 places spreads the magnitudes from full 32-bit values
        // down to 0 and -1, so every digit count appears.
        values.push_back(x >> (rng() % 32));
    }
    // printf right-justifies in w. When it needs more than w characters, the field becomes w
    // asterisks, so -10 in width 2 gives "**".
    const auto reference = [](std::int32_t v, int w) {
        char buf[64];
        const int n = std::snprintf(buf, sizeof buf, "%*d", w, v);
        return n > w ? std::string(static_cast<std::size_t>(w), '*') : std::string(buf);
    };
    const rt::format f("(i18,2x,i5,i1,i40,i11)");
    rt::record_writer w(f);
    for (std::int32_t v : values) {
        for (int width : {1, 3, 11, 18, 33}) {
            std::string out;
            rt::edit_i(out, v, width);
            ASSERT_EQ(out, reference(v, width)) << v << " w " << width;
        }
        // reset empties the writer before each record. Halving v before negating keeps -INT32_MIN
        // out of reach, since -(INT32_MIN/2) is 1073741824.
        w.reset() << v << v << v << v << -(v / 2);
        ASSERT_EQ(w.str(), reference(v, 18) + "  " + reference(v, 5) + reference(v, 1) + reference(v, 40) +
                               reference(-(v / 2), 11))
            << v;
    }
}

}  // namespace

#include "runtime/field_read.hpp"
#include "runtime/format.hpp"
#include "runtime/free_format.hpp"
#include "runtime/platform/fp_mode.hpp"

namespace {

// Under the program's floating-point mode (traps on invalid, division by zero and overflow;
// subnormals read as zero) editing and parsing of any value raises no trap, and subnormals
// keep their digits.
[[noreturn]] void edit_everything_under_program_mode() {
    // The mode is set first, so every later edit and read runs with the traps enabled.
    rt::platform::set_floating_point_mode();
    const double tiny = std::numeric_limits<double>::denorm_min();
    // The values mix NaN, both infinities, the largest double, negative zero and two subnormals.
    const double values[] = {nan, inf, -inf, std::numeric_limits<double>::max(), -0.0, tiny, 1e-310, 1.5};
    std::string out;
    for (double v : values) {
        for (int d : {0, 4, 8, 15, 20}) {
            rt::edit_f(out, v, 12, d);
            rt::edit_e(out, v, 12, d);
            rt::edit_es(out, v, 12, d);
            rt::edit_g(out, v, 12, d);
            rt::edit_f(out, v, 0, d);
        }
        out += rt::free_real_field(v);
    }
    double x = 0.0;
    for (const char* f : {"1e400", "1.0E400", "1.0E-400", "4.9E-324", "-2.5E-310", "1.7976931348623157E308"})
        (void)rt::read_real_field(f, 8, x);
    for (double v : values) out += rt::format_record("(es12.4,es30.14,2x,i5,es9.0)", v, v, 7, v);
    for (double v : {1e22, 9.99995e22, 1e-23, 9.99995e-24, 0.5, 123455.0})
        out += rt::format_record("(es12.4,es30.14,es9.0)", v, v, v);
    std::string es;
    rt::edit_es(es, tiny, 12, 4);
    double sub = 0.0;
    // The read must give the exact bits of denorm_min, so a subnormal input keeps its value under
    // this mode.
    const bool read_sub = rt::read_real_field("4.9406564584124654E-324", 8, sub) &&
                          std::bit_cast<std::uint64_t>(sub) == std::bit_cast<std::uint64_t>(tiny);
    const bool ok =
        read_sub && es == "  4.9407-324" && rt::free_real_field(1e-310) == "  9.999999999999969E-311";
    // The function ends with an exit code, because EXPECT_EXIT runs it in a child process that
    // cannot report assertions.
    std::exit(ok ? 0 : 1);
}

TEST(EditReal, NoTrapUnderProgramFloatingPointMode) {
    // Running in a child keeps the trap mode away from the other tests. A trap would end the child
    // by a signal rather than with exit code 0.
    EXPECT_EXIT(edit_everything_under_program_mode(), testing::ExitedWithCode(0), "");
}

}  // namespace
