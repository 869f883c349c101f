// ctest-label: threaded
// Faults met from outside: files that cannot be written, missing console streams, a console
// reader that goes away, interrupt and termination requests, exhausted memory and records
// without an end. Every one ends the run loudly, with files cut at whole records.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.hpp"

using namespace test_support;  // the runs, files and fixed-column texts of the tests

namespace fs = std::filesystem;

namespace {

// A small run of every kind of table: one harp pass, the capture count and the
// time-dependent moments.
void make_small_run(const std::string& dir, int turns = 50, const std::string& more = "") {
    ASSERT_EQ(run(make_runs + " --dir . --runs 1 --particles 10 --seed 5 --turns " + std::to_string(turns) +
                      " --set time_bin=0,0,0,150e-9" + more,
                  dir)
                  .status,
              0);
}

// The files the run wrote in `dir` (its top level; the run directories hold the input).
std::map<std::string, std::string> outputs(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file() && e.path().filename() != "list.dat")
            files[e.path().filename().string()] = read_file(e.path().string());
    return files;
}

// Every file ends in a whole record: empty or ending in a line feed, and the start of what
// a normal run writes there (so each record also has its full length).
void expect_whole_records(const std::map<std::string, std::string>& got,
                          const std::map<std::string, std::string>& normal) {
    for (const auto& [name, text] : got) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(text.empty() || text.back() == '\n') << "ends inside a record";
        auto it = normal.find(name);
        if (it == normal.end()) continue;
        EXPECT_EQ(it->second.compare(0, text.size(), text), 0) << "not the start of the normal run's file";
    }
}

std::map<std::string, std::string> normal_outputs(const std::string& more = "") {
    temp_dir d;
    make_small_run(d.path, 50, more);
    const run_result r = run(tarvel, d.path);
    EXPECT_EQ(r.status, 0) << r.err;
    auto files = outputs(d.path);
    files["(console)"] = r.out;
    return files;
}

// The program started in `cwd` with standard output and standard error sent to files,
// in a process group of its own.
struct child_run {
    pid_t pid = -1;
    std::string out_path, err_path;

    // `path_first`, when given, is searched before the inherited PATH by the program's commands;
    // `prepare`, when given, runs in the child just before the program starts.
    child_run(const std::string& cwd, const std::string& io_dir, const std::string& path_first = "",
              void (*prepare)() = nullptr)
        : out_path(io_dir + "/out"), err_path(io_dir + "/err") {
        const char* inherited = std::getenv("PATH");
        const std::string path = path_first + ":" + (inherited != nullptr ? inherited : "/usr/bin:/bin");
        pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            if (!path_first.empty()) ::setenv("PATH", path.c_str(), 1);
            const int in = ::open("/dev/null", O_RDONLY);
            const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
                ::dup2(err, 2) < 0 || ::chdir(cwd.c_str()) != 0)
                ::_exit(126);
            if (prepare != nullptr) prepare();
            ::execl(tarvel.c_str(), tarvel.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }

    bool running() {
        if (pid < 0) return false;
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    }

    std::uintmax_t out_size() const {
        std::error_code ec;
        const std::uintmax_t n = fs::file_size(out_path, ec);
        return ec ? 0 : n;
    }

    // Waits for the end (killing the program after `limit`, times the flavour's scale); the
    // status as the shell gives it, or -1 for a program that had to be killed.
    int wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
        limit = time_limit(limit);
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const pid_t r = ::wait4(pid, &raw, WNOHANG, &usage);
            if (r == pid) break;
            if (std::chrono::steady_clock::now() > until) {
                ::kill(pid, SIGKILL);
                ::wait4(pid, &raw, 0, &usage);
                pid = -1;
                killed_child_report(limit);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        pid = -1;
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }

    long peak_rss_kib() const { return usage.ru_maxrss; }
    std::string out() const { return read_file(out_path); }
    std::string err() const { return read_file(err_path); }

    int raw = 0;
    rusage usage{};
};

// Processes other than zombies whose working directory is `dir`.
int processes_in(const std::string& dir) {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        if (fs::read_symlink(e.path() / "cwd", ec) != fs::path(dir) || ec) continue;
        const std::string stat = read_file((e.path() / "stat").string());
        const std::size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') continue;
        ++n;
    }
    return n;
}

// What `pid` is doing, from /proc: the system call it waits in (-1 while it runs or when
// none is known), and the bytes it has read so far.
long waiting_syscall(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string stat = read_file(proc + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'S') return -1;
    const std::string call = read_file(proc + "/syscall");
    if (call.empty() || !std::isdigit(static_cast<unsigned char>(call[0]))) return -1;
    return std::strtol(call.c_str(), nullptr, 10);
}

std::uintmax_t bytes_read(pid_t pid) {
    const std::string io = read_file("/proc/" + std::to_string(pid) + "/io");
    const std::size_t at = io.find("rchar: ");
    return at == std::string::npos ? 0 : std::strtoull(io.c_str() + at + 7, nullptr, 10);
}

// Waits up to 20 s for `ready`; false when it never held.
template <class Ready>
bool wait_for_state(Ready ready) {
    for (int i = 0; i < 2000; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// True once `pid` has waited in system call `nr` for three looks in a row, 20 ms apart.
bool waits_in(pid_t pid, long nr) {
    return wait_for_state([&] {
        for (int look = 0; look < 3; ++look) {
            if (waiting_syscall(pid) != nr) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    });
}

// The console pipe `console` of a run that nobody reads: what the run wrote so far is taken,
// then the pipe is filled, so that its next write blocks.
void fill_console(const int console[2]) {
    ::fcntl(console[0], F_SETFL, O_NONBLOCK);
    char buf[4096];
    while (::read(console[0], buf, sizeof buf) > 0) {
    }
    const std::string fill(static_cast<std::size_t>(::fcntl(console[1], F_GETPIPE_SZ)), '.');
    ASSERT_EQ(::write(console[1], fill.data(), fill.size()), static_cast<ssize_t>(fill.size()));
}

}  // namespace

// A table that cannot be written ends the run with error 38 naming it and the system's
// reason, whether it stays open to the end, is closed mid-run or is a directory; the other
// files still end in whole records. One whose first write is at its close, at the end of
// the run, leaves every other file and the console whole: the end goes on past a failure.
TEST(Faults, TablesThatCannotBeWrittenEndTheRunWithError38) {
    struct table_case {
        const char* table;
        const char* setup;  // shell command run in the working directory
        const char* reason;
        bool fails_at_the_end = false;  // every other file and the console as in a normal run
    };
    const table_case cases[] = {
        {"capture.dat", "ln -s /dev/full capture.dat", "No space left on device"},
        {"time_dep_moments_all.dat", "ln -s /dev/full time_dep_moments_all.dat", "No space left on device"},
        {"fiberPhaseSpace.dat", "ln -s /dev/full fiberPhaseSpace.dat", "No space left on device"},
        {"FiberHarp-150.00ns.dat", "ln -s /dev/full FiberHarp-150.00ns.dat", "No space left on device"},
        {"capture.dat", "mkdir capture.dat", "Is a directory"},
        {"Fiber-150.00ns.dat", "ln -s /dev/full Fiber-150.00ns.dat", "No space left on device", true},
    };
    const auto normal = normal_outputs();
    for (const table_case& c : cases) {
        SCOPED_TRACE(std::string(c.table) + ": " + c.setup);
        temp_dir d;
        make_small_run(d.path);
        run(c.setup, d.path);
        const run_result r = run(tarvel, d.path);
        EXPECT_EQ(r.status, 38) << r.err;
        EXPECT_NE(r.err.find("tarvel: fatal input/output error 38 on unit "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(std::string(", file \"") + c.table + "\": " + c.reason + "\n"),
                  std::string::npos)
            << r.err;
        auto got = outputs(d.path);
        got["(console)"] = r.out;
        expect_whole_records(got, normal);
        if (c.fails_at_the_end) {
            auto others = normal;
            others.erase(c.table);
            EXPECT_EQ(got, others);
        }
    }
}

// A disk that fills near the end of the run: the table that meets the full disk is cut
// back to its last whole record, the run ends with error 38.
TEST(Faults, FullDiskNearTheEndIsError38) {
    temp_dir d;
    make_small_run(d.path);
    const auto pages = [](std::uintmax_t bytes) { return (bytes + 4095) / 4096; };
    std::uintmax_t inputs = 0;
    for (const auto& e : fs::recursive_directory_iterator(d.path))
        if (e.is_regular_file()) inputs += pages(e.file_size());
    std::uintmax_t written = 0;
    const auto normal = normal_outputs();
    for (const auto& [name, text] : normal)
        if (name != "(console)") written += pages(text.size());

    const std::string mnt = d.file("small");
    fs::create_directory(mnt);
    const std::string size = "size=" + std::to_string((inputs + written * 9 / 10) * 4096);
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, size.c_str()) != 0)
        GTEST_SKIP() << "a small tmpfs cannot be mounted here (" << std::strerror(errno) << ")";
    run("cp -r list.dat run001 small/", d.path);
    const run_result r = run(tarvel, mnt);
    const auto got = outputs(mnt);
    ::umount2(mnt.c_str(), MNT_DETACH);
    EXPECT_EQ(r.status, 38) << r.err;
    EXPECT_NE(r.err.find("\": No space left on device\n"), std::string::npos) << r.err;
    expect_whole_records(got, normal);
}

// As an unprivileged user: a stale table that may not be written is kept but ends the run
// (no "written" claim, no status 0), and a table that cannot be created is reported with
// its real cause.
TEST(Faults, TablesAnUnprivilegedUserCannotWrite) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    {
        temp_dir d;
        make_small_run(d.path);
        write_file(d.file("capture.dat"), "stale table\n");
        run("chmod 755 . && chown -R 65534:65534 . && chown 0:0 capture.dat && chmod 444 capture.dat",
            d.path);
        const run_result r = run(as_nobody + tarvel, d.path);
        EXPECT_EQ(r.status, 38) << r.err;
        EXPECT_NE(r.err.find("file \"capture.dat\": Permission denied\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("written"), std::string::npos);
        EXPECT_EQ(read_file(d.file("capture.dat")), "stale table\n");
    }
    {
        temp_dir d;
        run("chmod 755 .", d.path);  // readable by everyone, writable by root only
        const run_result r = run(as_nobody + tarvel, d.path);
        EXPECT_EQ(r.status, 29) << r.err;
        EXPECT_NE(r.err.find("file \"harp_plane_hits_all.dat\": Permission denied\n"), std::string::npos)
            << r.err;
    }
}

// Closed console streams: with standard output closed the tables are those of a normal
// run; with standard error closed a fatal report lands in no file.
TEST(Faults, ClosedConsoleStreamsTakeNoFileDescriptor) {
    const auto normal = normal_outputs();
    {
        temp_dir d;
        make_small_run(d.path);
        const run_result r = run(tarvel + " >&-", d.path);
        EXPECT_EQ(r.status, 0) << r.err;
        auto got = outputs(d.path);
        for (const auto& [name, text] : normal)
            if (name != "(console)") {
                EXPECT_EQ(got[name], text) << name;
            }
    }
    {
        temp_dir d;
        make_small_run(d.path);
        run("mkdir run002 && mkdir run002/harp_plane_hits.dat", d.path);  // listed but unreadable
        const run_result r = run(tarvel + " 2>&-", d.path);
        EXPECT_EQ(r.status, 29);
        for (const auto& [name, text] : outputs(d.path))
            EXPECT_EQ(text.find("tarvel:"), std::string::npos) << name;
    }
}

// A console reader that goes away early: a write failure of standard output (38), the
// files still end in whole records.
TEST(Faults, ConsolePipeClosedEarlyIsError38) {
    const auto normal = normal_outputs();
    temp_dir d;
    make_small_run(d.path);
    const run_result r = run("{ " + tarvel + "; echo $? >status; } | head -c 100 >/dev/null", d.path);
    EXPECT_EQ(read_file(d.file("status")), "38\n") << r.err;
    EXPECT_NE(r.err.find("error 38 on unit 6, file \"stdout\": Broken pipe\n"), std::string::npos) << r.err;
    auto got = outputs(d.path);
    got.erase("status");
    expect_whole_records(got, normal);
}

// Requests at random moments of a run: every trial ends with status 1, the one report line,
// every file the start of the normal run's at a whole record.
TEST(Faults, RequestsAtRandomMomentsEndTheRunAtWholeRecords) {
    // Without the time-dependent moments, whose fit computes for a while between records.
    const std::string more = " --set compile_time=F";
    const auto normal = normal_outputs(more);
    temp_dir ref;
    make_small_run(ref.path, 50, more);
    // How long the run goes on once it has spoken (its first flush, at the discovery), so that
    // the requests fall inside that stretch; the start-up before it varies too much to count.
    std::chrono::microseconds span{0};
    {
        temp_dir io;
        child_run c(ref.path, io.path);
        while (c.running() && c.out_size() == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(c.wait(), 0);
        span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    }

    // Several trials at a time, each in its own working directory; fewer under a sanitizer.
    const int wanted = run_size(100, 30), most_trials = 3 * wanted;
    std::atomic<int> interrupted{0}, trials{0};
    std::atomic<long> max_delay{static_cast<long>(span.count() * 3 / 4)};
    const auto trial_loop = [&](unsigned seed) {
        std::mt19937 random(seed);
        while (interrupted < wanted && trials < most_trials && !testing::Test::HasFailure()) {
            const int trial = trials++;
            SCOPED_TRACE("trial " + std::to_string(trial));
            temp_dir d, io;
            run("cp -r '" + ref.path + "/list.dat' '" + ref.path + "/run001' .", d.path);
            const bool group = trial % 2 == 0;
            child_run c(d.path, io.path);
            // Once the program speaks its handlers are in place; then any moment of the run.
            while (c.running() && c.out_size() == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            std::this_thread::sleep_for(std::chrono::microseconds(random() % (max_delay.load() + 1)));
            if (c.running()) ::kill(group ? -c.pid : c.pid, group ? SIGINT : SIGTERM);
            const int status = c.wait(std::chrono::seconds(30));
            ASSERT_NE(status, -1) << "hangs";
            auto got = outputs(d.path);
            got["(console)"] = c.out();
            if (status == 0 && c.err().empty()) {
                // The request came after the end: the run is whole. Later requests come
                // sooner, since a loaded machine can run the program faster than it started.
                EXPECT_EQ(got, normal);
                long m = max_delay.load();
                max_delay.compare_exchange_strong(m, m * 2 / 3);
                continue;
            }
            ++interrupted;
            EXPECT_EQ(status, 1);
            EXPECT_EQ(c.err(),
                      group ? "tarvel: program interrupted\n" : "tarvel: program terminated on request\n");
            expect_whole_records(got, normal);
        }
    };
    std::vector<std::thread> workers;
    const unsigned parallel = std::clamp(std::thread::hardware_concurrency() / 2, 2u, 8u);
    for (unsigned i = 0; i < parallel; ++i) workers.emplace_back(trial_loop, 14 + i);
    for (std::thread& w : workers) w.join();
    EXPECT_GE(interrupted, wanted);
}

// Requests while the run waits for the other side of a FIFO, or reads a record that never
// ends: a crossing file a FIFO without a writer (a blocking open) or one whose writer is
// silent, the copy file or a table written out at the end a FIFO without a reader, a
// crossing file that is /dev/zero, a console write that has not written its first byte (a
// full pipe). Each ends at once as a request: status 1, the one report line, every table
// written out at whole records.
TEST(Faults, RequestsWhileBlockedEndTheRunAtOnce) {
    struct blocked_case {
        const char* name;
        const char* setup;  // shell command run in the working directory
        const char* fifo;   // a FIFO the test holds open for writing, or null
        long syscall;       // where the run waits; -1: it reads /dev/zero
        int sig;
        bool full_console = false;  // standard output a pipe that is full from the start
    };
    const blocked_case cases[] = {
        {"open of a FIFO without a writer",
         "rm run001/harp_plane_hits.dat && mkfifo run001/harp_plane_hits.dat", nullptr, SYS_openat, SIGTERM},
        {"read of a FIFO whose writer is silent",
         "rm run001/harp_plane_hits.dat && mkfifo run001/harp_plane_hits.dat", "run001/harp_plane_hits.dat",
         SYS_read, SIGINT},
        {"write to a FIFO without a reader", "mkfifo harp_plane_hits_all.dat", nullptr, SYS_write, SIGTERM},
        {"the last write, at the end, to a FIFO without a reader", "mkfifo Fiber-150.00ns.dat", nullptr,
         SYS_write, SIGUSR1},
        {"a record without an end", "ln -sf /dev/zero run001/harp_plane_hits.dat", nullptr, -1, SIGHUP},
        {"a console write before its first byte", "true", nullptr, SYS_write, SIGTERM, true},
    };
    const auto normal = normal_outputs();
    for (const blocked_case& b : cases) {
        SCOPED_TRACE(b.name);
        temp_dir d, io;
        make_small_run(d.path);
        ASSERT_EQ(run(b.setup, d.path).status, 0);
        const int writer = b.fifo != nullptr ? ::open(d.file(b.fifo).c_str(), O_RDWR | O_CLOEXEC) : -1;
        static int console[2] = {-1, -1};
        if (b.full_console) {
            ASSERT_EQ(::pipe2(console, O_CLOEXEC), 0);
            const std::string fill(static_cast<std::size_t>(::fcntl(console[1], F_GETPIPE_SZ)), '.');
            ASSERT_EQ(::write(console[1], fill.data(), fill.size()), static_cast<ssize_t>(fill.size()));
        }
        child_run c(d.path, io.path, "", b.full_console ? +[] { ::dup2(console[1], 1); } : nullptr);
        if (b.syscall >= 0)
            ASSERT_TRUE(waits_in(c.pid, b.syscall)) << "never waits in system call " << b.syscall;
        else
            ASSERT_TRUE(wait_for_state([&] { return bytes_read(c.pid) > (100u << 20); })) << "never reads on";
        ::kill(c.pid, b.sig);
        EXPECT_EQ(c.wait(std::chrono::seconds(10)), 1) << c.err();
        if (writer >= 0) ::close(writer);
        if (b.full_console) {
            ::close(console[0]);
            ::close(console[1]);
        }
        EXPECT_EQ(c.err(), b.sig == SIGINT ? "tarvel: program interrupted\n"
                                           : "tarvel: program terminated on request\n");
        auto got = outputs(d.path);
        got["(console)"] = c.out();
        expect_whole_records(got, normal);
    }
}

// A second request while the run's end waits for a console that nobody reads (standard
// output a full pipe) ends the run at once: status 1, the report of the first request.
TEST(Faults, SecondRequestWhileTheConsoleIsBlockedEndsTheRunAtOnce) {
    static int console[2];
    ASSERT_EQ(::pipe2(console, O_CLOEXEC), 0);
    temp_dir d, io;
    make_small_run(d.path);
    // The run waits in the open of its crossing file (a FIFO without a writer) with console
    // lines in its buffer.
    ASSERT_EQ(run("rm run001/harp_plane_hits.dat && mkfifo run001/harp_plane_hits.dat", d.path).status, 0);
    child_run c(d.path, io.path, "", [] { ::dup2(console[1], 1); });
    ASSERT_TRUE(waits_in(c.pid, SYS_openat));
    fill_console(console);
    ::kill(c.pid, SIGTERM);
    ASSERT_TRUE(waits_in(c.pid, SYS_write)) << "the end does not wait for the console";
    ::kill(c.pid, SIGTERM);
    EXPECT_EQ(c.wait(std::chrono::seconds(10)), 1);
    EXPECT_EQ(c.err(), "tarvel: program terminated on request\n");
    ::close(console[0]);
    ::close(console[1]);
}

// A request while nobody reads the console (standard output a full pipe): the end writes
// out and closes the files first, so the finished summaries are whole on disk while it waits
// for the console, and a second request then ends the run with status 1.
TEST(Faults, RequestWhileTheConsoleIsUnreadPutsTheFilesOnDiskFirst) {
    static int console[2];
    ASSERT_EQ(::pipe2(console, O_CLOEXEC), 0);
    temp_dir ref, d, io;
    make_small_run(ref.path, 400);
    ASSERT_EQ(run(tarvel, ref.path).status, 0);
    make_small_run(d.path, 400);
    // The run waits in a write of its copy file (a FIFO without a reader) in its harp pass,
    // after the summaries, with console lines in its buffer.
    ASSERT_EQ(run("mkfifo harp_plane_hits_all.dat", d.path).status, 0);
    child_run c(d.path, io.path, "", [] { ::dup2(console[1], 1); });
    ASSERT_TRUE(waits_in(c.pid, SYS_write));
    fill_console(console);
    ::kill(c.pid, SIGTERM);
    for (const char* summary : {"capture.dat", "time_dep_moments_all.dat"}) {
        SCOPED_TRACE(summary);
        const std::string normal = read_file(ref.file(summary));
        bool whole = false;
        for (int i = 0; i < 500 && !whole; ++i) {
            whole = read_file(d.file(summary)) == normal;
            if (!whole) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(whole) << "not whole on disk 5 s after the request";
    }
    EXPECT_TRUE(waits_in(c.pid, SYS_write)) << "the end does not wait for the console";
    ::kill(c.pid, SIGTERM);
    EXPECT_EQ(c.wait(std::chrono::seconds(10)), 1);
    EXPECT_EQ(c.err(), "tarvel: program terminated on request\n");
    ::close(console[0]);
    ::close(console[1]);
}

// Standard output left non-blocking by the parent that shares it, with a slow reader: the
// run waits for room and writes the whole console.
TEST(Faults, NonBlockingConsoleIsWaitedFor) {
    static int console[2];
    ASSERT_EQ(::pipe2(console, O_CLOEXEC), 0);
    ::fcntl(console[1], F_SETPIPE_SZ, 4096);
    ::fcntl(console[1], F_SETFL, O_NONBLOCK);
    const auto normal = normal_outputs();
    temp_dir d, io;
    make_small_run(d.path);
    child_run c(d.path, io.path, "", [] { ::dup2(console[1], 1); });
    ::close(console[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the pipe fills meanwhile
    std::string out;
    char buf[512];
    for (ssize_t k; (k = ::read(console[0], buf, sizeof buf)) != 0;) {
        if (k > 0) out.append(buf, static_cast<std::size_t>(k));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::close(console[0]);
    EXPECT_EQ(c.wait(), 0) << c.err();
    EXPECT_EQ(out, normal.at("(console)"));
}

// Two runs in one directory: the second ends at once with status 1 and its report, and
// touches nothing; the first goes on.
TEST(Faults, SecondRunInTheSameDirectoryEndsAtOnceTouchingNothing) {
    temp_dir d, io;
    make_small_run(d.path);
    // The first run waits in the open of its crossing file, a FIFO without a writer.
    ASSERT_EQ(run("rm run001/harp_plane_hits.dat && mkfifo run001/harp_plane_hits.dat", d.path).status, 0);
    child_run first(d.path, io.path);
    ASSERT_TRUE(waits_in(first.pid, SYS_openat));
    const auto before = outputs(d.path);
    const run_result second = run(tarvel, d.path);
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "tarvel: another tarvel run is working in this directory\n");
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(outputs(d.path), before);
    EXPECT_TRUE(first.running());
    ::kill(first.pid, SIGTERM);
    EXPECT_EQ(first.wait(std::chrono::seconds(10)), 1);
}

// Requests while an archive is unpacked: the unpacking stops inside the member it is
// writing, which is removed as cut, and the members after it are never written; no table
// is written and nothing runs on. The archive's crossing file is 1 GiB of zeros (1 MiB of
// it compressed), so that its unpacking is still under way when the request comes.
TEST(Faults, RequestsWhileAnArchiveIsUnpacked) {
    temp_dir src;
    write_file(src.file("make.py"),
               "import gzip, tarfile\n"
               "def header(name, size):\n"
               "    ti = tarfile.TarInfo(name); ti.size = size; return ti.tobuf(format=tarfile.GNU_FORMAT)\n"
               "mib = gzip.compress(bytes(1 << 20))\n"
               "with open('run.tgz', 'wb') as f:\n"
               "    f.write(gzip.compress(header('run001/harp_plane_hits.dat', 1 << 30)))\n"
               "    for _ in range(1024): f.write(mib)\n"
               "    f.write(gzip.compress(header('run001/after.txt', 0) + bytes(1024)))\n");
    ASSERT_EQ(run("python3 make.py", src.path).status, 0);
    for (const bool group : {true, false}) {
        SCOPED_TRACE(group ? "SIGINT to the process group" : "SIGTERM to the program");
        temp_dir d, io;
        write_file(d.file("list.dat"), "&INPUT unwrap = T, harp_anal = T, active_fib = 7*T /\n");
        fs::copy_file(src.file("run.tgz"), d.file("output1.tgz"));
        child_run c(d.path, io.path);
        const std::string crossing = d.file("run001/harp_plane_hits.dat");
        std::error_code ec;
        for (int i = 0; i < 60000 && !(fs::file_size(crossing, ec) > 0 && !ec); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(file_exists(crossing)) << c.out();
        ::kill(group ? -c.pid : c.pid, group ? SIGINT : SIGTERM);
        const int status = c.wait(std::chrono::seconds(30));
        EXPECT_EQ(status, 1);
        EXPECT_EQ(c.err(),
                  group ? "tarvel: program interrupted\n" : "tarvel: program terminated on request\n");
        EXPECT_EQ(processes_in(d.path), 0) << "a process of the run goes on";
        EXPECT_FALSE(file_exists(d.file("harp_plane_hits_all.dat")));
        EXPECT_FALSE(file_exists(crossing)) << "the cut member is left";
        EXPECT_FALSE(file_exists(d.file("run001/after.txt"))) << "the unpacking went on";
        EXPECT_NE(c.out().find(" tar -xzf output1.tgz\n"), std::string::npos) << c.out();
    }
}

// A table that reaches the file size limit, the size-limit signal at its default action as a
// shell leaves it: error 38 naming the table, not the end by the signal, and the table cut
// back to its last whole record. The copy file, written in buffers of 1 MiB, is the one
// that passes the limit.
TEST(Faults, FileSizeLimitIsError38AtAWholeRecord) {
    constexpr rlim_t limit = 3 << 19;  // 1.5 MiB
    temp_dir ref, d, io;
    make_small_run(ref.path, 400);
    ASSERT_EQ(run(tarvel, ref.path).status, 0);
    const std::string normal = read_file(ref.file("harp_plane_hits_all.dat"));
    ASSERT_GT(normal.size(), std::size_t{2} << 20)
        << "the copy file must pass the limit after a whole buffer";
    make_small_run(d.path, 400);
    child_run c(d.path, io.path, "", [] {
        std::signal(SIGXFSZ, SIG_DFL);
        const rlimit small{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &small);
    });
    EXPECT_EQ(c.wait(), 38) << c.err();
    EXPECT_NE(c.err().find(", file \"harp_plane_hits_all.dat\": File too large\n"), std::string::npos)
        << c.err();
    const std::string copy = read_file(d.file("harp_plane_hits_all.dat"));
    EXPECT_FALSE(copy.empty());
    EXPECT_LE(copy.size(), limit);
    // Every whole line of 161 bytes that reached the file is kept, the failing buffer's too.
    EXPECT_EQ(copy.size(), limit / 161 * 161);
    EXPECT_EQ(copy.back(), '\n');
    EXPECT_EQ(normal.compare(0, copy.size(), copy), 0);
}

// Too few file descriptors for a run (64): a soft limit below it is raised as far as the
// hard limit allows, and the run is the normal one; a hard limit below it ends the run
// before anything is written, with the report and status 1.
TEST(Faults, TooFewFileDescriptorsAreRaisedOrRefusedAtTheStart) {
    static rlimit limit;
    struct limit_case {
        rlim_t soft, hard;
        const char* report;  // null: the normal run
    };
    const limit_case cases[] = {
        {11, 11, "tarvel: the run needs 64 file descriptors; the limit allows 11\n"},
        {11, 63, "tarvel: the run needs 64 file descriptors; the limit allows 63\n"},
        {11, 64, nullptr},
        {9, RLIM_INFINITY, nullptr},
    };
    const auto normal = normal_outputs();
    for (const limit_case& l : cases) {
        SCOPED_TRACE(std::to_string(l.soft) + " of " + std::to_string(l.hard));
        temp_dir d, io;
        make_small_run(d.path);
        limit = rlimit{l.soft, l.hard};
        child_run c(d.path, io.path, "", [] { ::setrlimit(RLIMIT_NOFILE, &limit); });
        const int status = c.wait();
        auto got = outputs(d.path);
        got["(console)"] = c.out();
        if (l.report != nullptr) {
            EXPECT_EQ(status, 1);
            EXPECT_EQ(c.err(), l.report);
            EXPECT_EQ(got, (std::map<std::string, std::string>{{"(console)", ""}}))
                << "something was written";
        } else {
            EXPECT_EQ(status, 0) << c.err();
            EXPECT_EQ(got, normal);
        }
    }
}

// Memory exhausted at start: the designed report, status 1, no abort.
TEST(Faults, MemoryExhaustedAtStartIsTheDesignedReport) {
    if (sanitizer() != nullptr)
        GTEST_SKIP() << sanitizer() << " cannot start under a small address-space limit";
    temp_dir d;
    const run_result r = run("ulimit -v 100000 && " + tarvel, d.path);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.rfind("insufficient virtual memory\n", 0), 0u) << r.err;
}

// One crossing line of 200 MB (its first 160 characters a crossing): read in bounded
// memory, its copy cut to 160 characters, the lines after it read as usual.
TEST(Faults, EndlessRecordIsReadInBoundedMemory) {
    const auto peak_of = [](bool long_line) {
        temp_dir d, io;
        make_small_run(d.path);
        const std::string crossing = d.file("run001/harp_plane_hits.dat");
        const std::string text = read_file(crossing);
        const std::size_t second = text.find('\n', text.find('\n') + 1);  // after the header and one crossing
        if (long_line) {
            // The tail of the first crossing line: 200 MB that are no line feed (a sparse hole).
            write_file(crossing, text.substr(0, second));
            EXPECT_EQ(::truncate(crossing.c_str(), static_cast<off_t>(second + (200 << 20))), 0);
            std::FILE* f = std::fopen(crossing.c_str(), "ab");
            std::fwrite(text.data() + second, 1, text.size() - second, f);
            std::fclose(f);
        }
        child_run c(d.path, io.path);
        EXPECT_EQ(c.wait(), 0) << c.err();
        const std::string copy = read_file(d.file("harp_plane_hits_all.dat"));
        EXPECT_EQ(copy.size() % 161, 0u);
        EXPECT_EQ(copy.substr(161, 160),
                  text.substr(text.find('\n') + 1, 149) + std::string(11, long_line ? '\0' : ' '));
        return c.peak_rss_kib();
    };
    const long ordinary = peak_of(false);
    const long endless = peak_of(true);
    EXPECT_LT(endless - ordinary, 4 * 1024) << "peak KiB " << ordinary << " and " << endless;
}

// A listing that fails, or whose list is not its own, while there is something to list:
// the run ends with status 124 and the report naming the command and its status before any
// table is written, so an analysed run's tables stay as they were. A listed name with a
// control character ends the run the same way.
TEST(Faults, FailedListingsEndTheRunBeforeAnyTable) {
    const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    const std::string runs_listing =
        "tarvel: the command \"ls -- */harp_plane_hits.dat > dirs.dat\" ended with status ";
    struct listing_case {
        const char* name;
        const char* setup;   // shell command run in the analysed run's directory
        std::string prefix;  // before the program's path in the command that runs it
        std::string report;  // standard error
        bool needs_root;
    };
    const listing_case cases[] = {
        {"an ls that exits 1", "mkdir bin && printf '#!/bin/sh\\nexit 1\\n' >bin/ls && chmod +x bin/ls",
         "PATH=$PWD/bin:$PATH ",
         runs_listing + "1 though 1 name matches */harp_plane_hits.dat; no list is read from dirs.dat\n",
         false},
        {"dirs.dat a folder", "rm dirs.dat && mkdir dirs.dat", "",
         runs_listing + "2 though 1 name matches */harp_plane_hits.dat; no list is read from dirs.dat\n",
         false},
        {"a stale read-only dirs.dat",
         "echo gone/harp_plane_hits.dat >dirs.dat && chmod 755 . && chown -R 65534:65534 . && "
         "chown 0:0 dirs.dat && chmod 444 dirs.dat",
         as_nobody,
         runs_listing + "2 though 1 name matches */harp_plane_hits.dat; no list is read from dirs.dat\n",
         true},
        {"a working directory that cannot be read", "chown -R 65534:65534 . && chmod 333 .", as_nobody,
         runs_listing + "2 and the working directory cannot be read (Permission denied); no list is read "
                        "from dirs.dat\n",
         true},
        {"a folder name with a line feed", "mkdir 'x\n..' && touch 'x\n../harp_plane_hits.dat'", "",
         runs_listing + "0 and lists the name \"x\\n../harp_plane_hits.dat\", which holds a control "
                        "character; no list is "
                        "read from dirs.dat\n",
         false},
        {"unwrap.dat a folder",
         "sed -i 's/unwrap = F/unwrap = T/' list.dat && touch output1.tgz && mkdir unwrap.dat", "",
         "tarvel: the command \"ls -d -- output*.tgz > unwrap.dat\" ended with status 2 though 1 name "
         "matches "
         "output*.tgz; no list is read from unwrap.dat\n",
         false},
    };
    for (const listing_case& l : cases) {
        SCOPED_TRACE(l.name);
        if (l.needs_root && ::geteuid() != 0) continue;  // needs root to run the program as another user
        temp_dir d;
        make_small_run(d.path);
        ASSERT_EQ(run(tarvel, d.path).status, 0);
        ASSERT_EQ(run(l.setup, d.path).status, 0);
        auto before = outputs(d.path);
        const run_result r = run(l.prefix + tarvel, d.path);
        run("chmod 755 .", d.path);
        EXPECT_EQ(r.status, 124) << r.out;
        // After the command's own complaint, if any.
        EXPECT_TRUE(r.err.ends_with("\n" + l.report) || r.err == l.report) << r.err;
        auto after = outputs(d.path);
        for (auto* files : {&before, &after})
            for (const char* list : {"dirs.dat", "unwrap.dat"}) files->erase(list);
        EXPECT_EQ(after, before) << "a table was written";
    }
}

// Listings that work: QUOTING_STYLE in the environment changes nothing, a folder that
// cannot be searched is named on the console, and a failed ls with nothing to list is the
// run without runs.
TEST(Faults, ListingsThatWorkSayWhatTheyCannotSee) {
    temp_dir ref;
    make_small_run(ref.path);
    const run_result normal = run(tarvel, ref.path);
    ASSERT_EQ(normal.status, 0);
    {
        temp_dir d;
        make_small_run(d.path);
        const run_result r = run("QUOTING_STYLE=c " + tarvel, d.path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, normal.out);
        EXPECT_EQ(outputs(d.path), outputs(ref.path));
    }
    if (::geteuid() == 0) {
        temp_dir d;
        make_small_run(d.path);
        run("mkdir hidden && chmod 755 . && chown -R 65534:65534 . && chmod 000 hidden", d.path);
        const run_result r = run("setpriv --reuid=65534 --regid=65534 --clear-groups " + tarvel, d.path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(
            r.out.find(
                "\n folder \"hidden\" cannot be searched: Permission denied; a run in it is not seen\n"),
            std::string::npos)
            << r.out;
        EXPECT_EQ(read_file(d.file("capture.dat")), read_file(ref.file("capture.dat")));
    }
    {
        temp_dir d;
        const run_result r = run(tarvel, d.path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "ls: cannot access '*/harp_plane_hits.dat': No such file or directory\n");
        EXPECT_EQ(read_file(d.file("dirs.dat")), "");
    }
}

// A crossing, beam-moment or moment file whose last line has no line feed (a run killed
// while writing it): that line is not read, and one console line names the file. The
// tables are those of the file without its last line. A crossing line of all its 149
// columns is whole without its line feed, and is read.
TEST(Faults, CutLastLinesAreNotRead) {
    struct cut_case {
        const char* name;
        const char* file;  // in run001
        long keep;         // characters kept of the last line; -1: all of them
        bool read;         // the kept part is read as a whole line
    };
    const cut_case cases[] = {
        {"crossing cut inside t", "harp_plane_hits.dat", 14, false},
        {"crossing cut after t", "harp_plane_hits.dat", 23, false},
        {"crossing cut inside x", "harp_plane_hits.dat", 50, false},
        {"crossing cut inside the last exponent", "harp_plane_hits.dat", 147, false},
        {"crossing of full width", "harp_plane_hits.dat", -1, true},
        {"moment value cut in its exponent", "Time_Dep_Moments_at_END.dat", -2, false},
        {"beam-moment line cut inside a value", "Beam_moments_tbt.dat", 40, false},
    };
    for (const cut_case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir cut, whole;
        make_small_run(cut.path);
        make_small_run(whole.path);
        const std::string rel = std::string("run001/") + c.file;
        const std::string text = read_file(cut.file(rel));
        ASSERT_EQ(text.back(), '\n');
        const std::size_t last = text.rfind('\n', text.size() - 2) + 1;
        const std::size_t line_len = text.size() - 1 - last;
        const std::size_t keep = c.keep >= 0 ? static_cast<std::size_t>(c.keep) : line_len + 1 + c.keep;
        write_file(cut.file(rel), text.substr(0, last + keep));
        // The reference: the file without its last line, or with all of it.
        write_file(whole.file(rel), c.read ? text : text.substr(0, last));
        const run_result r = run(tarvel, cut.path), w = run(tarvel, whole.path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(w.status, 0) << w.err;
        const std::string said =
            "\n " + rel + ": its last line has no line feed (the file was cut); that line is not read\n";
        EXPECT_EQ(r.out.find(said) != std::string::npos, !c.read) << r.out;
        EXPECT_EQ(outputs(cut.path), outputs(whole.path));
    }
}
