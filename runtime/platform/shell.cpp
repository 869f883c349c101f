#include "runtime/platform/shell.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/fatal.hpp"
#include "runtime/free_format.hpp"
#include "runtime/platform/signals.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"

extern char** environ;

namespace rt::platform {
namespace {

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

// The environment of a command: the program's, without what changes how `ls` writes the
// names (QUOTING_STYLE would quote them).
std::vector<char*> command_environment() {
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "QUOTING_STYLE=", 14) != 0) env.push_back(*e);
    env.push_back(nullptr);
    return env;
}

[[noreturn]] void cannot_run(const std::string& text) {
    fatal_error("the shell cannot run the command \"" + text.substr(0, text.find_last_not_of(" ") + 1) + "\"",
                listing_failure_status);
}

}  // namespace

int run_shell(std::string_view command) {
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
    std::vector<char*> env = command_environment();
    const int rc = ::posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv, env.data());
    posix_spawnattr_destroy(&attr);
    if (rc != 0) cannot_run(text);

    int status = 0;
    if (!wait_for(pid, status)) {
        end_command(pid);
        act_on_stop_request();
    }
    if (status == -1 || (WIFEXITED(status) && WEXITSTATUS(status) == 127)) cannot_run(text);
    return WIFEXITED(status) ? WEXITSTATUS(status) : signal_status(WTERMSIG(status));
}

namespace {

// The folders of the working directory (not those whose names start with a dot, which a
// pattern's `*` passes over) that cannot be searched, each named in a console line: a run
// in one of them is not seen.
void name_unsearchable_folders() {
    DIR* dir = ::opendir(".");
    if (dir == nullptr) return;  // the look of glob reports it
    const int dfd = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        if (e->d_type != DT_DIR && e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) continue;
        struct stat st {};
        if (::fstatat(dfd, e->d_name, &st, 0) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (::faccessat(dfd, e->d_name, X_OK, AT_EACCESS) == 0) continue;
        const int err = errno;
        write_record(unit_stdout, " folder " + quoted(e->d_name) + " cannot be searched: " +
                                      std::strerror(err) + "; a run in it is not seen");
    }
    ::closedir(dir);
}

[[noreturn]] void listing_failed(std::string_view command, int status, const std::string& what,
                                 std::string_view list) {
    fatal_error("the command \"" + std::string(trim(command)) + "\" ended with status " +
                    std::to_string(status) + " " + what + "; no list is read from " + std::string(list),
                listing_failure_status);
}

}  // namespace

void run_listing(std::string_view command, const char* pattern, const char* list, control_names control) {
    const int status = run_shell(command);
    // A request that ended the command (an interrupt to the process group) ends the run
    // as a request, not as a failed listing.
    check_stop_request();
    if (std::strchr(pattern, '/') != nullptr) name_unsearchable_folders();

    glob_t found{};
    const int g = ::glob(pattern, GLOB_ERR, nullptr, &found);
    const int glob_errno = errno;
    std::vector<std::string> names(found.gl_pathv, found.gl_pathv + (g == 0 ? found.gl_pathc : 0));
    ::globfree(&found);
    if (g == GLOB_NOSPACE) fatal_error("no memory to match " + std::string(pattern));

    struct stat st {};
    const bool written = ::stat(list, &st) == 0;
    if (status != 0 && g == GLOB_ABORTED)
        listing_failed(
            command, status,
            std::string("and the working directory cannot be read (") + std::strerror(glob_errno) + ")",
            list);
    if (status != 0 && !names.empty())
        listing_failed(command, status,
                       "though " + std::to_string(names.size()) +
                           (names.size() == 1 ? " name matches " : " names match ") + pattern,
                       list);
    if (!written) listing_failed(command, status, std::string("and did not write ") + list, list);
    if (status != 0 && st.st_size > 0)
        listing_failed(command, status,
                       std::string("and did not write ") + list + ", which holds an earlier list", list);
    if (control == control_names::passed_on) return;
    for (const std::string& name : names)
        if (has_control_character(name))
            listing_failed(command, status,
                           "and lists the name " + quoted(name) + ", which holds a control character", list);
}

}  // namespace rt::platform
