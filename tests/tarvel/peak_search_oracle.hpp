/*
 * Copies the magnitudes into temp, whose cells 0 and nsize + 1 stay zero as guards, and zeroes the
 * cells near both ends. Each round takes the lowest-indexed strictly largest cell, fits a parabola
 * one cell above it, prints a line and clears eleven cells around the fit.
 */
#pragma once
// The peak search written as its 100 full scans over the magnitude array, as plainly as
// possible: the oracle for the tournament-tree search (tests) and its baseline (benchmarks).
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "programs/tarvel/tarvel_state.hpp"
#include "runtime/format.hpp"
#include "runtime/units.hpp"

namespace peak_search_oracle {

inline void find_peak_freq_scan(const tarvel::complex_t* datac, std::ptrdiff_t stride, std::int32_t nsize,
                                std::array<double, tarvel::n_peaks>& freq) {
    if (nsize < 0) return;
    const std::int32_t last = nsize + 1;
    std::vector<double> temp(static_cast<std::size_t>(nsize) + 2, 0.0);
    for (std::int32_t i = 1; i <= nsize; ++i) {
        const tarvel::complex_t z = datac[(i - 1) * stride];
        temp[i] = std::sqrt(z.real() * z.real() + z.imag() * z.imag());
    }
    bool all_zero = true;
    for (double v : temp) all_zero = all_zero && v == 0.0;
    if (all_zero) return;
    auto clear = [&](std::int32_t lo, std::int32_t hi) {
        for (std::int32_t c = lo; c <= hi; ++c)
            if (c >= 0 && c <= last) temp[c] = 0.0;
    };
    clear(1, 10);
    clear(nsize - 10, nsize);
    static const rt::format line_format("(i10,1x,es12.4,1x,i10,1x,5es12.4)");
    for (std::int32_t n = 1; n <= tarvel::n_peaks; ++n) {
        std::int32_t q = 0;
        for (std::int32_t c = 0; c <= last; ++c)
            if (std::isgreater(temp[c], temp[q])) q = c;
        if (q == 0) return;  // nothing positive left
        // Cells 1–10 and nsize-10..nsize are zero, so q lies in 11..nsize-11 and j ± 1 stays
        // inside temp. For example, 4 in cell 30 with zeros above gives j = 31, a = 2, b = -2, x =
        // 0.5 and a frequency of 31.5.
        const std::int32_t j = q + 1;
        freq[n - 1] = j;
        const double c = temp[j];
        const double a = 0.5 * ((temp[j + 1] + temp[j - 1]) - 2.0 * temp[j]);
        const double b = 0.5 * (temp[j + 1] - temp[j - 1]);
        double x = 0.0;
        // An offset is applied only for positive curvature; a NaN or non-positive a leaves the
        // peak at j.
        if (std::isgreater(a, 0.0)) x = -((b * 0.5) / a);
        rt::record_writer w(line_format);
        w << j << temp[j] << n << freq[n - 1] << (x + j) / nsize * 100.0 << a << b << c;
        w.write(rt::unit_stdout);
        freq[n - 1] = j + x;
        clear(j - 5, j + 5);
    }
}

}  // namespace peak_search_oracle
