#include "programs/tarvel/harp_table.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>

#include "code/lunget.hpp"
#include "programs/tarvel/harp_values.hpp"
#include "runtime/format.hpp"
#include "runtime/ordered_chunks.hpp"
#include "runtime/free_format.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"

namespace tarvel {

namespace {

// The width in ns as "(f6.2)", leading blanks of characters 1 and 2 turned into zeros.
std::string width_text(double width) {
    // A width of a second or more never fits the field; skipping the product keeps
    // absurd widths from overflowing.
    std::string t =
        std::fabs(width) >= 1.0 ? std::string(6, '*') : rt::format_record("(f6.2)", width * 1.0e9);
    if (t[0] == ' ') t[0] = '0';
    if (t[1] == ' ') t[1] = '0';
    return t;
}

void write_peak_line(rt::record_writer& w, int lun, int h, std::string_view label,
                     const peak_list_struct& list, std::int32_t m, double width) {
    w << std::string_view("# Harp ") << h << label;
    for (int k = 0; k < 10; ++k) w << peak_mhz(list.freq[k], m, width);
    w.write(lun);
}

void write_header(const tarvel_state& s, int lun, double width) {
    rt::write_formatted(lun, "(a)", "#! Data from files ");
    for (int k = 1; k <= runs_binned; ++k) {
        const std::string& entry = s.file[static_cast<std::size_t>(k - 1)];
        if (rt::is_blank(entry)) continue;
        const std::string_view path = rt::trim(entry);
        rt::print(" k = ", k, " file(k) = ", path);
        rt::write_formatted(lun, "(a2,1x,a)", "#!", path);
    }
    rt::free_write(lun, "# tbin_max = ", s.tbin_max, " log(two) = ", std::log(2.0), " n= ", s.n, " m = ", s.m,
                   " size(datac(fiberNum,:) = ", s.cells);
    rt::write_formatted(lun, "(a1,1x,a,es12.4)", "#", " Time bin = ", width);
    rt::write_formatted(lun, "(a1,1x,a,es12.4)", "#", " fiber_radius = ", s.settings.radius);
    rt::write_formatted(lun, "(a1,1x,a,1x,i10,a,1x,i10)", "#", "Start turns = ", s.settings.start_turns,
                        "End turns = ", s.settings.end_turns);

    const rt::format peaks("(a,1x,i1,1x,a,10es12.4)");
    rt::record_writer w(peaks);
    for (int h = 1; h <= n_harps; ++h) {
        const auto ih = static_cast<std::size_t>(h - 1);
        rt::write_formatted(lun, "(a7,1x,i1,1x,a,es12.4)", "# Harp ", h,
                            "average_positon = ", mean_fiber_position(s, h));
        write_peak_line(w, lun, h, " FR frequencies ", s.fr[ih], s.m, width);
        write_peak_line(w, lun, h, " Tune frequencies ", s.tune[ih], s.m, width);
        write_peak_line(w, lun, h, " Width frequencies ", s.width[ih], s.m, width);
    }
    rt::write_formatted(lun, "(a1,1x,2a18,4a18,3a36,a18)", "#", "Harp", "Time bin", "Average position",
                        "RMS position", "Total Hits", "Freq bin", "FFT cmplx tot hits", "FFT cmplx average",
                        "FFT complex rms", "plane avg position");
}

// One row per harp and bin with crossings; bins above m repeat the spectral values of cell m.
void write_rows(const tarvel_state& s, int lun, double width) {
    const rt::format row("(2x,2i18,2es18.4,i18,1x,es18.4, 7es18.4)");
    const std::int32_t last_cell = std::min(s.m, s.cells);  // never past the cells that exist
    const std::int32_t last_bin = std::min(s.tbin_max, n_time_bins);
    if (last_bin < 1) return;
    const auto bins = static_cast<std::size_t>(last_bin);
    // Row i: harp i / bins + 1, bin i % bins + 1.
    rt::write_ordered_rows(lun, row, n_harps * bins, [&](rt::record_writer& w, std::size_t i) {
        const int h = static_cast<int>(i / bins) + 1;
        const auto tbin = static_cast<std::int32_t>(i % bins) + 1;
        const harp_struct& b = s.bin(h, tbin);
        if (b.plane <= 0) return false;
        const std::size_t cell = static_cast<std::size_t>(h - 1) * static_cast<std::size_t>(s.cells) +
                                 static_cast<std::size_t>(std::min(tbin, last_cell)) - 1;
        w << h << tbin << b.average << b.rms << b.ntotal << bin_mhz(tbin, width, s.m) << s.datac[cell]
          << s.datac_ave[cell] << s.datac_rms[cell] << b.x / b.plane;
        return true;
    });
}

bool is_console(int unit) {
    return unit == rt::unit_stdin || unit == rt::unit_stdout || unit == rt::unit_stderr;
}

}  // namespace

void write_harp_table(tarvel_state& s) {
    const double width = s.settings.time_bin[static_cast<std::size_t>(s.ix_timbin - 1)];
    s.wbin = width_text(width);

    s.lun = lunget();
    const std::string out_name = "FiberHarp-" + s.wbin + (s.num_fib == 1 ? "ns.dat_central_fib" : "ns.dat");
    rt::open_unit(s.lun, out_name, rt::open_mode::unknown);
    rt::print(out_name);

    write_header(s, s.lun, width);
    if (s.m >= 1 && s.cells >= 1) write_rows(s, s.lun, width);

    rt::close_unit(s.lun);
    // The copy-file slot: the copy file in the first pass, the previous pass's
    // FiberChromaticity.dat later. A slot never filled must not close a console stream.
    if (!is_console(s.lun1)) rt::close_unit(s.lun1);
}

}  // namespace tarvel
