#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <utility>

#include "runtime/fatal.hpp"
#include "runtime/platform/fp_mode.hpp"
#include "runtime/platform/shell.hpp"
#include "runtime/platform/signals.hpp"
#include "runtime/units.hpp"
#include "support/test_support.hpp"

namespace {

volatile double zero = 0.0;
volatile double one = 1.0;
volatile double huge_value = 1e308;

void trap_invalid() { one = zero / zero; }
void trap_divide() { one = 1.0 / zero; }
void trap_overflow() { one = huge_value * 10.0; }

}  // namespace

using PlatformDeathTest = testing::Test;

struct trap_case {
    void (*operation)();
    const char* report;
};

TEST(PlatformDeathTest, FloatingPointTrapsReportTheExceptionAndAbort) {
    const trap_case cases[] = {
        {trap_invalid, "floating invalid"},
        {trap_divide, "floating divide by zero"},
        {trap_overflow, "floating overflow"},
    };
    for (const trap_case& c : cases) {
        EXPECT_EXIT(
            {
                rt::platform::set_floating_point_mode();
                rt::platform::install_signal_reports();
                c.operation();
                rt::end_process(0);
            },
            testing::KilledBySignal(SIGABRT), c.report);
    }
}

TEST(PlatformDeathTest, UnderflowIsFlushedAndSubnormalsReadAsZero) {
    EXPECT_EXIT(
        {
            volatile double subnormal = 4.9406564584124654e-324;
            rt::platform::set_floating_point_mode();
            volatile double tiny = 1e-300;
            volatile double product = tiny * 1e-20;  // underflows: no trap, flushed to zero
            volatile double sum = subnormal + 0.0;   // subnormal operand reads as zero
            rt::end_process(product == 0.0 && sum == 0.0 ? 7 : 8);
        },
        testing::ExitedWithCode(7), "");
}

// A request is acted on at the next record operation: the records before it are in the
// file, the report is the only line on standard error, the status is 1.
TEST(PlatformDeathTest, RequestsEndTheRunAtTheNextRecordWithStatus1) {
    const std::pair<int, const char*> cases[] = {
        {SIGINT, "^tarvel: program interrupted\n$"},
        {SIGTERM, "^tarvel: program terminated on request\n$"},
    };
    for (const auto& [sig, report] : cases) {
        test_support::temp_dir d;
        EXPECT_EXIT(
            {
                rt::platform::install_signal_reports();
                rt::open_unit(40, d.file("t.dat"), rt::open_mode::unknown);
                rt::write_record(40, "before");
                std::raise(sig);
                rt::write_record(40, "after");
                rt::end_process(0);
            },
            testing::ExitedWithCode(1), report);
        EXPECT_EQ(test_support::read_file(d.file("t.dat")), "before\n");
    }
}

TEST(PlatformDeathTest, ShellIgnoresCommandStatusButNotAMissingCommand) {
    test_support::temp_dir d;
    EXPECT_EXIT(
        {
            rt::platform::run_shell("exit 3                ");
            rt::platform::run_shell("no_such_command_of_tarvel_xyz 2>/dev/null");
            rt::end_process(0);
        },
        testing::ExitedWithCode(124), "cannot run the command");
}
