#pragma once
#include "programs/tarvel/tarvel_state.hpp"

namespace tarvel {

// Last step of a harp pass: fiberPhaseSpace.dat, Fiber-<wbin>ns.dat (left open) and
// FiberChromaticity.dat (left open on lun1).
void write_side_tables(tarvel_state& s);

}  // namespace tarvel
