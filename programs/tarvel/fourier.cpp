#include "programs/tarvel/fourier.hpp"

#include <array>
#include <cmath>

#include "programs/tarvel/fft_plan.hpp"
#include "programs/tarvel/peak_search.hpp"
#include "programs/tarvel/harp_values.hpp"
#include "runtime/free_format.hpp"

namespace tarvel {
namespace {

constexpr double two = 2.0;

// The spectrum length 2^n from the single-precision logarithm of the highest bin. With
// nothing binned (tbin_max 0) there is no logarithm to take: the length is 1.
void spectrum_length(tarvel_state& s) {
    if (s.tbin_max >= 1) {
        const float log_max = std::log(static_cast<float>(s.tbin_max));
        s.n = static_cast<std::int32_t>(static_cast<double>(log_max) / std::log(two));
    } else {
        s.n = 0;
    }
    s.m = static_cast<std::int32_t>(std::pow(two, s.n));
}

// The work arrays and the series of the active fibres hold `cells` cells per harp (fibre
// series: `cells` cells each). They are made by the first pass and enlarged only when a
// later pass needs a longer spectrum; their contents are written before each use.
void size_work_arrays(tarvel_state& s) {
    const bool grow = s.m > s.cells;
    if (grow) {
        const std::size_t total = static_cast<std::size_t>(n_harps) * static_cast<std::size_t>(s.m);
        s.datac = make_complex_buffer(total);
        s.datac_ave = make_complex_buffer(total);
        s.datac_rms = make_complex_buffer(total);
        s.cells = s.m;
    }
    for (auto& per_harp : s.fft_fiber) {
        for (int j = fiber_lo; j < fiber_lo + n_fibers; ++j) {
            complex_buffer& series = per_harp[j - fiber_lo];
            if (s.active(j) && (grow || !series))
                series = make_complex_buffer(static_cast<std::size_t>(s.cells));
        }
    }
}

complex_t single(double v) { return {static_cast<double>(static_cast<float>(v)), 0.0}; }

void transform_and_search(peak_search_work& work, complex_t* series, std::int32_t m,
                          peak_list_struct& peaks) {
    transform_backward(series, m);
    find_peak_freq(work, series, 1, m, peaks.freq);
}

}  // namespace

void compute_spectra(tarvel_state& s) {
    if (s.tbin_max == 0) rt::print(" nothing binned (tbin_max = 0): spectra of length 1");
    spectrum_length(s);
    rt::print("log(tbin_max)/log(two)=", s.n);
    rt::print("two**n =", s.m);
    size_work_arrays(s);
    if (s.peak_work == nullptr) s.peak_work = make_peak_search_work();

    const std::int32_t m = s.m;
    for (int h = 1; h <= n_harps; ++h) {
        if (harp_hit_total(s, h) == 0) rt::print(" harp", h, "has no fibre hit: closed orbit taken as 0");
        const double closed_orbit = mean_fiber_position(s, h);
        const std::size_t row = static_cast<std::size_t>(h - 1) * static_cast<std::size_t>(s.cells);
        complex_t* counts = s.datac.get() + row;
        complex_t* means = s.datac_ave.get() + row;
        complex_t* variances = s.datac_rms.get() + row;
        // One pass over the bins fills the three series and the active fibres' series.
        std::array<int, n_fibers> fibers{};
        std::array<complex_t*, n_fibers> fiber_series{};
        int nactive = 0;
        for (int k = 0; k < n_fibers; ++k) {
            if (!s.active(k + fiber_lo)) continue;
            fibers[nactive] = k;
            fiber_series[nactive++] = s.fft_fiber[h - 1][k].get();
        }
        for (std::int32_t i = 1; i <= m; ++i) {
            const harp_struct& b = s.bin(h, i);
            counts[i - 1] = single(static_cast<double>(b.ntotal));
            means[i - 1] = single(b.average - closed_orbit);
            variances[i - 1] = single(b.rms);
            for (int f = 0; f < nactive; ++f)
                fiber_series[f][i - 1] = single(static_cast<double>(b.fiber[fibers[f]]));
        }

        rt::print(" tbin_max = ", s.tbin_max, " log(two) = ", std::log(two), " n= ", s.n, " m = ", m,
                  " size(data_cos(fiberNum,:) = ", s.cells);

        transform_and_search(*s.peak_work, counts, m, s.fr[h - 1]);
        transform_and_search(*s.peak_work, means, m, s.tune[h - 1]);
        transform_and_search(*s.peak_work, variances, m, s.width[h - 1]);
        for (int f = 0; f < nactive; ++f)
            transform_and_search(*s.peak_work, fiber_series[f], m, s.fiber_tune[h - 1][fibers[f]]);
    }
}

}  // namespace tarvel
