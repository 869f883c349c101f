#include "runtime/fatal.hpp"

#include <execinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/units.hpp"

namespace rt {

void print_stack_trace() {
    void* frames[64];
    int n = ::backtrace(frames, 64);
    static const char head[] = "Stack trace:\n";
    [[maybe_unused]] ssize_t k = ::write(2, head, sizeof head - 1);
    ::backtrace_symbols_fd(frames, n, 2);
}

void fatal_io_error(int number, int unit, std::string_view file, std::string_view what) {
    flush_all();
    std::string report = "tarvel: fatal input/output error " + std::to_string(number) + " on unit " +
                         std::to_string(unit) + ", file \"" + std::string(file) + "\": " +
                         std::string(what) + "\n";
    [[maybe_unused]] ssize_t k = ::write(2, report.data(), report.size());
    print_stack_trace();
    end_process(number);
}

void fatal_error(std::string_view message, int status) {
    flush_all();
    std::string report = "tarvel: " + std::string(message) + "\n";
    [[maybe_unused]] ssize_t k = ::write(2, report.data(), report.size());
    end_process(status);
}

void end_process(int status) {
    close_all();
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace rt
