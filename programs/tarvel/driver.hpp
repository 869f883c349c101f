#pragma once
#include "programs/tarvel/tarvel_state.hpp"

namespace tarvel {

// The whole run after the process set-up: settings, unpacking, copy file, discovery, the
// run summaries and the harp passes. Returns at the normal end.
void run_tarvel(tarvel_state& s);

// The settings group INPUT over the members of `settings`, in their order.
void read_settings(tarvel_state& s);

// Runs "ls */harp_plane_hits.dat > dirs.dat" and reads dirs.dat into the run list.
void discover_runs(tarvel_state& s);

}  // namespace tarvel
