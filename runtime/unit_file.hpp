#pragma once
// The file part of a unit (used by the units alone): the descriptor and what is known of
// the file, the open disciplines, the writes that reach the file and the cut back to its
// last whole record. Everything after the open is async-signal-safe: it allocates nothing
// and takes no lock, so that the ends in signal handlers write out through it.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/unit_numbers.hpp"

namespace rt::unit_parts {

struct unit_file {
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
    bool any_written = false;
    off_t write_offset = 0;  // of the next byte written
};

// A regular file opened in mode `unknown`: written from its start and cut after its last
// record, the file that two units of one name must not both write.
inline bool rewritten(const unit_file& f) { return f.regular && f.truncate_at_close; }

// What an open left: the file (without its unit number), or the reason it failed; for a
// regular file the size of a read buffer that holds it whole, with room for a read at its
// end (SIZE_MAX: unknown).
struct opened {
    bool ok = false;
    const char* reason = nullptr;
    unit_file file;
    std::size_t read_hint = SIZE_MAX;
};

// Opens `path` in the discipline of `mode`. A file of mode `unknown` that may be read but not
// written is opened for reading, with the reason the writing open failed kept for its first
// write; a directory opened for reading fails. An open that waits (a FIFO) acts on requests.
opened open_file(std::string path, open_mode mode);

// Writes the n bytes at `p`, which start at a record boundary, to the file: a failure cuts
// a regular file back after the last whole record that reached it and is reported (which
// ends the run unless an end is already under way); a request met while the write waits on
// a stream during an end gives the rest up. Nothing is written once the file has failed.
void write_out(unit_file& f, const char* p, std::size_t n);

// A write of the file failed with `err`: a regular file is cut back to `whole_records`
// bytes (its last whole record), what the unit receives from now on is dropped, and the
// failure is reported (which ends the run unless an end is already under way).
[[gnu::cold]] void fail(unit_file& f, off_t whole_records, int err);

// After the last write: a rewritten file is cut after its last record when one was written,
// and the descriptor is closed (the console streams stay open).
void finish_file(unit_file& f);

}  // namespace rt::unit_parts
