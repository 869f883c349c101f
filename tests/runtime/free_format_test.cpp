// Free-format fields and line building.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "runtime/free_format.hpp"
#include "support/test_support.hpp"

namespace {

TEST(FreeRealField, Table) {
    struct real_case {
        double v;
        const char* expected;
    };
    // Every field is 24 columns: a value whose 15-digit rounding lies in [0.1, 1e15) is written
    // fixed with 15 significant digits and 5 trailing blanks, and any other, zero included, with
    // 16 digits and a three-digit exponent.
    const real_case cases[] = {
        {1.0, "   1.00000000000000     "},
        {std::log(2.0), "  0.693147180559945     "},
        {0.0, "  0.000000000000000E+000"},
        {-0.0, " -0.000000000000000E+000"},
        {1.2499999924031613e-09, "  1.249999992403161E-009"},
        {2.500000118743628e-04, "  2.500000118743628E-004"},
        {-1.5, "  -1.50000000000000     "},
        {0.1, "  0.100000000000000     "},
        {-0.1, " -0.100000000000000     "},
        {0.09999999999999999, "  0.100000000000000     "},  // rounds up into the fixed range
        {0.0999999999999994, "  9.999999999999939E-002"},
        {123456789012345.0, "   123456789012345.     "},
        {-123456789012345.0, "  -123456789012345.     "},
        {999999999999999.4, "   999999999999999.     "},
        {999999999999999.6, "  9.999999999999996E+014"},  // 10^15 at 15 digits: exponent form
        {1e15, "  1.000000000000000E+015"},
        {1e300, "  1.000000000000000E+300"},
        {-4.9406564584124654e-324, " -4.940656458412465E-324"},
        {std::numeric_limits<double>::quiet_NaN(), "                     NaN"},
        {std::numeric_limits<double>::infinity(), "                Infinity"},
        {-std::numeric_limits<double>::infinity(), "               -Infinity"},
    };
    for (const real_case& c : cases) {
        // The expected text names the failing case in the report.
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(rt::free_real_field(c.v), c.expected);
    }
}

// Each element is one line of output without its line feed.
std::vector<std::string> lines_of(rt::free_writer& w) { return w.records(); }

// One blank followed by `s`: a line as the writer starts it.
std::string lead(std::string_view s) {
    std::string line(1, ' ');
    line.append(s);
    return line;
}

TEST(FreeWriter, ItemsAndSeparators) {
    rt::free_writer a;
    a << "ios=" << 0;
    // A number after a text gets no blank of its own; the integer fills 12 columns, 11 blanks and
    // the 0.
    EXPECT_EQ(lines_of(a), std::vector<std::string>{" ios=           0"});

    rt::free_writer b;
    b << " file = "
      << "run1/harp_plane_hits.dat";
    EXPECT_EQ(lines_of(b), std::vector<std::string>{"  file = run1/harp_plane_hits.dat"});

    rt::free_writer c;
    c << 1 << -2 << rt::logical(true) << rt::logical(false) << "x" << 1.0 << "y"
      << "z";
    // A text after a number gets one blank, a text after a text none ("yz"), and a real's 24
    // columns end in 5 blanks before that one.
    EXPECT_EQ(lines_of(c),
              std::vector<std::string>{"            1          -2 T F x   1.00000000000000      yz"});

    rt::free_writer none;
    // A writer given no items still yields one empty line.
    EXPECT_EQ(lines_of(none), std::vector<std::string>{""});
}

TEST(FreeWriter, EightyColumnLimit) {
    // Exactly 80 characters stay on one line; one more starts a second.
    rt::free_writer exact;
    exact << std::string(79, 'a');
    // The leading blank plus 79 characters make exactly 80.
    EXPECT_EQ(lines_of(exact), std::vector<std::string>{lead(std::string(79, 'a'))});

    rt::free_writer over;
    over << std::string(79, 'a') << "b";
    EXPECT_EQ(lines_of(over), (std::vector<std::string>{lead(std::string(79, 'a')), " b"}));

    // Six integers fill 73 columns; a seventh does not fit and starts a new line.
    rt::free_writer ints;
    // 1 + 6×12 = 73 columns; a seventh integer would need 85.
    for (int k = 1; k <= 7; ++k) ints << k;
    const auto li = lines_of(ints);
    ASSERT_EQ(li.size(), 2u);
    EXPECT_EQ(li[0].size(), 73u);
    EXPECT_EQ(li[1], "            7");

    // A text that begins a new line gets no blank for the number before it.
    rt::free_writer t;
    // 73 + 1 + 8 = 82 is past 80, so "abcdefgh" moves to the next line after only that line's
    // leading blank.
    t << 1 << 2 << 3 << 4 << 5 << 6 << "abcdefgh";
    const auto lt = lines_of(t);
    ASSERT_EQ(lt.size(), 2u);
    EXPECT_EQ(lt[1], " abcdefgh");
    rt::free_writer t2;
    t2 << 1 << 2 << 3 << 4 << 5 << 6 << "abcdef";  // 73 + blank + 6 = 80
    EXPECT_EQ(lines_of(t2).size(), 1u);
}

TEST(FreeWriter, LongTextIsSplit) {
    std::string command = "ls */harp_plane_hits.dat > dirs.dat";
    // 160 characters split as 79, 79 and 2, each line led by its blank.
    command.resize(160, ' ');
    rt::free_writer w;
    w << command;
    const auto l = lines_of(w);
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0], lead(command.substr(0, 79)));
    EXPECT_EQ(l[1], lead(command.substr(79, 79)));
    EXPECT_EQ(l[2], lead(command.substr(158)));

    // After a number the long text fills the rest of the line, after its blank.
    rt::free_writer n;
    n << 5 << std::string(100, 'x');
    const auto ln = lines_of(n);
    ASSERT_EQ(ln.size(), 2u);
    // 1 + 12 + 1 + 66 = 80 columns, which leaves 34 x for the second line.
    EXPECT_EQ(ln[0], lead(std::string(11, ' ')) + "5 " + std::string(66, 'x'));
    EXPECT_EQ(ln[1], lead(std::string(34, 'x')));
}

TEST(FreeWriter, WritesLinesToUnit) {
    test_support::temp_dir dir;
    const std::string path = dir.file("out.txt");
    rt::open_unit(62, path, rt::open_mode::unknown);
    rt::free_write(62, "a", 1);
    rt::free_write(62);
    rt::free_write(62, std::string(85, 'c'));
    rt::close_unit(62);
    EXPECT_EQ(test_support::read_file(path),
              " a           1\n\n" + lead(std::string(79, 'c')) + "\n" + lead(std::string(6, 'c')) + "\n");
}

}  // namespace
