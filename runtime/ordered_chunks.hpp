#pragma once
// The helper threads of a run: the rows of a large table formatted in chunks on worker
// threads and written in row order by the calling thread alone, with the two things every
// helper thread needs, the CPU count of the process and its signal mask.
#include <signal.h>

#include <atomic>
#include <cstddef>

#include "runtime/format.hpp"

namespace rt {

// The CPUs of the process's affinity mask (at least 1).
int affinity_cpus();

// While it lives, the calling thread (and every thread it starts) takes none of the
// asynchronous signals: only the synchronous ones its own faults raise (SIGFPE, SIGSEGV,
// SIGILL, SIGBUS, SIGABRT, SIGTRAP, SIGSYS) are left unblocked. Requests, hang-ups, timers,
// broken pipes, file size limits and child status all go to the main thread.
class asynchronous_signals_blocked {
public:
    asynchronous_signals_blocked();
    ~asynchronous_signals_blocked();
    asynchronous_signals_blocked(const asynchronous_signals_blocked&) = delete;
    asynchronous_signals_blocked& operator=(const asynchronous_signals_blocked&) = delete;

private:
    sigset_t old_;
};

// The rows of a table: put(ctx, w, i) puts the fields of row i (0-based) into w, or returns
// false, putting nothing, for a row without a record. It may only read: it runs on several
// threads at once.
struct table_rows {
    const void* ctx;
    bool (*put)(const void* ctx, record_writer& w, std::size_t i);
};

// What the workers of a table did, for tests (a worker adds to it once per chunk).
struct chunk_tally {
    std::atomic<std::size_t> on_workers{0};  // chunks a worker formatted, whole or in part
};

// Rows per chunk, and the least rows for which workers pay their start and hand-over. The
// pool is started and joined per table; bench/ordered_chunks_bench.cpp writes tables of 8192
// to 600000 rows on the main thread alone and on the workers of all 8 CPUs (start and join
// included). On a machine shared with other jobs (load average about 40) 131072 rows took
// 56 ms alone and 94 ms on the workers (medians of 7), 262144 rows 124 and 90 ms; without
// load the workers gain from about 32768 rows, and the start of 8 threads grows from about
// 1 ms to 20-60 ms under load. From 262144 rows they were faster in every measurement; the
// large tables of a full-size run (2^19 rows and more) stay on them. See bench/README.md.
inline constexpr std::size_t chunk_rows = 4096;
inline constexpr std::size_t parallel_rows = 64 * chunk_rows;

// Writes the records of rows 0..n-1 to `unit` in row order, formatted by `f`. Tables of at
// least `parallel_rows` rows are formatted in chunks on worker threads, one for each CPU of
// the process (at most 32) that gets its memory (two chunk buffers, a writer, a stack; the
// unit's write buffer is taken first), while the calling thread writes the chunks in order
// and formats itself what a worker left: a chunk in which a trapped floating-point exception
// was raised, rows past the chunk's room, a row whose formatting failed (an allocation). The
// bytes written, and where a failure ends the run, are those of formatting and writing one
// record at a time; the workers' memory is given back when the table ends.
// `least_rows`, the least rows given to workers, is for the benchmark that sets
// parallel_rows and for tests.
void write_ordered_rows(int unit, const format& f, std::size_t n, table_rows rows,
                        chunk_tally* tally = nullptr, std::size_t least_rows = parallel_rows);

template <class Row>
void write_ordered_rows(int unit, const format& f, std::size_t n, const Row& row,
                        chunk_tally* tally = nullptr, std::size_t least_rows = parallel_rows) {
    write_ordered_rows(unit, f, n,
                       table_rows{&row, [](const void* ctx, record_writer& w,
                                           std::size_t i) { return (*static_cast<const Row*>(ctx))(w, i); }},
                       tally, least_rows);
}

}  // namespace rt
