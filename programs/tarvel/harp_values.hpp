#pragma once
// Values of a harp that the spectra and the result tables share: its wrapped hit total, the
// hit-weighted mean fibre position, and the conversions of bin indices and peak positions
// to MHz.
#include <cstdint>

#include "programs/tarvel/tarvel_state.hpp"

namespace tarvel {

// The hit totals of tot_hits for harp h (1..4) summed as a 32-bit integer that wraps.
std::int32_t harp_hit_total(const tarvel_state& s, int h);

// The closed orbit of harp h (1..4): the fibre centres weighted by the hit totals of
// tot_hits, summed from fibre -3 to 3 in double precision, divided by harp_hit_total.
// A harp without any hit gives 0.
double mean_fiber_position(const tarvel_state& s, int h);

// A peak-list entry (bin units) as MHz: ((e / m) / width) / 1e6, divided in this order.
inline double peak_mhz(double e, std::int32_t m, double width) { return ((e / m) / width) / 1.0e6; }

// The frequency of bin `tbin` in MHz: ((tbin / width) / m) / 1e6, divided in this order.
inline double bin_mhz(std::int32_t tbin, double width, std::int32_t m) {
    return ((static_cast<double>(tbin) / width) / m) / 1.0e6;
}

}  // namespace tarvel
