#include "runtime/ordered_chunks.hpp"

#include <sched.h>

#include <algorithm>
#include <cfenv>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "runtime/alloc.hpp"
#include "runtime/units.hpp"

namespace rt {

int affinity_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

asynchronous_signals_blocked::asynchronous_signals_blocked() {
    sigset_t s;
    sigfillset(&s);
    for (int sig : {SIGFPE, SIGSEGV, SIGILL, SIGBUS, SIGABRT, SIGTRAP, SIGSYS}) sigdelset(&s, sig);
    pthread_sigmask(SIG_BLOCK, &s, &old_);
}

asynchronous_signals_blocked::~asynchronous_signals_blocked() {
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

namespace {

// More workers than this would not be fed by the one writing thread; the cap also bounds the
// chunk buffers (two per worker, up to a megabyte each).
constexpr int max_workers = 32;

void write_rows_here(int unit, record_writer& w, std::size_t from, std::size_t to, table_rows rows) {
    for (std::size_t i = from; i < to; ++i) {
        if (rows.put(rows.ctx, w, i))
            w.write(unit);
        else
            w.reset();
    }
}

// Formats the first record of the table with the traps off, so that a writer has the room
// of a whole record before it is copied for the workers. The floating-point state is
// restored. Returns the record's length, or false when no row has a record.
bool first_record(record_writer& w, std::size_t n, table_rows rows, std::size_t& length) {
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

// Chunk buffers kept from one table to the next (by the calling thread only), so that their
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
    std::size_t rows_done = 0;  // rows of the chunk that the bytes cover
    bool ready = false;
};

// Worker threads formatting chunks into a ring of slots; chunk c goes to slot c % slots and
// is claimed only after chunk c - slots has been written, so memory stays bounded. Every
// field of a slot is handed between the threads under mu_ (`ready`).
class chunk_pool {
public:
    chunk_pool(std::size_t n, table_rows rows, const record_writer& warm, std::size_t record_len, int workers,
               chunk_tally* tally)
        : n_(n), chunks_((n + chunk_rows - 1) / chunk_rows), rows_(rows), tally_(tally) {
        std::fegetenv(&env_);
        traps_ = fegetexcept();
        const auto n_workers = static_cast<std::size_t>(workers);
        slots_.resize(2 * n_workers);
        for (std::size_t k = 0; k < slots_.size(); ++k) {
            slots_[k].cap = chunk_rows * (record_len + 1);
            slots_[k].buf = spare_buffer(k, slots_[k].cap);
        }
        writers_.assign(n_workers, own_writer{warm});
        const asynchronous_signals_blocked blocked;
        try {
            for (std::size_t k = 0; k < n_workers; ++k)
                threads_.emplace_back([this, k] { work(writers_[k].w); });
        } catch (const std::system_error&) {
            // As many workers as could be started; none leaves the table to the caller.
        }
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
    void write_all(int unit, record_writer& w) {
        for (std::size_t c = 0; c < chunks_; ++c) {
            chunk_slot& sl = slots_[c % slots_.size()];
            {
                std::unique_lock lock(mu_);
                done_cv_.wait(lock, [&] { return sl.ready; });
            }
            if (sl.bytes > 0) write_records(unit, std::string_view(sl.buf.get(), sl.bytes));
            const std::size_t from = c * chunk_rows;
            write_rows_here(unit, w, from + sl.rows_done, std::min(n_, from + chunk_rows), rows_);
            {
                std::lock_guard lock(mu_);
                sl.ready = false;
                ++written_;
            }
            work_cv_.notify_one();  // one slot is free again
        }
    }

private:
    void work(record_writer& w) {
        // The caller's rounding and subnormal modes, with every trap off: a row that raises
        // a trapped exception is left to the calling thread, where it traps as it would there.
        std::fesetenv(&env_);
        fedisableexcept(FE_ALL_EXCEPT);
        const allocation_failures_throw throws;
        std::unique_lock lock(mu_);
        for (;;) {
            work_cv_.wait(lock,
                          [&] { return stop_ || next_ >= chunks_ || next_ < written_ + slots_.size(); });
            if (stop_ || next_ >= chunks_) return;
            const std::size_t c = next_++;
            chunk_slot& sl = slots_[c % slots_.size()];
            lock.unlock();
            format_chunk(c, sl, w);
            if (tally_ != nullptr) tally_->on_workers.fetch_add(1, std::memory_order_relaxed);
            lock.lock();
            sl.ready = true;
            done_cv_.notify_all();
        }
    }

    void format_chunk(std::size_t c, chunk_slot& sl, record_writer& w) noexcept {
        const std::size_t from = c * chunk_rows;
        const std::size_t to = std::min(n_, from + chunk_rows);
        char* const buf = sl.buf.get();
        const std::size_t cap = sl.cap;
        std::size_t bytes = 0;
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
                }
                w.reset();
            }
        } catch (...) {
            // Row i failed (an allocation): the calling thread formats it again and reports.
        }
        w.reset();
        // A trapped exception raised anywhere in the chunk: the calling thread formats all of
        // it, trapping at the row that raised it.
        const bool trapped = std::fetestexcept(traps_) != 0;
        sl.bytes = trapped ? 0 : bytes;
        sl.rows_done = trapped ? 0 : i - from;
    }

    const std::size_t n_;
    const std::size_t chunks_;
    const table_rows rows_;
    chunk_tally* const tally_;
    std::fenv_t env_{};
    int traps_ = 0;
    std::vector<chunk_slot> slots_;
    struct alignas(64) own_writer {
        record_writer w;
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

void write_ordered_rows(int unit, const format& f, std::size_t n, table_rows rows, chunk_tally* tally) {
    record_writer w(f);
    const int workers = n >= parallel_rows ? std::min(affinity_cpus(), max_workers) : 1;
    std::size_t record_len = 0;
    if (workers > 1 && first_record(w, n, rows, record_len)) {
        chunk_pool pool(n, rows, w, record_len, workers, tally);
        if (pool.started()) {
            pool.write_all(unit, w);
            return;
        }
    }
    write_rows_here(unit, w, 0, n, rows);
}

}  // namespace rt
