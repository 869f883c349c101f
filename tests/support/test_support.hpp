#pragma once
// Helpers shared by the tests: temporary working directories, running a child process
// and reading files.
#include <string>
#include <vector>

namespace test_support {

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
    int status = -1;   // exit status, or 128 + signal number when killed by a signal
    std::string out;   // standard output
    std::string err;   // standard error
};

// Runs `command` through /bin/sh in `cwd`.
run_result run(const std::string& command, const std::string& cwd);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
bool file_exists(const std::string& path);

// The lines of `text`, without their line feeds.
std::vector<std::string> split_lines(const std::string& text);

}  // namespace test_support
