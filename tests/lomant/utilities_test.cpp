// Option resolution, logical reading and writing, upper-casing, trimming and the bit-for-bit
// logical copy.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "lomant/misc/transfer_logical.hpp"
#include "lomant/misc/utilities_mod.hpp"
#include "lomant/string/str_upcase.hpp"
#include "lomant/string/string_trim.hpp"

using namespace std::string_literals;
using utilities_mod::eval_logical;

// Each call that passes a second argument expects that argument back, including 0, 0.0 and false.
// Each one-argument call expects its first argument, the default.
TEST(OptionRoutines, SuppliedArgumentWinsEvenWhenZeroOrFalse) {
    EXPECT_EQ(utilities_mod::integer_option(5), 5);
    EXPECT_EQ(utilities_mod::integer_option(5, 0), 0);
    EXPECT_EQ(utilities_mod::real_option(2.5), 2.5);
    EXPECT_EQ(utilities_mod::real_option(2.5, 0.0), 0.0);
    EXPECT_FALSE(utilities_mod::logic_option(true, rt::logical(false)).is_true());
    EXPECT_TRUE(utilities_mod::logic_option(true).is_true());
}

// The chosen logical comes back with its whole word intact. Word 1 stays 1, and the default
// 0x7ffffffe is returned as given rather than turned into -1 or 0.
TEST(OptionRoutines, LogicOptionPassesTheWordUnchanged) {
    EXPECT_EQ(utilities_mod::logic_option(false, rt::logical::from_word(1)).word, 1);
    EXPECT_EQ(utilities_mod::logic_option(rt::logical::from_word(0x7ffffffe)).word, 0x7ffffffe);
}

// The chosen text keeps its own length. The trailing blanks of "x  " survive, and an empty
// supplied string still wins over the default "abc".
TEST(OptionRoutines, StringOptionKeepsTheWholeChosenText) {
    EXPECT_EQ(utilities_mod::string_option("abc"), "abc");
    EXPECT_EQ(utilities_mod::string_option("abc", "x  "), "x  ");
    EXPECT_EQ(utilities_mod::string_option("abc", ""), "");
}

struct eval_case {
    std::string word;
    bool err;
    bool value;  // looked at only when err is false
};

// Rows show what is accepted: leading blanks and tabs, optional dots around the word, any letter
// case for T, F, TRUE or FALSE, and any text after a following blank or tab. Rows also show what
// is refused: a dot on one side only, ".T.", other words such as YES or 1, a comma or carriage
// return after the word, and blank input.
TEST(EvalLogical, Table) {
    const eval_case cases[] = {
        {" .true.", false, true},
        {"\tF", false, false},
        {"TRUE.", true, false},
        {"", true, false},
        {"   ", true, false},
        {"FALSE and more", false, false},
        {"True", false, true},
        {".FaLsE.", false, false},
        {"t", false, true},
        {"F more", false, false},
        {".T.", true, false},
        {"YES", true, false},
        {"ON", true, false},
        {"1", true, false},
        {"TRUE,", true, false},
        {"TR", true, false},
        {" \t \t", true, false},
        {"T\r", true, false},
        {"\t .TRUE.\tx", false, true},
    };
    for (const eval_case& c : cases) {
        // err starts at 12345, so the check proves that eval_logical writes err on both success
        // and failure. A stale word would fail the check.
        rt::logical err = rt::logical::from_word(12345);
        const rt::logical value = eval_logical(c.word, err);
        // True is expected as word -1 and false as 0, so both err and value must come back in
        // canonical form.
        EXPECT_EQ(err.word, c.err ? -1 : 0) << '"' << c.word << '"';
        if (!c.err) {
            EXPECT_EQ(value.word, c.value ? -1 : 0) << '"' << c.word << '"';
        }
    }
}

// Every result is exactly eight characters. Shorter texts are padded with blanks and the
// 12-character "abcdefghijkl" is cut to "abcdefgh". The second and third arguments replace the on
// and off texts.
TEST(OnOffLogic, TextsPlacedIntoEightCharacters) {
    EXPECT_EQ(utilities_mod::on_off_logic(true), "ON      ");
    EXPECT_EQ(utilities_mod::on_off_logic(false), "OFF     ");
    EXPECT_EQ(utilities_mod::on_off_logic(true, "abcdefghijkl"), "abcdefgh");
    EXPECT_EQ(utilities_mod::on_off_logic(false, "abcdefghijkl", "no"), "no      ");
    // Tested on the lowest bit only.
    EXPECT_EQ(utilities_mod::on_off_logic(rt::logical::from_word(1)), "ON      ");
    // Word -2 is nonzero but its lowest bit is clear, so it edits as OFF.
    EXPECT_EQ(utilities_mod::on_off_logic(rt::logical::from_word(-2)), "OFF     ");
}

// The destination keeps its length: the upper-cased source is cut to it or padded with blanks.
// Only a to z change, so digits, `, { and bytes above 0x7f pass through unchanged.
TEST(StrUpcase, Table) {
    struct {
        std::string src;
        std::size_t dst_len;
        std::string expected;
    } const cases[] = {
        {"abc", 5, "ABC  "},
        {"abcdefg", 3, "ABC"},
        {"a1-_z{`", 7, "A1-_Z{`"},
        {"\xe9\xff\x80q", 4, "\xe9\xff\x80Q"},
        {"", 2, "  "},
        {"abc", 0, ""},
    };
    for (const auto& c : cases) {
        // Filling with '#' makes any position that str_upcase leaves unwritten show up in the
        // comparison.
        std::string dst(c.dst_len, '#');
        str_upcase(dst, c.src);
        EXPECT_EQ(dst, c.expected) << c.src;
    }
}

// Source and destination may be the same string.
TEST(StrUpcase, InPlace) {
    std::string s = "mixed Case 9";
    str_upcase(s, s);
    EXPECT_EQ(s, "MIXED CASE 9");
}

// Leading blanks and tabs are dropped, and the rest is cut or padded to out's length. n counts the
// first word inside out, which ends at a blank or tab but not at \r or \0. For example, "abcdef"
// into 3 columns gives 3.
TEST(StringTrim, Table) {
    struct {
        std::string in;
        std::size_t out_len;
        std::string out;
        std::int32_t word_len;
    } const cases[] = {
        {"  ab cd", 10, "ab cd     ", 2},
        {"abcdef", 3, "abc", 3},
        {"\tabc\tdef", 7, "abc\tdef", 3},
        {"    ", 4, "    ", 0},
        {"", 3, "   ", 0},
        {" a\rb\0c"s, 5, "a\rb\0c"s, 5},
        {"x", 0, "", 0},
    };
    for (const auto& c : cases) {
        std::string out(c.out_len, '#');
        // n starts at -1 so that every row proves string_trim sets it, including to 0.
        std::int32_t n = -1;
        string_trim(c.in, out, n);
        EXPECT_EQ(out, c.out) << c.in;
        EXPECT_EQ(n, c.word_len) << c.in;
    }
}

// Trimming in place must give the same text and the same word length as trimming into a separate
// string of equal length.
TEST(StringTrim, SameVariableAsTwoVariables) {
    for (std::string in : {"  ab cd"s, "		xy	z"s, "   "s, "word"s}) {
        std::string out(in.size(), '#');
        std::int32_t n_two = -1;
        string_trim(in, out, n_two);
        std::int32_t n_same = -1;
        string_trim(in, in, n_same);
        EXPECT_EQ(in, out);
        EXPECT_EQ(n_same, n_two);
    }
}

// Words other than -1 and 0, such as 2, INT32_MIN and 0x55aa55aa, must arrive unchanged over the
// previous word 7.
TEST(TransferLogical, CopiesTheWordBitForBit) {
    for (std::int32_t w : {1, -1, 0, 2, INT32_MIN, 0x55aa55aa}) {
        rt::logical to = rt::logical::from_word(7);
        transfer_logical(rt::logical::from_word(w), to);
        EXPECT_EQ(to.word, w);
    }
}
