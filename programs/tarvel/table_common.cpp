#include "programs/tarvel/table_common.hpp"

#include <cstddef>

namespace tarvel {

double mean_fiber_position(const tarvel_state& s, int h) {
    const auto& hits = s.tot_hits[static_cast<std::size_t>(h - 1)];
    double sum = 0.0;
    std::uint32_t count = 0;  // wraps as a 32-bit sum
    for (int j = 0; j < n_fibers; ++j) {
        sum += static_cast<double>(hits[j]) * fiber_pos[j];
        count += static_cast<std::uint32_t>(hits[j]);
    }
    const auto total = static_cast<std::int32_t>(count);
    // Floating-point traps are on: no 0/0 for a harp that was never hit.
    if (total == 0) return 0.0;
    return sum / static_cast<double>(total);
}

}  // namespace tarvel
