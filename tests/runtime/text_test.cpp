/*
 * Checks the runtime's text helpers and its logical value. The text helpers cover fixed-width
 * placement that cuts or pads with blanks, trimming and comparing while ignoring trailing blanks,
 * exact substring search, and quoting with escapes so a name stays on one line. The logical value
 * is stored as a whole word but tested on its lowest bit.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/logical.hpp"
#include "runtime/text.hpp"

TEST(Text, PlacementCutsOrPads) {
    EXPECT_EQ(rt::fit("abc", 5), "abc  ");
    EXPECT_EQ(rt::fit("abcdef", 3), "abc");
    EXPECT_EQ(rt::fit("", 2), "  ");
    std::string dst(4, 'x');
    rt::place(dst, "ab");
    EXPECT_EQ(dst, "ab  ");
    // The source is a view into dst itself, one character in, so place has to give "b   " from the
    // old content even though source and destination overlap.
    rt::place(dst, std::string_view(dst).substr(1));  // aliasing source
    EXPECT_EQ(dst, "b   ");
}

TEST(Text, TrimEqualityContains) {
    EXPECT_EQ(rt::trim("ab  "), "ab");
    EXPECT_EQ(rt::trim("   "), "");
    EXPECT_EQ(rt::trim(" a b "), " a b");
    EXPECT_TRUE(rt::text_equal("OFF", "OFF             "));
    EXPECT_TRUE(rt::text_equal("", "   "));
    EXPECT_FALSE(rt::text_equal("OFF", " OFF"));
    EXPECT_FALSE(rt::text_equal("OFFx", "OFF"));
    EXPECT_TRUE(rt::contains("# harp number", "harp"));
    EXPECT_FALSE(rt::contains("# Harp number", "harp"));
    EXPECT_TRUE(rt::is_blank(""));
    EXPECT_FALSE(rt::is_blank(" x"));
}

TEST(Text, QuotedNamesStayOnOneLine) {
    EXPECT_EQ(rt::quoted("run1/harp plane.dat"), "\"run1/harp plane.dat\"");
    EXPECT_EQ(rt::quoted("a\nb\tc\rd"), "\"a\\nb\\tc\\rd\"");
    EXPECT_EQ(rt::quoted("it's \"x\" \\"), "\"it's \\\"x\\\" \\\\\"");
    // The length 5 keeps the embedded zero byte; control bytes, the zero byte and 0xff come out as
    // three-digit octal escapes.
    EXPECT_EQ(rt::quoted(std::string("\x01\x7f\xff\0z", 5)), "\"\\001\\177\\377\\000z\"");
    EXPECT_TRUE(rt::has_control_character(std::string("a\0b", 3)));
    EXPECT_TRUE(rt::has_control_character("a\x7f"));
    EXPECT_FALSE(rt::has_control_character("plain \x80\xff name"));
}

TEST(Logical, StoredAllBitsTestedOnLowestBit) {
    EXPECT_EQ(rt::logical(true).word, -1);
    EXPECT_EQ(rt::logical(false).word, 0);
    EXPECT_TRUE(rt::logical::from_word(1).is_true());
    // Only the lowest bit decides truth, so 2 is false although nonzero.
    EXPECT_FALSE(rt::logical::from_word(2).is_true());
    EXPECT_EQ(rt::logical::from_word(1).word, 1);
}
