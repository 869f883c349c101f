#pragma once
#include <array>
#include <string>

#include "programs/tarvel/tarvel_state.hpp"

namespace tarvel {

// Merges every run's time-dependent moments, fits the decay: time_dep_moments_all.dat (left open).
void compile_time_dep(const std::array<std::string, n_runs>& file);

}  // namespace tarvel
