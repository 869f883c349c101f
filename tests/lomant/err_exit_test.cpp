// The fatal exit and the library-wide settings.
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "lomant/interfaces/parallel_mod.hpp"
#include "lomant/interfaces/precision_def.hpp"
#include "lomant/io/output_mod.hpp"
#include "lomant/misc/err_exit.hpp"
#include "output_fixture.hpp"
#include "runtime/units.hpp"
#include "support/test_support.hpp"

namespace {

using ErrExitTest = output_test::output_fixture;

// The closing lines err_exit writes to standard output after any message, on every rank.
const std::string fixed_lines =
    "\n"
    " !-------------------------------------------------\n"
    " ERR_EXIT: WILL BOMB PROGRAM TO GIVE TRACEBACK...\n";

// A file name per unit number, so unit 30 gives "u30".
std::string unit_file(int unit) { return std::string("u").append(std::to_string(unit)); }

// Runs `f` (which ends in err_exit) in a child with standard output sent to `out_path`.
template <class F>
void expect_err_exit(const std::string& out_path, F f) {
    // Buffered unit output is flushed before EXPECT_EXIT forks the child, so the child does not
    // write it a second time.
    rt::flush_all();
    // The child must end with exit code 1, and its standard error must match the fatal-error text
    // followed by a stack trace.
    EXPECT_EXIT(
        {
            output_test::redirect_stdout(out_path);
            f();
        },
        ::testing::ExitedWithCode(1), "tarvel: fatal error, run ended by err_exit\nStack trace:\n");
}

TEST_F(ErrExitTest, WithoutMessage) {
    test_support::temp_dir dir;
    expect_err_exit(dir.file("out"), [] { err_exit(); });
    EXPECT_EQ(test_support::read_file(dir.file("out")), fixed_lines);
}

TEST_F(ErrExitTest, WithMessageAtLevelNine) {
    test_support::temp_dir dir;
    // The message is written at abort level with its dated header, and the placeholder stays as
    // written because no value is given.
    expect_err_exit(dir.file("out"), [] { err_exit("abc \\I3\\"); });
    EXPECT_EQ(test_support::read_file(dir.file("out")),
              "[ABORT | 2021-OCT-04 16:20:31] err_exit:\n    abc \\I3\\\n" + fixed_lines);
}

TEST_F(ErrExitTest, OtherRankWritesOnlyTheFixedLines) {
    test_support::temp_dir dir;
    expect_err_exit(dir.file("out"), [] {
        // On a rank other than 0, no message is written and only the fixed lines remain.
        parallel_mod::global_rank = 3;
        err_exit("abc");
    });
    EXPECT_EQ(test_support::read_file(dir.file("out")), fixed_lines);
}

TEST_F(ErrExitTest, OpenFilesAreCompleteAfterwards) {
    // Units 30 and 45 are closed before the message (so its copy routed to 45 is passed over),
    // unit 65 at the end of the process; everything written before stays.
    test_support::temp_dir dir;
    expect_err_exit(dir.file("out"), [&] {
        for (int unit : {30, 45, 65}) {
            rt::open_unit(unit, dir.file(unit_file(unit)), rt::open_mode::unknown);
            for (int k = 0; k < 1000; ++k) rt::write_record(unit, "record " + std::to_string(k));
        }
        // This routes abort-level copies to unit 45, which err_exit then finds closed.
        output_mod::output_direct(45, std::nullopt, output_mod::msg_abort, output_mod::msg_abort);
        err_exit("last words");
    });
    std::string expected;
    // Each of the three units must hold all 1000 records that were written before the exit.
    for (int k = 0; k < 1000; ++k) expected += "record " + std::to_string(k) + "\n";
    for (int unit : {30, 45, 65}) EXPECT_EQ(test_support::read_file(dir.file(unit_file(unit))), expected);
    EXPECT_EQ(test_support::read_file(dir.file("out")),
              "[ABORT | 2021-OCT-04 16:20:31] err_exit:\n    last words\n" + fixed_lines);
}

// A default settings struct stores its two flags with the raw word -1 and debug 0. rp8 converts
// the int32 extremes to double exactly.
TEST(GlobalSettings, DefaultsAndConversion) {
    const precision_def::global_common_struct defaults;
    EXPECT_EQ(defaults.mp_threading_is_safe.word, -1);
    EXPECT_EQ(defaults.exit_on_error.word, -1);
    EXPECT_EQ(defaults.debug, 0);
    EXPECT_TRUE(precision_def::global_com.exit_on_error.is_true());
    EXPECT_EQ(parallel_mod::global_rank, 0);
    EXPECT_EQ(precision_def::rp8(std::numeric_limits<std::int32_t>::max()), 2147483647.0);
    EXPECT_EQ(precision_def::rp8(std::numeric_limits<std::int32_t>::min()), -2147483648.0);
    EXPECT_EQ(precision_def::rp8(-5), -5.0);
}

}  // namespace
