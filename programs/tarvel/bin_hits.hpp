#pragma once
#include "programs/tarvel/tarvel_state.hpp"

namespace tarvel {

// First step of a harp pass: bins the crossings of the first three runs of the run list
// with the width time_bin(ix_timbin); copies every line read to the copy file in the first
// pass. Ends the run at the designed stop (a bin above 600000).
void bin_hits(tarvel_state& s);

}  // namespace tarvel
