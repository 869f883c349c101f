#include "runtime/units.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "runtime/fatal.hpp"

namespace rt {
namespace {

constexpr std::size_t read_block = 1 << 20;
constexpr std::size_t write_block = 1 << 20;     // written out once this much waits
constexpr std::size_t write_slack = 64 << 10;    // room past it, so that records seldom force a flush

struct connection {
    int fd = -1;
    std::string path;
    bool console = false;   // one of the three console streams: never closed by us
    bool truncate_at_close = false;
    // reading
    std::vector<char> rbuf;
    std::size_t rpos = 0;
    std::size_t rlen = 0;
    bool at_eof = false;
    // writing
    // The records waiting are the first wlen bytes of wbuf, which has room for wcap; left
    // uninitialised, so that a small file touches few of its pages.
    std::unique_ptr<char[]> wbuf;
    std::size_t wcap = 0;
    std::size_t wlen = 0;
    bool any_written = false;
    off_t write_offset = 0;
};

struct unit_table {
    std::map<int, std::unique_ptr<connection>> units;
    int cached_unit = -1000000;
    connection* cached = nullptr;

    unit_table() {
        add_console(unit_stdin, 0, "stdin");
        add_console(unit_stdout, 1, "stdout");
        add_console(unit_stderr, 2, "stderr");
    }
    void add_console(int unit, int fd, const char* name) {
        auto c = std::make_unique<connection>();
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

bool write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t k = ::write(fd, p, n);
        if (k < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

// Returns false on a write failure (reported by the caller).
bool flush_connection(connection& c) {
    if (c.wlen == 0) return true;
    bool ok;
    if (c.console) {
        ok = write_all(c.fd, c.wbuf.get(), c.wlen);
    } else {
        ok = true;
        const char* p = c.wbuf.get();
        std::size_t n = c.wlen;
        while (n > 0) {
            ssize_t k = ::pwrite(c.fd, p, n, c.write_offset);
            if (k < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            p += k;
            n -= static_cast<std::size_t>(k);
            c.write_offset += k;
        }
    }
    c.wlen = 0;
    return ok;
}

// Flushes, cuts the file after its last record when one was written, and closes the fd.
bool finish_connection(connection& c) {
    bool ok = flush_connection(c);
    if (!c.console) {
        if (c.any_written && c.truncate_at_close) {
            if (::ftruncate(c.fd, c.write_offset) != 0) ok = false;
        }
        ::close(c.fd);
        c.fd = -1;
    }
    return ok;
}

connection& require(int unit) {
    connection* c = table().find(unit);
    if (c == nullptr) fatal_io_error(err_read, unit, "(not connected)", "unit is not connected");
    return *c;
}

// Room for n more bytes in the write buffer: what waits flushed, the buffer allocated
// (larger for a record longer than it).
[[gnu::cold, gnu::noinline]] void make_write_room(connection& c, int unit, std::size_t n) {
    if (c.wcap - c.wlen >= n) return;
    if (c.wlen > 0 && !flush_connection(c)) fatal_io_error(err_write, unit, c.path, "write failed");
    const std::size_t cap = std::max(write_block + write_slack, n);
    if (c.wcap < cap) {
        c.wbuf = std::make_unique_for_overwrite<char[]>(cap);
        c.wcap = cap;
    }
}

}  // namespace

void open_unit(int unit, std::string_view path, open_mode mode, int* iostat) {
    std::string p(path);
    int flags = mode == open_mode::read_only ? O_RDONLY : (O_RDWR | O_CREAT);
    int fd = ::open(p.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0 && mode == open_mode::unknown && (errno == EACCES || errno == EISDIR)) {
        // A file that may be read but not written can still be opened for reading.
        fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        int e = errno;
        if (iostat != nullptr) {
            *iostat = err_open;
            return;
        }
        fatal_io_error(err_open, unit, p, std::strerror(e));
    }
    if (mode == open_mode::read_only) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(fd);
            if (iostat != nullptr) {
                *iostat = err_open;
                return;
            }
            fatal_io_error(err_open, unit, p, "is a directory");
        }
    }
    if (is_connected(unit)) close_unit(unit);
    auto c = std::make_unique<connection>();
    c->fd = fd;
    c->path = std::move(p);
    c->truncate_at_close = mode == open_mode::unknown;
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
    if (!finish_connection(*c)) fatal_io_error(err_write, unit, c->path, "write failed");
}

bool read_record(int unit, std::string_view& line) {
    connection& c = require(unit);
    if (c.rbuf.empty()) c.rbuf.resize(read_block);
    for (;;) {
        const char* start = c.rbuf.data() + c.rpos;
        const std::size_t avail = c.rlen - c.rpos;
        const void* nl = avail > 0 ? std::memchr(start, '\n', avail) : nullptr;
        if (nl != nullptr) {
            std::size_t len = static_cast<const char*>(nl) - start;
            line = std::string_view(start, len);
            c.rpos += len + 1;
            return true;
        }
        if (c.at_eof) {
            if (avail == 0) return false;
            // A last line without its line feed is still a record.
            line = std::string_view(start, avail);
            c.rpos = c.rlen;
            return true;
        }
        // Move the partial line to the front, grow when a line is longer than the buffer.
        std::memmove(c.rbuf.data(), start, avail);
        c.rpos = 0;
        c.rlen = avail;
        if (c.rlen == c.rbuf.size()) c.rbuf.resize(c.rbuf.size() * 2);
        ssize_t k;
        do {
            k = ::read(c.fd, c.rbuf.data() + c.rlen, c.rbuf.size() - c.rlen);
        } while (k < 0 && errno == EINTR);
        if (k < 0) fatal_io_error(err_read, unit, c.path, std::strerror(errno));
        if (k == 0)
            c.at_eof = true;
        else
            c.rlen += static_cast<std::size_t>(k);
    }
}

bool read_text(int unit, std::size_t len, std::string& text) {
    std::string_view line;
    if (!read_record(unit, line)) return false;
    text.assign(line.substr(0, len));
    text.resize(len, ' ');
    return true;
}

void write_record(int unit, std::string_view record) {
    connection& c = require(unit);
    const std::size_t n = record.size() + 1;
    if (c.wcap - c.wlen < n) make_write_room(c, unit, n);
    char* p = c.wbuf.get() + c.wlen;
    std::memcpy(p, record.data(), record.size());
    p[record.size()] = '\n';
    c.wlen += n;
    c.any_written = true;
    if (c.wlen >= write_block || unit == unit_stderr) {
        if (!flush_connection(c)) fatal_io_error(err_write, unit, c.path, "write failed");
    }
}

void flush_all() {
    for (auto& [unit, c] : table().units) flush_connection(*c);
}

void close_all() {
    auto& t = table();
    // Standard output last, so that what files hold is on disk before the console ends.
    for (auto it = t.units.begin(); it != t.units.end();) {
        if (it->second->console) {
            ++it;
            continue;
        }
        finish_connection(*it->second);
        it = t.units.erase(it);
    }
    t.forget_cache();
    for (auto& [unit, c] : t.units) flush_connection(*c);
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

}  // namespace rt

namespace rt {

void write_records(int unit, std::string_view records, std::size_t count) {
    (void)count;  // the records are found by their line feeds
    connection& c = require(unit);
    while (!records.empty()) {
        // The longest run of whole records that fits in the buffer's room.
        const std::size_t room = c.wcap - c.wlen;
        std::size_t take = records.size();
        if (take > room) {
            const void* nl = room > 0 ? ::memrchr(records.data(), '\n', room) : nullptr;
            take = nl != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nl) - records.data()) + 1 : 0;
        }
        if (take == 0) {
            const void* nl = std::memchr(records.data(), '\n', records.size());
            make_write_room(c, unit, nl != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nl) - records.data()) + 1
                                                   : records.size());
            continue;
        }
        std::memcpy(c.wbuf.get() + c.wlen, records.data(), take);
        c.wlen += take;
        c.any_written = true;
        records.remove_prefix(take);
        if (c.wlen >= write_block || unit == unit_stderr) {
            if (!flush_connection(c)) fatal_io_error(err_write, unit, c.path, "write failed");
        }
    }
}

}  // namespace rt
