#include "programs/tarvel/peak_search.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include <emmintrin.h>

#include "runtime/format.hpp"
#include "runtime/units.hpp"

namespace tarvel {
namespace {

constexpr std::int32_t low_cells = 10;   // cells 1..10 are cleared before the search
constexpr std::int32_t high_cells = 11;  // and cells nsize-10..nsize
constexpr std::int32_t min_search_size = low_cells + high_cells + 1;  // below it nothing is left

double squared_magnitude(const complex_t& z) { return z.real() * z.real() + z.imag() * z.imag(); }

// The magnitude array of the search (cells 0..nsize+1, cell i holding |datac(i)|, guard cells
// and removed cells 0), kept implicitly: the input is read only and a magnitude is computed
// where it is needed, with one bit per removed cell. The largest value is found with a
// tournament tree over blocks of cells.
//
// A full scan from cell 0 keeps its choice unless a later cell is strictly greater, so it
// picks the lowest cell of the largest value, a NaN never wins, and it stays at cell 0 (a
// guard cell) when no cell is positive. Each block holds the largest magnitude of its cells
// (NaN left out, at least 0); a tree node takes its right child only when that is strictly
// greater, so the root's block is the lowest block holding the scan's value, and the scan's
// cell is the lowest cell of that block with that value. The square root is monotonic, so a
// block's largest magnitude is the square root of its largest squared magnitude: the build
// takes one square root per block. Every magnitude is computed by the same operations, so
// values computed at different times are identical.
class magnitude_search {
public:
    static constexpr std::int32_t block = 64;

    // Reads the input and returns false when every magnitude is 0.
    bool build(const complex_t* data, std::ptrdiff_t stride, std::int32_t nsize) {
        data_ = data;
        stride_ = stride;
        nsize_ = nsize;
        nblocks_ = (nsize + block - 1) / block;
        leaves_ = 1;
        while (leaves_ < nblocks_) leaves_ *= 2;
        removed_.assign(static_cast<std::size_t>(nblocks_), 0);
        nodes_.assign(static_cast<std::size_t>(2 * leaves_), node{0.0, 0});
        __m128d nonzero = _mm_setzero_pd();
        for (std::int32_t b = 0; b < nblocks_; ++b) {
            nodes_[leaves_ + b] = node{std::sqrt(block_max_squared(b, nonzero)), b};
        }
        return _mm_movemask_pd(nonzero) != 0;
    }

    // Sets cells lo..hi (clipped to 1..nsize) to 0.
    void remove(std::int32_t lo, std::int32_t hi) {
        lo = std::max(lo, 1) - 1;  // data indices from here on
        hi = std::min(hi, nsize_) - 1;
        if (lo > hi) return;
        for (std::int32_t i = lo; i <= hi; ++i) removed_[i / block] |= std::uint64_t{1} << (i % block);
        for (std::int32_t b = lo / block; b <= hi / block; ++b)
            nodes_[leaves_ + b].value = std::sqrt(masked_max_squared(b));
        std::int32_t a = leaves_ + lo / block;
        std::int32_t z = leaves_ + hi / block;
        while (a > 1) {
            a /= 2;
            z /= 2;
            for (std::int32_t i = a; i <= z; ++i) nodes_[i] = pick(nodes_[2 * i], nodes_[2 * i + 1]);
        }
    }

    void make_tree() {
        for (std::int32_t i = leaves_ - 1; i >= 1; --i) nodes_[i] = pick(nodes_[2 * i], nodes_[2 * i + 1]);
    }

    // The value of cell k of the magnitude array.
    double value(std::int32_t k) const {
        if (k < 1 || k > nsize_) return 0.0;
        const std::int32_t i = k - 1;
        if ((removed_[i / block] >> (i % block)) & 1) return 0.0;
        return std::sqrt(squared_magnitude(data_[i * stride_]));
    }

    // The scan's choice: its cell, or 0 when no cell is positive.
    std::int32_t best_cell() const {
        const node& root = nodes_[1];
        if (!std::isgreater(root.value, 0.0)) return 0;
        const std::int32_t first = root.block * block + 1;
        const std::int32_t last = std::min(first + block - 1, nsize_);
        for (std::int32_t k = first; k <= last; ++k) {
            if (value(k) == root.value) return k;
        }
        return 0;  // not reached: the block's value is one of its cells' values
    }

private:
    struct node {
        double value;
        std::int32_t block;
    };

    static node pick(const node& left, const node& right) {
        return std::isgreater(right.value, left.value) ? right : left;
    }

    // Largest squared magnitude of block b, NaN left out, at least 0; `nonzero` collects the
    // cells that are not 0 (NaN included). Two cells per step; all comparisons are quiet.
    double block_max_squared(std::int32_t b, __m128d& nonzero) const {
        const std::int32_t lo = b * block;
        const std::int32_t hi = std::min(lo + block, nsize_);
        const __m128d zero = _mm_setzero_pd();
        __m128d best = zero;
        std::int32_t i = lo;
        for (; i + 2 <= hi; i += 2) {
            const __m128d z0 = _mm_loadu_pd(reinterpret_cast<const double*>(data_ + i * stride_));
            const __m128d z1 = _mm_loadu_pd(reinterpret_cast<const double*>(data_ + (i + 1) * stride_));
            const __m128d p0 = _mm_mul_pd(z0, z0);
            const __m128d p1 = _mm_mul_pd(z1, z1);
            const __m128d sq = _mm_add_pd(_mm_unpacklo_pd(p0, p1), _mm_unpackhi_pd(p0, p1));
            nonzero = _mm_or_pd(nonzero, _mm_cmpneq_pd(sq, zero));
            best = _mm_max_pd(best, _mm_and_pd(sq, _mm_cmpord_pd(sq, sq)));
        }
        double result = std::max(_mm_cvtsd_f64(best), _mm_cvtsd_f64(_mm_unpackhi_pd(best, best)));
        for (; i < hi; ++i) {
            const double sq = squared_magnitude(data_[i * stride_]);
            if (!(sq == 0.0)) nonzero = _mm_set1_pd(-1.0);
            if (std::isgreater(sq, result)) result = sq;
        }
        return result;
    }

    // The same over the cells of block b that have not been removed.
    double masked_max_squared(std::int32_t b) const {
        const std::int32_t lo = b * block;
        const std::int32_t hi = std::min(lo + block, nsize_);
        const std::uint64_t removed = removed_[b];
        double result = 0.0;
        for (std::int32_t i = lo; i < hi; ++i) {
            if ((removed >> (i - lo)) & 1) continue;
            const double sq = squared_magnitude(data_[i * stride_]);
            if (std::isgreater(sq, result)) result = sq;
        }
        return result;
    }

    const complex_t* data_ = nullptr;
    std::ptrdiff_t stride_ = 1;
    std::int32_t nsize_ = 0;
    std::int32_t nblocks_ = 0;
    std::int32_t leaves_ = 1;
    std::vector<std::uint64_t> removed_;
    std::vector<node> nodes_;
};

}  // namespace

struct peak_search_work {
    magnitude_search cells;
    const rt::format line_format{"(i10,1x,es12.4,1x,i10,1x,5es12.4)"};
    rt::record_writer line{line_format};
};

void work_deleter::operator()(peak_search_work* w) const { delete w; }

std::unique_ptr<peak_search_work, work_deleter> make_peak_search_work() {
    return std::unique_ptr<peak_search_work, work_deleter>(new peak_search_work());
}

void find_peak_freq(peak_search_work& work, const complex_t* datac, std::ptrdiff_t stride, std::int32_t nsize,
                    std::array<double, n_peaks>& freq) {
    if (nsize <= 0) return;  // only the two guard cells, both 0
    magnitude_search& cells = work.cells;
    if (!cells.build(datac, stride, nsize)) return;  // zero everywhere
    // With fewer cells than the two cleared ends, nothing remains to search.
    if (nsize < min_search_size) return;
    cells.remove(1, low_cells);
    cells.remove(nsize - high_cells + 1, nsize);
    cells.make_tree();

    rt::record_writer& line = work.line;
    for (std::int32_t n = 1; n <= n_peaks; ++n) {
        // No positive cell left: the choice would be guard cell 0 and the neighbourhood to
        // clear would lie below the array. The search ends; later entries keep their values.
        const std::int32_t q = cells.best_cell();  // 11 <= q <= nsize - 11 when found
        if (q == 0) break;
        // q counted from 1 from cell 0, then used as a cell number: the refinement centres above the maximum.
        const std::int32_t j = q + 1;
        freq[n - 1] = static_cast<double>(j);
        const double below = cells.value(j - 1);
        const double c = cells.value(j);
        const double above = cells.value(j + 1);
        const double a = 0.5 * ((above + below) - 2.0 * c);
        const double b = 0.5 * (above - below);
        double x = 0.0;
        if (std::isgreater(a, 0.0)) x = -((b * 0.5) / a);
        line.reset();
        line << j << c << n << freq[n - 1] << (x + j) / nsize * 100.0 << a << b << c;
        line.write(rt::unit_stdout);
        freq[n - 1] = j + x;
        cells.remove(j - 5, j + 5);
    }
}

void find_freq_near(double f0, double fh, double fv, std::span<const double> freq_in,
                    std::span<double> freq) {
    const double refs[3] = {f0, fh, fv};
    for (std::size_t r = 0; r < 3; ++r) {
        double best_distance = std::numeric_limits<double>::infinity();
        std::size_t best = 0;
        for (std::size_t i = 0; i < freq_in.size(); ++i) {
            const double d = std::fabs(freq_in[i] - refs[r]);
            if (std::isless(d, best_distance)) {
                best_distance = d;
                best = i;
            }
        }
        if (!freq_in.empty()) freq[r] = freq_in[best];
    }
}

}  // namespace tarvel
