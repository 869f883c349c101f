#include "programs/tarvel/peak_search.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "runtime/format.hpp"
#include "runtime/platform/fp_mode.hpp"
#include "runtime/units.hpp"
#include "tests/tarvel/peak_search_oracle.hpp"

namespace {

using tarvel::complex_t;
using peak_list = std::array<double, tarvel::n_peaks>;

const double nan = std::numeric_limits<double>::quiet_NaN();

// A list of sentinels, so that entries the search does not write are seen.
peak_list sentinel_list() {
    peak_list f;
    for (int k = 0; k < tarvel::n_peaks; ++k) f[k] = -1000.0 - k;
    return f;
}

struct search_result {
    peak_list freq;
    std::string out;
};

// Runs a search and returns what it left in the list and wrote to standard output.
template <class Search>
search_result capture(Search search, const std::vector<complex_t>& data, std::ptrdiff_t stride, int nsize) {
    search_result r{sentinel_list(), {}};
    rt::flush_all();
    testing::internal::CaptureStdout();
    search(data.data(), stride, nsize, r.freq);
    rt::flush_all();
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

// The search with its own storage, or with `work` kept from earlier searches.
search_result tree_search(const std::vector<complex_t>& data, int nsize, std::ptrdiff_t stride = 1,
                          tarvel::peak_search_work* work = nullptr) {
    const auto own = tarvel::make_peak_search_work();
    tarvel::peak_search_work& w = work != nullptr ? *work : *own;
    return capture([&](const complex_t* d, std::ptrdiff_t st, std::int32_t n,
                       std::array<double, tarvel::n_peaks>& f) { tarvel::find_peak_freq(w, d, st, n, f); },
                   data, stride, nsize);
}

search_result scan_search(const std::vector<complex_t>& data, int nsize, std::ptrdiff_t stride = 1) {
    return capture(peak_search_oracle::find_peak_freq_scan, data, stride, nsize);
}

// Magnitudes given per cell 1..nsize (as real parts).
std::vector<complex_t> from_cells(const std::vector<double>& cells) {
    return std::vector<complex_t>(cells.begin(), cells.end());
}

void expect_same_lists(const peak_list& a, const peak_list& b) {
    EXPECT_EQ(std::memcmp(a.data(), b.data(), sizeof(a)), 0);
}

TEST(PeakSearch, MaximumWithTwoZerosAboveIt) {
    // S = 4 in cell q = 30, cells 31 and 32 zero: j = 31, a = S/2, b = -S/2, x = 0.5.
    std::vector<double> cells(64, 0.0);
    cells[30 - 1] = 4.0;
    const search_result r = tree_search(from_cells(cells), 64);
    EXPECT_EQ(
        r.out,
        "        31   0.0000E+00          1   3.1000E+01  4.9219E+01  2.0000E+00 -2.0000E+00  0.0000E+00\n");
    EXPECT_EQ(r.freq[0], 31.5);
    for (int k = 1; k < tarvel::n_peaks; ++k) EXPECT_EQ(r.freq[k], -1000.0 - k) << k;
}

TEST(PeakSearch, NoOffsetUnlessCurvatureIsPositive) {
    // Cells q, q+1, q+2 = 5, v, 3: a = 0.5 * (8 - 2v) is 0 for v = 4 and negative for v = 4.5.
    for (double v : {4.0, 4.5}) {
        std::vector<double> cells(100, 0.0);
        cells[39] = 5.0;  // q = 40, j = 41
        cells[40] = v;
        cells[41] = 3.0;
        const search_result r = tree_search(from_cells(cells), 100);
        EXPECT_EQ(r.freq[0], 41.0) << v;
        const std::string expected = rt::format_record("(i10,1x,es12.4,1x,i10,1x,5es12.4)", 41, v, 1, 41.0,
                                                       41.0, 0.5 * (8.0 - 2.0 * v), -1.0, v);
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), expected) << v;
    }
}

TEST(PeakSearch, InputsWithoutPeaksWriteNothing) {
    struct input_case {
        const char* name;
        std::vector<double> cells;
    };
    std::vector<double> ends(64, 0.0);  // only the cleared low and high cells are non-zero
    for (int i = 1; i <= 10; ++i) ends[i - 1] = 1e6;
    for (int i = 54; i <= 64; ++i) ends[i - 1] = 1e6;
    const std::vector<input_case> cases = {
        {"all zero", std::vector<double>(64, 0.0)},
        {"only the constant term",
         [] {
             std::vector<double> c(64, 0.0);
             c[0] = 64.0;
             return c;
         }()},
        {"only cleared cells", ends},
        {"NaN only", std::vector<double>(64, nan)},
        {"short, non-zero", std::vector<double>(21, 3.0)},
        {"shorter than the low cells", std::vector<double>(5, 3.0)},
    };
    for (const auto& c : cases) {
        const search_result r = tree_search(from_cells(c.cells), static_cast<int>(c.cells.size()));
        EXPECT_EQ(r.out, "") << c.name;
        expect_same_lists(r.freq, sentinel_list());
    }
    const search_result empty = tree_search({}, 0);
    EXPECT_EQ(empty.out, "");
}

TEST(PeakSearch, EqualMaximaLowerCellFirst) {
    std::vector<double> cells(200, 0.0);
    cells[149] = 7.0;  // cell 150
    cells[59] = 7.0;   // cell 60
    cells[62] = 7.0;   // cell 63: inside the neighbourhood of cell 60, cleared with it
    const search_result r = tree_search(from_cells(cells), 200);
    EXPECT_EQ(r.freq[0], 61.5);
    EXPECT_EQ(r.freq[1], 151.5);
    EXPECT_EQ(r.freq[2], -1002.0);
}

TEST(PeakSearch, NanNeverWins) {
    std::vector<double> cells(200, 0.0);
    cells[29] = nan;   // cell 30, alone
    cells[119] = 2.0;  // cell 120
    cells[50] = 1.0;   // cell 51, with a NaN in cell 52: the parabola there reads the NaN
    cells[51] = nan;
    const search_result r = tree_search(from_cells(cells), 200);
    expect_same_lists(r.freq, scan_search(from_cells(cells), 200).freq);
    EXPECT_EQ(r.freq[0], 121.5);
    EXPECT_EQ(r.freq[1], 52.0);  // a is NaN there: no offset
}

// Random spectra of many shapes and lengths: the tree search must match the full scans in
// every list entry and every console line.
// One storage serves every search in turn, as in a run: sizes up and down, other data.
TEST(PeakSearch, MatchesFullScans) {
    std::mt19937_64 rng(12345);
    const auto work = tarvel::make_peak_search_work();
    const std::vector<int> sizes = {1,  9,  10, 11, 21,  22,  23,   24,   31,      32, 33,
                                    40, 63, 64, 65, 100, 257, 1024, 4099, 1 << 16, 23, 100};
    // near_ties: magnitudes one unit in the last place apart; sqrt_ties: distinct squared
    // magnitudes 1, 1 + 2^-52 whose square roots are both 1, beside 1 + 2^-51.
    enum shape {
        small_ints,
        plateaus,
        sparse,
        with_nans,
        continuous,
        complex_values,
        near_ties,
        sqrt_ties,
        shape_count
    };
    for (int nsize : sizes) {
        for (int sh = 0; sh < shape_count; ++sh) {
            for (std::ptrdiff_t stride : {1, 3}) {
                std::vector<complex_t> data(static_cast<std::size_t>(nsize) * stride, complex_t(9e9, 9e9));
                std::uniform_int_distribution<int> small(0, 3);
                std::uniform_real_distribution<double> unit(0.0, 1.0);
                double level = 0.0;
                for (int i = 0; i < nsize; ++i) {
                    double v = 0.0;
                    switch (sh) {
                        case small_ints: v = small(rng); break;
                        case plateaus:
                            if (unit(rng) < 0.1) level = small(rng);
                            v = level;
                            break;
                        case sparse: v = unit(rng) < 0.03 ? 1.0 + small(rng) : 0.0; break;
                        case with_nans: v = unit(rng) < 0.05 ? nan : small(rng); break;
                        default: v = unit(rng); break;
                    }
                    complex_t z(v, 0.0);
                    const int pick = small(rng);
                    if (sh == complex_values) z = complex_t(unit(rng) - 0.5, unit(rng) - 0.5);
                    if (sh == near_ties) z = complex_t(std::nextafter(1.0, pick - 1.0), 0.0);
                    if (sh == sqrt_ties)
                        z = complex_t(pick == 0 ? 0.0 : 1.0, std::ldexp(pick > 1 ? pick - 1 : 0, -26));
                    data[static_cast<std::size_t>(i) * stride] = z;
                }
                const search_result a = tree_search(data, nsize, stride, work.get());
                const search_result b = scan_search(data, nsize, stride);
                expect_same_lists(a.freq, b.freq);
                EXPECT_EQ(a.out, b.out) << "nsize " << nsize << " shape " << sh << " stride " << stride;
            }
        }
    }
}

// Under the program's floating-point mode (traps on invalid, division by zero, overflow)
// no reachable input raises a trap: tiny and huge finite magnitudes, zero curvature.
TEST(PeakSearchDeathTest, NoTrapUnderProgramMode) {
    EXPECT_EXIT(
        {
            rt::platform::set_floating_point_mode();
            std::vector<complex_t> data(4096);
            std::mt19937_64 rng(7);
            std::uniform_real_distribution<double> unit(0.0, 1.0);
            for (auto& z : data) z = complex_t(1e-150 * unit(rng), 1e150 * (unit(rng) < 0.01 ? 1.0 : 0.0));
            peak_list f{};
            rt::open_unit(rt::unit_stdout, "/dev/null", rt::open_mode::unknown);
            const auto work = tarvel::make_peak_search_work();
            tarvel::find_peak_freq(*work, data.data(), 1, 4096, f);
            std::vector<complex_t> flat(1024, complex_t(1e-300, 0.0));
            tarvel::find_peak_freq(*work, flat.data(), 1, 1024, f);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(FindFreqNear, FirstStrictlyNearest) {
    struct near_case {
        const char* name;
        std::vector<double> in;
        std::array<double, 3> expected;
    };
    const std::vector<near_case> cases = {
        {"nearest per reference", {6.0, 6.8, 0.1, 0.7, 2.5}, {6.8, 0.7, 2.5}},
        {"all equal", {3.0, 3.0, 3.0}, {3.0, 3.0, 3.0}},
        {"far away, one entry", {100.0}, {100.0, 100.0, 100.0}},
        {"same entry for two references", {0.0, 2.0, 50.0}, {2.0, 0.0, 2.0}},
    };
    for (const auto& c : cases) {
        std::array<double, 3> out{-1.0, -1.0, -1.0};
        tarvel::find_freq_near(6.7, 0.65, 2.68, c.in, out);
        EXPECT_EQ(out, c.expected) << c.name;
    }
    // Exactly equal distances: 0.25 below and above 1.0.
    std::array<double, 3> out{};
    const std::vector<double> in = {1.25, 0.75};
    tarvel::find_freq_near(1.0, 1.0, 1.0, in, out);
    EXPECT_EQ(out, (std::array<double, 3>{1.25, 1.25, 1.25}));
}

}  // namespace
