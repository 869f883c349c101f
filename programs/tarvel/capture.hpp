#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "programs/tarvel/tarvel_state.hpp"

namespace tarvel {

// The capture count over every run of the run list: capture.dat (left open).
void capture(const std::array<std::string, n_runs>& file, std::int32_t kfiles, std::int32_t turns_to_store);

}  // namespace tarvel
