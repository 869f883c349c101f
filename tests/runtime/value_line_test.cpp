// Free-format input of value lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/value_line.hpp"

namespace {

using rt::value_status;

TEST(ValueLine, MixedItemsAndSeparators) {
    // Blanks, commas and tabs all separate values, and a text item is cut or padded with blanks to
    // the width asked for.
    rt::value_reader in("  1  2.5, -3e2 ,abc\t'quoted text' x,7 , 5");
    std::int32_t i = 0;
    double a = 0.0, b = 0.0, c = 0.0;
    std::string s1, s2, s3;
    EXPECT_EQ(in.read(i), value_status::ok);
    EXPECT_EQ(in.read(a), value_status::ok);
    EXPECT_EQ(in.read(b), value_status::ok);
    EXPECT_EQ(in.read_text(s1, 5), value_status::ok);
    EXPECT_EQ(in.read_text(s2, 8), value_status::ok);
    // The unquoted x ends at the comma and is padded to 3; the quoted text before it was cut from
    // 11 characters to 8.
    EXPECT_EQ(in.read_text(s3, 3), value_status::ok);
    EXPECT_EQ(in.read(c), value_status::ok);
    EXPECT_EQ(i, 1);
    EXPECT_EQ(a, 2.5);
    EXPECT_EQ(b, -300.0);
    EXPECT_EQ(s1, "abc  ");
    EXPECT_EQ(s2, "quoted t");
    EXPECT_EQ(s3, "x  ");
    EXPECT_EQ(c, 7.0);  // an integer written for a real item; "5" after it is never asked for
}

TEST(ValueLine, NumberForms) {
    struct real_case {
        const char* line;
        double expected;
    };
    // A D works as exponent letter, 1.5-3 has an exponent sign with no letter, and 1e-400 is read
    // as zero with status ok.
    const real_case cases[] = {{"5", 5.0},   {"1.5D0", 1.5},   {"1.5-3", 1.5e-3}, {"-.25", -0.25},
                               {"+7.", 7.0}, {"12345", 12345}, {"1e-400", 0.0},   {"6.02E+23", 6.02e23}};
    for (const real_case& c : cases) {
        SCOPED_TRACE(c.line);
        rt::value_reader in(c.line);
        double v = -1.0;
        ASSERT_EQ(in.read(v), value_status::ok);
        EXPECT_EQ(v, c.expected);
    }
}

TEST(ValueLine, RunningOutKeepsItemsRead) {
    rt::value_reader in("1 2 ");
    std::int32_t a = 0, b = 0, c = 99;
    EXPECT_EQ(in.read(a), value_status::ok);
    EXPECT_EQ(in.read(b), value_status::ok);
    // Asking past the last value gives end and leaves c at 99, while the values already read stay.
    EXPECT_EQ(in.read(c), value_status::end);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c, 99);

    std::string t = "keep";
    rt::value_reader blank("      ");
    // A line of blanks also gives end for a text item and keeps the old text.
    EXPECT_EQ(blank.read_text(t, 4), value_status::end);
    EXPECT_EQ(t, "keep");
}

TEST(ValueLine, BadValues) {
    std::int32_t i = 0;
    double d = 0.0;
    // An integer item rejects a fraction, an exponent, a lone sign, quoted text, and 2147483648,
    // which is one past the largest 32-bit integer.
    for (const char* line : {"1.5", "abc", "1e3", "-", "2147483648", "'7'"}) {
        SCOPED_TRACE(line);
        rt::value_reader in(line);
        EXPECT_EQ(in.read(i), value_status::bad);
    }
    // A real item rejects a trailing letter, an exponent letter with no digits, a logical T,
    // quoted text and a repeat count of zero.
    for (const char* line : {"abc", "1.5x", "'2.5'", "1.5E", "-", "T", "0*5"}) {
        SCOPED_TRACE(line);
        rt::value_reader in(line);
        EXPECT_EQ(in.read(d), value_status::bad);
    }
    // The failure names the value's position in the line (empty values counted) and its text.
    const struct {
        const char* line;
        const char* failure;
    } named[] = {
        {"1, 2, 90.0", "value 3, \"90.0\", is no integer"},
        {"1,, 2.5x", "value 3, \"2.5x\", is no number"},
        {"1 0*5", "value 2 has a bad repeat count"},
    };
    for (const auto& n : named) {
        SCOPED_TRACE(n.line);
        rt::value_reader in(n.line);
        EXPECT_EQ(in.read(i), value_status::ok);
        // The expected message tells whether the failing value is to be read as an integer or as a
        // real.
        const bool last_is_integer = std::string_view(n.failure).ends_with("integer");
        value_status s = value_status::ok;
        while (s == value_status::ok) s = last_is_integer ? in.read(i) : in.read(d);
        EXPECT_EQ(s, value_status::bad);
        EXPECT_EQ(in.failure(), n.failure);
    }
}

TEST(ValueLine, RarerForms) {
    // Empty values leave their items unchanged, also before the first value.
    rt::value_reader empty(",5,,  , 7");
    // The leading comma gives an empty first value, and ",," and ",  ," give two more, so v[0],
    // v[2] and v[3] keep -1.
    std::int32_t v[5] = {-1, -1, -1, -1, -1};
    for (std::int32_t& x : v) EXPECT_EQ(empty.read(x), value_status::ok);
    EXPECT_EQ(v[0], -1);
    EXPECT_EQ(v[1], 5);
    EXPECT_EQ(v[2], -1);
    EXPECT_EQ(v[3], -1);
    EXPECT_EQ(v[4], 7);

    // Repeat counts, for values and for empty values.
    rt::value_reader rep("3*2.5 2* 4");
    // 3*2.5 fills three items, "2*" gives two empty values that keep -1, and 4 fills the sixth
    // item.
    double r[6] = {0, 0, 0, -1, -1, 0};
    for (double& x : r) EXPECT_EQ(rep.read(x), value_status::ok);
    EXPECT_EQ(r[0], 2.5);
    EXPECT_EQ(r[2], 2.5);
    EXPECT_EQ(r[3], -1.0);
    EXPECT_EQ(r[4], -1.0);
    EXPECT_EQ(r[5], 4.0);

    // A slash ends the list.
    rt::value_reader slash("1 / 2");
    std::int32_t a = 0, b = -1;
    EXPECT_EQ(slash.read(a), value_status::ok);
    // After a slash every further read gives end, and b keeps its value.
    EXPECT_EQ(slash.read(b), value_status::end);
    EXPECT_EQ(slash.read(b), value_status::end);
    EXPECT_EQ(b, -1);

    // Quoted texts: either quote, a doubled quote stands for one, an open quote runs on.
    rt::value_reader q(R"('it''s' "a,b" 'open text)");
    std::string s1, s2, s3;
    // The doubled quote gives one quote, so the result is "it's" padded to 6; the comma inside
    // double quotes stays in the text; the unclosed quote runs to the end of the line.
    EXPECT_EQ(q.read_text(s1, 6), value_status::ok);
    EXPECT_EQ(q.read_text(s2, 3), value_status::ok);
    EXPECT_EQ(q.read_text(s3, 12), value_status::ok);
    EXPECT_EQ(s1, "it's  ");
    EXPECT_EQ(s2, "a,b");
    EXPECT_EQ(s3, "open text   ");
}

TEST(ValueLine, BeamMomentLine) {
    // One whole record: an index, a turn, thirteen reals (integers among them read as reals), a
    // remaining count, and an element name cut to 16 characters; the last word is never asked for.
    const std::string line =
        "    12  3.0  1.5e-3 -2.5e-3 1.0e-9 1 2 3 4 5 6 7 8 9 10   998 BEGINNING_OF_THE_LINE_ELEMENT extra";
    rt::value_reader in(line);
    std::int32_t ix = 0, remaining = 0;
    double turn = 0.0, vals[13];
    std::string element;
    ASSERT_EQ(in.read(ix), value_status::ok);
    ASSERT_EQ(in.read(turn), value_status::ok);
    for (double& x : vals) ASSERT_EQ(in.read(x), value_status::ok);
    ASSERT_EQ(in.read(remaining), value_status::ok);
    ASSERT_EQ(in.read_text(element, 16), value_status::ok);
    EXPECT_EQ(ix, 12);
    EXPECT_EQ(turn, 3.0);
    EXPECT_EQ(vals[1], -2.5e-3);
    EXPECT_EQ(vals[12], 10.0);
    EXPECT_EQ(remaining, 998);
    EXPECT_EQ(element, "BEGINNING_OF_THE");
}

}  // namespace
