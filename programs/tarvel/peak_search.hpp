#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "programs/tarvel/tarvel_state.hpp"

namespace tarvel {

// The storage of the search, reused from call to call so that a pass of up to 40 searches
// allocates nothing (the run state keeps one).
std::unique_ptr<peak_search_work, work_deleter> make_peak_search_work();

// The 100 strongest peaks of a transformed sequence of `nsize` elements read with `stride`
// (in elements), refined by a three-point parabola; one console line per peak. An input
// that is zero everywhere leaves `freq` as it was.
void find_peak_freq(peak_search_work& work, const complex_t* datac, std::ptrdiff_t stride, std::int32_t nsize,
                    std::array<double, n_peaks>& freq);

// The entries of `freq_in` nearest to f0, fh and fv, into freq[0..2].
void find_freq_near(double f0, double fh, double fv, std::span<const double> freq_in, std::span<double> freq);

}  // namespace tarvel
