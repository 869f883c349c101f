#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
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

// Recursion without an end (the depth is never reached): the stack runs out.
volatile int never = -1;
[[gnu::noinline]] int exhaust_stack(int depth) {
    if (depth == never) return 0;
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    return exhaust_stack(depth + 1) + frame[0];
}

}  // namespace

using PlatformDeathTest = testing::Test;

// A trap or an abort (inside the program or a library) writes out every unit, cutting a
// rewritten file after its last record, reports its cause once and ends by the abort
// signal; the abort that ends a trap's report is not reported again. A crash (memory may
// be corrupt) writes nothing out: its report and stack trace, then the end by its signal.
TEST(PlatformDeathTest, TrapsAndAbortsWriteOutTheUnitsReportOnceAndAbort) {
    struct end_case {
        void (*operation)();
        const char* report;
        int ends_by = SIGABRT;
        const char* file = "kept\n";  // t.dat at the end
    };
    const char* const untouched = "a much longer earlier content\n";
    const end_case cases[] = {
        {trap_invalid, "tarvel: program terminated by a floating-point exception: floating invalid\n"},
        {trap_divide, "tarvel: program terminated by a floating-point exception: floating divide by zero\n"},
        {trap_overflow, "tarvel: program terminated by a floating-point exception: floating overflow\n"},
        {[] { std::abort(); }, "tarvel: program terminated by an abort signal\n"},
        {[] { std::raise(SIGSEGV); }, "tarvel: program terminated by a segmentation fault\n", SIGSEGV,
         untouched},
        {[] { std::raise(SIGBUS); }, "tarvel: program terminated by a bus error\n", SIGBUS, untouched},
        {[] { std::raise(SIGILL); }, "tarvel: program terminated by an illegal instruction\n", SIGILL,
         untouched},
    };
    for (const end_case& c : cases) {
        SCOPED_TRACE(c.report);
        test_support::temp_dir d;
        test_support::write_file(d.file("t.dat"), "a much longer earlier content\n");
        const std::string err_file = d.file("err");
        EXPECT_EXIT(
            {
                const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                ::dup2(err, 2);
                rt::platform::set_floating_point_mode();
                rt::platform::install_signal_reports();
                rt::open_unit(40, d.file("t.dat"), rt::open_mode::unknown);
                rt::write_record(40, "kept");
                c.operation();
                rt::end_process(0);
            },
            testing::KilledBySignal(c.ends_by), "");
        EXPECT_EQ(test_support::read_file(d.file("t.dat")), c.file);
        const std::string err = test_support::read_file(err_file);
        EXPECT_EQ(err.rfind(std::string(c.report) + "Stack trace:\n", 0), 0u) << err;
        EXPECT_EQ(err.find("tarvel:", 1), std::string::npos) << "reported twice: " << err;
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
// file, the report is the only line on standard error, the status is 1. SIGQUIT is no
// request: it keeps its default action.
TEST(PlatformDeathTest, RequestsEndTheRunAtTheNextRecordWithStatus1) {
    const std::pair<int, const char*> cases[] = {
        {SIGINT, "^tarvel: program interrupted\n$"},
        {SIGTERM, "^tarvel: program terminated on request\n$"},
        {SIGHUP, "^tarvel: program terminated on request\n$"},
        {SIGUSR1, "^tarvel: program terminated on request\n$"},
        {SIGUSR2, "^tarvel: program terminated on request\n$"},
        {SIGALRM, "^tarvel: program terminated on request\n$"},
    };
    for (const auto& [sig, report] : cases) {
        SCOPED_TRACE(sig);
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
    EXPECT_EXIT(
        {
            rt::platform::install_signal_reports();
            std::raise(SIGQUIT);
            rt::end_process(0);
        },
        testing::KilledBySignal(SIGQUIT), "");
}

TEST(PlatformDeathTest, ShellGivesTheCommandStatusAndEndsTheRunForAMissingCommand) {
    test_support::temp_dir d;
    EXPECT_EXIT(
        {
            if (rt::platform::run_shell("exit 3                ") != 3) std::_Exit(3);
            if (rt::platform::run_shell("kill -9 $$") != 128 + SIGKILL) std::_Exit(4);
            ::setenv("QUOTING_STYLE", "c", 1);
            if (rt::platform::run_shell("test -z \"$QUOTING_STYLE\"") != 0) std::_Exit(5);
            rt::platform::run_shell("no_such_command_of_tarvel_xyz 2>/dev/null");
            rt::end_process(0);
        },
        testing::ExitedWithCode(124), "cannot run the command");
}

// A stack that runs out still gets the crash report: the handler runs on a stack of its own.
TEST(PlatformDeathTest, ExhaustedStackGetsTheCrashReport) {
    EXPECT_EXIT(
        {
            rt::platform::install_signal_reports();
            one = exhaust_stack(0);
        },
        testing::KilledBySignal(SIGSEGV), "tarvel: program terminated by a segmentation fault");
}
