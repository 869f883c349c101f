#include "runtime/fatal.hpp"

#include <execinfo.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "runtime/platform/request_signals.hpp"

namespace rt {

volatile std::sig_atomic_t stop_request = 0;

namespace {

volatile std::sig_atomic_t request_reported = 0;  // the request's report is out (or going out)

int decided = -1;     // exit status of the first fatal report or write failure
bool ending = false;  // an end is under way: write failures no longer end the run themselves
bool closed = false;  // the units have been closed (done once)
unit_closer units;

struct decimal {
    char digits[16];
    std::string_view text;
    explicit decimal(int v) {
        auto r = std::to_chars(digits, digits + sizeof digits, v);
        text = std::string_view(digits, static_cast<std::size_t>(r.ptr - digits));
    }
};

void io_error_line(int number, int unit, std::string_view file, std::string_view what) {
    const decimal num(number), un(unit);
    report_line({"tarvel: fatal input/output error ", num.text, " on unit ", un.text, ", file \"", file,
                 "\": ", what});
}

}  // namespace

void close_units_for_end() {
    if (closed) return;
    closed = true;
    if (units.close_all != nullptr) units.close_all();
}

void report_line(std::initializer_list<std::string_view> parts) {
    constexpr int most = 9;
    iovec pieces[most + 1];
    int n = 0;
    for (std::string_view p : parts) {
        if (n == most) break;
        pieces[n++] = iovec{const_cast<char*>(p.data()), p.size()};
    }
    pieces[n++] = iovec{const_cast<char*>("\n"), 1};
    [[maybe_unused]] ssize_t k = ::writev(2, pieces, n);
}

void print_stack_trace() {
    void* frames[64];
    int n = ::backtrace(frames, 64);
    report_line({"Stack trace:"});
    ::backtrace_symbols_fd(frames, n, 2);
}

std::string_view stop_report(int sig) {
    return sig == SIGINT ? "tarvel: program interrupted" : "tarvel: program terminated on request";
}

void install_unit_closer(unit_closer closer) { units = closer; }

void begin_fatal_end(int status) {
    ending = true;
    if (decided < 0) decided = status;
}

void fatal_io_error(int number, int unit, std::string_view file, std::string_view what) {
    begin_fatal_end(number);
    close_units_for_end();
    io_error_line(number, unit, file, what);
    print_stack_trace();
    end_process(number);
}

void fatal_error(std::string_view message, int status) {
    begin_fatal_end(status);
    close_units_for_end();
    report_line({"tarvel: ", message});
    end_process(status);
}

void write_failure(int unit, std::string_view file, std::string_view reason) {
    const bool first = decided < 0;
    if (first) decided = err_write;
    io_error_line(err_write, unit, file, reason);
    if (first) print_stack_trace();
    if (!ending) end_process(err_write);
}

void act_on_stop_request() {
    if (ending) return;
    const int sig = stop_request;
    stop_request = -sig;  // acted on: a second request ends the process at once
    begin_fatal_end(stop_request_status);
    close_units_for_end();
    request_reported = 1;
    report_line({stop_report(sig)});
    end_process(stop_request_status);
}

void end_at_second_request() {
    const int first = stop_request < 0 ? -stop_request : stop_request;
    pollfd err{2, POLLOUT, 0};
    if (!request_reported && ::poll(&err, 1, 0) == 1 && (err.revents & POLLOUT) != 0) {
        request_reported = 1;
        report_line({stop_report(first)});
    }
    ::_exit(stop_request_status);
}

void end_process(int status) {
    ending = true;
    close_units_for_end();
    std::fflush(nullptr);
    // A request that came after the last record operation still ends the run as a request;
    // one arriving from here on is held back until the exit.
    sigset_t requests;
    sigemptyset(&requests);
    platform::add_request_signals(requests);
    sigprocmask(SIG_BLOCK, &requests, nullptr);
    if (stop_request > 0 && decided < 0) {
        decided = stop_request_status;
        request_reported = 1;
        report_line({stop_report(stop_request)});
    }
    std::_Exit(decided < 0 ? status : decided);
}

}  // namespace rt
