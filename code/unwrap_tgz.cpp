#include "code/unwrap_tgz.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code/archive_check.hpp"
#include "runtime/fatal.hpp"
#include "runtime/free_format.hpp"
#include "runtime/platform/shell.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"

namespace {

constexpr std::size_t command_len = 200;
constexpr std::size_t name_len = 50;

// A descriptor closed when it goes.
struct descriptor {
    int fd = -1;
    ~descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

std::string_view kind_name(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "of another kind";
}

// Opens the archive `name` for reading, a symbolic link followed. What the name leads to is
// looked at first without opening it for reading (so that no device is opened and no FIFO
// waited on), then opened without blocking and required to be that same regular file.
std::optional<std::string> open_archive(const std::string& name, descriptor& d) {
    descriptor look;
    look.fd = ::open(name.c_str(), O_PATH | O_CLOEXEC);
    if (look.fd < 0) return std::string("cannot be opened: ") + std::strerror(errno);
    struct stat first {};
    if (::fstat(look.fd, &first) != 0) return std::string("cannot be opened: ") + std::strerror(errno);
    if (!S_ISREG(first.st_mode)) return "not a regular file but " + std::string(kind_name(first.st_mode));
    d.fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (d.fd < 0) return std::string("cannot be opened: ") + std::strerror(errno);
    struct stat now {};
    if (::fstat(d.fd, &now) != 0) return std::string("cannot be opened: ") + std::strerror(errno);
    if (!S_ISREG(now.st_mode)) return "not a regular file but " + std::string(kind_name(now.st_mode));
    if (now.st_dev != first.st_dev || now.st_ino != first.st_ino)
        return std::string("cannot be opened: the file was replaced while it was opened");
    return std::nullopt;
}

// Checks and unpacks the archive `name`, with the console lines of each outcome.
void unwrap_one(const std::string& name) {
    const std::string head = " archive " + rt::quoted(name) + " ";
    descriptor d;
    std::vector<archive_check::member> members;
    auto refused = open_archive(name, d);
    if (!refused)
        refused = archive_check::check_archive(d.fd, members, archive_check::probe_working_directory);
    if (refused) {
        rt::write_record(rt::unit_stdout, head + "not unpacked: " + *refused);
        return;
    }
    // The line of the command that unpacked archives before; it describes the unpacking.
    rt::print(rt::trim(rt::fit("tar -xzf " + name, command_len)));
    rt::flush_all();
    if (const auto cut = archive_check::unpack_archive(d.fd, members))
        rt::write_record(rt::unit_stdout, head + "unpacked only in part: " + *cut);
}

// The line of an archive refused for a control character in its name.
void refuse_name(const std::string& name) {
    rt::write_record(rt::unit_stdout,
                     " archive " + rt::quoted(name) + " not unpacked: its name has a control character");
}

// The archive names of the working directory that `ls` writes over more than one line of
// unwrap.dat: those matching output*.tgz with a line feed. Looked at before `ls` runs.
std::vector<std::string> names_over_lines() {
    std::vector<std::string> names;
    DIR* dir = ::opendir(".");
    if (dir == nullptr) return names;
    while (const dirent* d = ::readdir(dir)) {
        const std::string_view name = d->d_name;
        if (name.find('\n') != std::string_view::npos && ::fnmatch("output*.tgz", d->d_name, 0) == 0)
            names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

// How many lines from `at` on are the name `name`, one line per part between line feeds,
// each as unwrap.dat's reading gives it; 0 when they are not.
std::size_t lines_of(const std::string& name, const std::vector<std::string>& lines, std::size_t at) {
    std::size_t n = 0;
    for (std::size_t pos = 0;; ++n) {
        std::size_t lf = name.find('\n', pos);
        if (lf == std::string::npos) lf = name.size();
        if (at + n >= lines.size() || rt::trim(rt::fit(std::string_view(name).substr(pos, lf - pos),
                                                       name_len)) != rt::trim(lines[at + n]))
            return 0;
        if (lf == name.size()) return n + 1;
        pos = lf + 1;
    }
}

}  // namespace

void unwrap_tgz() {
    // The archive name read last; before the first read, 50 blanks.
    static std::string tgz_file(name_len, ' ');
    const std::string string = rt::fit("ls output*.tgz > unwrap.dat", command_len);
    rt::print(string);
    // Run so that no name can be taken for an option, and a folder is listed by its name
    // (and then refused) rather than by its contents.
    const std::vector<std::string> split_names = names_over_lines();
    // Names with a control character are refused one by one below, so the listing passes them.
    rt::platform::run_listing(rt::fit("ls -d -- output*.tgz > unwrap.dat", command_len), "output*.tgz",
                              "unwrap.dat", rt::platform::control_names::passed_on);

    // The whole list is read first, so that no archive unpacked can change it, and a name
    // that `ls` wrote over several lines is taken as one.
    std::vector<std::string> lines;
    rt::open_unit(rt::unit_stdin, "unwrap.dat", rt::open_mode::unknown);
    while (rt::read_text(rt::unit_stdin, name_len, tgz_file)) lines.push_back(tgz_file);
    rt::close_unit(rt::unit_stdin);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        rt::print(lines[i]);
        std::size_t over = 0;
        for (const std::string& name : split_names) {
            over = lines_of(name, lines, i);
            if (over > 0) {
                refuse_name(name);
                break;
            }
        }
        if (over > 0) {
            i += over - 1;
            continue;
        }
        const std::string name(rt::trim(lines[i]));
        if (rt::has_control_character(name))
            refuse_name(name);
        else
            unwrap_one(name);
    }
    rt::print(tgz_file);
}
