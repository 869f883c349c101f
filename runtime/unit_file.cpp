#include "runtime/unit_file.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/fatal.hpp"

namespace rt::unit_parts {
namespace {

// put's result when a request came while the write was blocked and an end is already under
// way: the rest of the write is given up.
constexpr int interrupted = -1;

// Writes n bytes at `offset` (a regular file) or at the end of the stream, advancing
// `offset`; 0 or the system's error number. A write to a pipe, FIFO or terminal can block
// for as long as its reader wants: a request interrupts it (a signal ends a blocked write
// early or fails it with EINTR) and is acted on here. A regular file's write is only
// retried, so that its records stay whole up to the next record operation.
int put(int fd, bool regular, const char* p, std::size_t n, off_t& offset) {
    while (n > 0) {
        const ssize_t k = regular ? ::pwrite(fd, p, n, offset) : ::write(fd, p, n);
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A stream left non-blocking (by the parent that shares it): wait for room.
            pollfd room{fd, POLLOUT, 0};
            if (::poll(&room, 1, -1) < 0 && errno != EINTR) return errno;
        } else if (k < 0 && errno != EINTR) {
            return errno;
        }
        if (k > 0) {
            p += k;
            n -= static_cast<std::size_t>(k);
            offset += k;
        }
        if (n > 0 && !regular && stop_request > 0) {
            act_on_stop_request();
            return interrupted;
        }
    }
    return 0;
}

// The system's reason for an error number, from its fixed table (safe in a signal handler).
const char* reason(int err) {
    const char* d = ::strerrordesc_np(err);
    return d != nullptr ? d : std::strerror(err);
}

}  // namespace

opened open_file(std::string path, open_mode mode) {
    opened r;
    const int flags = mode == open_mode::read_only ? O_RDONLY : (O_RDWR | O_CREAT);
    // The open of a FIFO waits for its other side: a request interrupts it.
    int fd;
    while ((fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666)) < 0 && errno == EINTR) check_stop_request();
    int write_errno = 0;
    if (fd < 0 && mode == open_mode::unknown &&
        (errno == EACCES || errno == EPERM || errno == EISDIR || errno == EROFS)) {
        // A file that may be read but not written can still be opened for reading.
        write_errno = errno;
        while ((fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC)) < 0 && errno == EINTR) check_stop_request();
        if (fd < 0) errno = write_errno;  // the cause: why it could not be opened for writing
    }
    if (fd < 0) {
        r.reason = std::strerror(errno);
        return r;
    }
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    if (mode == open_mode::read_only && known && S_ISDIR(st.st_mode)) {
        ::close(fd);
        r.reason = "is a directory";
        return r;
    }
    unit_file& f = r.file;
    f.fd = fd;
    f.path = std::move(path);
    f.regular = known && S_ISREG(st.st_mode);
    f.truncate_at_close = mode == open_mode::unknown;
    if (f.regular && st.st_size >= 0) r.read_hint = static_cast<std::size_t>(st.st_size) + 1;
    if (rewritten(f)) {
        f.dev = st.st_dev;
        f.ino = st.st_ino;
    }
    f.write_errno = write_errno;
    r.ok = true;
    return r;
}

void fail(unit_file& f, off_t whole_records, int err) {
    f.failed = true;
    if (f.regular) {
        [[maybe_unused]] const int ignored = ::ftruncate(f.fd, whole_records);
    }
    write_failure(f.unit, f.path, reason(err));
}

void write_out(unit_file& f, const char* p, std::size_t n) {
    if (f.failed) return;
    const off_t before = f.write_offset;
    const int err = put(f.fd, f.regular, p, n, f.write_offset);
    if (err == interrupted) {
        f.failed = true;  // the end under way decides the status
    } else if (err != 0) {
        // What reached the file is kept up to its last line feed.
        const auto written = static_cast<std::size_t>(f.write_offset - before);
        const void* nl = written > 0 ? ::memrchr(p, '\n', written) : nullptr;
        const off_t whole = nl == nullptr ? before : before + static_cast<const char*>(nl) - p + 1;
        fail(f, whole, err);
    }
}

void finish_file(unit_file& f) {
    if (f.console) return;
    if (!f.failed && f.any_written && f.truncate_at_close && f.regular &&
        ::ftruncate(f.fd, f.write_offset) != 0)
        fail(f, f.write_offset, errno);
    const int fd = f.fd;
    f.fd = -1;
    if (::close(fd) != 0 && errno != EINTR && !f.failed) fail(f, f.write_offset, errno);
}

}  // namespace rt::unit_parts
