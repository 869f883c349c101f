#include "runtime/unit_buffer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "runtime/fatal.hpp"

namespace rt::unit_parts {
namespace {

// Makes room for `cap` bytes in the read buffer, keeping the len bytes held.
void grow_read_buffer(read_buffer& in, std::size_t cap) {
    auto bigger = std::make_unique_for_overwrite<char[]>(cap);
    if (in.len > 0) std::memcpy(bigger.get(), in.buf.get(), in.len);
    in.buf = std::move(bigger);
    in.cap = cap;
}

// Room for the longest record kept and a read after it.
std::size_t full_read_room(std::size_t keep) { return std::max(read_block, keep + read_block / 2); }

// Reads more of the file after the len bytes held.
void fill(connection& c, std::size_t keep) {
    read_buffer& in = c.in;
    // A buffer sized for the file at its opening is full: the file has grown since.
    if (in.len == in.cap) grow_read_buffer(in, std::max(full_read_room(keep), in.cap + read_block / 2));
    // A read from a pipe, FIFO or terminal waits for its writer: a request interrupts it.
    ssize_t k;
    while ((k = ::read(c.file.fd, in.buf.get() + in.len, in.cap - in.len)) < 0 && errno == EINTR)
        check_stop_request();
    if (k < 0) fatal_io_error(err_read, c.file.unit, c.file.path, std::strerror(errno));
    if (k == 0)
        in.at_eof = true;
    else
        in.len += static_cast<std::size_t>(k);
}

// The record at pos is longer than `keep`, and no line feed is held: keeps its first `keep`
// characters at the front of the buffer and reads past the rest to the line feed.
[[gnu::noinline]] void skip_long_record(connection& c, std::string_view& line, std::size_t keep) {
    read_buffer& in = c.in;
    std::memmove(in.buf.get(), in.buf.get() + in.pos, keep);
    line = std::string_view(in.buf.get(), keep);
    for (;;) {
        check_stop_request();  // a record without an end (a device, a growing file) reads on
        in.pos = in.len = keep;
        fill(c, keep);
        if (in.at_eof) return;
        const char* from = in.buf.get() + keep;
        if (const void* nl = std::memchr(from, '\n', in.len - keep); nl != nullptr) {
            in.pos = static_cast<std::size_t>(static_cast<const char*>(nl) - in.buf.get()) + 1;
            return;
        }
    }
}

}  // namespace

void flush(connection& c) {
    if (c.out.len == 0) return;
    const std::size_t n = c.out.len;
    c.out.len = 0;
    write_out(c.file, c.out.buf.get(), n);
}

void finish(connection& c) {
    flush(c);
    finish_file(c.file);
}

void make_write_room(connection& c, std::size_t n) {
    if (c.file.write_errno != 0 && !c.file.failed) {
        c.out.len = 0;
        fail(c.file, 0, c.file.write_errno);
    }
    if (c.out.cap - c.out.len >= n) return;
    flush(c);
    const std::size_t cap = std::max(write_block + write_slack, n);
    if (c.out.cap < cap) {
        c.out.buf = std::make_unique_for_overwrite<char[]>(cap);
        c.out.cap = cap;
    }
}

void reserve_write_room(connection& c) {
    // A unit whose writing open failed keeps no room: its first record must meet the failure.
    if (c.out.cap == 0 && c.file.write_errno == 0) {
        c.out.buf = std::make_unique_for_overwrite<char[]>(write_block + write_slack);
        c.out.cap = write_block + write_slack;
    }
}

void put_records(connection& c, std::string_view records) {
    write_buffer& out = c.out;
    while (!records.empty()) {
        // The whole records that leave the buffer below write_block, within its room, go in
        // at once: put_record would take each of them without passing the buffer on. The
        // next record goes through put_record, which passes it on where one record at a
        // time does, so a failure leaves the same bytes.
        std::size_t take = 0;
        if (c.file.unit != unit_stderr && out.len < write_block && out.cap > out.len) {
            const std::size_t below = std::min(write_block - out.len, out.cap - out.len);
            const std::size_t limit = records.size() < below ? records.size() : below - 1;
            if (const void* nl = limit > 0 ? ::memrchr(records.data(), '\n', limit) : nullptr; nl != nullptr)
                take = static_cast<std::size_t>(static_cast<const char*>(nl) - records.data()) + 1;
        }
        if (take > 0) {
            std::memcpy(out.buf.get() + out.len, records.data(), take);
            out.len += take;
            c.file.any_written = true;
            records.remove_prefix(take);
            continue;
        }
        const void* nl = std::memchr(records.data(), '\n', records.size());
        const std::size_t len = nl != nullptr
                                    ? static_cast<std::size_t>(static_cast<const char*>(nl) - records.data())
                                    : records.size();
        check_stop_request();  // as a record written on its own checks
        put_record(c, records.substr(0, len));
        records.remove_prefix(std::min(len + 1, records.size()));
    }
}

bool next_record(connection& c, std::string_view& line, std::size_t keep) {
    read_buffer& in = c.in;
    if (const std::size_t room = std::min(full_read_room(keep), in.hint); in.cap < room)
        grow_read_buffer(in, room);
    for (;;) {
        const char* start = in.buf.get() + in.pos;
        const std::size_t avail = in.len - in.pos;
        const void* nl = avail > 0 ? std::memchr(start, '\n', avail) : nullptr;
        if (nl != nullptr) {
            const std::size_t len = static_cast<std::size_t>(static_cast<const char*>(nl) - start);
            line = std::string_view(start, std::min(len, keep));
            in.pos += len + 1;
            return true;
        }
        if (in.at_eof) {
            if (avail == 0) return false;
            if (avail < in.whole_without_line_feed) [[unlikely]] {
                in.pos = in.len;
                in.cut_line_met = true;  // said by the table, which owns the console
                return false;
            }
            // A last line without its line feed is still a record.
            line = std::string_view(start, std::min(avail, keep));
            in.pos = in.len;
            return true;
        }
        if (avail >= keep && avail > 0) {
            skip_long_record(c, line, keep);
            return true;
        }
        // Move the partial line to the front and read on.
        std::memmove(in.buf.get(), start, avail);
        in.pos = 0;
        in.len = avail;
        fill(c, keep);
    }
}

void rewind(connection& c) {
    flush(c);
    ::lseek(c.file.fd, 0, SEEK_SET);
    c.in.pos = c.in.len = 0;
    c.in.at_eof = false;
}

}  // namespace rt::unit_parts
