#pragma once
#include "programs/tarvel/tarvel_state.hpp"

namespace tarvel {

// Second step of a harp pass: spectrum length, the per-harp and per-fibre series, their
// transforms and peak lists.
void compute_spectra(tarvel_state& s);

}  // namespace tarvel
