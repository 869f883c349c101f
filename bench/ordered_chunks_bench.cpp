// The table workers: what starting and ending them costs for each table (the pool lives per
// table), and tables of several row counts written on the main thread alone (as on one CPU)
// and by the workers of every CPU, their start and join included: the row count from which
// the workers are faster sets rt::parallel_rows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstddef>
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

// A table of state.range(0) rows of three fields (47 bytes a record) written to /dev/null,
// handed to the workers from `least_rows` rows.
void ordered_rows(benchmark::State& state, std::size_t least_rows) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const int lun = 71;
    rt::open_unit(lun, "/dev/null", rt::open_mode::unknown);
    const rt::format f("(i10,2es18.8)");
    const auto row = [](rt::record_writer& w, std::size_t i) {
        w << static_cast<std::int32_t>(i) << static_cast<double>(i) * 1.25e-9
          << 1.0 / (static_cast<double>(i) + 1.0);
        return true;
    };
    for (auto _ : state) rt::write_ordered_rows(lun, f, n, row, nullptr, least_rows);
    rt::close_unit(lun);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
    state.counters["cpus"] = least_rows <= n ? rt::affinity_cpus() : 1;
}

// The product's choice: workers from rt::parallel_rows rows.
void BM_ordered_rows(benchmark::State& state) { ordered_rows(state, rt::parallel_rows); }
// The main thread alone, whatever the CPU count: the table as on one CPU.
void BM_ordered_rows_one_cpu(benchmark::State& state) { ordered_rows(state, SIZE_MAX); }
// The workers of every CPU for any table.
void BM_ordered_rows_all_cpus(benchmark::State& state) { ordered_rows(state, 0); }

// Row counts around the threshold, up to the largest tables of a run (4 x 3 x 2^19 / 4).
void row_counts(benchmark::internal::Benchmark* b) {
    for (std::int64_t n : {8192, 16384, 32768, 65536, 131072, 262144, 600000}) b->Arg(n);
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_workers_start_and_join)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ordered_rows)->Arg(rt::parallel_rows)->Arg(600000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ordered_rows_one_cpu)->Apply(row_counts);
BENCHMARK(BM_ordered_rows_all_cpus)->Apply(row_counts);
