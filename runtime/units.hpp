#pragma once
// The table of file units: connections by unit number, record input and output, and the
// open disciplines of the system. Units 5, 6 and 0 start connected to standard input,
// standard output and standard error.
//
// Every write failure (a record, a buffer going out, the cut of a rewritten file, a close)
// ends the run with the fatal write error through runtime/fatal, which also has the table
// flush and close every unit at the end of the process. A unit's records wait in its buffer
// and go out on the calling thread when the buffer is full, at a flush, a close, a rewind
// and at the end; a regular file whose write fails is cut back after the last whole record
// that reached it. Record operations act on pending requests before they start, so that
// files end in whole records; an open, read or write that waits for the other side of a
// FIFO, pipe or terminal, and the skip of an over-long record, act on a request at once.
//
// The table (units.cpp) holds each unit as its file part (unit_file.hpp: the open
// disciplines, the writes, the cuts) and its buffers (unit_buffer.hpp: reading ahead,
// the room for records to write).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/unit_numbers.hpp"

namespace rt {

// Connects `path` to `unit` (closing what was connected there first). On failure: with
// `iostat` null the run ends with the fatal error `err_open`, giving the system's reason;
// else `*iostat` receives it. On success `*iostat` (when given) is 0. A file of mode
// `unknown` that cannot be opened for writing (permission, a directory in its place) is
// opened for reading; its first write ends the run with the reason the writing open failed.
void open_unit(int unit, std::string_view path, open_mode mode, int* iostat = nullptr);

bool is_connected(int unit);

// The file connected to `unit` ("stdin", "stdout", "stderr" for the console streams).
std::string unit_file_name(int unit);

// Flushes and disconnects; an unknown unit is passed over.
void close_unit(int unit);

// What a record read without a fixed width keeps (the settings group): far more than any
// line of a settings file holds, and small enough that a file without line feeds is read
// in bounded memory.
inline constexpr std::size_t free_record_keep = 1 << 16;

// Reads the next record; `line` views at most its first `keep` characters, without the line
// feed, and stays valid until the next operation on the unit; the rest of a longer record is
// skipped without being stored. Returns false at the end of the file (nothing read).
bool read_record(int unit, std::string_view& line, std::size_t keep = free_record_keep);

// From now on a last line of `unit`'s file that has no line feed and is shorter than
// `whole_width` is taken as cut (a file written only in part, or cut while it is read): it
// is not read, and a console line names the file. Without this call such a line is a record.
void require_line_feed(int unit, std::size_t whole_width = SIZE_MAX);

// "(a)" into a text of `len` characters: the record cut or padded with blanks (no more than
// `len` characters of it are ever held). At the end of the file returns false and leaves
// `text` unchanged.
bool read_text(int unit, std::size_t len, std::string& text);

// Writes one record (a line feed is added).
void write_record(int unit, std::string_view record);

// Flushes every connected unit's written records to its file.
void flush_all();

// Flushes and closes every connected unit (standard output flushed, not closed).
void close_all();

// Builds the table with its three console units now, if nothing has built it yet. Called
// before the signal handlers are installed, so that no handler ever builds it.
void make_unit_table();

// close_all for the signal handlers that end a run at a trap or an abort: what every unit
// holds is written out, rewritten files are cut and closed, a write failure is reported;
// nothing is allocated or freed and no lock is taken.
void close_all_at_trap();

// Allocates the unit's write buffer now, when it has none yet, as its first record would
// (the table workers take their memory after it). Nothing is written or checked.
void reserve_write_buffer(int unit);

// Moves a read position back to the start of the file.
void rewind_unit(int unit);

// Writes the records of `records`, each ending in its line feed, one after the other as
// write_record does (the same buffer, flushes and checks for requests).
void write_records(int unit, std::string_view records);

}  // namespace rt
