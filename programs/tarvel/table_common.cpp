#include "programs/tarvel/table_common.hpp"

#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "runtime/units.hpp"

namespace tarvel {

double mean_fiber_position(const tarvel_state& s, int h) {
    const auto& hits = s.tot_hits[static_cast<std::size_t>(h - 1)];
    double sum = 0.0;
    std::uint32_t count = 0;  // wraps as a 32-bit sum
    for (int j = 0; j < n_fibers; ++j) {
        sum += static_cast<double>(hits[j]) * fiber_pos[j];
        count += static_cast<std::uint32_t>(hits[j]);
    }
    const auto total = static_cast<std::int32_t>(count);
    // Floating-point traps are on: no 0/0 for a harp that was never hit.
    if (total == 0) return 0.0;
    return sum / static_cast<double>(total);
}

namespace {

// Rows per chunk (about half a megabyte of the per-fibre table), and the least rows for
// which worker threads pay their start and hand-over.
constexpr std::size_t chunk_rows = 4096;
constexpr std::size_t min_parallel_rows = 4 * chunk_rows;
// More workers than this would not be fed by the one writing thread; the cap also bounds the
// chunk buffers (two per worker, up to a megabyte each).
constexpr int max_workers = 32;

std::atomic<std::size_t> chunks_in_parallel{0};

void write_rows_here(int lun, rt::record_writer& w, std::size_t from, std::size_t to, table_rows rows) {
    for (std::size_t i = from; i < to; ++i) {
        if (rows.put(rows.ctx, w, i))
            w.write(lun);
        else
            w.reset();
    }
}

// Formats the first record of the table with the traps off, so that a writer has the room
// of a whole record before it is copied for the workers (which then never allocate). The
// floating-point state is restored. Returns the record's length, or false when no row has
// a record.
bool first_record(rt::record_writer& w, std::size_t n, table_rows rows, std::size_t& length) {
    std::fenv_t env;
    std::fegetenv(&env);
    fedisableexcept(FE_ALL_EXCEPT);
    bool found = false;
    for (std::size_t i = 0; i < n && !found; ++i) {
        found = rows.put(rows.ctx, w, i);
        if (found) length = w.str().size();
        w.reset();
    }
    std::fesetenv(&env);
    return found;
}

// Chunk buffers kept from one table to the next (by the main thread only), so that their
// pages are faulted in once per run rather than once per table.
struct spare {
    std::unique_ptr<char[]> buf;
    std::size_t cap = 0;
};
std::vector<spare>& spares() {
    static auto* v = new std::vector<spare>();  // never destroyed: tables may be written at exit
    return *v;
}
// A buffer of at least `cap` bytes for slot k; `cap` becomes its size.
std::unique_ptr<char[]> spare_buffer(std::size_t k, std::size_t& cap) {
    std::vector<spare>& v = spares();
    if (k < v.size() && v[k].buf != nullptr && v[k].cap >= cap) {
        cap = v[k].cap;
        return std::move(v[k].buf);
    }
    return std::make_unique_for_overwrite<char[]>(cap);
}
void keep_buffer(std::size_t k, std::unique_ptr<char[]> buf, std::size_t cap) {
    std::vector<spare>& v = spares();
    if (v.size() <= k) v.resize(k + 1);
    if (buf != nullptr && (v[k].buf == nullptr || v[k].cap < cap)) v[k] = spare{std::move(buf), cap};
}

// Slots and writers each on cache lines of their own: the workers update them per field.
struct alignas(64) chunk_slot {
    std::unique_ptr<char[]> buf;
    std::size_t cap = 0;
    std::size_t bytes = 0;
    std::size_t records = 0;
    std::size_t rows_done = 0;  // rows of the chunk that the records cover
    bool ready = false;
};

// Worker threads formatting chunks into a ring of slots; chunk c goes to slot c % slots and
// is claimed only after chunk c - slots has been written, so memory stays bounded.
class chunk_pool {
public:
    chunk_pool(std::size_t n, table_rows rows, const rt::record_writer& warm, std::size_t record_len,
               int workers)
        : n_(n), chunks_((n + chunk_rows - 1) / chunk_rows), rows_(rows) {
        std::fegetenv(&env_);
        traps_ = fegetexcept();
        const auto n_workers = static_cast<std::size_t>(workers);
        slots_.resize(2 * n_workers);
        for (std::size_t k = 0; k < slots_.size(); ++k) {
            slots_[k].cap = chunk_rows * (record_len + 1);
            slots_[k].buf = spare_buffer(k, slots_[k].cap);
        }
        writers_.assign(n_workers, own_writer{warm});
        // The workers take no asynchronous signals: those are the main thread's.
        sigset_t all, old;
        sigfillset(&all);
        for (int sig : {SIGFPE, SIGSEGV, SIGBUS, SIGILL, SIGABRT}) sigdelset(&all, sig);
        pthread_sigmask(SIG_BLOCK, &all, &old);
        try {
            for (std::size_t k = 0; k < n_workers; ++k)
                threads_.emplace_back([this, k] { work(writers_[k].w); });
        } catch (const std::system_error&) {
            // As many workers as could be started; none leaves the table to the caller.
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    ~chunk_pool() {
        {
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        work_cv_.notify_all();
        for (std::thread& t : threads_) t.join();
        for (std::size_t k = 0; k < slots_.size(); ++k)
            keep_buffer(k, std::move(slots_[k].buf), slots_[k].cap);
    }
    chunk_pool(const chunk_pool&) = delete;
    chunk_pool& operator=(const chunk_pool&) = delete;

    bool started() const { return !threads_.empty(); }

    // Writes the chunks in order, formatting here the rows a worker left.
    void write_all(int lun, rt::record_writer& w) {
        for (std::size_t c = 0; c < chunks_; ++c) {
            chunk_slot& sl = slots_[c % slots_.size()];
            {
                std::unique_lock lock(mu_);
                done_cv_.wait(lock, [&] { return sl.ready; });
            }
            if (sl.records > 0) rt::write_records(lun, std::string_view(sl.buf.get(), sl.bytes), sl.records);
            const std::size_t from = c * chunk_rows;
            write_rows_here(lun, w, from + sl.rows_done, std::min(n_, from + chunk_rows), rows_);
            {
                std::lock_guard lock(mu_);
                sl.ready = false;
                ++written_;
            }
            work_cv_.notify_one();  // one slot is free again
        }
    }

private:
    void work(rt::record_writer& w) {
        // The caller's rounding and subnormal modes, with every trap off: a row that raises
        // a trapped exception is left to the main thread, where it traps as it would there.
        std::fesetenv(&env_);
        fedisableexcept(FE_ALL_EXCEPT);
        std::unique_lock lock(mu_);
        for (;;) {
            work_cv_.wait(lock,
                          [&] { return stop_ || next_ >= chunks_ || next_ < written_ + slots_.size(); });
            if (stop_ || next_ >= chunks_) return;
            const std::size_t c = next_++;
            chunk_slot& sl = slots_[c % slots_.size()];
            lock.unlock();
            format_chunk(c, sl, w);
            chunks_in_parallel.fetch_add(1, std::memory_order_relaxed);
            lock.lock();
            sl.ready = true;
            done_cv_.notify_all();
        }
    }

    void format_chunk(std::size_t c, chunk_slot& sl, rt::record_writer& w) noexcept {
        const std::size_t from = c * chunk_rows;
        const std::size_t to = std::min(n_, from + chunk_rows);
        char* const buf = sl.buf.get();
        const std::size_t cap = sl.cap;
        std::size_t bytes = 0;
        std::size_t records = 0;
        std::size_t i = from;
        std::feclearexcept(FE_ALL_EXCEPT);
        try {
            for (; i < to; ++i) {
                if (rows_.put(rows_.ctx, w, i)) {
                    const std::string_view r = w.str();
                    if (cap - bytes < r.size() + 1) break;
                    std::memcpy(buf + bytes, r.data(), r.size());
                    buf[bytes + r.size()] = '\n';
                    bytes += r.size() + 1;
                    ++records;
                }
                w.reset();
            }
        } catch (...) {
            // Whatever failed is formatted again by the main thread, where it is reported.
        }
        w.reset();
        // A trapped exception raised anywhere in the chunk: the main thread formats all of
        // it, trapping at the row that raised it.
        const bool trapped = std::fetestexcept(traps_) != 0;
        sl.bytes = trapped ? 0 : bytes;
        sl.records = trapped ? 0 : records;
        sl.rows_done = trapped ? 0 : i - from;
    }

    const std::size_t n_;
    const std::size_t chunks_;
    const table_rows rows_;
    std::fenv_t env_{};
    int traps_ = 0;
    std::vector<chunk_slot> slots_;
    struct alignas(64) own_writer {
        rt::record_writer w;
    };
    std::vector<own_writer> writers_;
    std::vector<std::thread> threads_;
    std::mutex mu_;
    std::condition_variable work_cv_, done_cv_;
    std::size_t next_ = 0;     // the next chunk to claim
    std::size_t written_ = 0;  // chunks written
    bool stop_ = false;
};

}  // namespace

int table_threads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

std::size_t parallel_table_chunks() { return chunks_in_parallel.load(std::memory_order_relaxed); }

void write_table_rows(int lun, const rt::format& f, std::size_t n, table_rows rows) {
    rt::record_writer w(f);
    const int workers = n >= min_parallel_rows ? std::min(table_threads(), max_workers) : 1;
    std::size_t record_len = 0;
    if (workers > 1 && first_record(w, n, rows, record_len)) {
        chunk_pool pool(n, rows, w, record_len, workers);
        if (pool.started()) {
            pool.write_all(lun, w);
            return;
        }
    }
    write_rows_here(lun, w, 0, n, rows);
}

}  // namespace tarvel
