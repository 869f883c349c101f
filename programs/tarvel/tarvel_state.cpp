#include "programs/tarvel/tarvel_state.hpp"

#include <fftw3.h>

#include <cstdlib>
#include <new>

#include "runtime/alloc.hpp"

namespace tarvel {

void fftw_deleter::operator()(complex_t* p) const { fftw_free(p); }
void free_deleter::operator()(void* p) const { std::free(p); }

complex_buffer make_complex_buffer(std::size_t n) {
    void* p = fftw_malloc(sizeof(complex_t) * (n == 0 ? 1 : n));
    if (p == nullptr) rt::fatal_insufficient_memory();
    auto* c = static_cast<complex_t*>(p);
    for (std::size_t i = 0; i < n; ++i) new (c + i) complex_t(0.0, 0.0);
    return complex_buffer(c);
}

// The list line starts blank: a run list that yields no line prints it as 50 blanks.
tarvel_state::tarvel_state() : file{}, dir_file_name(50, ' '), wbin(6, ' ') {
    for (auto& f : file) f.assign(run_entry_len, ' ');
    // calloc hands out zeroed pages without touching them: the accumulator is 150 MiB.
    void* p = std::calloc(static_cast<std::size_t>(n_harps) * n_bins_per_harp, sizeof(harp_struct));
    if (p == nullptr) rt::fatal_insufficient_memory();
    harp.reset(static_cast<harp_struct*>(p));
}

}  // namespace tarvel
