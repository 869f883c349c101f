#include "runtime/units.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>

#include "runtime/fatal.hpp"

namespace rt {
namespace {

constexpr std::size_t read_block = 1 << 20;
constexpr std::size_t write_block = 1 << 20;   // written out once this much waits
constexpr std::size_t write_slack = 64 << 10;  // room past it, so that records seldom force a flush

struct connection {
    int unit = 0;
    int fd = -1;
    std::string path;
    bool console = false;  // one of the three console streams: never closed by us
    bool regular = false;  // a regular file: written at its offsets and cut at the close
    bool truncate_at_close = false;
    dev_t dev = 0;  // the file, for a regular file opened for writing
    ino_t ino = 0;
    int write_errno = 0;  // the open for writing failed with this: the first write fails
    bool failed = false;  // a write failed: what the unit receives from then on is dropped
    // reading: rlen bytes held in rbuf (room for rcap, left uninitialised), the next record
    // at rpos; a regular file's buffer is no larger than the file needs (read_hint)
    std::unique_ptr<char[]> rbuf;
    std::size_t rcap = 0;
    std::size_t read_hint = SIZE_MAX;
    std::size_t rpos = 0;
    std::size_t rlen = 0;
    bool at_eof = false;
    // a last line without its line feed that is shorter than this is a cut one: it is named
    // on the console and not read (SIZE_MAX: every such line is cut; 0: none is)
    std::size_t whole_without_line_feed = 0;
    // writing: the records waiting are the first wlen bytes of wbuf, which
    // has room for wcap; left uninitialised, so that a small file touches few of its pages
    std::unique_ptr<char[]> wbuf;
    std::size_t wcap = 0;
    std::size_t wlen = 0;
    bool any_written = false;
    off_t write_offset = 0;  // of the next byte written
};

void flush_every_unit();
void close_every_unit();

struct unit_table {
    std::map<int, std::unique_ptr<connection>> units;
    int cached_unit = -1000000;
    connection* cached = nullptr;

    unit_table() {
        add_console(unit_stdin, 0, "stdin");
        add_console(unit_stdout, 1, "stdout");
        add_console(unit_stderr, 2, "stderr");
        install_unit_closer({close_every_unit});
    }
    void add_console(int unit, int fd, const char* name) {
        auto c = std::make_unique<connection>();
        c->unit = unit;
        c->fd = fd;
        c->path = name;
        c->console = true;
        units[unit] = std::move(c);
    }
    connection* find(int unit) {
        if (unit == cached_unit) return cached;
        auto it = units.find(unit);
        if (it == units.end()) return nullptr;
        cached_unit = unit;
        cached = it->second.get();
        return cached;
    }
    void forget_cache() {
        cached_unit = -1000000;
        cached = nullptr;
    }
};

unit_table& table() {
    static unit_table* t = new unit_table();  // never destroyed: used at exit
    return *t;
}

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

// A write of the unit failed: a regular file is cut back to its last whole record, what
// the unit holds or receives from now on is dropped, and the failure is reported (which
// ends the run unless an end is already under way).
[[gnu::cold]] void fail(connection& c, off_t whole_records, int err) {
    c.failed = true;
    c.wlen = 0;
    if (c.regular) {
        [[maybe_unused]] const int ignored = ::ftruncate(c.fd, whole_records);
    }
    write_failure(c.unit, c.path, reason(err));
}

// Sends the records waiting to the file: the one place where records go out.
void flush_connection(connection& c) {
    if (c.wlen == 0) return;
    const std::size_t n = c.wlen;
    c.wlen = 0;
    if (c.failed) return;
    const off_t before = c.write_offset;
    const int err = put(c.fd, c.regular, c.wbuf.get(), n, c.write_offset);
    if (err == interrupted) {
        c.failed = true;  // the end under way decides the status
    } else if (err != 0) {
        // The buffer starts at a record boundary: what reached the file is kept up to its
        // last line feed.
        const auto written = static_cast<std::size_t>(c.write_offset - before);
        const void* nl = written > 0 ? ::memrchr(c.wbuf.get(), '\n', written) : nullptr;
        const off_t whole = nl == nullptr ? before : before + static_cast<const char*>(nl) - c.wbuf.get() + 1;
        fail(c, whole, err);
    }
}

// Flushes, cuts the file after its last record when one was written, and closes the fd.
void finish_connection(connection& c) {
    flush_connection(c);
    if (c.console) return;
    if (!c.failed && c.any_written && c.truncate_at_close && c.regular &&
        ::ftruncate(c.fd, c.write_offset) != 0)
        fail(c, c.write_offset, errno);
    const int fd = c.fd;
    c.fd = -1;
    if (::close(fd) != 0 && errno != EINTR && !c.failed) fail(c, c.write_offset, errno);
}

connection& require(int unit) {
    connection* c = table().find(unit);
    if (c == nullptr) fatal_io_error(err_read, unit, "(not connected)", "unit is not connected");
    return *c;
}

// Room for n more bytes in the write buffer: what waits flushed, the buffer allocated
// (larger for a record longer than it). The first write to a unit that could not be
// opened for writing fails here.
[[gnu::cold, gnu::noinline]] void make_write_room(connection& c, std::size_t n) {
    if (c.write_errno != 0 && !c.failed) fail(c, 0, c.write_errno);
    if (c.wcap - c.wlen >= n) return;
    flush_connection(c);
    const std::size_t cap = std::max(write_block + write_slack, n);
    if (c.wcap < cap) {
        c.wbuf = std::make_unique_for_overwrite<char[]>(cap);
        c.wcap = cap;
    }
}

// Makes room for `cap` bytes in the read buffer, keeping the rlen bytes held.
void grow_read_buffer(connection& c, std::size_t cap) {
    auto bigger = std::make_unique_for_overwrite<char[]>(cap);
    if (c.rlen > 0) std::memcpy(bigger.get(), c.rbuf.get(), c.rlen);
    c.rbuf = std::move(bigger);
    c.rcap = cap;
}

// Room for the longest record kept and a read after it.
std::size_t full_read_room(std::size_t keep) { return std::max(read_block, keep + read_block / 2); }

// Reads more of the file after the rlen bytes held.
void fill(connection& c, std::size_t keep) {
    // A buffer sized for the file at its opening is full: the file has grown since.
    if (c.rlen == c.rcap) grow_read_buffer(c, std::max(full_read_room(keep), c.rcap + read_block / 2));
    // A read from a pipe, FIFO or terminal waits for its writer: a request interrupts it.
    ssize_t k;
    while ((k = ::read(c.fd, c.rbuf.get() + c.rlen, c.rcap - c.rlen)) < 0 && errno == EINTR)
        check_stop_request();
    if (k < 0) fatal_io_error(err_read, c.unit, c.path, std::strerror(errno));
    if (k == 0)
        c.at_eof = true;
    else
        c.rlen += static_cast<std::size_t>(k);
}

// The record at rpos is longer than `keep`, and no line feed is held: keeps its first
// `keep` characters at the front of the buffer and reads past the rest to the line feed.
[[gnu::noinline]] void skip_long_record(connection& c, std::string_view& line, std::size_t keep) {
    std::memmove(c.rbuf.get(), c.rbuf.get() + c.rpos, keep);
    line = std::string_view(c.rbuf.get(), keep);
    for (;;) {
        check_stop_request();  // a record without an end (a device, a growing file) reads on
        c.rpos = c.rlen = keep;
        fill(c, keep);
        if (c.at_eof) return;
        const char* from = c.rbuf.get() + keep;
        if (const void* nl = std::memchr(from, '\n', c.rlen - keep); nl != nullptr) {
            c.rpos = static_cast<std::size_t>(static_cast<const char*>(nl) - c.rbuf.get()) + 1;
            return;
        }
    }
}

void flush_every_unit() {
    // The files first, the console streams last: a console that nobody reads cannot hold
    // back what the files are waiting for.
    for (const bool console : {false, true})
        for (auto& [unit, c] : table().units)
            if (c->console == console) flush_connection(*c);
}

void close_every_unit() {
    auto& t = table();
    // Standard output last, so that what files hold is on disk before the console ends. A
    // unit leaves the table before it is finished, so that a failure ending the run there
    // closes the others without meeting it again.
    for (auto it = t.units.begin(); it != t.units.end();) {
        if (it->second->console) {
            ++it;
            continue;
        }
        std::unique_ptr<connection> c = std::move(it->second);
        it = t.units.erase(it);
        t.forget_cache();
        finish_connection(*c);
    }
    t.forget_cache();
    for (auto& [unit, c] : t.units) flush_connection(*c);
}

}  // namespace

namespace {

// A file opened for writing that another unit is still writing (two tables of one name) is
// first written out and closed there, so that the new unit writes it whole from its start
// and the earlier unit's last records cannot land inside the new content.
void close_other_writer(int unit, const struct stat& st) {
    for (auto& [other, c] : table().units)
        if (other != unit && !c->console && c->fd >= 0 && c->ino == st.st_ino && c->dev == st.st_dev &&
            c->truncate_at_close) {
            close_unit(other);
            return;
        }
}

}  // namespace

void open_unit(int unit, std::string_view path, open_mode mode, int* iostat) {
    std::string p(path);
    const int flags = mode == open_mode::read_only ? O_RDONLY : (O_RDWR | O_CREAT);
    // The open of a FIFO waits for its other side: a request interrupts it.
    int fd;
    while ((fd = ::open(p.c_str(), flags | O_CLOEXEC, 0666)) < 0 && errno == EINTR) check_stop_request();
    int write_errno = 0;
    if (fd < 0 && mode == open_mode::unknown &&
        (errno == EACCES || errno == EPERM || errno == EISDIR || errno == EROFS)) {
        // A file that may be read but not written can still be opened for reading.
        write_errno = errno;
        while ((fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC)) < 0 && errno == EINTR) check_stop_request();
        if (fd < 0) errno = write_errno;  // the cause: why it could not be opened for writing
    }
    if (fd < 0) {
        const int e = errno;
        if (iostat != nullptr) {
            *iostat = err_open;
            return;
        }
        fatal_io_error(err_open, unit, p, std::strerror(e));
    }
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    if (mode == open_mode::read_only && known && S_ISDIR(st.st_mode)) {
        ::close(fd);
        if (iostat != nullptr) {
            *iostat = err_open;
            return;
        }
        fatal_io_error(err_open, unit, p, "is a directory");
    }
    if (is_connected(unit)) close_unit(unit);
    const bool rewritten = mode == open_mode::unknown && known && S_ISREG(st.st_mode);
    if (rewritten) close_other_writer(unit, st);
    auto c = std::make_unique<connection>();
    c->unit = unit;
    c->fd = fd;
    c->path = std::move(p);
    c->regular = known && S_ISREG(st.st_mode);
    c->truncate_at_close = mode == open_mode::unknown;
    if (c->regular && st.st_size >= 0) c->read_hint = static_cast<std::size_t>(st.st_size) + 1;
    if (rewritten) {
        c->dev = st.st_dev;
        c->ino = st.st_ino;
    }
    c->write_errno = write_errno;
    table().forget_cache();
    table().units[unit] = std::move(c);
    if (iostat != nullptr) *iostat = 0;
}

bool is_connected(int unit) { return table().find(unit) != nullptr; }

std::string unit_file_name(int unit) {
    connection* c = table().find(unit);
    return c == nullptr ? std::string() : c->path;
}

void close_unit(int unit) {
    auto& t = table();
    auto it = t.units.find(unit);
    if (it == t.units.end()) return;
    std::unique_ptr<connection> c = std::move(it->second);
    t.units.erase(it);
    t.forget_cache();
    finish_connection(*c);
}

bool read_record(int unit, std::string_view& line, std::size_t keep) {
    check_stop_request();
    connection& c = require(unit);
    if (const std::size_t room = std::min(full_read_room(keep), c.read_hint); c.rcap < room)
        grow_read_buffer(c, room);
    for (;;) {
        const char* start = c.rbuf.get() + c.rpos;
        const std::size_t avail = c.rlen - c.rpos;
        const void* nl = avail > 0 ? std::memchr(start, '\n', avail) : nullptr;
        if (nl != nullptr) {
            const std::size_t len = static_cast<std::size_t>(static_cast<const char*>(nl) - start);
            line = std::string_view(start, std::min(len, keep));
            c.rpos += len + 1;
            return true;
        }
        if (c.at_eof) {
            if (avail == 0) return false;
            if (avail < c.whole_without_line_feed) [[unlikely]] {
                c.rpos = c.rlen;
                write_record(
                    unit_stdout,
                    " " + c.path +
                        ": its last line has no line feed (the file was cut); that line is not read");
                return false;
            }
            // A last line without its line feed is still a record.
            line = std::string_view(start, std::min(avail, keep));
            c.rpos = c.rlen;
            return true;
        }
        if (avail >= keep && avail > 0) {
            skip_long_record(c, line, keep);
            return true;
        }
        // Move the partial line to the front and read on.
        std::memmove(c.rbuf.get(), start, avail);
        c.rpos = 0;
        c.rlen = avail;
        fill(c, keep);
    }
}

void require_line_feed(int unit, std::size_t whole_width) {
    require(unit).whole_without_line_feed = whole_width;
}

bool read_text(int unit, std::size_t len, std::string& text) {
    std::string_view line;
    if (!read_record(unit, line, len)) return false;
    text.assign(line);
    text.resize(len, ' ');
    return true;
}

void write_record(int unit, std::string_view record) {
    check_stop_request();
    connection& c = require(unit);
    const std::size_t n = record.size() + 1;
    if (c.wcap - c.wlen < n) make_write_room(c, n);
    char* p = c.wbuf.get() + c.wlen;
    std::memcpy(p, record.data(), record.size());
    p[record.size()] = '\n';
    c.wlen += n;
    c.any_written = true;
    if (c.wlen >= write_block || unit == unit_stderr) flush_connection(c);
}

void flush_all() { flush_every_unit(); }

void close_all() { close_every_unit(); }

void make_unit_table() { table(); }

void close_all_at_trap() {
    // As close_every_unit, but the table keeps its entries and buffers; the files first,
    // the console streams last.
    for (const bool console : {false, true})
        for (auto& [unit, c] : table().units)
            if (c->console == console && c->fd >= 0) finish_connection(*c);
}

void reserve_write_buffer(int unit) {
    connection& c = require(unit);
    if (c.wcap == 0) {
        c.wbuf = std::make_unique_for_overwrite<char[]>(write_block + write_slack);
        c.wcap = write_block + write_slack;
    }
}

void rewind_unit(int unit) {
    connection* found = table().find(unit);
    if (found == nullptr || found->console) return;
    connection& c = *found;
    flush_connection(c);
    ::lseek(c.fd, 0, SEEK_SET);
    c.rpos = c.rlen = 0;
    c.at_eof = false;
}

void write_records(int unit, std::string_view records) {
    check_stop_request();
    connection& c = require(unit);
    while (!records.empty()) {
        // The whole records that leave the buffer below write_block, within its room, go in
        // at once: write_record would take each of them without passing the buffer on. The
        // next record goes through write_record, which passes it on where one record at a
        // time does, so a failure leaves the same bytes.
        std::size_t take = 0;
        if (unit != unit_stderr && c.wlen < write_block && c.wcap > c.wlen) {
            const std::size_t below = std::min(write_block - c.wlen, c.wcap - c.wlen);
            const std::size_t limit = records.size() < below ? records.size() : below - 1;
            if (const void* nl = limit > 0 ? ::memrchr(records.data(), '\n', limit) : nullptr; nl != nullptr)
                take = static_cast<std::size_t>(static_cast<const char*>(nl) - records.data()) + 1;
        }
        if (take > 0) {
            std::memcpy(c.wbuf.get() + c.wlen, records.data(), take);
            c.wlen += take;
            c.any_written = true;
            records.remove_prefix(take);
            continue;
        }
        const void* nl = std::memchr(records.data(), '\n', records.size());
        const std::size_t len = nl != nullptr
                                    ? static_cast<std::size_t>(static_cast<const char*>(nl) - records.data())
                                    : records.size();
        write_record(unit, records.substr(0, len));
        records.remove_prefix(std::min(len + 1, records.size()));
    }
}

}  // namespace rt
