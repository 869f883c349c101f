#pragma once
// Helpers shared by the tests: the flavour of the build and its time limits, temporary
// working directories, running a child process, limiting its CPUs, reading files,
// fixed-column texts and crossing lines.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace test_support {

// ---- the flavour of the build ----

// The sanitizer the tests and the program were built with: null in release builds, else its
// name. A test that cannot run under a sanitizer skips itself on this:
//   if (sanitizer() != nullptr) GTEST_SKIP() << sanitizer() << " cannot ...";
constexpr const char* sanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return "AddressSanitizer";
#elif defined(__SANITIZE_THREAD__)
    return "ThreadSanitizer";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return "AddressSanitizer";
#elif __has_feature(thread_sanitizer)
    return "ThreadSanitizer";
#else
    return nullptr;
#endif
#else
    return nullptr;
#endif
}

// The size of a heavy generated run: `full` in release builds, `sanitized` (a smaller run
// through the same code paths) under a sanitizer, which runs several times slower.
constexpr int run_size(int full, int sanitized) { return sanitizer() != nullptr ? sanitized : full; }

// The time limits of a flavour are the release ones times this (set in tests/CMakeLists.txt
// for CTest's limits and the tests' own alike).
inline constexpr int time_scale = TARVEL_TEST_TIME_SCALE;
constexpr std::chrono::seconds time_limit(std::chrono::seconds release) { return release * time_scale; }

// The report of a child process that the test killed at its time limit: the test's name
// and the time, also written to standard error at once (the test may not print it).
std::string killed_child_report(std::chrono::seconds after);

// A fresh empty directory under the system's temporary folder, removed by the destructor.
struct temp_dir {
    std::string path;
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
};

struct run_result {
    int status = -1;  // exit status, or 128 + signal number when killed by a signal
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs `command` through /bin/sh in `cwd`.
run_result run(const std::string& command, const std::string& cwd);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
bool file_exists(const std::string& path);

// Limits the calling process to the first `count` CPUs it may run on (all_cpus: every one),
// in a child that compares runs on fewer CPUs.
inline constexpr int all_cpus = 0;
void limit_cpus(int count);

// The lines of `text`, without their line feeds.
std::vector<std::string> split_lines(const std::string& text);
// The lines, each ended by a line feed.
std::string join_lines(const std::vector<std::string>& lines);

// ---- fixed-column texts, written with the C library as an independent reference ----

std::string printf_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
// `v` right-justified in `w` columns, as an Iw field writes it.
std::string int_field(long v, int w);
// `text` right-justified in `w` columns (or cut to w), as an Aw field writes it.
std::string rjust(const std::string& text, std::size_t w);
// `v` as an ES18.8 field writes it.
std::string es18(double v);

// ---- crossing lines "(i5,8es18.8)" ----

// The harp number's 5 columns followed by the given 18-column real fields.
std::string crossing_line(const std::string& harp_field, const std::vector<std::string>& real_fields);
// A crossing line of eight values.
std::string crossing_line(int harp, const std::vector<double>& values);
// A crossing of harp `harp` at time `t_field` (the text of its 18 columns) with x and y;
// every other field is zero.
std::string crossing_at(int harp, const std::string& t_field, double x, double y);
std::string crossing_at(int harp, double t, double x, double y);

// ---- the end-to-end tests ----

// The built programs.
inline const std::string tarvel = TARVEL_EXE;
inline const std::string make_runs = std::string(TARVEL_BIN_DIR) + "/make_runs";

// Writes `settings` as list.dat in `dir` and runs the program there.
run_result run_with_settings(const temp_dir& dir, const std::string& settings);

// The settings echo of a run whose settings file sets nothing.
extern const std::string default_settings_echo;

}  // namespace test_support
