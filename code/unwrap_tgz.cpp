#include "code/unwrap_tgz.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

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
    const std::string head = " archive " + archive_check::quoted(name) + " ";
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
    rt::flush_units();
    if (const auto cut = archive_check::unpack_archive(d.fd, members))
        rt::write_record(rt::unit_stdout, head + "unpacked only in part: " + *cut);
}

}  // namespace

void unwrap_tgz() {
    // The archive name read last; before the first read, 50 blanks.
    static std::string tgz_file(name_len, ' ');
    const std::string string = rt::fit("ls output*.tgz > unwrap.dat", command_len);
    rt::print(string);
    // Run so that no name can be taken for an option, and a folder is listed by its name
    // (and then refused) rather than by its contents.
    rt::platform::run_listing(rt::fit("ls -d -- output*.tgz > unwrap.dat", command_len), "output*.tgz",
                              "unwrap.dat");

    int ios = 0;
    rt::open_unit(rt::unit_stdin, "unwrap.dat", rt::open_mode::unknown);
    while (ios == 0) {
        if (!rt::read_text(rt::unit_stdin, name_len, tgz_file)) ios = rt::err_end_of_file;
        rt::print(tgz_file);
        if (ios != 0) break;
        unwrap_one(std::string(rt::trim(tgz_file)));
    }
    rt::close_unit(rt::unit_stdin);
}
