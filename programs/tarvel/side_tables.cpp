#include "programs/tarvel/side_tables.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "code/lunget.hpp"
#include "programs/tarvel/peak_search.hpp"
#include "programs/tarvel/harp_values.hpp"
#include "runtime/float_to_int.hpp"
#include "runtime/format.hpp"
#include "runtime/ordered_chunks.hpp"
#include "runtime/free_format.hpp"
#include "runtime/units.hpp"

namespace tarvel {

namespace {

// Reference frequencies of the chromaticity table in MHz (single-precision constants).
constexpr double f0 = static_cast<double>(6.7f);
constexpr double fh = static_cast<double>(0.65f);
constexpr double fv = static_cast<double>(2.68f);

// Bins in a quarter revolution, truncated towards zero. A width that would put the count
// outside the 32-bit range is held to the range instead of trapping in the conversion; one
// that is no number gives 0.
std::int32_t quarter_turn_bins(double width) {
    if (!(std::fabs(width) >= 1.0e-300)) return 0;  // zero, subnormal (read as zero) or NaN
    return rt::truncate_to_int32(turn_period / width * 0.25);
}

// The mean hit position of harp h in `tbin`; bins outside the accumulator read as 0.
double average_at(const tarvel_state& s, int h, std::int64_t tbin) {
    if (tbin < 0 || tbin > n_time_bins) return 0.0;
    return s.bin(h, static_cast<int>(tbin)).average;
}

void write_phase_space(const tarvel_state& s, std::int32_t delta_bin) {
    const std::int32_t lun = lunget();
    rt::open_unit(lun, "fiberPhaseSpace.dat", rt::open_mode::unknown);
    rt::print(" Write fiberPhaseSpace.dat");
    rt::write_formatted(lun, "(2a,1x,i10)", " Phase -space: ", "delta_bin = ", delta_bin);
    rt::write_formatted(lun, "(4a16)", " harp", "time bin", " pos_ave (harp)", "pos_ave( +2, delta_bin)");

    const rt::format row("(i10,6x,i10,6x,2(es12.4,4x))");
    const std::int32_t last_bin = s.tbin_max < n_time_bins ? s.tbin_max : n_time_bins;
    if (last_bin >= 1) {
        const auto bins = static_cast<std::size_t>(last_bin);
        // Row i: harp i / bins + 1 (1 or 2), bin i % bins + 1.
        rt::write_ordered_rows(lun, row, 2 * bins, [&](rt::record_writer& w, std::size_t i) {
            const int h = static_cast<int>(i / bins) + 1;
            const auto tbin = static_cast<std::int32_t>(i % bins) + 1;
            w << h << tbin << s.bin(h, tbin).average
              << average_at(s, h + 2, static_cast<std::int64_t>(tbin) + delta_bin);
            return true;
        });
    }
    rt::close_unit(lun);
}

// The "#" line and the m rows of fibre iy of harp h.
void write_fiber_block(const tarvel_state& s, std::int32_t lun, int h, int iy, double width,
                       rt::record_writer& head, const rt::format& row) {
    const auto ih = static_cast<std::size_t>(h - 1);
    const auto jf = static_cast<std::size_t>(iy - fiber_lo);
    head << std::string_view("#") << h << iy;
    for (int k = 0; k < 10; ++k) head << peak_mhz(s.fiber_tune[ih][jf].freq[k], s.m, width);
    head.write(lun);

    const complex_t* series = s.fft_fiber[ih][jf].get();
    const std::int32_t last_bin = s.m < n_time_bins ? s.m : n_time_bins;
    if (last_bin < 1) return;
    // Row i: bin i + 1.
    rt::write_ordered_rows(
        lun, row, static_cast<std::size_t>(last_bin), [&](rt::record_writer& w, std::size_t i) {
            const auto tbin = static_cast<std::int32_t>(i) + 1;
            const complex_t v = series != nullptr ? series[tbin - 1] : complex_t(0.0, 0.0);
            w << h << iy << tbin << bin_mhz(tbin, width, s.m) << s.bin(h, tbin).fiber[jf] << v;
            return true;
        });
}

// The lines of fibre iy of harp h nearest f0 and fh and their ratio, when the one nearest f0
// is positive: first on standard output, then in FiberChromaticity.dat.
void write_chromaticity_row(const tarvel_state& s, int h, int iy, double width, rt::record_writer& w) {
    const auto& peaks =
        s.fiber_tune[static_cast<std::size_t>(h - 1)][static_cast<std::size_t>(iy - fiber_lo)];
    std::array<double, n_peaks> list{};
    for (int k = 0; k < n_peaks; ++k) list[k] = peak_mhz(peaks.freq[k], s.m, width);
    std::array<double, 3> freq{};
    find_freq_near(f0, fh, fv, list, freq);
    if (!(freq[0] > 0.0)) return;
    w << h << iy << freq[0] << freq[1] << freq[1] / freq[0];
    rt::write_record(rt::unit_stdout, w.str());
    rt::write_record(s.lun1, w.str());
    w.reset();
}

void write_fiber_tables(tarvel_state& s, double width) {
    const std::int32_t lun = lunget();
    const std::string name = "Fiber-" + s.wbin + "ns.dat";
    rt::open_unit(lun, name, rt::open_mode::unknown);
    s.lun1 = lunget();
    rt::open_unit(s.lun1, "FiberChromaticity.dat", rt::open_mode::unknown);
    rt::print(" Writing Individual ", name);
    rt::write_formatted(lun, "(a)", "#! Data from files ");
    rt::write_formatted(lun, "(2x,a18,2x,a18,5a18)", "Harp", "fiber", "time bin", "freq bin", "total hits",
                        "real(fft)", "imag(fft)");

    const rt::format head_format("(a1,2x,2i10,10es14.6)");
    const rt::format row_format("(2x,i18,2x,i18,2x,i18,es18.4,2x,i18,2x,2es18.4)");
    const rt::format chrom_format("(2i10,3es12.4)");
    rt::record_writer head(head_format);
    rt::record_writer chrom(chrom_format);
    for (int h = 1; h <= n_harps; ++h) {
        for (int iy = fiber_lo; iy < fiber_lo + n_fibers; ++iy) {
            if (!s.active(iy)) continue;
            write_fiber_block(s, lun, h, iy, width, head, row_format);
            write_chromaticity_row(s, h, iy, width, chrom);
        }
    }
    // Both stay connected: the per-fibre table to the end of the run, FiberChromaticity.dat
    // until the next pass's harp table closes lun1.
}

}  // namespace

void write_side_tables(tarvel_state& s) {
    const double width = s.settings.time_bin[static_cast<std::size_t>(s.ix_timbin - 1)];
    write_phase_space(s, quarter_turn_bins(width));
    write_fiber_tables(s, width);
}

}  // namespace tarvel
