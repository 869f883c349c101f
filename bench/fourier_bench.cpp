// One spectra step at m = 2^19 with two active fibres, and the spectrum transform of one real
// series of that length two ways: the complex in-place transform the program uses, and FFTW's
// real-input transform (conjugated, upper half filled as the mirror image), each with the
// series fill it needs. Console lines go to /dev/null.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <memory>
#include <random>

#include "programs/tarvel/fft_plan.hpp"
#include "programs/tarvel/fourier.hpp"
#include "runtime/units.hpp"

namespace {

constexpr int length = 1 << 19;

tarvel::tarvel_state& binned_state() {
    static std::unique_ptr<tarvel::tarvel_state> s = [] {
        // Reconnected once per process: closing /dev/null would fail at cutting it.
        if (rt::unit_file_name(rt::unit_stdout) != "/dev/null")
            rt::open_unit(rt::unit_stdout, "/dev/null", rt::open_mode::unknown);
        auto st = std::make_unique<tarvel::tarvel_state>();
        st->settings.active_fib[3] = rt::logical(true);
        st->settings.active_fib[4] = rt::logical(true);
        st->tbin_max = 600000;  // m = 2^19
        std::mt19937_64 rng(1);
        std::uniform_int_distribution<int> hits(0, 3);
        for (int h = 1; h <= tarvel::n_harps; ++h) {
            for (int i = 0; i <= 600000; ++i) {
                tarvel::harp_struct& b = st->bin(h, i);
                b.fiber[3] = hits(rng);
                b.fiber[4] = hits(rng);
                b.ntotal = b.fiber[3] + b.fiber[4];
                b.average = b.ntotal == 0 ? 0.0 : b.fiber[4] * tarvel::fiber_pos[4] / b.ntotal;
                b.rms = b.average * b.average;
                st->tot_hits[h - 1][3] += b.fiber[3];
                st->tot_hits[h - 1][4] += b.fiber[4];
            }
        }
        return st;
    }();
    return *s;
}

void BM_compute_spectra(benchmark::State& state) {
    tarvel::tarvel_state& s = binned_state();
    for (auto _ : state) tarvel::compute_spectra(s);
}
BENCHMARK(BM_compute_spectra)->Unit(benchmark::kMillisecond);

// The per-bin counts of one harp, as the spectra step reads them.
double series_value(const tarvel::tarvel_state& s, int i) {
    return static_cast<double>(static_cast<float>(s.bin(1, i).ntotal));
}

void BM_transform_complex(benchmark::State& state) {
    const tarvel::tarvel_state& s = binned_state();
    tarvel::complex_buffer buf = tarvel::make_complex_buffer(length);
    for (auto _ : state) {
        for (int i = 1; i <= length; ++i) buf[i - 1] = {series_value(s, i), 0.0};
        tarvel::transform_backward(buf.get(), length);
        benchmark::DoNotOptimize(buf.get());
    }
}
BENCHMARK(BM_transform_complex)->Unit(benchmark::kMillisecond);

void BM_transform_real_input(benchmark::State& state) {
    const tarvel::tarvel_state& s = binned_state();
    tarvel::complex_buffer buf = tarvel::make_complex_buffer(length + 1);
    auto* re = reinterpret_cast<double*>(buf.get());
    auto* c = reinterpret_cast<fftw_complex*>(buf.get());
    fftw_plan plan = fftw_plan_dft_r2c_1d(length, re, c, FFTW_ESTIMATE);
    for (auto _ : state) {
        for (int i = 1; i <= length; ++i) re[i - 1] = series_value(s, i);
        fftw_execute_dft_r2c(plan, re, c);
        // The r2c result is the negative-exponent transform of indices 0..n/2: conjugate it and
        // fill n/2+1..n-1 with the mirror image.
        tarvel::complex_t* z = buf.get();
        for (int k = 0; k <= length / 2; ++k) z[k] = std::conj(z[k]);
        for (int k = 1; k < length / 2; ++k) z[length - k] = std::conj(z[k]);
        benchmark::DoNotOptimize(buf.get());
    }
    fftw_destroy_plan(plan);
}
BENCHMARK(BM_transform_real_input)->Unit(benchmark::kMillisecond);

}  // namespace
