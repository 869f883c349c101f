#pragma once
// Runs a run-summary pass in a forked child, in a given working directory, under the
// program's floating-point mode, with standard output and error captured. The passes keep
// process-wide state (file units, tables that live to the end of the run), so every
// scenario gets a fresh process. A child that has not ended within child_time_limit (a
// hand-over between threads that never completes) is killed and reported.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <thread>
#include <string>
#include <vector>

#include "programs/tarvel/tarvel_state.hpp"
#include "runtime/platform/fp_mode.hpp"
#include "runtime/units.hpp"
#include "support/test_support.hpp"

namespace summary_test {

// Every scenario ends in seconds (times the flavour's scale).
inline constexpr std::chrono::seconds child_time_limit = test_support::time_limit(std::chrono::seconds{60});
inline constexpr int child_timed_out = -2;

struct child_result {
    int status = -1;  // exit status, or 128 + signal number, or child_timed_out
    std::string out;
    std::string err;
};

template <class Body>
child_result run_in_child(const std::string& cwd, const std::string& io_dir, Body body) {
    const std::string out_path = io_dir + "/child.out";
    const std::string err_path = io_dir + "/child.err";
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(cwd.c_str()) != 0)
            _exit(120);
        rt::platform::set_floating_point_mode();
        body();
        rt::close_all();
        _exit(0);
    }
    child_result r;
    int raw = 0;
    const auto deadline = std::chrono::steady_clock::now() + child_time_limit;
    while (::waitpid(pid, &raw, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &raw, 0);
            r.status = child_timed_out;
            r.err = test_support::killed_child_report(child_time_limit);
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    r.out = test_support::read_file(out_path);
    r.err = test_support::read_file(err_path);
    return r;
}

inline std::vector<std::string> lines_of(const std::string& text) { return test_support::split_lines(text); }

// A working directory "work" (with run directories) inside a temporary folder that also
// takes the child's captured output.
struct work_dir {
    test_support::temp_dir root;
    std::string work = root.file("work");
    work_dir() { ::mkdir(work.c_str(), 0755); }

    void run_file(const std::string& run, const std::string& name, const std::string& content) const {
        ::mkdir((work + "/" + run).c_str(), 0755);
        test_support::write_file(work + "/" + run + "/" + name, content);
    }
    std::vector<std::string> lines(const std::string& name) const {
        return lines_of(test_support::read_file(work + "/" + name));
    }
    template <class Body>
    child_result run_pass(Body body) const {
        return run_in_child(work, root.path, body);
    }
};

// A run list of 160-character entries, the rest blank.
inline std::array<std::string, tarvel::n_runs> run_list(const std::vector<std::string>& entries) {
    std::array<std::string, tarvel::n_runs> file;
    for (std::size_t k = 0; k < tarvel::n_runs; ++k) {
        file[k] = k < entries.size() ? entries[k] : std::string();
        file[k].resize(tarvel::run_entry_len, ' ');
    }
    return file;
}

}  // namespace summary_test
