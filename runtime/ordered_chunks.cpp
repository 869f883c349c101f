#include "runtime/ordered_chunks.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <cfenv>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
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

// A worker's stack (it formats rows: a few frames deep), above a guard page.
constexpr std::size_t stack_size = std::size_t{1} << 20;
constexpr std::size_t stack_guard = std::size_t{1} << 16;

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

// The unit's write buffer, taken before the workers take theirs, so that the main thread
// has what it has on one CPU. False when it cannot be had: the table is then written here
// alone, where the first record meets the failure as on one CPU.
bool unit_buffer_reserved(int unit) {
    const allocation_failures_throw throws;
    try {
        reserve_write_buffer(unit);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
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
        // Workers take memory as threads are started: as many as get their two chunk buffers,
        // their writer and their thread, down to none, when the table is written here alone.
        // Whatever the count, the bytes are the same, so a table that fits in memory on one
        // CPU fits on any number.
        const allocation_failures_throw throws;
        const auto wanted = static_cast<std::size_t>(workers);
        try {
            slots_.reserve(2 * wanted);
            writers_.reserve(wanted);
            threads_.reserve(wanted);
            const std::size_t cap = chunk_rows * (record_len + 1);
            for (std::size_t k = 0; k < wanted; ++k) {
                auto first = std::make_unique_for_overwrite<char[]>(cap);
                auto second = std::make_unique_for_overwrite<char[]>(cap);
                writers_.push_back(own_writer{warm});
                slots_.emplace_back().buf = std::move(first);
                slots_.emplace_back().buf = std::move(second);
                slots_[2 * k].cap = slots_[2 * k + 1].cap = cap;
            }
        } catch (const std::bad_alloc&) {
            // The workers that have their buffers go on.
        }
        const asynchronous_signals_blocked blocked;
        for (std::size_t k = 0; k < writers_.size(); ++k) {
            threads_.push_back(worker_thread{this, &writers_[k].w});  // reserved: stays in place
            if (!threads_.back().start()) {
                // As many workers as could be started; none leaves the table here.
                threads_.pop_back();
                break;
            }
        }
    }
    // The buffers go with the pool: nothing the workers took outlives the table.
    ~chunk_pool() {
        {
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        work_cv_.notify_all();
        for (worker_thread& t : threads_) t.join();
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
    // A worker on a stack of its own, mapped for the table and unmapped at its end (the C
    // library keeps the stacks of the threads it maps for later ones). A worker allocates
    // nothing from the heap either, so that the C library makes no arena for it: the address
    // space the workers took is the process's again once the table is written.
    struct worker_thread {
        chunk_pool* pool;
        record_writer* w;
        void* stack = MAP_FAILED;
        pthread_t id{};

        static void* run(void* self) {
            auto* t = static_cast<worker_thread*>(self);
            t->pool->work(*t->w);
            return nullptr;
        }
        bool start() {
            stack = ::mmap(nullptr, stack_guard + stack_size, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
            if (stack == MAP_FAILED) return false;
            pthread_attr_t attr;
            bool started = ::mprotect(stack, stack_guard, PROT_NONE) == 0 && pthread_attr_init(&attr) == 0;
            if (started) {
                started =
                    pthread_attr_setstack(&attr, static_cast<char*>(stack) + stack_guard, stack_size) == 0 &&
                    pthread_create(&id, &attr, run, this) == 0;
                pthread_attr_destroy(&attr);
            }
            if (!started) ::munmap(stack, stack_guard + stack_size);
            return started;
        }
        void join() {
            pthread_join(id, nullptr);
            ::munmap(stack, stack_guard + stack_size);
        }
    };
    std::vector<worker_thread> threads_;
    std::mutex mu_;
    std::condition_variable work_cv_, done_cv_;
    std::size_t next_ = 0;     // the next chunk to claim
    std::size_t written_ = 0;  // chunks written
    bool stop_ = false;
};

}  // namespace

void write_ordered_rows(int unit, const format& f, std::size_t n, table_rows rows, chunk_tally* tally,
                        std::size_t least_rows) {
    record_writer w(f);
    const int workers = n >= least_rows ? std::min(affinity_cpus(), max_workers) : 1;
    std::size_t record_len = 0;
    if (workers > 1 && first_record(w, n, rows, record_len) && unit_buffer_reserved(unit)) {
        chunk_pool pool(n, rows, w, record_len, workers, tally);
        if (pool.started()) {
            pool.write_all(unit, w);
            return;
        }
    }
    write_rows_here(unit, w, 0, n, rows);
}

}  // namespace rt
