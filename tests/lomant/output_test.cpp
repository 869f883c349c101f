// Message output: headers, indentation, routing, the capture buffer, the hooks, the capture
// switches and the date stamp.
#include <cctype>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lomant/io/output_mod.hpp"
#include "lomant/string/date_and_time_stamp.hpp"
#include "output_fixture.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "support/test_support.hpp"

using namespace output_mod;
using output_test::capture_stdout;
using output_test::hook_calls;

namespace {

using OutputTest = output_test::output_fixture;

// This is how a captured line looks when null termination is on: the text, one NUL, then fitting
// to buffer_line_len.
std::string nul_line(std::string text) { return rt::fit(text + '\0', buffer_line_len); }

// msg_no_output writes nothing and msg_blank writes the bare line. Tagged levels write a header,
// and some of those headers carry the date stamp. The untagged levels and the lines under a header
// are indented four blanks.
TEST_F(OutputTest, HeaderAndIndentationPerLevel) {
    struct row {
        std::int32_t level;
        std::string out;
    };
    const std::string dated = "2021-OCT-04 16:20:31] lunget:\n    abc\n";
    const std::vector<row> rows = {
        {msg_no_output, ""},
        {msg_blank, "abc\n"},
        {msg_info, "[INFO] lunget:\n    abc\n"},
        {msg_dated_info, "[INFO " + dated},
        {msg_success, "[SUCCESS] lunget:\n    abc\n"},
        {msg_warning, "[WARNING] lunget:\n    abc\n"},
        {msg_untagged4, "    abc\n"},
        {msg_dated_warning, "[WARNING | " + dated},
        {msg_untagged6, "    abc\n"},
        {msg_error, "[ERROR | " + dated},
        {msg_fatal, "[FATAL | " + dated},
        {msg_abort, "[ABORT | " + dated},
        {msg_message, "[MESSAGE | " + dated},
    };
    // With the fixture's default capture settings, no hook is called and nothing enters the
    // buffer.
    for (const row& r : rows) {
        EXPECT_EQ(capture_stdout([&] { out_io_line12(r.level, "lunget", "abc"); }), r.out)
            << "level " << r.level;
    }
    EXPECT_TRUE(hook_calls().empty());
    EXPECT_EQ(out_io_buffer_num_lines(), 0);
}

// Trailing blanks of the routine name are dropped and leading ones kept. An empty name still
// leaves the colon.
TEST_F(OutputTest, RoutineNameAndLineBlanks) {
    EXPECT_EQ(capture_stdout([] { out_io_line12(msg_info, "lunget   ", "abc"); }),
              "[INFO] lunget:\n    abc\n");
    EXPECT_EQ(capture_stdout([] { out_io_line12(msg_info, "", "abc"); }), "[INFO] :\n    abc\n");
    EXPECT_EQ(capture_stdout([] { out_io_line12(msg_info, "  sub", "abc"); }), "[INFO]   sub:\n    abc\n");
    // Leading blanks of a line stay after the indentation; trailing blanks go; a line of
    // blanks is an empty line, also when indented.
    EXPECT_EQ(capture_stdout([] { out_io_line12(msg_untagged4, "r", "  x  ", {.line2 = "     "}); }),
              "      x\n\n");
}

// With insert_tag_line false even a fatal message gets no header and no indentation. The hooks
// still receive the level, the name and each line, each ending in NUL by default.
TEST_F(OutputTest, NoTagLineMeansNoHeaderAndNoIndentation) {
    out_io_print_and_capture_setup(std::nullopt, "UNBUFFERED");
    const std::string out = capture_stdout(
        [] { out_io_line12(msg_fatal, "lunget", "abc", {.line2 = "def", .insert_tag_line = false}); });
    EXPECT_EQ(out, "abc\ndef\n");
    const std::vector<std::string> expected = {std::string("called 8 lunget") + '\0',
                                               std::string("line abc") + '\0', std::string("line def") + '\0',
                                               "end"};
    EXPECT_EQ(hook_calls(), expected);
}

// indent_num is a per-level table. 55 is clamped to 40, and a negative value acts as no
// indentation.
TEST_F(OutputTest, IndentationLimits) {
    out_io_com.indent_num[msg_info] = 55;  // above the 40 blanks available: 40
    out_io_com.indent_num[msg_warning] = -3;
    // Without the tag line no indentation is applied, whatever indent_num holds.
    EXPECT_EQ(capture_stdout([] { out_io_line12(msg_info, "r", "abc", {.insert_tag_line = false}); }),
              "abc\n");
    // out_io_line_out indents directly. The 23-character line plus 20 gives room for 43
    // characters, so 40 blanks and "abc" fit.
    EXPECT_EQ(capture_stdout([] { out_io_line_out(rt::fit("abc", 23), msg_info); }),
              std::string(40, ' ') + "abc\n");
    EXPECT_EQ(capture_stdout([] { out_io_line_out("abc", msg_warning); }), "abc\n");
    // The indented line is cut 20 characters after the line's own length.
    out_io_com.indent_num[msg_info] = 30;
    // "abcdefghij" allows 30 characters, all taken by the 30 blanks. The trimmed result is an
    // empty line.
    EXPECT_EQ(capture_stdout([] { out_io_line_out("abcdefghij", msg_info); }), "\n");
    out_io_com.indent_num[msg_info] = 25;
    // With 25 blanks only the first five letters fit in the 30 characters.
    EXPECT_EQ(capture_stdout([] { out_io_line_out("abcdefghij", msg_info); }),
              std::string(25, ' ') + "abcde\n");
}

// Out-of-range levels produce no console output and no hook call, whichever entry point is used.
TEST_F(OutputTest, LevelsOutsideTheTablesWriteNothing) {
    out_io_print_and_capture_setup(std::nullopt, "UNBUFFERED");
    const std::string out = capture_stdout([] {
        out_io_line12(-3, "r", "abc");
        out_io_line12(11, "r", "abc");
        out_io_int(42, "r", "abc", 1);
        header_io(-2, "r");
        out_io_line_out("abc", 99);
    });
    EXPECT_EQ(out, "");
    EXPECT_TRUE(hook_calls().empty());
}

// Any rank other than 0 writes nothing at any level, including through out_io_lines.
TEST_F(OutputTest, NoOutputLevelAndOtherRanksWriteNothing) {
    out_io_print_and_capture_setup(std::nullopt, "UNBUFFERED");
    EXPECT_EQ(capture_stdout([] { out_io_line12(msg_no_output, "r", "abc"); }), "");
    parallel_mod::global_rank = 1;
    const std::string out = capture_stdout([] {
        out_io_line12(msg_fatal, "r", "abc");
        out_io_real(msg_info, "r", "\\F4.1\\", 1.0);
        std::vector<std::string> lines = {"x"};
        out_io_lines(msg_info, "r", lines);
    });
    EXPECT_EQ(out, "");
    EXPECT_TRUE(hook_calls().empty());
}

// Unit 40 receives copies. With printing off and BUFFERED capture, the header and the text go only
// to the buffer, as two lines.
TEST_F(OutputTest, PrintOnAndPrintAndCaptureSwitches) {
    test_support::temp_dir dir;
    rt::open_unit(40, dir.file("copy"), rt::open_mode::unknown);
    output_direct(40);
    out_io_print_and_capture_setup(false, "BUFFERED");
    EXPECT_EQ(capture_stdout([] { out_io_line12(msg_info, "r", "abc"); }), "");
    EXPECT_EQ(out_io_buffer_num_lines(), 2);

    // A silenced level: no console, no capture, no hooks; its file copy goes on.
    out_io_print_and_capture_setup(true, "UNBUFFERED");
    // This switches print_and_capture off for msg_warning alone. The console, the hooks and the
    // buffer are skipped while the file copy still receives the message.
    output_direct(std::nullopt, false, msg_warning, msg_warning);
    EXPECT_EQ(capture_stdout([] { out_io_line12(msg_warning, "r", "def"); }), "");
    EXPECT_TRUE(hook_calls().empty());
    EXPECT_EQ(out_io_buffer_num_lines(), 2);
    rt::close_unit(40);
    EXPECT_EQ(test_support::read_file(dir.file("copy")), "[INFO] r:\n    abc\n[WARNING] r:\n    def\n");
}

// Copies go to unit 41 from msg_error upward. Unit 57 is never opened, and routing msg_blank to it
// neither stops nor breaks the console output.
TEST_F(OutputTest, FileCopyTrimsAndUnconnectedUnitIsPassedOver) {
    test_support::temp_dir dir;
    rt::open_unit(41, dir.file("copy"), rt::open_mode::unknown);
    output_direct(41, std::nullopt, msg_error);
    output_direct(57, std::nullopt, msg_blank, msg_blank);  // never connected
    const std::string out = capture_stdout([] {
        out_io_line12(msg_fatal, "lunget", "x   ", {.line2 = "  "});
        out_io_line12(msg_blank, "r", "plain");
        out_io_line12(msg_info, "r", "not copied");
    });
    // The console shows the msg_info line too, but the copy file ends after the fatal message
    // because msg_info is below msg_error.
    EXPECT_EQ(out, "[FATAL | 2021-OCT-04 16:20:31] lunget:\n    x\n\nplain\n[INFO] r:\n    not copied\n");
    rt::close_unit(41);
    // The file copy trims trailing blanks, so "x   " becomes "x" and "  " becomes an empty line.
    EXPECT_EQ(test_support::read_file(dir.file("copy")), "[FATAL | 2021-OCT-04 16:20:31] lunget:\n    x\n\n");
}

TEST_F(OutputTest, OutputDirectRanges) {
    // Given only a first level, the range runs to msg_message. Levels below it are set to -1.
    output_direct(40, std::nullopt, msg_error);
    for (std::int32_t level = msg_blank; level <= msg_message; ++level)
        EXPECT_EQ(out_io_direct.file_unit[level], level >= msg_error ? 40 : -1) << level;

    // get receives the table from before the call; the range is applied on top of set.
    out_io_output_direct_struct before, wanted;
    wanted.file_unit[msg_info] = 33;
    // The old table goes to before. The table is then replaced by wanted, whose msg_error entry is
    // -1, and after that printing is switched off for msg_success through msg_warning.
    output_direct(std::nullopt, false, msg_success, msg_warning, &wanted, &before);
    EXPECT_EQ(before.file_unit[msg_error], 40);
    EXPECT_EQ(out_io_direct.file_unit[msg_error], -1);
    EXPECT_EQ(out_io_direct.file_unit[msg_info], 33);
    for (std::int32_t level = msg_blank; level <= msg_message; ++level)
        EXPECT_EQ(out_io_direct.print_and_capture[level].is_true(),
                  level != msg_success && level != msg_warning);

    // A range whose first level is above its last changes nothing; a range reaching beyond
    // the tables changes the levels inside them.
    output_direct(50, std::nullopt, 5, 4);
    for (std::int32_t level = msg_blank; level <= msg_message; ++level)
        EXPECT_NE(out_io_direct.file_unit[level], 50);
    // The range is clipped to the tables, so every level loses printing and the fatal message
    // below writes nothing.
    output_direct(std::nullopt, false, -100, 100);
    for (std::int32_t level = msg_blank; level <= msg_message; ++level)
        EXPECT_FALSE(out_io_direct.print_and_capture[level].is_true());
    EXPECT_EQ(capture_stdout([] { out_io_line12(msg_fatal, "r", "abc"); }), "");
}

// BUFFERED prints and captures. out_io_buffer_get_line counts from 1, and each captured line is
// the nul_line form.
TEST_F(OutputTest, BufferedCaptureStoresLinesWithNul) {
    out_io_print_and_capture_setup(std::nullopt, "BUFFERED");
    const std::string out = capture_stdout([] { out_io_line12(msg_info, "lunget", "abc"); });
    EXPECT_EQ(out, "[INFO] lunget:\n    abc\n");  // printing goes on beside the capture
    ASSERT_EQ(out_io_buffer_num_lines(), 2);
    EXPECT_EQ(out_io_buffer_get_line(1), nul_line("[INFO] lunget:"));
    EXPECT_EQ(out_io_buffer_get_line(2), nul_line("    abc"));
    EXPECT_TRUE(hook_calls().empty());

    // Without null termination; a line of blanks; a line cut at 300 characters.
    out_io_print_and_capture_setup(std::nullopt, std::nullopt, false);
    const std::string long_text(298, 'x');
    capture_stdout([&] { out_io_line12(msg_untagged4, "r", "def  ", {.line2 = "   ", .line3 = long_text}); });
    ASSERT_EQ(out_io_buffer_num_lines(), 5);
    EXPECT_EQ(out_io_buffer_get_line(3), rt::fit("    def", 300));
    EXPECT_EQ(out_io_buffer_get_line(4), std::string(300, ' '));
    // Four blanks plus 298 characters make 302, and the stored line is cut to 300.
    EXPECT_EQ(out_io_buffer_get_line(5), "    " + std::string(296, 'x'));
    // With null termination an indented text above 299 characters keeps no NUL.
    out_io_print_and_capture_setup(std::nullopt, std::nullopt, true);
    capture_stdout([&] { out_io_line12(msg_untagged4, "r", std::string(296, 'y')); });
    // 4 plus 296 fills all 300 characters, leaving no room for the NUL. With 295 it fits as the
    // last character.
    EXPECT_EQ(out_io_buffer_get_line(6), "    " + std::string(296, 'y'));
    capture_stdout([&] { out_io_line12(msg_untagged4, "r", std::string(295, 'z')); });
    EXPECT_EQ(out_io_buffer_get_line(7), "    " + std::string(295, 'z') + '\0');
}

TEST_F(OutputTest, BufferGrowsToTwiceItsLineCountAndSurvivesReset) {
    out_io_print_and_capture_setup(false, "BUFFERED");
    EXPECT_FALSE(out_io_com.buffer.allocated());
    std::vector<std::int64_t> capacity_after;  // capacity after lines 1, 20, 21, 42, 43, 86, 87
    for (int k = 1; k <= 87; ++k) {
        out_io_line_out("line " + std::to_string(k), msg_blank);
        if (k == 1 || k == 20 || k == 21 || k == 42 || k == 43 || k == 86 || k == 87)
            capacity_after.push_back(out_io_com.buffer.extent());
    }
    EXPECT_EQ(capacity_after, (std::vector<std::int64_t>{20, 20, 42, 42, 86, 86, 174}));
    EXPECT_EQ(out_io_buffer_num_lines(), 87);
    EXPECT_EQ(out_io_buffer_get_line(1), nul_line("line 1"));
    EXPECT_EQ(out_io_buffer_get_line(21), nul_line("line 21"));
    EXPECT_EQ(out_io_buffer_get_line(87), nul_line("line 87"));

    // A reset sets the count to zero but keeps the 174-line allocation. Reads beyond the count
    // return the padded "Garbage!" line.
    out_io_buffer_reset();
    EXPECT_EQ(out_io_buffer_num_lines(), 0);
    EXPECT_EQ(out_io_buffer_get_line(1), rt::fit("Garbage!", 300));
    out_io_line_out("again", msg_blank);
    EXPECT_EQ(out_io_buffer_num_lines(), 1);
    EXPECT_EQ(out_io_buffer_get_line(1), nul_line("again"));
    EXPECT_EQ(out_io_com.buffer.extent(), 174);
}

// Index 0, negative indices and indices above the count all give the same padded "Garbage!" line,
// as does a buffer that was never allocated.
TEST_F(OutputTest, GarbageOutsideTheBuffer) {
    const std::string garbage = rt::fit("Garbage!", 300);
    EXPECT_EQ(out_io_buffer_get_line(1), garbage);  // never allocated
    out_io_print_and_capture_setup(false, "BUFFERED");
    out_io_line_out("a", msg_blank);
    out_io_line_out("b", msg_blank);
    for (std::int32_t ix : {0, -1, 3, 20}) EXPECT_EQ(out_io_buffer_get_line(ix), garbage) << ix;
    // Changing the state neither empties nor frees the buffer.
    out_io_print_and_capture_setup(std::nullopt, "OFF");
    out_io_line_out("c", msg_blank);
    EXPECT_EQ(out_io_buffer_num_lines(), 2);
    EXPECT_EQ(out_io_buffer_get_line(2), nul_line("b"));
}

TEST_F(OutputTest, UnbufferedCaptureCallsTheHooksInOrder) {
    // Trailing blanks after UNBUFFERED are accepted.
    out_io_print_and_capture_setup(std::nullopt, "UNBUFFERED   ");
    const std::string out = capture_stdout([] {
        out_io_line12(msg_fatal, "lunget  ", "abc");
        out_io_line12(msg_untagged6, "r", "x");
    });
    EXPECT_EQ(out, "[FATAL | 2021-OCT-04 16:20:31] lunget:\n    abc\n    x\n");
    // Null termination is on by default, so the name and each line reach the hooks with a NUL at
    // the end. The "end" call carries no text.
    const std::string z(1, '\0');
    const std::vector<std::string> expected = {"called 8 lunget" + z,
                                               "line [FATAL | 2021-OCT-04 16:20:31] lunget:" + z,
                                               "line     abc" + z,
                                               "end",
                                               "called 6 r" + z,
                                               "line     x" + z,
                                               "end"};
    EXPECT_EQ(hook_calls(), expected);
    // In UNBUFFERED state lines go only to the hooks, and the buffer is never allocated.
    EXPECT_EQ(out_io_buffer_num_lines(), 0);
    EXPECT_FALSE(out_io_com.buffer.allocated());

    hook_calls().clear();
    out_io_print_and_capture_setup(std::nullopt, std::nullopt, false);
    std::vector<std::string> none;
    capture_stdout([&] { out_io_lines(msg_info, "r", none); });
    EXPECT_EQ(hook_calls(), (std::vector<std::string>{"called 0 r", "line [INFO] r:", "end"}));

    hook_calls().clear();
    out_io_print_and_capture_setup(std::nullopt, "OFF");
    capture_stdout([] { out_io_line12(msg_info, "r", "abc"); });
    EXPECT_TRUE(hook_calls().empty());
}

// Lower case "unbuffered" is rejected. With exit_on_error false the complaint goes straight to
// standard output and the capture state stays BUFFERED, while the print and null-termination
// arguments still take effect.
TEST_F(OutputTest, InvalidCaptureStateWithoutExitOnError) {
    precision_def::global_com.exit_on_error = false;
    out_io_print_and_capture_setup(std::nullopt, "BUFFERED");
    const std::string out =
        capture_stdout([] { out_io_print_and_capture_setup(false, "unbuffered", false); });
    EXPECT_EQ(out, " OUT_IO_PRINT_AND_CAPTURE_SETUP: SHOULD NOT BE HERE!\n");
    EXPECT_EQ(out_io_com.capture_state, rt::fit("BUFFERED", 16));
    EXPECT_FALSE(out_io_com.print_on.is_true());
    EXPECT_FALSE(out_io_com.capture_lines_null_terminated.is_true());
    EXPECT_EQ(out_io_buffer_num_lines(), 0);  // the complaint bypasses the capture
}

// With exit_on_error at its default, the same complaint is followed by err_exit's closing lines
// and exit code 1.
TEST_F(OutputTest, InvalidCaptureStateEndsTheRun) {
    test_support::temp_dir dir;
    const std::string path = dir.file("stdout");
    rt::flush_all();
    EXPECT_EXIT(
        {
            output_test::redirect_stdout(path);
            out_io_print_and_capture_setup(std::nullopt, "buffered");
        },
        ::testing::ExitedWithCode(1), "Stack trace");
    EXPECT_EQ(test_support::read_file(path),
              " OUT_IO_PRINT_AND_CAPTURE_SETUP: SHOULD NOT BE HERE!\n\n"
              " !-------------------------------------------------\n"
              " ERR_EXIT: WILL BOMB PROGRAM TO GIVE TRACEBACK...\n");
}

// The stamp fills the length of the string it is given, cutting or padding with blanks. The zone
// is added only when the string is long enough, so 26 with month names or 25 with numbers is
// enough, while 20 leaves the zone out.
TEST_F(OutputTest, DateStampForms) {
    struct row {
        std::size_t len;
        bool numeric_month;
        bool include_zone;
        std::string stamp;
    };
    const std::vector<row> rows = {
        {20, false, false, "2021-OCT-04 16:20:31"},      {20, true, false, "2021-10-04 16:20:31 "},
        {26, false, true, "2021-OCT-04 16:20:31 +0200"}, {25, true, true, "2021-10-04 16:20:31 +0200"},
        {20, false, true, "2021-OCT-04 16:20:31"},       {10, false, false, "2021-OCT-0"},
        {24, false, false, "2021-OCT-04 16:20:31    "},
    };
    for (const row& r : rows) {
        std::string s(r.len, '#');
        date_and_time_stamp(s, r.numeric_month, r.include_zone);
        EXPECT_EQ(s, r.stamp);
    }
    // West of UTC, and a clock that cannot be read.
    date_and_time_clock::set_source([] { return date_and_time_clock::reading{1999, 1, 2, 3, 4, 5, -210}; });
    std::string s(26, ' ');
    date_and_time_stamp(s, std::nullopt, true);
    // The offset of -210 minutes is three hours and thirty minutes west, written as -0330.
    EXPECT_EQ(s, "1999-JAN-02 03:04:05 -0330");
    date_and_time_clock::set_source([] { return date_and_time_clock::reading{}; });
    date_and_time_stamp(s);
    EXPECT_EQ(s,
              "0000-???"
              "-00 00:00:00      ");
}

// The tm_gmtoff field is in seconds, which is why it is divided by 60 to compare with the
// reading's minutes.
TEST(DateStamp, SystemReadingIsTheLocalTime) {
    // The reading is compared with localtime_r of the same second (read again when the
    // second changed in between).
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::time_t before = std::time(nullptr);
        const date_and_time_clock::reading r = date_and_time_clock::system_reading();
        // A second boundary between the two time calls would make the comparison unreliable, so
        // that reading is discarded and taken again.
        if (std::time(nullptr) != before) continue;
        std::tm local{};
        ASSERT_NE(::localtime_r(&before, &local), nullptr);
        EXPECT_EQ(r.year, local.tm_year + 1900);
        EXPECT_EQ(r.month, local.tm_mon + 1);
        EXPECT_EQ(r.day, local.tm_mday);
        EXPECT_EQ(r.hour, local.tm_hour);
        EXPECT_EQ(r.minute, local.tm_min);
        EXPECT_EQ(r.second, local.tm_sec);
        EXPECT_EQ(r.utc_offset_minutes, local.tm_gmtoff / 60);
        return;
    }
    FAIL() << "the clock never held still for one reading";
}

TEST(DateStamp, SystemClockGivesTheDatedForm) {
    // A null source puts back the system clock, so only the shape of the stamp can be checked.
    date_and_time_clock::set_source(nullptr);
    std::string s(20, ' ');
    date_and_time_stamp(s);
    // YYYY-MMM-DD HH:MM:SS
    ASSERT_EQ(s.size(), 20u);
    const std::string_view months = "JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC";
    // Month abbreviations start at multiples of 3 in the concatenated list, which rules out
    // matches that straddle two names.
    const std::size_t at = months.find(s.substr(5, 3));
    EXPECT_TRUE(at != std::string_view::npos && at % 3 == 0) << s;
    for (std::size_t k : {0, 1, 2, 3, 9, 10, 12, 13, 15, 16, 18, 19})
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(s[k]))) << s;
    EXPECT_EQ(s.substr(4, 1) + s.substr(8, 1) + s.substr(11, 1) + s.substr(14, 1) + s.substr(17, 1), "-- ::")
        << s;
}

}  // namespace
