#include "runtime/platform/shell.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <string>

#include "runtime/fatal.hpp"
#include "runtime/platform/signals.hpp"
#include "runtime/units.hpp"

extern char** environ;

namespace rt::platform {
namespace {

constexpr int shell_failure_status = 124;
constexpr long grace_poll_ns = 10'000'000;
constexpr int term_grace_polls = 200;  // about 2 s between SIGTERM and SIGKILL

void pause_ns(long ns) {
    const timespec t{0, ns};
    ::nanosleep(&t, nullptr);
}

void on_child(int) {}

// Waits for the end of `pid`; returns false, leaving it running, when an interrupt or
// termination request comes first. The requests and SIGCHLD are held back between the look
// at the flag and the wait, so that none can slip in between and leave the wait blocked.
bool wait_for(pid_t pid, int& status) {
    struct sigaction sa {};
    sa.sa_handler = on_child;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGCHLD, &sa, nullptr);
    sigset_t held, before;
    sigemptyset(&held);
    add_request_signals(held);
    sigaddset(&held, SIGCHLD);
    sigprocmask(SIG_BLOCK, &held, &before);
    sigset_t during = before;
    for (int sig : request_signals) sigdelset(&during, sig);
    sigdelset(&during, SIGCHLD);
    bool ended = false;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) {
            if (r < 0) status = -1;
            ended = true;
            break;
        }
        if (stop_request != 0) break;
        sigsuspend(&during);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return ended;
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
        pause_ns(grace_poll_ns);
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
    // The command starts with the usual dispositions (SIGPIPE and SIGXFSZ are ignored here).
    add_request_signals(set);
    for (int sig : {SIGPIPE, SIGXFSZ}) sigaddset(&set, sig);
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
    if (!wait_for(pid, status)) {
        end_command(pid);
        act_on_stop_request();
    }
    if (status == -1 || (WIFEXITED(status) && WEXITSTATUS(status) == 127)) cannot_run(text);
}

}  // namespace rt::platform
