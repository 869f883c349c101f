#pragma once
// The spectrum transform: X_k = sum_j x_j exp(+2 pi i j k / n), unnormalised, in place, natural
// order (FFTW's backward complex transform in double precision). Plans are made once per
// length and memory alignment with FFTW_ESTIMATE, which leaves the data untouched while
// planning, and are kept for the rest of the run. A length that FFTW cannot plan ends the run
// with "tarvel: no FFTW plan for a transform of length <n>" and status 1.
#include <cstdint>

#include "programs/tarvel/tarvel_state.hpp"

namespace tarvel {

// Transforms the `n` contiguous values at `data` in place. `data` lies in storage from
// fftw_malloc (a complex_buffer or an offset into one); any alignment is served.
void transform_backward(complex_t* data, std::int32_t n);

}  // namespace tarvel
