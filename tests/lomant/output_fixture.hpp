#pragma once
// Shared set-up of the message-output tests: the output state back at its defaults, a fixed
// clock, hooks that record their calls, and a capture of what reaches standard output.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lomant/interfaces/parallel_mod.hpp"
#include "lomant/interfaces/precision_def.hpp"
#include "lomant/io/output_mod.hpp"
#include "lomant/string/date_and_time_stamp.hpp"
#include "runtime/units.hpp"
#include "support/test_support.hpp"

namespace output_test {

// 4 October 2021, 16:20:31, two hours east of UTC.
inline date_and_time_clock::reading fixed_clock() { return {2021, 10, 4, 16, 20, 31, 120}; }

// Every hook call, in order: "called <level> <name>", "line <text>", "end".
inline std::vector<std::string>& hook_calls() {
    static std::vector<std::string> calls;
    return calls;
}
inline void record_called(std::int32_t level, std::string_view name) {
    hook_calls().push_back("called " + std::to_string(level) + " " + std::string(name));
}
inline void record_line(std::string_view line) { hook_calls().push_back("line " + std::string(line)); }
inline void record_end() { hook_calls().push_back("end"); }

inline void reset_output_state() {
    output_mod::out_io_direct = output_mod::out_io_output_direct_struct{};
    output_mod::out_io_com = output_mod::out_io_mod_com_struct{};
    parallel_mod::global_rank = 0;
    precision_def::global_com = precision_def::global_common_struct{};
}

// What `f` writes on standard output (file descriptor 1).
template <class F>
std::string capture_stdout(F&& f) {
    test_support::temp_dir dir;
    const std::string path = dir.file("stdout");
    rt::flush_all();
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    ::close(fd);
    f();
    rt::flush_all();
    ::dup2(saved, 1);
    ::close(saved);
    return test_support::read_file(path);
}

// Sends standard output to `path` for the rest of the process (used inside death tests).
inline void redirect_stdout(const std::string& path) {
    rt::flush_all();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    ::close(fd);
}

class output_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        reset_output_state();
        date_and_time_clock::set_source(&fixed_clock);
        output_mod::capture_hooks = {&record_called, &record_line, &record_end};
        hook_calls().clear();
    }
    void TearDown() override {
        output_mod::capture_hooks = output_mod::library_capture_hooks();
        date_and_time_clock::set_source(nullptr);
        reset_output_state();
    }
};

}  // namespace output_test
