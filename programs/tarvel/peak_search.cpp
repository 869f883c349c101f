#include "programs/tarvel/peak_search.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "runtime/format.hpp"
#include "runtime/units.hpp"

namespace tarvel {
namespace {

constexpr std::int32_t low_cells = 10;    // cells 1..10 are cleared before the search
constexpr std::int32_t high_cells = 11;   // and cells nsize-10..nsize
constexpr std::int32_t min_search_size = low_cells + high_cells + 1;  // below it nothing is left

// The largest remaining magnitude, computed with a tournament tree over blocks of cells. A
// full scan from cell 0 keeps its choice unless a later cell is strictly greater, so it picks
// the lowest cell of the largest value, a NaN never wins, and it stays at cell 0 (a guard cell,
// always 0) when no cell is positive. Each block and each tree node holds exactly that choice
// for its cells, starting from value 0 at cell 0, and a node takes its right child only when
// that is strictly greater: the root is the scan's choice.
class max_tree {
public:
    static constexpr std::int32_t block = 32;

    // `v` has cells 0..ncells-1 and outlives the tree's use.
    void build(const double* v, std::int32_t ncells) {
        v_ = v;
        ncells_ = ncells;
        const std::int32_t nblocks = (ncells + block - 1) / block;
        leaves_ = 1;
        while (leaves_ < nblocks) leaves_ *= 2;
        nodes_.assign(static_cast<std::size_t>(2 * leaves_), node{0.0, 0});
        for (std::int32_t b = 0; b < nblocks; ++b) nodes_[leaves_ + b] = scan_block(b);
        for (std::int32_t i = leaves_ - 1; i >= 1; --i) nodes_[i] = pick(nodes_[2 * i], nodes_[2 * i + 1]);
    }

    // The scan's choice: the cell (0 when no cell is positive) and its value.
    std::int32_t best_cell() const { return nodes_[1].cell; }
    bool has_positive() const { return std::isgreater(nodes_[1].value, 0.0); }

    // Cells lo..hi (inclusive) have changed.
    void update(std::int32_t lo, std::int32_t hi) {
        std::int32_t a = leaves_ + lo / block;
        std::int32_t b = leaves_ + hi / block;
        for (std::int32_t i = a; i <= b; ++i) nodes_[i] = scan_block(i - leaves_);
        while (a > 1) {
            a /= 2;
            b /= 2;
            for (std::int32_t i = a; i <= b; ++i) nodes_[i] = pick(nodes_[2 * i], nodes_[2 * i + 1]);
        }
    }

private:
    struct node {
        double value;
        std::int32_t cell;
    };

    static node pick(const node& left, const node& right) {
        return std::isgreater(right.value, left.value) ? right : left;
    }

    node scan_block(std::int32_t b) const {
        node best{0.0, 0};
        const std::int32_t end = std::min(ncells_, (b + 1) * block);
        for (std::int32_t c = b * block; c < end; ++c) {
            if (std::isgreater(v_[c], best.value)) best = node{v_[c], c};
        }
        return best;
    }

    const double* v_ = nullptr;
    std::int32_t ncells_ = 0;
    std::int32_t leaves_ = 1;
    std::vector<node> nodes_;
};

}  // namespace

void find_peak_freq(const complex_t* datac, std::ptrdiff_t stride, std::int32_t nsize,
                    std::array<double, n_peaks>& freq) {
    if (nsize <= 0) return;  // only the two guard cells, both 0
    // The magnitude array, cells 0..nsize+1 with guard cells 0 and nsize+1. It is reused from
    // call to call so that a pass of up to 40 searches does not map fresh pages each time.
    static std::vector<double> temp;
    const std::int32_t ncells = nsize + 2;
    temp.resize(static_cast<std::size_t>(ncells));
    temp[0] = 0.0;
    temp[ncells - 1] = 0.0;
    bool all_zero = true;
    for (std::int32_t i = 1; i <= nsize; ++i) {
        const complex_t z = datac[(i - 1) * stride];
        const double v = std::sqrt(z.real() * z.real() + z.imag() * z.imag());
        temp[i] = v;
        if (!(v == 0.0)) all_zero = false;
    }
    if (all_zero) return;
    // With fewer cells than the two cleared ends, nothing remains to search.
    if (nsize < min_search_size) return;
    std::fill(temp.begin() + 1, temp.begin() + 1 + low_cells, 0.0);
    std::fill(temp.begin() + (nsize - high_cells + 1), temp.begin() + (nsize + 1), 0.0);

    static max_tree tree;
    tree.build(temp.data(), ncells);

    static const rt::format line_format("(i10,1x,es12.4,1x,i10,1x,5es12.4)");
    static rt::record_writer line(line_format);
    for (std::int32_t n = 1; n <= n_peaks; ++n) {
        // No positive cell left: the choice would be guard cell 0 and the neighbourhood to
        // clear would lie below the array. The search ends; later entries keep their values.
        if (!tree.has_positive()) break;
        const std::int32_t q = tree.best_cell();  // 11 <= q <= nsize - 11 after the clearing
        const std::int32_t j = q + 1;
        const double* v = temp.data();
        freq[n - 1] = static_cast<double>(j);
        const double c = v[j];
        const double a = 0.5 * ((v[j + 1] + v[j - 1]) - 2.0 * v[j]);
        const double b = 0.5 * (v[j + 1] - v[j - 1]);
        double x = 0.0;
        if (std::isgreater(a, 0.0)) x = -((b * 0.5) / a);
        line.reset();
        line << j << v[j] << n << freq[n - 1] << (x + j) / nsize * 100.0 << a << b << c;
        line.write(rt::unit_stdout);
        freq[n - 1] = j + x;
        const std::int32_t lo = std::max(j - 5, 0);
        const std::int32_t hi = std::min(j + 5, ncells - 1);
        std::fill(temp.begin() + lo, temp.begin() + hi + 1, 0.0);
        tree.update(lo, hi);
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
