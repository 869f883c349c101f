// The table workers: what starting and ending them costs for each table (the pool lives per
// table), beside the time of writing the smallest table they take and the largest.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "runtime/format.hpp"
#include "runtime/ordered_chunks.hpp"
#include "runtime/units.hpp"

namespace {

// What a per-table pool pays beyond a pool kept for the process: one thread per CPU started
// under the blocked signal mask and joined.
void BM_workers_start_and_join(benchmark::State& state) {
    const int n = rt::affinity_cpus();
    for (auto _ : state) {
        std::vector<std::thread> threads;
        {
            const rt::asynchronous_signals_blocked blocked;
            for (int k = 0; k < n; ++k) threads.emplace_back([] {});
        }
        for (std::thread& t : threads) t.join();
    }
    state.counters["threads"] = n;
}

// A table of state.range(0) rows of three fields (47 bytes a record) written to /dev/null.
void BM_ordered_rows(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const int lun = 71;
    rt::open_unit(lun, "/dev/null", rt::open_mode::unknown);
    const rt::format f("(i10,2es18.8)");
    const auto row = [](rt::record_writer& w, std::size_t i) {
        w << static_cast<std::int32_t>(i) << static_cast<double>(i) * 1.25e-9
          << 1.0 / (static_cast<double>(i) + 1.0);
        return true;
    };
    for (auto _ : state) rt::write_ordered_rows(lun, f, n, row);
    rt::close_unit(lun);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

}  // namespace

BENCHMARK(BM_workers_start_and_join)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ordered_rows)->Arg(rt::parallel_rows)->Arg(600000)->Unit(benchmark::kMillisecond);
