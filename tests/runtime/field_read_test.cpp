// Fixed-column input fields and the scanning step under them: the forms a field may take,
// the fields that are no number, the exact scaling step against the text conversion, and the
// fixed-position form of the field that ES18.8 writes against the general scan.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "runtime/edit.hpp"
#include "runtime/fatal.hpp"
#include "runtime/field_read.hpp"
#include "runtime/format.hpp"
#include "runtime/number_scan.hpp"

namespace {

namespace scan = rt::number_scan;

struct real_field_case {
    const char* field;
    int d;
    double expected;
};

TEST(ReadField, RealForms) {
    const real_field_case cases[] = {
        {"    1.23456789E-05", 8, 1.23456789e-05},
        {"   -1.23456789E-05", 8, -1.23456789e-05},
        {"                  ", 8, 0.0},
        {"", 8, 0.0},
        {"             12345", 8, 0.00012345},  // implied decimals
        {"           12345E2", 8, 0.012345},    // implied decimals with an exponent
        {"         1.2345", 8, 1.2345},
        {"1.5-3", 8, 1.5e-3},  // a signed exponent without a letter
        {"1.5+3", 8, 1.5e3},
        {"  1.5D+03", 8, 1500.0},
        {"  1.5d-3", 8, 1.5e-3},
        {"  1.5e3", 8, 1500.0},
        {" 1 . 5 E - 0 3 ", 8, 1.5e-3},  // blanks inside are ignored
        {"   +2.5", 8, 2.5},
        {"  .5", 8, 0.5},
        {"  5.", 8, 5.0},
        {"  5", 0, 5.0},
        {"  -0.0", 8, -0.0},
        {"  1.0E-400", 8, 0.0},
        {"  4.9406564584124654E-324", 8, 4.9406564584124654e-324},
        {"  0.1000000000000000055511151231257827", 8, 0.1},
        {"  2.2250738585072011e-308 ", 8, 2.2250738585072011e-308},
    };
    for (const real_field_case& c : cases) {
        SCOPED_TRACE(c.field);
        double v = -7.0;
        ASSERT_TRUE(rt::read_real_field(c.field, c.d, v));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(v), std::bit_cast<std::uint64_t>(c.expected));
    }
}

TEST(ReadField, NotANumber) {
    for (const char* field : {"abc", "1.5x", "1.5E", "1.5E+", "-", "+", ".", "-.", "E5", "1.2.3", "1e400",
                              "1.0e400", "1.0e5 7x", "NaN", "Inf", "1.5 E 3 .", "0x10"}) {
        SCOPED_TRACE(field);
        double v = -7.0;
        EXPECT_FALSE(rt::read_real_field(field, 8, v));
    }
}

TEST(ReadField, Integers) {
    struct int_case {
        const char* field;
        bool ok;
        std::int32_t expected;
    };
    const int_case cases[] = {
        {"    5", true, 5},
        {"     ", true, 0},
        {"  -12", true, -12},
        {" + 3 ", true, 3},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, std::numeric_limits<std::int32_t>::min()},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999999", false, 0},
        {"1.5", false, 0},
        {"-", false, 0},
        {"1e3", false, 0},
    };
    for (const int_case& c : cases) {
        SCOPED_TRACE(c.field);
        std::int32_t v = -7;
        EXPECT_EQ(rt::read_int_field(c.field, v), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.expected);
        }
    }
}

// The nine fields of a crossing line; positions past the end of the line read as blanks.
bool parse_crossing(std::string_view line, std::int32_t& harp, double (&v)[8]) {
    auto field = [&](std::size_t at, std::size_t w) {
        return at >= line.size() ? std::string_view() : line.substr(at, w);
    };
    if (!rt::read_int_field(field(0, 5), harp)) return false;
    for (std::size_t k = 0; k < 8; ++k)
        if (!rt::read_real_field(field(5 + 18 * k, 18), 8, v[k])) return false;
    return true;
}

TEST(ReadField, CrossingLine) {
    std::string line = rt::format_record("(i5,8es18.8)", 3, 1.5, -2.25e-7, 0.0, 1e100, 3.0, 4.0, 5.0, 6.0);
    line.replace(5 + 18 * 2, 18, std::string(18, ' '));  // a blank field
    line.replace(5 + 18 * 3, 18, "          12345678");  // implied decimals
    line.replace(5 + 18 * 4, 18, "     1.0000000D+02");  // a D exponent
    line.resize(5 + 18 * 7 + 8);                         // the last field cut: "    6.00"
    std::int32_t harp = -1;
    double v[8];
    ASSERT_TRUE(parse_crossing(line, harp, v));
    EXPECT_EQ(harp, 3);
    const double expected[8] = {1.5, -2.25e-7, 0.0, 0.12345678, 100.0, 4.0, 5.0, 6.0};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(v[k], expected[k]) << k;

    std::int32_t h2 = -1;
    double w[8];
    ASSERT_TRUE(parse_crossing("     ", h2, w));
    EXPECT_EQ(h2, 0);
}

TEST(ReadField, BadCrossingFieldIsConversionError) {
    const std::string line = "    1    1.00000000E+00  1.0000000x0E+00";
    EXPECT_EXIT(
        {
            std::int32_t harp = 0;
            double v[8];
            if (!parse_crossing(line, harp, v))
                rt::fatal_io_error(rt::err_conversion, 33, "run1/harp_plane_hits.dat", "bad real field");
            std::exit(0);
        },
        testing::ExitedWithCode(64), "");
}

// The exact scaling step and the text conversion give the same bits for every number they
// both take: the values of random bit patterns edited with 0..17 digits, the same with a D
// exponent and without the point (implied decimals), short mantissas with exponents around
// the limit of the exact powers, and the shortest round-trip text, which must give the value
// back exactly.
TEST(ReadField, ExactStepAgreesWithTheTextConversion) {
    std::mt19937_64 rng(12345);
    auto same = [](const std::string& field, int d) {
        scan::parts n;
        if (scan::scan(field, n) != scan::scan_result::number) return true;  // e.g. "D   1.05+133"
        double exact = 0.0, by_text = 0.0;
        const bool ok = scan::value(n, d, exact);
        EXPECT_EQ(ok, scan::value_by_text(n, d, by_text)) << field;
        return !ok || std::bit_cast<std::uint64_t>(exact) == std::bit_cast<std::uint64_t>(by_text);
    };
    std::string field;
    int exact_taken = 0;
    for (int k = 0; k < 20000; ++k) {
        const double v = std::bit_cast<double>(rng());
        if (!std::isfinite(v)) continue;
        field.clear();
        const int digits = static_cast<int>(rng() % 18);
        rt::edit_es(field, v, 40, digits);
        ASSERT_TRUE(same(field, 8)) << field;
        std::string with_d = field;
        with_d[with_d.find('E') == std::string::npos ? 0 : with_d.find('E')] = 'D';
        ASSERT_TRUE(same(with_d, 8)) << with_d;
        std::string no_point = field;
        if (no_point.find('.') != std::string::npos) no_point.erase(no_point.find('.'), 1);
        ASSERT_TRUE(same(no_point, static_cast<int>(rng() % 12))) << no_point;
        const std::string shortest = std::to_string(rng() % 1000000) + "." + std::to_string(rng() % 1000) +
                                     "E" + std::to_string(static_cast<int>(rng() % 60) - 30);
        ASSERT_TRUE(same(shortest, 8)) << shortest;
        scan::parts n;
        ASSERT_EQ(scan::scan(shortest, n), scan::scan_result::number);
        const long e10 = n.exponent - n.fraction;
        if (n.significant <= scan::max_exact_digits && e10 >= -22 && e10 <= 22) ++exact_taken;
        char buf[40];
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
        double back = 0.0;
        ASSERT_TRUE(
            rt::read_real_field(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)), 8, back));
        ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(v)) << buf;
    }
    EXPECT_GT(exact_taken, 5000);  // the exact step was tried, not only the text conversion
}

// The parts of a few fields: what the text conversion and the integer reader build on.
TEST(NumberScan, PartsOfAField) {
    struct parts_case {
        const char* field;
        std::uint64_t mantissa;
        long significant, fraction, exponent;
        bool negative, point, exponent_given;
    };
    const parts_case cases[] = {
        {"   -1.23456789E-05", 123456789, 9, 8, -5, true, true, true},
        {" 0 0 1 2 . 0 3 0 ", 12030, 5, 3, 0, false, true, false},
        {"+.000", 0, 0, 3, 0, false, true, false},
        {"7-3", 7, 1, 0, -3, false, false, true},
        {"5d 12", 5, 1, 0, 12, false, false, true},
        {"-00001234567890123456789", 1234567890123456789, 19, 0, 0, true, false, false},
        {"12345678901234567890123", 0, 23, 0, 0, false, false, false},  // past 19 digits: no mantissa
        {"1E999999999999", 1, 1, 0, 999999999, false, false, true},     // the exponent capped
    };
    for (const parts_case& c : cases) {
        SCOPED_TRACE(c.field);
        scan::parts n;
        ASSERT_EQ(scan::scan(c.field, n), scan::scan_result::number);
        if (c.significant <= scan::max_mantissa_digits) {
            EXPECT_EQ(n.mantissa, c.mantissa);
        }
        EXPECT_EQ(n.significant, c.significant);
        EXPECT_EQ(n.fraction, c.fraction);
        EXPECT_EQ(n.exponent, c.exponent);
        EXPECT_EQ(n.negative, c.negative);
        EXPECT_EQ(n.point, c.point);
        EXPECT_EQ(n.exponent_given, c.exponent_given);
    }
    scan::parts n;
    EXPECT_EQ(scan::scan("    ", n), scan::scan_result::blank);
    EXPECT_EQ(scan::scan("", n), scan::scan_result::blank);
    for (const char* bad : {"-", " + ", ".", "1e", "1e+", "1.5x", "1..5", "1e5.", "1 e 5 x"})
        EXPECT_EQ(scan::scan(bad, n), scan::scan_result::bad) << bad;
}

// The fixed-position form takes the field that ES18.8 writes into the parts the general scan
// gives, and refuses every other shape, which the general scan then reads.
TEST(NumberScan, FixedPositionFormMatchesTheGeneralScan) {
    auto same = [](const scan::parts& a, const scan::parts& b) {
        return a.mantissa == b.mantissa && a.significant == b.significant && a.fraction == b.fraction &&
               a.exponent == b.exponent && a.negative == b.negative && a.point == b.point &&
               a.exponent_given == b.exponent_given && a.digits == b.digits && a.digits_end == b.digits_end;
    };
    for (const char* f :
         {"    1.23456789E-05", "   -1.23456789E-05", "   +9.99999999E+99", "    0.00000000E+00",
          "   -0.00012300E-07", "    0.10000000E+00", "    5.00000000E-99"}) {
        SCOPED_TRACE(f);
        scan::parts fixed, general;
        ASSERT_TRUE(scan::scan_es18_8(f, fixed));
        ASSERT_EQ(scan::scan(std::string_view(f, 18), general), scan::scan_result::number);
        EXPECT_TRUE(same(fixed, general));
    }
    for (const char* f :
         {"     1.23456789-05", "    1.23456789e-05", "    1.23456789D-05", "    1.2345678E-005",
          "   *1.23456789E-05", "  -11.23456789E-05", "    1.2345678xE-05", "    1.23456789E+5 ",
          "    1,23456789E-05", "     .23456789E-05", "    1.23456789E-0:"}) {
        scan::parts fixed;
        EXPECT_FALSE(scan::scan_es18_8(f, fixed)) << f;
    }
}

}  // namespace
