#pragma once
// The buffer part of a unit (used by the units alone): the records read ahead of the
// reader, with the skip of an over-long record and the line-feed requirement of the last
// line, and the records waiting to be written, with the room they need. A unit is its file
// part and its two buffers. Writing out, flushing and finishing allocate nothing and take no
// lock, so that the ends in signal handlers can call them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "runtime/unit_file.hpp"

namespace rt::unit_parts {

inline constexpr std::size_t read_block = 1 << 20;
inline constexpr std::size_t write_block = 1 << 20;   // written out once this much waits
inline constexpr std::size_t write_slack = 64 << 10;  // room past it, so that records seldom force a flush

// len bytes held in buf (room for cap, left uninitialised), the next record at pos; a
// regular file's buffer is no larger than the file needs (hint).
struct read_buffer {
    std::unique_ptr<char[]> buf;
    std::size_t cap = 0;
    std::size_t hint = SIZE_MAX;
    std::size_t pos = 0;
    std::size_t len = 0;
    bool at_eof = false;
    // a last line without its line feed that is shorter than this is a cut one: it is named
    // on the console and not read (SIZE_MAX: every such line is cut; 0: none is)
    std::size_t whole_without_line_feed = 0;
    bool cut_line_met = false;  // a last line shorter than that was met and not returned
};

// The records waiting are the first len bytes of buf, which has room for cap; left
// uninitialised, so that a small file touches few of its pages.
struct write_buffer {
    std::unique_ptr<char[]> buf;
    std::size_t cap = 0;
    std::size_t len = 0;
};

struct connection {
    unit_file file;
    read_buffer in;
    write_buffer out;
};

// Sends the records waiting to the file: the one place where records go out.
void flush(connection& c);

// Flushes and finishes the file (cut, close).
void finish(connection& c);

// Room for n more bytes in the write buffer: what waits flushed, the buffer allocated
// (larger for a record longer than it). The first write to a unit that could not be opened
// for writing fails here.
[[gnu::cold, gnu::noinline]] void make_write_room(connection& c, std::size_t n);

// The write buffer allocated at its usual size, when there is none yet.
void reserve_write_room(connection& c);

// Appends one record and its line feed; the buffer goes out once write_block waits, and at
// every record of standard error.
inline void put_record(connection& c, std::string_view record) {
    const std::size_t n = record.size() + 1;
    if (c.out.cap - c.out.len < n) make_write_room(c, n);
    char* p = c.out.buf.get() + c.out.len;
    std::memcpy(p, record.data(), record.size());
    p[record.size()] = '\n';
    c.out.len += n;
    c.file.any_written = true;
    if (c.out.len >= write_block || c.file.unit == unit_stderr) flush(c);
}

// Appends the records of `records`, each ending in its line feed, with the bytes, flushes
// and checks for requests that putting them one at a time gives.
void put_records(connection& c, std::string_view records);

// The next record, as read_record gives it.
bool next_record(connection& c, std::string_view& line, std::size_t keep);

// Back to the start of the file, after what waits has been written.
void rewind(connection& c);

}  // namespace rt::unit_parts
