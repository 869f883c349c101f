/*
 * Helpers shared by the tests. They make a temporary directory that is removed with all its
 * content, run a shell command in a directory with its output and error captured to strings, read
 * and write whole files, and limit the process to its first CPUs. They also split and join lines
 * and format fixed-width numbers. The number formats build crossing lines of a 5-column harp
 * number followed by 18-column reals, and the settings echo that tests compare against.
 */
#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test_support {

// Names the current test, or "(no test)" outside one, writes the report to standard error, and
// also returns it.
std::string killed_child_report(std::chrono::seconds after) {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string name =
        test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : "(no test)";
    const std::string report =
        name + ": a child process was killed after " + std::to_string(after.count()) + " s, its time limit\n";
    std::fputs(report.c_str(), stderr);
    return report;
}

temp_dir::temp_dir() {
    // mkdtemp rewrites the trailing XXXXXX in place, so templ's own buffer holds the created name
    // afterwards.
    std::string templ = (std::filesystem::temp_directory_path() / "tarvel-test-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = templ;
}

temp_dir::~temp_dir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path, ec);
}

run_result run(const std::string& command, const std::string& cwd) {
    temp_dir io;
    // Standard input comes from /dev/null, and the subshell's output and error go to files in a
    // separate temporary directory, which are read once the command has ended.
    std::string full = "cd '" + cwd + "' && ( " + command + " ) >'" + io.file("out") + "' 2>'" +
                       io.file("err") + "' </dev/null";
    int raw = std::system(full.c_str());
    run_result r;
    // A normal exit gives its status; death by a signal gives 128 plus the signal number, so
    // SIGKILL (9) gives 137.
    if (WIFEXITED(raw))
        r.status = WEXITSTATUS(raw);
    else if (WIFSIGNALED(raw))
        r.status = 128 + WTERMSIG(raw);
    r.out = read_file(io.file("out"));
    r.err = read_file(io.file("err"));
    return r;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

void limit_cpus(int count) {
    // all_cpus leaves the affinity unchanged.
    if (count == all_cpus) return;
    cpu_set_t set, first;
    CPU_ZERO(&set);
    CPU_ZERO(&first);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    // Keeps the first count allowed CPUs in ascending order, so allowed {2, 3, 5} with count 2
    // gives {2, 3}; if fewer than count are allowed, all of them stay.
    for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < count; ++cpu)
        if (CPU_ISSET(cpu, &set)) {
            CPU_SET(cpu, &first);
            ++kept;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof first, &first), 0);
}

// Each line feed ends a line, a final line without a feed is kept, and a trailing feed adds no
// empty line, so "a\n\nb\n" gives a, an empty line and b.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    // Every line gets a line feed, including the last.
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

std::string printf_text(const char* format, ...) {
    char buf[512];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts output longer than 511 characters.
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

// Right-aligns v in w columns, so 42 with w 5 gives three blanks and then 42; a wider number is
// not cut.
std::string int_field(long v, int w) { return printf_text("%*ld", w, v); }

std::string rjust(const std::string& text, std::size_t w) {
    // Keeps only the first w characters when text is at least w long; otherwise pads it with
    // leading blanks.
    return text.size() >= w ? text.substr(0, w) : std::string(w - text.size(), ' ') + text;
}

// Uses 18 columns in scientific form with 8 decimals.
std::string es18(double v) { return printf_text("%18.8E", v); }

std::string crossing_line(const std::string& harp_field, const std::vector<std::string>& real_fields) {
    std::string line = harp_field;
    for (const std::string& r : real_fields) line += r;
    return line;
}

std::string crossing_line(int harp, const std::vector<double>& values) {
    std::string line = int_field(harp, 5);
    // Harp 3 with two values gives 5 + 2 × 18 = 41 characters.
    for (double v : values) line += es18(v);
    return line;
}

std::string crossing_at(int harp, const std::string& t_field, double x, double y) {
    // The line has eight real fields: the given time field, then zero, x, zero, y and three zeros.
    return crossing_line(int_field(harp, 5),
                         {t_field, es18(0), es18(x), es18(0), es18(y), es18(0), es18(0), es18(0)});
}

std::string crossing_at(int harp, double t, double x, double y) { return crossing_at(harp, es18(t), x, y); }

run_result run_with_settings(const temp_dir& dir, const std::string& settings) {
    write_file(dir.file("list.dat"), settings);
    // The settings go to list.dat in the directory, and the command held in tarvel runs there.
    return run(tarvel, dir.path);
}

const std::string default_settings_echo =
    " &INPUT\n"
    " TIME_BIN        =  1.249999992403161E-009,  9.999999939225290E-009,\n"
    "   1.499999946474873E-008,  1.500000053056283E-007,\n"
    " RADIUS  =  2.500000118743628E-004,\n"
    " START_TURNS     =           0,\n"
    " END_TURNS       =           0,\n"
    " ACTIVE_FIB      = 7* F,\n"
    " UNWRAP  = F,\n"
    " CAPTURE_COUNT   = F,\n"
    " HARP_ANAL       = F,\n"
    " TURNS_TO_STORE  =          10,\n"
    " COMPILE_TIME    = F\n"
    " /\n";

}  // namespace test_support
