#pragma once
#include "programs/tarvel/tarvel_state.hpp"

namespace tarvel {

// Third step of a harp pass: sets wbin, writes FiberHarp-<wbin>ns.dat (FiberHarp-<wbin>ns.dat_central_fib
// when exactly one fibre is active), closes lun1.
void write_harp_table(tarvel_state& s);

}  // namespace tarvel
