// Format texts, records built from them, and GNU Fortran as an independent oracle for both
// directions (the reading one through the field readers of runtime/field_read.hpp).
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "runtime/edit.hpp"
#include "runtime/fatal.hpp"
#include "runtime/field_read.hpp"
#include "runtime/format.hpp"
#include "support/test_support.hpp"

namespace {

TEST(FormatText, GroupsRepeatsCaseAndBlanks) {
    const rt::format f("( 2I10 , 3es12.4, 2(F6.2,4X), a, A16, x)");
    const auto e = f.edits();
    // Repeat counts expand in place: 2I10 gives edits 0 and 1, 3ES12.4 gives 2 to 4, the group
    // 2(F6.2,4X) gives F, X, F, X at 5 to 8, then A, A16 and X follow, so 2+3+4+3 = 12 edits.
    ASSERT_EQ(e.size(), 12u);
    EXPECT_EQ(e[0].kind, rt::edit_kind::i);
    EXPECT_EQ(e[1].w, 10);
    EXPECT_EQ(e[4].kind, rt::edit_kind::es);
    EXPECT_EQ(e[4].w, 12);
    EXPECT_EQ(e[4].d, 4);
    EXPECT_EQ(e[5].kind, rt::edit_kind::f);
    EXPECT_EQ(e[6].kind, rt::edit_kind::x);
    EXPECT_EQ(e[6].w, 4);
    EXPECT_EQ(e[8].kind, rt::edit_kind::x);
    EXPECT_EQ(e[9].kind, rt::edit_kind::a);
    // A without a width leaves w unset, while X without one gets 1 (e[11]).
    EXPECT_EQ(e[9].w, std::nullopt);
    EXPECT_EQ(e[10].w, 16);
    EXPECT_EQ(e[11].w, 1);
    // Blanks between edits in the text change nothing in the record.
    EXPECT_EQ(rt::format_record("(a7,1x,i1,1x,a, es12.4)", "harp", 2, "x", 1.0),
              rt::format_record("(a7,1x,i1,1x,a,es12.4)", "harp", 2, "x", 1.0));
}

TEST(FormatText, MalformedTextEndsTheRun) {
    // Both an unknown edit letter and a text without its outer parentheses end the run with status
    // 2 and the message on standard error.
    EXPECT_EXIT(rt::format("(i5,q3)"), testing::ExitedWithCode(2), "malformed format text");
    EXPECT_EXIT(rt::format("i5"), testing::ExitedWithCode(2), "malformed format text");
}

TEST(RecordWriter, TrailingPositionWritesNothing) {
    const std::string row = rt::format_record("(i10,6x,i10,6x,2(es12.4,4x))", 1, 2, 0.85, -1.5e-9);
    EXPECT_EQ(row, "         1               2        8.5000E-01     -1.5000E-09");
    // The widths add up to 10+6+10+6+12+4+12+4 = 64, but the final 4X has no item after it, so the
    // record stops at 60, whereas a leading 2X before an item is written.
    EXPECT_EQ(row.size(), 60u);
    EXPECT_EQ(rt::format_record("(2x,i3)", 7), "    7");
}

TEST(RecordWriter, ItemsOfEveryKind) {
    // A16 puts a shorter text at the right after blanks, keeps only the first 16 characters of a
    // longer one, and turns an empty text into 16 blanks.
    EXPECT_EQ(rt::format_record("(4a16)", "abcde", "pos_ave( +2, delta_bin)", "", std::string("x")),
              "           abcdepos_ave( +2, del                               x");
    // Under F6.2, 999.995 gives six asterisks: its rounded form needs more than six columns.
    EXPECT_EQ(rt::format_record("(f6.2,1x,f6.2,1x,f6.2)", 1.25, 999.995, 150.0), "  1.25 ****** 150.00");
    // A complex item takes two edits, the real part and then the imaginary part, so I3 gets the 4.
    EXPECT_EQ(rt::format_record("(2es12.4,i3)", std::complex<double>(0.85, -1.5e-9), 4),
              "  8.5000E-01 -1.5000E-09  4");
    // A float is written with its single-precision value, so 0.1f shows 1.00000001E-01 at eight
    // decimals.
    EXPECT_EQ(rt::format_record("(es16.8)", 0.1f), "  1.00000001E-01");
    // L2 writes " T", L1 "F", and Z8 writes 255 as FF after six blanks.
    EXPECT_EQ(rt::format_record("(l2,l1,z8)", rt::logical(true), rt::logical(false), 255), " TF      FF");
    // An item that does not suit its field fills the field with asterisks.
    EXPECT_EQ(rt::format_record("(i4,a3)", 1.5, 7), "*******");
    // An integer under F6.1 is written as the real 3.0, so it suits the field, unlike a real under
    // I4.
    EXPECT_EQ(rt::format_record("(f6.1)", 3), "   3.0");
}

TEST(RecordWriter, ReusedWithoutLeftovers) {
    const rt::format f("(i3,2x)");
    rt::record_writer w(f);
    w << 1;
    EXPECT_EQ(w.str(), "  1");
    // reset drops the previous record, so " 22" carries nothing of "  1".
    w.reset() << 22;
    EXPECT_EQ(w.str(), " 22");
    // More items than data fields start the format again on the same record.
    w.reset() << 1 << 2;
    // I3 writes "  1", the 2X is written because another item follows, and the restarted I3 writes
    // "  2", giving 3+2+3 = 8 columns.
    EXPECT_EQ(w.str(), "  1    2");
}

TEST(RecordWriter, WritesToUnit) {
    test_support::temp_dir dir;
    const std::string path = dir.file("t.dat");
    rt::open_unit(61, path, rt::open_mode::unknown);
    const rt::format f("(i2,es12.4)");
    rt::record_writer w(f);
    (w << 1 << 0.0).write(61);
    (w << -1 << 0.85).write(61);
    rt::close_unit(61);
    // There is no reset between the two records, yet the second holds only its own items, so write
    // leaves the writer empty for the next record.
    EXPECT_EQ(test_support::read_file(path), " 1  0.0000E+00\n-1  8.5000E-01\n");
}

// --- GNU Fortran as the oracle ---------------------------------------------------

const char* const real_format = "(f6.2,es12.4,es18.4,es14.6,e12.4,g12.4,f10.3,es18.8)";
// I6.4 pads to at least four digits, A3 keeps "abc" of "abcdef", plain A writes "xy " with its
// blank, and the trailing 2X writes nothing; the items must stay in the order of the Fortran write
// below.
const char* const int_format = "(i10,o12,z8,i6.4,2x,a5,a3,1x,a,i10,2x)";

// Hand-picked values on the rounding edges of the real edits (999.995, 0.005, 9.99995 and their
// neighbours), the ends of the double range, subnormals, NaN and both infinities, then generated
// ones.
std::vector<double> oracle_reals() {
    std::vector<double> v = {0.0,
                             1.0,
                             -1.0,
                             0.85,
                             -1.5e-9,
                             1.25,
                             150.0,
                             999.995,
                             999.994999,
                             -99.995,
                             0.5,
                             0.05,
                             0.005,
                             0.0049999999,
                             9.99995,
                             9.99994999,
                             1e99,
                             9.99996e99,
                             1e-99,
                             1e-100,
                             1e100,
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::min(),
                             std::numeric_limits<double>::denorm_min(),
                             -std::numeric_limits<double>::max(),
                             123456.789,
                             -123.456,
                             0.0999996,
                             9999.4,
                             9999.6,
                             std::log(2.0),
                             0.125,
                             0.375,
                             1.03125,
                             -2.0625,
                             std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
    // from_chars gives the double nearest to the decimal text, so the boundary values below are
    // exact neighbours of the written decimal.
    auto parse = [](const std::string& s) {
        double x = 0.0;
        std::from_chars(s.data(), s.data() + s.size(), x);
        return x;
    };
    // Every seventh power of ten from 1e-320 up to 1e303, 90 values, the smallest of them
    // subnormal.
    for (int e = -320; e <= 308; e += 7) v.push_back(parse("1e" + std::to_string(e)));
    // A fixed seed keeps the value set, and thus any mismatch, the same from run to run.
    std::mt19937_64 rng(2024);
    // Values next to the rounding boundaries of F6.2 and ES12.4.
    for (int k = 0; k < 40; ++k) {
        // For example 12345 gives "123455e-3", 123.455, halfway between two hundredths; the
        // doubles just below and above it fall on either side of the F6.2 rounding.
        const std::string f = std::to_string(rng() % 100000) + "5e-3";  // ddddd.5 hundredths
        const double b = parse(f);
        v.push_back(std::nextafter(b, 0.0));
        v.push_back(std::nextafter(b, 1e300));
        // For example 3, 4567 and -12 give "3.45675e-12": the sixth significant digit is a 5,
        // halfway for the five digits of ES12.4; the lower neighbour and the negated upper one are
        // kept.
        const std::string s = std::to_string(1 + rng() % 9) + "." + std::to_string(1000 + rng() % 9000) +
                              "5e" + std::to_string(static_cast<int>(rng() % 80) - 40);
        const double c = parse(s);
        v.push_back(std::nextafter(c, 0.0));
        v.push_back(-std::nextafter(c, 1e300));
    }
    // Random values over a wide range of magnitudes.
    std::uniform_real_distribution<double> mant(1.0, 10.0);
    // Mantissas in [1, 10) times 10 to a power from -35 to 34, with a random sign.
    for (int k = 0; k < 200; ++k) {
        const int e = static_cast<int>(rng() % 70) - 35;
        const double x = mant(rng) * std::pow(10.0, e);
        v.push_back(rng() % 2 ? x : -x);
    }
    for (int k = 0; k < 40; ++k) {
        // Raw 64-bit patterns as doubles cover every exponent, subnormals included; non-finite
        // patterns are not kept.
        const double x = std::bit_cast<double>(rng());
        if (std::isfinite(x)) v.push_back(x);
    }
    return v;
}

std::vector<std::int32_t> oracle_ints() {
    std::vector<std::int32_t> v = {
        0, 1, -1, 7, 5, -10, 255, 99999, 123456789, 2147483647, std::numeric_limits<std::int32_t>::min()};
    std::mt19937 rng(7);
    // Shifting right by 0 to 30 bits spreads the magnitudes, and the shift keeps the sign of
    // negative values.
    for (int k = 0; k < 60; ++k) v.push_back(static_cast<std::int32_t>(rng()) >> (rng() % 31));
    return v;
}

// The fields are read with ES18.8: exponents with D or without a letter, blanks inside a number,
// an empty field, values near the ends of the double range, and malformed texts that must fail on
// both sides.
std::vector<std::string> oracle_fields() {
    std::vector<std::string> f = {"    1.23456789E-05",
                                  "   -1.23456789E-05",
                                  "                  ",
                                  "          12345678",
                                  "           12345E2",
                                  "     1.0000000D+02",
                                  "          1.5-3   ",
                                  "   1 . 5 E + 0 2  ",
                                  "             +2.5 ",
                                  "       .5         ",
                                  "     5.           ",
                                  "       -0.0       ",
                                  "   1.0E-400       ",
                                  "  4.9406564584E-324",
                                  "   0.1000000000001",
                                  "   1.7976931348E308",
                                  "  2.2250738585E-308",
                                  "   -.000001234E+4",
                                  "   -1              ",
                                  "   123456789012345",
                                  "   1.5x",
                                  "abc",
                                  " 1.5E",
                                  " 1.5E+",
                                  " 1.5 E 3 .",
                                  "1.2.3"};
    // Left out on purpose, where gfortran differs: a value beyond the largest double reads
    // as an infinity there and is a conversion error here; a sign, a point or an exponent
    // without digits reads as zero there and is no number here.
    std::mt19937_64 rng(99);
    // A hundred random finite doubles as this library's own ES18.8 to ES18.10 writes them, so its
    // output is read back against gfortran's reading of it.
    for (int k = 0; k < 100; ++k) {
        const double x = std::bit_cast<double>(rng());
        if (!std::isfinite(x)) continue;
        std::string s;
        rt::edit_es(s, x, 18, 8 + static_cast<int>(rng() % 3));
        // A value too wide for the field comes out as asterisks and is not kept.
        if (s[0] != '*') f.push_back(s);
    }
    // Every field becomes exactly 18 columns, as the oracle's A18 reads it: short entries get
    // trailing blanks, and a 19-character one such as "  4.9406564584E-324" loses its last
    // character.
    for (auto& s : f) s.resize(18, ' ');
    return f;
}

// Eleven columns each, read with I11: signs with blanks, blanks between digits, one past each end
// of the 32-bit range, a point, an exponent, an empty field and a trailing letter.
const std::vector<std::string> oracle_int_fields = {
    "          5", "        -12", "      + 3  ", "     1 2   ", " 2147483647", " 2147483648",
    "-2147483648", "-2147483649", "        1.5", "        1e3", "           ", "  12x      "};

// Reads the four files in turn and prints one line for each input line in that order; reals arrive
// as 16 hex digits rebuilt with transfer, so no decimal conversion comes before the edit, and a
// read prints its bit pattern, its integer with I0, or ERR.
std::string fortran_program() {
    return std::string(R"(program oracle
  implicit none
  integer(8) :: bits
  real(8) :: x
  integer :: i, ios
  character(len=18) :: field
  open(10, file='reals.txt', status='old')
  do
    read(10, '(z16)', iostat=ios) bits
    if (ios /= 0) exit
    x = transfer(bits, x)
    write(*, ')") +
           real_format + R"(') x, x, x, x, x, x, x, x
  end do
  open(11, file='ints.txt', status='old')
  do
    read(11, *, iostat=ios) i
    if (ios /= 0) exit
    write(*, ')" +
           int_format + R"(') i, i, i, i, 'ab', 'abcdef', 'xy ', i / 3
  end do
  open(12, file='fields.txt', status='old')
  do
    read(12, '(a18)', iostat=ios) field
    if (ios /= 0) exit
    read(field, '(es18.8)', iostat=ios) x
    if (ios /= 0) then
      write(*, '(a)') 'ERR'
    else
      write(*, '(z16.16)') transfer(x, bits)
    end if
  end do
  open(13, file='int_fields.txt', status='old')
  do
    read(13, '(a18)', iostat=ios) field
    if (ios /= 0) exit
    read(field, '(i11)', iostat=ios) i
    if (ios /= 0) then
      write(*, '(a)') 'ERR'
    else
      write(*, '(i0)') i
    end if
  end do
end program
)";
}

TEST(FormatOracle, MatchesGnuFortran) {
    // Without gfortran there is no oracle, so the test is skipped rather than failed.
    if (test_support::run("command -v gfortran", ".").status != 0)
        GTEST_SKIP() << "gfortran is not installed: the GNU Fortran oracle is skipped";
    test_support::temp_dir dir;
    const std::vector<double> reals = oracle_reals();
    const std::vector<std::int32_t> ints = oracle_ints();
    const std::vector<std::string> fields = oracle_fields();

    std::string text;
    char hex[20];
    for (double x : reals) {
        // The bit pattern in 16 uppercase hex digits, which the oracle reads back with Z16.
        std::snprintf(hex, sizeof hex, "%016llX",
                      static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(x)));
        text += hex;
        text += '\n';
    }
    test_support::write_file(dir.file("reals.txt"), text);
    text.clear();
    for (std::int32_t i : ints) text += std::to_string(i) + "\n";
    test_support::write_file(dir.file("ints.txt"), text);
    text.clear();
    for (const std::string& f : fields) text += f + "\n";
    test_support::write_file(dir.file("fields.txt"), text);
    text.clear();
    for (const std::string& f : oracle_int_fields) text += f + "\n";
    test_support::write_file(dir.file("int_fields.txt"), text);
    test_support::write_file(dir.file("oracle.f90"), fortran_program());

    // The program runs in the temporary directory, where its four input files are found by their
    // plain names.
    const auto build = test_support::run("gfortran -O0 oracle.f90 -o oracle", dir.path);
    ASSERT_EQ(build.status, 0) << build.err;
    const auto result = test_support::run("./oracle", dir.path);
    ASSERT_EQ(result.status, 0) << result.err;

    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = result.out.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(result.out.substr(start, nl - start));
    // Every input line yields exactly one output line, so the count must match before lines[n] is
    // indexed.
    ASSERT_EQ(lines.size(), reals.size() + ints.size() + fields.size() + oracle_int_fields.size());

    // n walks the output through the four sections in the order the program wrote them.
    std::size_t n = 0;
    const rt::format rf(real_format);
    rt::record_writer rw(rf);
    for (double x : reals) {
        // Eight items for the eight edits of real_format, the same value each time as in the
        // Fortran write.
        rw.reset() << x << x << x << x << x << x << x << x;
        EXPECT_EQ(rw.str(), lines[n]) << "value " << std::hexfloat << x;
        ++n;
    }
    const rt::format inf(int_format);
    rt::record_writer iw(inf);
    for (std::int32_t i : ints) {
        iw.reset() << i << i << i << i << "ab"
                   << "abcdef"
                   << "xy " << i / 3;
        EXPECT_EQ(iw.str(), lines[n]) << "value " << i;
        ++n;
    }
    for (const std::string& f : fields) {
        double x = 0.0;
        std::string mine = "ERR";
        // 8 is the d of ES18.8, which the oracle reads with; a false return stands for a nonzero
        // iostat, shown as ERR on both sides.
        if (rt::read_real_field(f, 8, x)) {
            std::snprintf(hex, sizeof hex, "%016llX",
                          static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(x)));
            // snprintf gives the same 16 uppercase hex digits that the oracle's Z16.16 prints, so
            // the two lines compare as text.
            mine = hex;
        }
        EXPECT_EQ(mine, lines[n]) << "field [" << f << "]";
        ++n;
    }
    for (const std::string& f : oracle_int_fields) {
        std::int32_t i = 0;
        // A failed read gives ERR, as a nonzero iostat does in the oracle.
        const std::string mine = rt::read_int_field(f, i) ? std::to_string(i) : "ERR";
        EXPECT_EQ(mine, lines[n]) << "field [" << f << "]";
        ++n;
    }
}

}  // namespace
