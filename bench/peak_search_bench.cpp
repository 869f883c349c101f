// Peak search on 2^19 cells: the program's tournament-tree search against the 100 full scans,
// in the same run. Console lines go to /dev/null.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "programs/tarvel/peak_search.hpp"
#include "runtime/units.hpp"
#include "tests/tarvel/peak_search_oracle.hpp"

namespace {

// 2^19 = 524,288 cells.
constexpr int spectrum_cells = 1 << 19;

const std::vector<tarvel::complex_t>& spectrum() {
    // Built once per process from seed 42. The real and imaginary parts are independent standard
    // normal draws, so the peaks are not placed on purpose.
    static const std::vector<tarvel::complex_t> data = [] {
        // Reconnected once per process: closing /dev/null would fail at cutting it.
        if (rt::unit_file_name(rt::unit_stdout) != "/dev/null")
            rt::open_unit(rt::unit_stdout, "/dev/null", rt::open_mode::unknown);
        std::mt19937_64 rng(42);
        std::normal_distribution<double> noise(0.0, 1.0);
        std::vector<tarvel::complex_t> d(spectrum_cells);
        for (auto& z : d) z = tarvel::complex_t(noise(rng), noise(rng));
        return d;
    }();
    return data;
}

template <class Search>
void run_search(benchmark::State& state, Search search) {
    const auto& data = spectrum();
    // Receives n_peaks frequencies. Each iteration overwrites them.
    std::array<double, tarvel::n_peaks> freq{};
    for (auto _ : state) {
        // Stride 1: the cells are contiguous.
        search(data.data(), 1, spectrum_cells, freq);
        benchmark::DoNotOptimize(freq.data());
    }
    state.SetItemsProcessed(state.iterations() * spectrum_cells);
}

void BM_find_peak_freq_tree(benchmark::State& state) {
    // Made once outside the timed loop, so its set-up is not measured.
    const auto work = tarvel::make_peak_search_work();
    run_search(state, [&](const tarvel::complex_t* d, std::ptrdiff_t stride, std::int32_t n,
                          std::array<double, tarvel::n_peaks>& f) {
        tarvel::find_peak_freq(*work, d, stride, n, f);
    });
}
void BM_find_peak_freq_scan(benchmark::State& state) {
    // The reference full-scan search, timed in the same harness.
    run_search(state, peak_search_oracle::find_peak_freq_scan);
}

BENCHMARK(BM_find_peak_freq_tree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_find_peak_freq_scan)->Unit(benchmark::kMillisecond);

}  // namespace
