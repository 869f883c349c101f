#pragma once
#include <array>
#include <string>

#include "programs/tarvel/tarvel_state.hpp"

namespace tarvel {

// Merges the time-dependent moments of every run of the run list of `s`, fits the decay:
// time_dep_moments_all.dat (left open). The slot tables are made on the first call and kept
// in s.time_dep.
void compile_time_dep(tarvel_state& s);

}  // namespace tarvel
