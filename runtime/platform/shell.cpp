#include "runtime/platform/shell.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <string>

#include "runtime/fatal.hpp"
#include "runtime/units.hpp"

extern char** environ;

namespace rt::platform {
namespace {

constexpr int shell_failure_status = 124;
constexpr long max_poll_ns = 10'000'000;   // the wait looks at the child at least every 10 ms
constexpr int term_grace_polls = 200;      // then about 2 s between SIGTERM and SIGKILL

void pause_ns(long ns) {
    const timespec t{0, ns};
    ::nanosleep(&t, nullptr);  // cut short by a signal, which is what the wait looks for
}

// Polls for the end of `pid` (without blocking when `polls` is 0 or more, at most that many
// times). Returns true when it ended, with its wait status in `status`.
bool reaped(pid_t pid, int& status, int polls) {
    long ns = 100'000;
    for (int i = 0; polls < 0 || i <= polls; ++i) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return true;
        if (r < 0 && errno != EINTR) {
            status = -1;
            return true;
        }
        if (polls < 0 && stop_request != 0) return false;
        pause_ns(ns);
        if (ns < max_poll_ns) ns *= 2;
    }
    return false;
}

// Reaps what has ended of the process group `pgid`; true once none of it is left.
bool group_gone(pid_t pgid) {
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(-pgid, &status, WNOHANG);
        if (r > 0) continue;
        if (r < 0 && errno == EINTR) continue;
        return r < 0;
    }
}

// Ends the command's process group: SIGTERM, and SIGKILL for what is still there after the
// grace time. The program is the subreaper of the command's processes, so the whole group
// is reaped here and nothing of it runs on after the program has ended.
void end_command(pid_t pgid) {
    ::kill(-pgid, SIGTERM);
    for (int i = 0; i < term_grace_polls; ++i) {
        if (group_gone(pgid)) return;
        pause_ns(max_poll_ns);
    }
    ::kill(-pgid, SIGKILL);
    int status = 0;
    while (::waitpid(-pgid, &status, 0) > 0 || errno == EINTR) {
    }
}

[[noreturn]] void cannot_run(const std::string& text) {
    fatal_error("the shell cannot run the command \"" + text.substr(0, text.find_last_not_of(" ") + 1) + "\"",
                shell_failure_status);
}

}  // namespace

void run_shell(std::string_view command) {
    // What the program has written so far goes out before the command's own output.
    flush_all();
    check_stop_request();
    std::string text(command);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t set;
    sigemptyset(&set);
    posix_spawnattr_setsigmask(&attr, &set);
    // The command starts with the usual dispositions (SIGPIPE is ignored here).
    for (int sig : {SIGPIPE, SIGINT, SIGTERM}) sigaddset(&set, sig);
    posix_spawnattr_setsigdefault(&attr, &set);

    // Processes of the command left without a parent come to the program, which can then
    // end them with the command.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    char sh[] = "sh";
    char dash_c[] = "-c";
    char* argv[] = {sh, dash_c, text.data(), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) cannot_run(text);

    int status = 0;
    if (!reaped(pid, status, -1)) {
        end_command(pid);
        act_on_stop_request();
    }
    if (status == -1 || (WIFEXITED(status) && WEXITSTATUS(status) == 127)) cannot_run(text);
}

}  // namespace rt::platform
