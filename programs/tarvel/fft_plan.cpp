#include "programs/tarvel/fft_plan.hpp"

#include <fftw3.h>

#include <string>
#include <vector>

#include "runtime/fatal.hpp"

namespace tarvel {
namespace {

struct cached_plan {
    std::int32_t n;
    int alignment;  // fftw_alignment_of of the array the plan was made on
    fftw_plan plan;
};

// A handful of entries per run (one length, rarely two alignments): a linear search is enough.
std::vector<cached_plan>& plan_cache() {
    static std::vector<cached_plan>* cache = new std::vector<cached_plan>();  // kept to the end
    return *cache;
}

}  // namespace

void transform_backward(complex_t* data, std::int32_t n) {
    if (n <= 0) return;
    auto* a = reinterpret_cast<fftw_complex*>(data);
    const int alignment = fftw_alignment_of(reinterpret_cast<double*>(data));
    for (const cached_plan& p : plan_cache()) {
        if (p.n == n && p.alignment == alignment) {
            fftw_execute_dft(p.plan, a, a);
            return;
        }
    }
    // FFTW_ESTIMATE does not touch the arrays while planning, so the plan is made on the data
    // itself; the plan is then valid for every array of the same alignment.
    fftw_plan plan = fftw_plan_dft_1d(n, a, a, FFTW_BACKWARD, FFTW_ESTIMATE);
    if (plan == nullptr) rt::fatal_error("no FFTW plan for a transform of length " + std::to_string(n));
    plan_cache().push_back({n, alignment, plan});
    fftw_execute_dft(plan, a, a);
}

}  // namespace tarvel
