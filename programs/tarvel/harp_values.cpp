#include "programs/tarvel/harp_values.hpp"

#include <cstddef>

namespace tarvel {

std::int32_t harp_hit_total(const tarvel_state& s, int h) {
    std::int32_t total = 0;
    for (std::int32_t c : s.tot_hits[static_cast<std::size_t>(h - 1)]) total = wrapping_add(total, c);
    return total;
}

double mean_fiber_position(const tarvel_state& s, int h) {
    const auto& hits = s.tot_hits[static_cast<std::size_t>(h - 1)];
    double sum = 0.0;
    for (int j = 0; j < n_fibers; ++j) sum += static_cast<double>(hits[j]) * fiber_pos[j];
    const std::int32_t total = harp_hit_total(s, h);
    // Floating-point traps are on: no 0/0 for a harp that was never hit.
    if (total == 0) return 0.0;
    return sum / static_cast<double>(total);
}

}  // namespace tarvel
