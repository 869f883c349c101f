// ctest-label: threaded
// The table writer's workers (runtime/ordered_chunks) and the unit's record blocks: a large
// table the same, byte for byte, on one CPU and on several, every failure on a worker
// ending the run where one thread would have ended it, and records handed over in blocks
// landing as written one at a time.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "code/lunget.hpp"
#include "runtime/alloc.hpp"
#include "runtime/format.hpp"
#include "runtime/free_format.hpp"
#include "runtime/ordered_chunks.hpp"
#include "runtime/platform/signals.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "support/test_support.hpp"
#include "tarvel/summary_child.hpp"

namespace {

using test_support::all_cpus;
using test_support::limit_cpus;

// An error stream without its stack trace (addresses differ between the code paths).
std::string report(const std::string& err) { return err.substr(0, err.find("Stack trace:")); }

// The CPU counts a table is compared on: one (the main thread alone), two, and every CPU.
constexpr int cpu_counts[] = {1, 2, all_cpus};

std::string cpus_name(int cpus) { return cpus == all_cpus ? "all CPUs" : std::to_string(cpus) + " CPU(s)"; }

// The tables of these tests go to the workers whatever their size: the product's threshold
// (rt::parallel_rows) is set by a benchmark, not by what the tests need.
constexpr std::size_t workers_from = 0;

// What a table written in a child left: its status, console streams, the file "rows.dat",
// and how many chunks workers formatted.
struct table_result {
    summary_test::child_result r;
    std::string file;
    std::size_t on_workers = 0;
};

// Writes the rows of `row` ("(a)"-formatted unless `fmt` says otherwise) to rows.dat in a
// child limited to `cpus` CPUs, after `prepare` (limits, handlers) has run there.
template <class Row>
table_result write_table(
    int cpus, std::size_t n, const Row& row, const char* fmt = "(a)",
    const std::function<void()>& prepare = [] {}) {
    // The tally in memory shared with the child, which may end before it could report.
    void* shared =
        ::mmap(nullptr, sizeof(rt::chunk_tally), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(shared, MAP_FAILED);
    auto* tally = new (shared) rt::chunk_tally;
    summary_test::work_dir d;
    const auto r = d.run_pass([&] {
        limit_cpus(cpus);
        prepare();
        const rt::format f(fmt);
        const int lun = lunget();
        rt::open_unit(lun, "rows.dat", rt::open_mode::unknown);
        rt::write_ordered_rows(lun, f, n, row, tally, workers_from);
        rt::close_unit(lun);
    });
    const std::size_t on_workers = tally->on_workers.load();
    ::munmap(shared, sizeof(rt::chunk_tally));
    return {r, test_support::read_file(d.work + "/rows.dat"), on_workers};
}

// The same status, console and bytes as on one CPU; with several, the workers took part.
void expect_as_on_one_cpu(const table_result& one, const table_result& other, int cpus) {
    EXPECT_EQ(other.r.status, one.r.status) << other.r.err;
    EXPECT_EQ(other.r.out, one.r.out);
    EXPECT_EQ(report(other.r.err), report(one.r.err));
    EXPECT_EQ(other.file.size(), one.file.size());
    EXPECT_TRUE(other.file == one.file);
    if (cpus != 1) {
        EXPECT_GT(other.on_workers, 0u) << "no chunk was formatted on a worker";
    }
}

// Rows of a chunk longer or shorter than its first one, rows past a chunk's room, rows
// without a record: the file holds every record in row order, on any number of CPUs.
TEST(TableRows, RowsOfDifferentLengthsComeOutInOrder) {
    constexpr std::size_t n = 5 * rt::chunk_rows + 123;
    constexpr std::size_t none = SIZE_MAX;  // the row has no record
    struct length_case {
        const char* what;
        std::size_t (*length)(std::size_t row);
    };
    const length_case cases[] = {
        {"equal rows", [](std::size_t) -> std::size_t { return 20; }},
        {"one row a byte longer than the first of its chunk",
         [](std::size_t i) -> std::size_t { return i % rt::chunk_rows == 100 ? 21 : 20; }},
        {"a long row late in a chunk",
         [](std::size_t i) -> std::size_t { return i == 2 * rt::chunk_rows + 4000 ? 5000 : 20; }},
        {"every row after the first longer, past the chunk's room",
         [](std::size_t i) -> std::size_t { return i == 0 ? 1 : 40 + i % 13; }},
        {"rows without records, the first rows of the table among them",
         [](std::size_t i) -> std::size_t { return i < 5000 || i % 3 == 2 ? none : i % 50; }},
    };
    for (const length_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string expected;
        for (std::size_t i = 0; i < n; ++i)
            if (const std::size_t len = c.length(i); len != none)
                expected += std::string(len, static_cast<char>('a' + i % 26)) + "\n";
        const auto row = [&](rt::record_writer& w, std::size_t i) {
            const std::size_t len = c.length(i);
            if (len == none) return false;
            std::string r(len, static_cast<char>('a' + i % 26));
            w << r;
            return true;
        };
        for (int cpus : cpu_counts) {
            SCOPED_TRACE(cpus_name(cpus));
            const table_result t = write_table(cpus, n, row);
            EXPECT_EQ(t.r.status, 0) << t.r.err;
            EXPECT_EQ(t.file.size(), expected.size());
            EXPECT_TRUE(t.file == expected);
            if (cpus != 1) {
                EXPECT_GT(t.on_workers, 0u) << "no chunk was formatted on a worker";
            }
        }
    }
}

// A row that raises a trapped floating-point exception on a worker is formatted again by the
// main thread, where it traps after every row before it has been written.
TEST(TableRows, TrapInALargeTableEndsAfterTheSameRows) {
    constexpr std::size_t n = 100000;
    constexpr std::size_t trapping_row = 70000;
    volatile double big = 1e300;
    const auto row = [&](rt::record_writer& w, std::size_t i) {
        if (i % 3 == 2) return false;
        const double scale = i == trapping_row ? 1e10 : 1.0;
        w << static_cast<std::int32_t>(i) << big * scale;
        return true;
    };
    const auto handlers = [] { rt::platform::install_signal_reports(); };
    const table_result one = write_table(1, n, row, "(i8,es14.6)", handlers);
    EXPECT_NE(one.r.err.find("floating overflow"), std::string::npos) << one.r.err;
    EXPECT_EQ(one.file.size(), (trapping_row - trapping_row / 3) * 23u);
    for (int cpus : {2, all_cpus}) {
        SCOPED_TRACE(cpus_name(cpus));
        const table_result t = write_table(cpus, n, row, "(i8,es14.6)", handlers);
        EXPECT_EQ(t.r.status, one.r.status);
        EXPECT_EQ(t.r.out, one.r.out);
        EXPECT_TRUE(t.file == one.file);
    }
}

// An allocation that fails while a worker formats a row ends the run from the main thread
// with the designed report, after every row before it, as on one CPU.
TEST(TableRows, AllocationFailureOnAWorkerIsReportedByTheMainThread) {
    constexpr std::size_t n = 6 * rt::chunk_rows;
    constexpr std::size_t failing_row = 3 * rt::chunk_rows + 10;
    struct failure_case {
        const char* what;
        void (*fail)();
    };
    const failure_case cases[] = {
        {"the report of storage that cannot be had", [] { rt::fatal_insufficient_memory(); }},
        {"an array size that overflows", [] { (void)rt::checked_byte_count(SIZE_MAX / 2, 4); }},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto row = [&](rt::record_writer& w, std::size_t i) {
            if (i == failing_row) c.fail();
            w << static_cast<std::int32_t>(i);
            return true;
        };
        const auto report_installed = [] { rt::install_allocation_failure_report(); };
        const table_result one = write_table(1, n, row, "(i9)", report_installed);
        EXPECT_EQ(one.r.status, rt::alloc_failure_status);
        EXPECT_EQ(one.file.size(), failing_row * 10);
        for (int cpus : {2, all_cpus}) {
            SCOPED_TRACE(cpus_name(cpus));
            expect_as_on_one_cpu(one, write_table(cpus, n, row, "(i9)", report_installed), cpus);
        }
    }
}

// A file that may grow no further: the run ends with the write failure, the file cut back
// to the same whole records as on one CPU.
TEST(TableRows, WriteFailureLeavesTheSameBytes) {
    constexpr std::size_t n = 60000;  // 99 bytes a record: about 5.7 MiB
    const auto row = [](rt::record_writer& w, std::size_t i) {
        w << static_cast<std::int32_t>(i) << static_cast<double>(i) * 0.25;
        return true;
    };
    const auto limited = [] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit small{};
        small.rlim_cur = small.rlim_max = (5u << 20) / 2 + 37;
        setrlimit(RLIMIT_FSIZE, &small);
    };
    const char* fmt = "(i10,3x,es85.6)";
    const table_result one = write_table(1, n, row, fmt, limited);
    EXPECT_EQ(one.r.status, 38);
    EXPECT_NE(one.r.err.find("error 38 on unit"), std::string::npos) << one.r.err;
    EXPECT_NE(one.r.err.find("File too large"), std::string::npos) << one.r.err;
    EXPECT_GT(one.file.size(), 0u);
    EXPECT_EQ(one.file.size() % 99, 0u);
    for (int cpus : {2, all_cpus}) {
        SCOPED_TRACE(cpus_name(cpus));
        expect_as_on_one_cpu(one, write_table(cpus, n, row, fmt, limited), cpus);
    }
}

// A record of 60 bytes for every row, a record of the normal run.
std::string sixty(std::size_t i) {
    std::string r = std::to_string(i);
    r.resize(60, static_cast<char>('a' + i % 26));
    return r;
}

// A trap, an abort or a fault raised on a worker while the main thread writes the table: the
// end is taken on the main thread, with standard error a pipe that is full, so the report
// waits there until it is drained. One report, no write failure, and every file a prefix of
// the normal run ending in a whole record.
TEST(TableRows, SignalOnAWorkerEndsTheRunOnTheMainThread) {
    if (rt::affinity_cpus() < 2) GTEST_SKIP() << "needs two CPUs";
    constexpr std::size_t n = 60 * rt::chunk_rows;
    constexpr std::size_t from_row = 20 * rt::chunk_rows;  // the first row that raises
    const auto normal_row = [](rt::record_writer& w, std::size_t i) {
        w << sixty(i);
        return true;
    };
    const table_result normal = write_table(1, n, normal_row);
    ASSERT_EQ(normal.r.status, 0) << normal.r.err;
    const std::string before_records = "before 1\nbefore 2\n";
    struct signal_case {
        int sig;
        int status;
        const char* report;
        bool written_out;  // the units are written out before the report
    };
    const signal_case cases[] = {
        {SIGABRT, 128 + SIGABRT, "tarvel: program terminated by an abort signal\n", true},
        {SIGFPE, 128 + SIGABRT,
         "tarvel: program terminated by a floating-point exception: floating-point exception\n", true},
        {SIGSEGV, 128 + SIGSEGV, "tarvel: program terminated by a segmentation fault\n", false},
    };
    for (const signal_case& c : cases) {
        SCOPED_TRACE(strsignal(c.sig));
        summary_test::work_dir d;
        int err_pipe[2];
        ASSERT_EQ(::pipe(err_pipe), 0);
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(err_pipe[0]);
            const int out = ::open("/dev/null", O_WRONLY);
            if (out < 0 || ::dup2(out, 1) < 0 || ::dup2(err_pipe[1], 2) < 0 || ::chdir(d.work.c_str()) != 0)
                _exit(120);
            rt::platform::set_floating_point_mode();
            rt::platform::install_signal_reports();
            // Standard error full: a report waits until the parent drains it.
            const int flags = ::fcntl(2, F_GETFL);
            ::fcntl(2, F_SETFL, flags | O_NONBLOCK);
            const std::string filler(4096, '.');
            while (::write(2, filler.data(), filler.size()) > 0) {
            }
            ::fcntl(2, F_SETFL, flags);
            rt::open_unit(40, "before.dat", rt::open_mode::unknown);
            rt::write_records(40, before_records);
            const int lun = lunget();
            rt::open_unit(lun, "rows.dat", rt::open_mode::unknown);
            std::atomic<bool> raised{false};
            const auto row = [&](rt::record_writer& w, std::size_t i) {
                if (i >= from_row && ::gettid() != ::getpid() && !raised.exchange(true)) std::raise(c.sig);
                w << sixty(i);
                return true;
            };
            rt::write_ordered_rows(lun, rt::format("(a)"), n, row, nullptr, workers_from);
            rt::close_all();
            _exit(0);
        }
        ::close(err_pipe[1]);
        ASSERT_GT(pid, 0);
        // Drained late: meanwhile the main thread would go on writing, were the end not its own.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::string err;
        char buf[65536];
        ssize_t k;
        while ((k = ::read(err_pipe[0], buf, sizeof buf)) > 0) err.append(buf, static_cast<std::size_t>(k));
        ::close(err_pipe[0]);
        int raw = 0;
        ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
        const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        err.erase(0, err.find_first_not_of('.'));
        EXPECT_EQ(status, c.status) << err;
        EXPECT_EQ(err.rfind(c.report, 0), 0u) << err;
        EXPECT_EQ(err.find("tarvel:", 1), std::string::npos) << "more than one report: " << err;
        EXPECT_EQ(err.find("error 38"), std::string::npos) << err;
        for (const auto& [name, whole] :
             {std::pair<std::string, std::string>{"before.dat", before_records}, {"rows.dat", normal.file}}) {
            SCOPED_TRACE(name);
            const std::string got = test_support::read_file(d.work + "/" + name);
            EXPECT_TRUE(got.empty() || got.back() == '\n') << "ends inside a record";
            EXPECT_TRUE(whole.compare(0, got.size(), got) == 0) << "no prefix of the normal run";
            EXPECT_LT(got.size(), name == "rows.dat" ? whole.size() : whole.size() + 1);
        }
        if (c.written_out) {
            EXPECT_EQ(test_support::read_file(d.work + "/before.dat"), before_records);
        }
    }
}

// The address space the process holds, from /proc/self/status (KiB).
std::size_t address_space_kib() {
    const std::string status = test_support::read_file("/proc/self/status");
    const std::size_t at = status.find("VmSize:");
    return at == std::string::npos ? 0 : std::stoul(status.substr(at + 7));
}

// Memory the main thread holds while a table is written, so that the compiler keeps it.
char* volatile held = nullptr;

// With an address-space limit a little above what the table needs on one CPU, the workers
// get what memory is left, down to none: the same bytes on two CPUs and on all of them. The
// workers keep nothing once their table is written: after a first table on all CPUs, the
// main thread has what it had on one.
TEST(TableRows, MemoryThatServesOneCpuServesAll) {
    if (test_support::sanitizer() != nullptr)
        GTEST_SKIP() << test_support::sanitizer() << " reserves address space of its own";
    // Records of 500 bytes (two chunk buffers of 2 MB a worker), formatted without an
    // allocation on the workers.
    constexpr std::size_t n = 12 * rt::chunk_rows;
    static const std::string tail(491, 'x');
    const auto row = [](rt::record_writer& w, std::size_t i) {
        w << static_cast<std::int32_t>(i) << std::string_view(tail);
        return true;
    };
    const char* fmt = "(i9,a)";
    // Beyond what the process held at the start: room for the table on one CPU (its unit's
    // write buffer, about 1 MiB, and the C library's heap) and for `hold_kib` that the main
    // thread takes before it, not for the chunk buffers of every worker beside them.
    constexpr std::size_t room_kib = 6 << 10;
    struct memory_case {
        const char* what;
        bool table_before;     // a table without the limit first
        std::size_t hold_kib;  // taken by the main thread before the table
    };
    const memory_case cases[] = {
        {"one table", false, 0},
        {"a table after another, beside memory of the main thread", true, 3 << 10},
    };
    for (const memory_case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto limited = [&] {
            rt::install_allocation_failure_report();
            const std::size_t base_kib = address_space_kib();
            if (c.table_before) {
                const int lun = lunget();
                rt::open_unit(lun, "first.dat", rt::open_mode::unknown);
                rt::write_ordered_rows(lun, rt::format(fmt), n, row, nullptr, workers_from);
                rt::close_unit(lun);
            }
            rlimit as{};
            as.rlim_cur = as.rlim_max = (base_kib + room_kib) << 10;
            if (base_kib == 0 || setrlimit(RLIMIT_AS, &as) != 0) _exit(121);
            if (c.hold_kib > 0) held = new char[c.hold_kib << 10];
        };
        const table_result one = write_table(1, n, row, fmt, limited);
        ASSERT_EQ(one.r.status, 0) << one.r.err;
        EXPECT_EQ(one.file.size(), n * 501);
        for (int cpus : {2, all_cpus}) {
            SCOPED_TRACE(cpus_name(cpus));
            const table_result t = write_table(cpus, n, row, fmt, limited);
            EXPECT_EQ(t.r.status, 0) << t.r.err;
            EXPECT_EQ(t.r.err, one.r.err);
            EXPECT_EQ(t.file.size(), one.file.size());
            EXPECT_TRUE(t.file == one.file);
        }
    }
}

TEST(Threads, CpusOfTheAffinityMask) {
    for (int cpus : {1, 2}) {
        summary_test::work_dir d;
        const auto r = d.run_pass([&] {
            limit_cpus(cpus);
            _exit(rt::affinity_cpus());
        });
        EXPECT_EQ(r.status, cpus);
    }
}

// Blocked while the guard lives: every asynchronous signal; left open: the synchronous ones.
TEST(Threads, AsynchronousSignalsBlockedAndRestored) {
    sigset_t before, inside, after;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    {
        const rt::asynchronous_signals_blocked blocked;
        pthread_sigmask(SIG_SETMASK, nullptr, &inside);
    }
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGXFSZ, SIGCHLD})
        EXPECT_EQ(sigismember(&inside, sig), 1) << strsignal(sig);
    for (int sig : {SIGFPE, SIGSEGV, SIGILL, SIGBUS, SIGABRT, SIGTRAP, SIGSYS})
        EXPECT_EQ(sigismember(&inside, sig), 0) << strsignal(sig);
    for (int sig = 1; sig < NSIG; ++sig)
        EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << sig;
}

// Whole records handed over at once land in the file as record after record, whatever their
// sizes against the unit's write buffer (about 1 MiB).
TEST(WriteRecords, BlocksOfRecordsAmongSingleRecords) {
    test_support::temp_dir d;
    const std::string path = d.file("records.dat");
    const int lun = lunget();
    rt::open_unit(lun, path, rt::open_mode::unknown);
    std::string expected;
    auto block = [](std::size_t records, std::size_t len, char c) {
        std::string b;
        for (std::size_t i = 0; i < records; ++i) b += std::string(len, static_cast<char>(c + i % 7)) + "\n";
        return b;
    };
    const std::string blocks[] = {block(3, 10, 'a'), block(30000, 99, 'h'), block(1, (5u << 20) / 2, 'x'),
                                  block(2, 1, 'q'), block(12000, 150, 'A')};
    std::size_t k = 0;
    for (const std::string& b : blocks) {
        const std::string single = "single " + std::to_string(k++);
        rt::write_record(lun, single);
        expected += single + "\n";
        rt::write_records(lun, b);
        expected += b;
    }
    rt::close_unit(lun);
    const std::string got = test_support::read_file(path);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

// A file that may grow no further: records handed over in blocks leave the bytes, report
// and status that writing them one at a time leaves, also where a record ends exactly at
// the size at which the unit's buffer goes out (1 MiB).
TEST(WriteRecords, FailureLeavesTheBytesOfOneRecordAtATime) {
    struct block_case {
        std::size_t record;  // bytes with the line feed
        std::size_t block;   // records handed over at once
    };
    const block_case cases[] = {{1024, 4096}, {1024, 1023}, {1000, 3000}, {100, 1}, {70000, 3}};
    for (const block_case& c : cases) {
        SCOPED_TRACE("records of " + std::to_string(c.record) + " bytes, " + std::to_string(c.block) +
                     " a block");
        const std::size_t records = (6u << 20) / c.record;
        auto write = [&](bool blocks) {
            summary_test::work_dir d;
            const auto r = d.run_pass([&] {
                std::signal(SIGXFSZ, SIG_IGN);
                rlimit small{};
                small.rlim_cur = small.rlim_max = (5u << 20) / 2 + 37;
                setrlimit(RLIMIT_FSIZE, &small);
                const int lun = lunget();
                rt::open_unit(lun, "records.dat", rt::open_mode::unknown);
                std::string block;
                for (std::size_t i = 0; i < records; ++i) {
                    const std::string record(c.record - 1, static_cast<char>('a' + i % 26));
                    if (!blocks) {
                        rt::write_record(lun, record);
                        continue;
                    }
                    block += record + "\n";
                    if ((i + 1) % c.block == 0 || i + 1 == records) {
                        rt::write_records(lun, block);
                        block.clear();
                    }
                }
                rt::close_unit(lun);
            });
            return std::make_pair(r, test_support::read_file(d.work + "/records.dat"));
        };
        const auto [one, one_file] = write(false);
        const auto [blocks, blocks_file] = write(true);
        EXPECT_EQ(one.status, 38) << one.err;
        EXPECT_EQ(blocks.status, one.status);
        EXPECT_EQ(report(blocks.err), report(one.err));
        EXPECT_GT(one_file.size(), 0u);
        EXPECT_EQ(blocks_file.size(), one_file.size());
        EXPECT_TRUE(blocks_file == one_file);
    }
}

}  // namespace
