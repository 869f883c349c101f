#include <gtest/gtest.h>

#include "runtime/logical.hpp"
#include "runtime/text.hpp"

TEST(Text, PlacementCutsOrPads) {
    EXPECT_EQ(rt::fit("abc", 5), "abc  ");
    EXPECT_EQ(rt::fit("abcdef", 3), "abc");
    EXPECT_EQ(rt::fit("", 2), "  ");
    std::string dst(4, 'x');
    rt::place(dst, "ab");
    EXPECT_EQ(dst, "ab  ");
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

TEST(Logical, StoredAllBitsTestedOnLowestBit) {
    EXPECT_EQ(rt::logical(true).word, -1);
    EXPECT_EQ(rt::logical(false).word, 0);
    EXPECT_TRUE(rt::logical::from_word(1).is_true());
    EXPECT_FALSE(rt::logical::from_word(2).is_true());
    EXPECT_EQ(rt::logical::from_word(1).word, 1);
}
