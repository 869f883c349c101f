/*
 * Tests the crossing-line readers, which read a 5-column integer field and eight 18-column real
 * fields into fibernum, t, s and vec[0..5]. The fast reader is checked bit for bit against the
 * general reader, and with a mask argument that selects which fields to store. A status of 0 means
 * success, 1 a bad integer field, and 2 plus k a bad real field at index k.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "programs/tarvel/crossing_line.hpp"
#include "support/test_support.hpp"

namespace {

using tarvel::crossing_struct;

// The raw bit pattern, so that -0.0 differs from 0.0 and no difference in the last bit hides
// behind equal comparison.
std::uint64_t bits(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Both readers agree on the status and, bit for bit, on every field.
void expect_same_as_general(const std::string& line) {
    crossing_struct fast, general;
    const int rf = tarvel::read_crossing_line(line, fast);
    const int rg = tarvel::read_crossing_line_general(line, general);
    ASSERT_EQ(rf, rg) << "[" << line << "]";
    crossing_struct some;
    // A mask naming only t must still give the same status, so a bad field anywhere fails the
    // read.
    EXPECT_EQ(tarvel::read_crossing_line(line, some, tarvel::crossing_t), rf) << "[" << line << "]";
    // Fields are compared only after a successful read.
    if (rf != 0) return;
    EXPECT_EQ(fast.fibernum, general.fibernum) << "[" << line << "]";
    EXPECT_EQ(bits(fast.t), bits(general.t)) << "[" << line << "]";
    EXPECT_EQ(bits(fast.s), bits(general.s)) << "[" << line << "]";
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(bits(fast.vec[i]), bits(general.vec[i])) << "[" << line << "]";
    // Reading only the fields that the binning uses checks all fields just the same.
    ASSERT_EQ(tarvel::read_crossing_line(line, some,
                                         tarvel::crossing_t | tarvel::crossing_vec1 | tarvel::crossing_vec3),
              0);
    EXPECT_EQ(some.fibernum, general.fibernum);
    EXPECT_EQ(bits(some.t), bits(general.t));
    EXPECT_EQ(bits(some.vec[0]), bits(general.vec[0]));
    EXPECT_EQ(bits(some.vec[2]), bits(general.vec[2]));
}

using test_support::crossing_line;
using test_support::es18;

TEST(CrossingLine, ReadsTheNineFixedColumns) {
    // Column 5 ends the integer field and the eight reals fill columns 6 to 149; text past them is
    // not read.
    const std::string line = "    3" + es18(1.5e-7) + es18(11.25) + es18(-0.013) + es18(2e-5) + es18(0.026) +
                             es18(-3e-6) + es18(0.5) + es18(-1e-3) + "  ignored!!";
    crossing_struct c;
    ASSERT_EQ(tarvel::read_crossing_line(line, c), 0);
    EXPECT_EQ(c.fibernum, 3);
    EXPECT_EQ(c.t, 1.5e-7);
    EXPECT_EQ(c.s, 11.25);
    const double vec[6] = {-0.013, 2e-5, 0.026, -3e-6, 0.5, -1e-3};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(c.vec[i], vec[i]) << i;
}

// Field shapes, each placed in the time field of an otherwise usual line, with the value
// it must read as.
TEST(CrossingLine, FieldShapesReadAsTheFixedColumnRulesSay) {
    struct shape {
        const char* field;  // 18 columns
        double value;
    };
    // A field without a point has 8 implied decimals, so "12345" reads as 0.00012345 and
    // "12345E03" as 0.12345; an exponent may follow the digits without a letter, D stands for E,
    // inner blanks are ignored and an all-blank field reads as 0.
    const shape shapes[] = {
        {"    1.23456789E-05", 1.23456789e-05},
        {"   -1.23456789E-05", -1.23456789e-05},
        {"   +1.23456789E-05", 1.23456789e-05},
        {"    1.23456789e-05", 1.23456789e-05},
        {"    1.23456789D-05", 1.23456789e-05},
        {"     1.23456789-05", 1.23456789e-05},
        {"     1.2345678+100", 1.2345678e+100},
        {"             12345", 0.00012345},  // no point: 8 implied decimals
        {"          12345E03", 0.12345},
        {"1.5E-05           ", 1.5e-05},         // left-justified: trailing blanks ignored
        {"    1.2 3456789E-5", 1.23456789e-05},  // a blank inside is ignored
        {"                  ", 0.0},
        {"   -0.00000000E+00", -0.0},
        {"  .5              ", 0.5},
        {"               5. ", 5.0},
        {"0.1234567890123456", 0.1234567890123456},  // beyond the exact digits
        {"    9.99999999E+22", 9.99999999e+22},      // exponent at the edge of the exact range
        {"    1.00000000E-30", 1e-30},
        {"    4.94065646E-99", 4.94065646e-99},
    };
    for (const auto& sh : shapes) {
        const std::string line =
            crossing_line("    1", {sh.field, es18(0), es18(0), es18(0), es18(0), es18(0), es18(0), es18(0)});
        crossing_struct c;
        ASSERT_EQ(tarvel::read_crossing_line(line, c), 0) << sh.field;
        // Bit comparison, so the negative zero must keep its sign.
        EXPECT_EQ(bits(c.t), bits(sh.value)) << sh.field;
        expect_same_as_general(line);
    }
}

TEST(CrossingLine, BadFieldsNameTheFirstOne) {
    const std::string good = es18(1e-7);
    struct bad_case {
        std::string harp;
        int bad_real;  // 0..7, or -1
        const char* text;
        int expected;
    };
    // The expected status is 1 for a bad integer field and otherwise 2 plus the index of the first
    // bad real, so index 4 gives 6.
    const bad_case cases[] = {
        {"  1.0", -1, "", 1},
        {"    x", -1, "", 1},
        {"    1", 0, "        1.5E-05abc", 2},
        {"    1", 1, "             1.5E", 3},
        {"    1", 4, "        1.2.3E-05", 6},
        {"    1", 7, "              --1.", 9},
        {"    1", 7, "               NaN", 9},
        {"    1", 2, "          1.0E+999", 4},  // beyond the largest double
        {"    1", 3, "# Harp header line", 5},
    };
    for (const auto& bc : cases) {
        // Every other real is valid, so the status can only come from the replaced one.
        std::vector<std::string> reals(8, good);
        if (bc.bad_real >= 0) reals[static_cast<std::size_t>(bc.bad_real)] = bc.text;
        const std::string line = crossing_line(bc.harp, reals);
        crossing_struct c;
        EXPECT_EQ(tarvel::read_crossing_line(line, c), bc.expected) << line;
        expect_same_as_general(line);
    }
}

TEST(CrossingLine, ColumnsPastTheEndOfTheLineReadAsBlanks) {
    const std::string full = "    2" + es18(3e-7) + es18(1.0) + es18(0.013) + es18(0.0) + es18(-0.026) +
                             es18(0.0) + es18(0.0) + es18(0.0);
    for (std::size_t len : {std::size_t{0}, std::size_t{3}, std::size_t{5}, std::size_t{14}, std::size_t{41},
                            std::size_t{50}, std::size_t{148}}) {
        const std::string line = full.substr(0, len);
        expect_same_as_general(line);
        crossing_struct c;
        ASSERT_EQ(tarvel::read_crossing_line(line, c), 0) << len;
        if (len == 41) {
            EXPECT_EQ(c.s, 1.0);
            // vec[0] lies wholly past the end and reads as 0.
            EXPECT_EQ(c.vec[0], 0.0);
        }
        if (len == 14) {
            EXPECT_EQ(c.t, 3.0);  // the time field cut to "    3.000"
        }
    }
}

// A sweep over magnitudes on both sides of the exact range of the fast path, in the written
// shape and in shapes with more digits: the fast path must match the general reader bit for bit.
TEST(CrossingLine, FastPathMatchesTheGeneralReaderOverASweep) {
    std::uint64_t state = 12345;
    // A 64-bit linear congruential generator with a fixed seed makes the sweep repeatable; the
    // shift keeps the top 53 bits.
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state >> 11;
    };
    for (int i = 0; i < 20000; ++i) {
        // 53 random bits times 2^-53 lie in [0,1), so mant lies in [1,10).
        const double mant = static_cast<double>(next()) * 0x1p-53 * 9.0 + 1.0;
        // Decimal exponents from -30 to 30.
        const int exp10 = static_cast<int>(next() % 61) - 30;
        const double v = (next() & 1 ? -1.0 : 1.0) * mant * std::pow(10.0, exp10);
        char f1[40], f2[40], f3[40];
        std::snprintf(f1, sizeof f1, "%18.8E", v);
        std::snprintf(f2, sizeof f2, "%18.12E", v);
        // Dividing by 10^(exp10+1) brings the magnitude below 1, so 14 fixed decimals fit in 18
        // columns.
        std::snprintf(f3, sizeof f3, "%18.14f", v / std::pow(10.0, exp10 + 1));
        expect_same_as_general(crossing_line("    4", {f1, f2, f3, f1, f2, f3, f1, f2}));
    }
}

}  // namespace
