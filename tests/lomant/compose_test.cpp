// Message composition: the placeholder search, the editing of values into placeholders and
// the single-value and line entry points.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lomant/io/output_mod.hpp"
#include "output_fixture.hpp"
#include "runtime/text.hpp"

using namespace output_mod;
using output_test::capture_stdout;
using output_test::hook_calls;

namespace {

using ComposeTest = output_test::output_fixture;

// One expected result of find_format: whether a placeholder is found, its repeat count (1 when
// none is written), the descriptor upper-cased without its backslashes, and two positions. For
// "\\I3\\" at the start of a line, ix1 is 0 and ix2 is 5. For "x\\es12.4\\" the closing backslash
// sits at index 8 and ix2 is 10. So ix2 is always two past the closing backslash.
struct search_case {
    std::string line;
    bool found;
    std::int32_t n_prefix = 0;
    std::string fmt{};
    std::int32_t ix1 = 0;
    std::int32_t ix2 = 0;
    char letter = ' ';
};

TEST(FindFormat, Grammar) {
    // The repeat count of 38 ones does not fit an int32, and the expected n_prefix is clamped to
    // its maximum. ix2 is 43 because the closing backslash is at index 41.
    const std::string long_ok = std::string("\\").append(38, '1').append("I3\\");  // 40 characters: looked at
    // One more digit makes the text between the backslashes 41 characters, one over the longest
    // that is examined, so no placeholder is reported.
    const std::string too_long = std::string("\\").append(39, '1').append("I3\\");  // 41: stays text
    // The grammar these cases pin down is an optional run of digits, then one of the letters I, E,
    // ES, F, Z, O, G or L in either case, then optional width and ".d" digits. Signs, blanks,
    // commas, an exponent part, an unknown letter, digits alone, or a "." with no letter before it
    // all reject the candidate.
    const std::vector<search_case> cases = {
        {"a \\I3\\ b", true, 1, "I3", 2, 7, 'I'},
        {"\\I3\\", true, 1, "I3", 0, 5, 'I'},
        {"x\\es12.4\\", true, 1, "ES12.4", 1, 10, 'E'},
        {"\\3i5\\", true, 3, "3I5", 0, 6, 'I'},
        {"\\007F8.3\\", true, 7, "007F8.3", 0, 10, 'F'},
        {"\\2F10.4\\", true, 2, "2F10.4", 0, 9, 'F'},
        {"\\z8.8\\", true, 1, "Z8.8", 0, 7, 'Z'},
        {"\\o12\\", true, 1, "O12", 0, 6, 'O'},
        {"\\g12.4\\", true, 1, "G12.4", 0, 8, 'G'},
        {"\\L2\\", true, 1, "L2", 0, 5, 'L'},
        // Bare letters, ES alone, and texts that pass the grammar without being full descriptors.
        {"x\\I\\", true, 1, "I", 1, 5, 'I'},
        {"\\E\\", true, 1, "E", 0, 4, 'E'},
        {"\\ES\\", true, 1, "ES", 0, 5, 'E'},
        {"\\IS5\\", true, 1, "IS5", 0, 6, 'I'},
        {"\\F.3\\", true, 1, "F.3", 0, 6, 'F'},
        {"\\I.\\", true, 1, "I.", 0, 5, 'I'},
        // A rejected candidate's closing backslash opens the next candidate.
        {"\\X\\I3\\", true, 1, "I3", 2, 7, 'I'},
        {"\\fig\\I3\\", true, 1, "I3", 4, 9, 'I'},
        {"\\a b\\I3\\", true, 1, "I3", 4, 9, 'I'},
        {"\\\\I3\\", true, 1, "I3", 1, 6, 'I'},
        {long_ok, true, std::numeric_limits<std::int32_t>::max(), long_ok.substr(1, 40), 0, 43, 'I'},
        // Nothing found.
        {"no placeholder", false},
        {"\\a b\\", false},
        {"\\I,3\\", false},
        {"\\A3\\", false},
        {"\\fig\\", false},
        {"\\12\\", false},
        {"\\3\\", false},
        {"\\E12.4E3\\", false},
        {"\\-I3\\", false},
        {"\\I3 \\", false},
        {"\\S3\\", false},
        {"\\.5\\", false},
        {"\\ES.S\\", false},
        {"\\\\abc", false},
        {"\\", false},
        {"x\\", false},
        {"x\\I", false},
        {"\\I3", false},
        {too_long, false},
    };
    // Outputs other than found are checked only for cases that expect a placeholder.
    for (const search_case& c : cases) {
        // The -9 values and the '#'-filled descriptor mean any output left unwritten shows up as a
        // mismatch.
        std::int32_t n_prefix = -9, ix1 = -9, ix2 = -9;
        std::string fmt(40, '#');
        // Starting found at the opposite of the expected answer means the assertion below can only
        // pass if the call actually set it.
        rt::logical found{!c.found};  // written on every call
        char letter = ' ';
        // The descriptor letter comes back through a pointer and is the first letter only, so ES
        // gives 'E'.
        find_format(c.line, n_prefix, fmt, ix1, ix2, found, &letter);
        ASSERT_EQ(found.is_true(), c.found) << c.line;
        if (!c.found) continue;
        EXPECT_EQ(n_prefix, c.n_prefix) << c.line;
        // The descriptor is compared fitted to the 40 characters of fmt, so the routine fills the
        // whole buffer rather than resizing it.
        EXPECT_EQ(fmt, rt::fit(c.fmt, 40)) << c.line;
        EXPECT_EQ(ix1, c.ix1) << c.line;
        EXPECT_EQ(ix2, c.ix2) << c.line;
        EXPECT_EQ(letter, c.letter) << c.line;
    }
}

// One placeholder, the real, integer and logical arrays passed to out_io_line12, and the field
// expected between the angle brackets.
struct edit_case {
    std::string placeholder;
    std::vector<double> r;
    std::vector<std::int32_t> i;
    std::vector<rt::logical> l;
    std::string field;
};

// The cases cover several edit rules. ".m" sets minimum digits. Z and O show a negative int32 as
// its 32-bit pattern, so -1 gives FFFFFFFF. A width of 0 takes as many characters as needed. A
// value that overflows its width gives asterisks. An E exponent above two digits drops the letter
// E, as in 0.1000+151. G writes F form followed by four blanks for moderate magnitudes and E form
// otherwise.
TEST_F(ComposeTest, DescriptorFields) {
    const std::vector<edit_case> cases = {
        {"I3", {}, {7}, {}, "  7"},
        {"I3.3", {}, {5}, {}, "005"},
        {"I5", {}, {0}, {}, "    0"},  // without .m a zero is written; I5.0 leaves it blank
        {"I5.0", {}, {0}, {}, "     "},
        {"Z3", {}, {0}, {}, "  0"},
        {"O3", {}, {0}, {}, "  0"},
        {"I5.3", {}, {-7}, {}, " -007"},
        {"I2", {}, {-10}, {}, "**"},
        {"I0", {}, {-123}, {}, "-123"},
        {"i4", {}, {42}, {}, "  42"},
        {"Z8", {}, {-1}, {}, "FFFFFFFF"},
        {"Z0", {}, {255}, {}, "FF"},
        {"Z4.3", {}, {10}, {}, " 00A"},
        {"O11", {}, {-1}, {}, "37777777777"},
        {"O4", {}, {8}, {}, "  10"},
        {"O0", {}, {8}, {}, "10"},
        {"F8.3", {1.5}, {}, {}, "   1.500"},
        {"F8.3", {123456.0}, {}, {}, "********"},
        {"F0.3", {-1.5}, {}, {}, "-1.500"},
        {"F5.2", {0.5}, {}, {}, " 0.50"},
        {"F3.2", {0.5}, {}, {}, ".50"},
        {"E12.4", {1234.56}, {}, {}, "  0.1235E+04"},
        {"E10.4", {-1234.56}, {}, {}, "-.1235E+04"},
        {"E12.4", {1e150}, {}, {}, "  0.1000+151"},
        {"ES12.4", {1234.56}, {}, {}, "  1.2346E+03"},
        {"es12.4", {1234.56}, {}, {}, "  1.2346E+03"},
        {"G12.4", {1.5}, {}, {}, "   1.500    "},
        {"G12.4", {123456.0}, {}, {}, "  0.1235E+06"},
        {"G12.4", {0.05}, {}, {}, "  0.5000E-01"},
        {"L2", {}, {}, {true}, " T"},
        {"L1", {}, {}, {false}, "F"},
        {"2F5.1", {1.0, 2.0}, {}, {}, "  1.0  2.0"},
        {"3I4", {}, {1, 2, 3}, {}, "   1   2   3"},
        {"0I3", {}, {1}, {}, ""},
        // More values asked for than the array holds: asterisks for the missing ones.
        {"3I2", {}, {1}, {}, " 1****"},
    };
    // Each placeholder is wrapped in angle brackets so the field's leading and trailing blanks
    // survive the trimming of trailing blanks on output.
    for (const edit_case& c : cases) {
        const std::string out = capture_stdout([&] {
            // msg_blank adds no header and no indentation, so the output is the composed line
            // alone.
            out_io_line12(msg_blank, "r", "<\\" + c.placeholder + "\\>",
                          {.r_array = c.r, .i_array = c.i, .l_array = c.l});
        });
        EXPECT_EQ(out, "<" + c.field + ">\n") << c.placeholder;
    }
}

// out_io_int, out_io_real and out_io_logical each fill one placeholder with their single value.
// Trailing blanks of the message are trimmed and leading blanks kept. msg_info adds the header and
// four blanks of indentation.
TEST_F(ComposeTest, SingleValueRoutines) {
    struct row {
        std::string out;
        std::string expected;
    };
    // Every capture runs while the vector is built, in row order, and the comparisons come
    // afterwards.
    const std::vector<row> rows = {
        {capture_stdout([] { out_io_int(msg_blank, "r", "  n = \\I3\\ end   ", 7); }), "  n =   7 end\n"},
        {capture_stdout([] { out_io_int(msg_info, "r", "n=\\I3\\", 7); }), "[INFO] r:\n    n=  7\n"},
        {capture_stdout([] { out_io_real(msg_blank, "r", "x=\\F8.3\\", 1.5); }), "x=   1.500\n"},
        {capture_stdout([] { out_io_real(msg_blank, "r", "x=\\F8.3\\", 123456.0); }), "x=********\n"},
        {capture_stdout([] { out_io_real(msg_blank, "r", "\\es12.4\\", 1234.56); }), "  1.2346E+03\n"},
        // Only the first placeholder is filled; no placeholder drops the value.
        {capture_stdout([] { out_io_int(msg_blank, "r", "\\I3\\ and \\I3\\", 7); }), "  7 and \\I3\\\n"},
        {capture_stdout([] { out_io_int(msg_blank, "r", "no value", 7); }), "no value\n"},
        {capture_stdout([] { out_io_logical(msg_blank, "r", "\\L1\\", false); }), "F\n"},
        {capture_stdout([] { out_io_logical(msg_blank, "r", "[\\l3\\]", true); }), "[  T]\n"},
        // A repeat count is ignored; a letter that does not suit the value gives asterisks.
        {capture_stdout([] { out_io_real(msg_blank, "r", "\\2F5.1\\|", 1.0); }), "  1.0|\n"},
        {capture_stdout([] { out_io_int(msg_blank, "r", "\\F5.1\\", 1); }), "*****\n"},
    };
    for (const row& r : rows) EXPECT_EQ(r.out, r.expected);
}

TEST_F(ComposeTest, LineRoutinesTakeValuesAcrossTheMessage) {
    const std::vector<double> r = {1.0, 2.0};
    const std::vector<double> half = {0.5};
    const std::vector<std::int32_t> i12 = {1, 2};
    const std::vector<std::int32_t> i1234 = {1, 2, 3, 4};
    struct row {
        std::string out;
        std::string expected;
    };
    const std::vector<row> rows = {
        {capture_stdout(
             [&] { out_io_line12(msg_blank, "r", "\\F5.2\\", {.line2 = "\\F5.2\\", .r_array = r}); }),
         " 1.00\n 2.00\n"},
        {capture_stdout([&] {
             out_io_line12(msg_blank, "r", "\\I2\\ \\F4.1\\ \\I2\\", {.r_array = half, .i_array = i12});
         }),
         " 1  0.5  2\n"},
        {capture_stdout(
             [&] { out_io_line12(msg_blank, "r", "\\3I4\\", {.line2 = "\\I4\\", .i_array = i1234}); }),
         "   1   2   3\n   4\n"},
        // Without arrays the placeholders stay; with r_array alone E, F and G are filled.
        {capture_stdout([] { out_io_line12(msg_blank, "r", "\\I3\\ x \\F4.1\\"); }), "\\I3\\ x \\F4.1\\\n"},
        {capture_stdout([&] { out_io_line12(msg_blank, "r", "\\F4.1\\\\G9.2\\", {.r_array = r}); }),
         " 1.0  2.0\n"},
        {capture_stdout([] { out_io_line12(msg_blank, "r", "a", {.line3 = "c"}); }), "a\nc\n"},
        // Two messages with the same arrays both start at the first element.
        {capture_stdout([&] {
             // Each call starts over at the first element, so the second message writes 1 again.
             out_io_line12(msg_blank, "r", "\\I1\\", {.i_array = i12});
             out_io_line12(msg_blank, "r", "\\I1\\", {.i_array = i12});
         }),
         "1\n1\n"},
        // An array that was not passed while another was: asterisks.
        {capture_stdout([&] { out_io_line12(msg_blank, "r", "\\L2\\|\\I1\\", {.i_array = i12}); }), "**|1\n"},
        {capture_stdout([&] { out_io_line12(msg_blank, "r", "a\\0I3\\b", {.i_array = i12}); }), "ab\n"},
        {capture_stdout([&] { out_io_line12(msg_blank, "r", "\\I1\\  tail  ", {.i_array = i12}); }),
         "1  tail\n"},
    };
    for (const row& row : rows) EXPECT_EQ(row.out, row.expected);
}

TEST_F(ComposeTest, RejectedCandidatesStayAsWritten) {
    const std::vector<std::int32_t> five = {5, 6};
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"\\a,b\\ \\I3\\", "\\a,b\\   5"},
        {"\\X\\I3\\", "\\X  5"},
        {"\\\\I3\\", "\\  5"},
        {"\\\\abc", "\\\\abc"},
        {"\\fig\\I3\\", "\\fig  5"},
        {"\\12\\ and \\A\\", "\\12\\ and \\A\\"},
        {"\\ \\I1\\\\I1\\", "\\ 56"},
    };
    for (const auto& row : rows) {
        const std::string& line = row.first;  // a plain reference: lambdas may capture it
        EXPECT_EQ(capture_stdout([&] { out_io_line12(msg_blank, "r", line, {.i_array = five}); }),
                  row.second + "\n")
            << line;
    }
}

TEST_F(ComposeTest, ComposedLineIsCutToItsWorkLength) {
    // A repeat count far beyond the array and the line: fields up to the work length only.
    const std::vector<std::int32_t> one = {1};
    const std::string line = "\\999999999I1\\";
    const std::string out = capture_stdout([&] { out_io_line12(msg_blank, "r", line, {.i_array = one}); });
    // The line has 13 characters, so the work length is 113. The output is the single value "1"
    // followed by 112 asterisks for the repeats that have no value.
    EXPECT_EQ(out, std::string("1").append(line.size() + 100 - 1, '*').append("\n"));
    // A wide field that fits the work length is written whole.
    EXPECT_EQ(capture_stdout([&] { out_io_line12(msg_blank, "r", "\\I50\\", {.i_array = one}); }),
              std::string(49, ' ') + "1\n");
}

// The third argument of the setup turns null termination off, so no hook string here ends in NUL.
// An empty list of lines still writes the header and makes a full called, line, end sequence.
TEST_F(ComposeTest, LinesRoutineAndHooks) {
    out_io_print_and_capture_setup(std::nullopt, "UNBUFFERED", false);
    const std::vector<std::string> none;
    EXPECT_EQ(capture_stdout([&] { out_io_lines(msg_info, "r", none); }), "[INFO] r:\n");
    EXPECT_EQ(hook_calls(), (std::vector<std::string>{"called 0 r", "line [INFO] r:", "end"}));

    hook_calls().clear();
    const std::vector<std::string> lines = {"\\I2\\", "\\I2\\"};
    const std::vector<std::int32_t> values = {5, 6};
    // msg_untagged4 indents four blanks and "\\I2\\" of 5 is " 5", giving four plus two
    // characters. The hooks receive the indented lines and the level number 4.
    EXPECT_EQ(capture_stdout([&] { out_io_lines(msg_untagged4, "r", lines, {.i_array = values}); }),
              "     5\n     6\n");
    EXPECT_EQ(hook_calls(), (std::vector<std::string>{"called 4 r", "line      5", "line      6", "end"}));

    hook_calls().clear();
    // With the trailing false, the hook receives "0.5" without the four blanks that msg_untagged6
    // otherwise adds.
    capture_stdout([] { out_io_real(msg_untagged6, "r", "\\F3.1\\", 0.5, false); });
    EXPECT_EQ(hook_calls(), (std::vector<std::string>{"called 6 r", "line 0.5", "end"}));
}

}  // namespace
