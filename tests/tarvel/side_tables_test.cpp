/*
 * Checks write_side_tables, which writes and announces the phase-space table, the per-fibre table
 * named by wbin, and the chromaticity table. Phase-space rows pair harp 1 with harp 3 and harp 2
 * with harp 4, reading the partner delta_bin bins later. Per-fibre blocks list each active fibre's
 * hits and spectrum per freq bin up to m. The tests also follow the units: the phase-space unit is
 * freed, the other two stay connected, and lun1 ends on the chromaticity unit, which the next
 * pass's harp table closes.
 */
#include "programs/tarvel/side_tables.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "code/lunget.hpp"
#include "programs/tarvel/harp_table.hpp"
#include "runtime/units.hpp"
#include "support/test_support.hpp"
#include "tests/tarvel/table_test_fixture.hpp"

namespace {

using tarvel::complex_t;
using test_support::int_field;
using test_support::rjust;

constexpr double w125 = static_cast<double>(1.25e-9f);
constexpr double w10 = static_cast<double>(10e-9f);
constexpr double w15 = static_cast<double>(15e-9f);
constexpr double w150 = static_cast<double>(150e-9f);

// Harp and time bin take 10 columns each, each followed by six spaces. The two averages take 12
// columns each with four spaces between, for 60 characters in all.
std::string phase_row(int h, int tbin, const std::string& own, const std::string& partner) {
    return int_field(h, 10) + std::string(6, ' ') + int_field(tbin, 10) + std::string(6, ' ') +
           rjust(own, 12) + "    " + rjust(partner, 12);
}

class side_tables_test : public table_test::table_fixture {
protected:
    // The step as the driver runs it: wbin comes from the harp table, which also closes lun1.
    void pass(double width) {
        set_width(width);
        tarvel::write_harp_table(s);
        tarvel::write_side_tables(s);
    }
};

struct delta_case {
    double width;
    int delta_bin;
};

class side_tables_delta : public table_test::table_fixture,
                          public ::testing::WithParamInterface<delta_case> {};

// wbin is set by hand because no harp table runs here. The table holds only its two header lines,
// the second exactly 64 characters.
TEST_P(side_tables_delta, PhaseSpaceHeader) {
    set_width(GetParam().width);
    s.wbin = "001.25";
    tarvel::write_side_tables(s);
    const auto got = lines("fiberPhaseSpace.dat");
    const std::vector<std::string> expected = {
        " Phase -space: delta_bin =  " + int_field(GetParam().delta_bin, 10),
        "            harp        time bin  pos_ave (harp)pos_ave( +2, del",
    };
    EXPECT_EQ(got, expected);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].size(), 64u);
}

// The cases give 29 bins for 1.25 ns, 3 for 10 ns, 2 for 15 ns and 0 for 150 ns. A negative width
// gives a negative count and NaN gives 0. A quotient too large for int, as with 1e-300, gives
// 2147483647.
INSTANTIATE_TEST_SUITE_P(DefaultWidths, side_tables_delta,
                         ::testing::Values(delta_case{w125, 29}, delta_case{w10, 3}, delta_case{w15, 2},
                                           delta_case{w150, 0}, delta_case{-w10, -3},
                                           delta_case{std::numeric_limits<double>::quiet_NaN(), 0},
                                           delta_case{1e-300, 2147483647}));

TEST_F(side_tables_test, PhaseSpaceRowsPairHarpsAQuarterTurnApart) {
    set_width(w15);  // delta_bin 2
    s.wbin = "015.00";
    s.tbin_max = 5;
    s.bin(1, 0).average = 9.0;  // bin 0 is not written
    for (int b = 1; b <= 5; ++b) s.bin(1, b).average = 0.001 * b;
    for (int b = 3; b <= 7; ++b) s.bin(3, b).average = 0.01 * b;  // 6 and 7 above tbin_max
    s.bin(2, 1).average = static_cast<double>(-0.026f);
    s.bin(4, 3).average = 0.5;
    const std::string out = table_test::console_of([&] { tarvel::write_side_tables(s); });
    EXPECT_EQ(out, "  Write fiberPhaseSpace.dat\n  Writing Individual Fiber-015.00ns.dat\n");

    const std::string z = "0.0000E+00";
    // Harp 1 bin b pairs with harp 3 bin b + 2. Its rows 4 and 5 read partner bins 6 and 7, which
    // lie above tbin_max. Harps 3 and 4 get no rows of their own.
    const std::vector<std::string> rows = {
        phase_row(1, 1, "1.0000E-03", "3.0000E-02"),
        phase_row(1, 2, "2.0000E-03", "4.0000E-02"),
        phase_row(1, 3, "3.0000E-03", "5.0000E-02"),
        phase_row(1, 4, "4.0000E-03", "6.0000E-02"),
        phase_row(1, 5, "5.0000E-03", "7.0000E-02"),
        phase_row(2, 1, "-2.6000E-02", "5.0000E-01"),
        phase_row(2, 2, z, z),
        phase_row(2, 3, z, z),
        phase_row(2, 4, z, z),
        phase_row(2, 5, z, z),
    };
    const auto got = lines("fiberPhaseSpace.dat");
    ASSERT_EQ(got.size(), 12u);
    EXPECT_EQ(std::vector<std::string>(got.begin() + 2, got.end()), rows);
    EXPECT_EQ(got.back().size(), 60u);
    // The phase-space unit is closed again and reused; the per-fibre table and the
    // chromaticity table stay connected.
    EXPECT_EQ(rt::unit_file_name(30), "Fiber-015.00ns.dat");
    EXPECT_EQ(rt::unit_file_name(31), "FiberChromaticity.dat");
    EXPECT_FALSE(rt::is_connected(32));
    EXPECT_EQ(s.lun1, 31);
}

// Harp 1 bin 599971 reaches harp 3 bin 599971 + 29 = 600000. One bin later the partner reads zero,
// as does harp 2's last partner, harp 4 bin 600019.
TEST_F(side_tables_test, PartnerBinsPastTheAccumulatorReadZero) {
    set_width(w125);  // delta_bin 29
    s.wbin = "001.25";
    s.tbin_max = 599990;
    s.bin(3, 600000).average = 0.25;
    s.bin(4, 0).average = 0.75;  // what an unguarded read of harp 3 bin 600001 would show
    tarvel::write_side_tables(s);
    const std::string table = contents("fiberPhaseSpace.dat");
    EXPECT_NE(table.find(phase_row(1, 599971, "0.0000E+00", "2.5000E-01") + "\n"), std::string::npos);
    EXPECT_NE(table.find(phase_row(1, 599972, "0.0000E+00", "0.0000E+00") + "\n"), std::string::npos);
    EXPECT_NE(table.find(phase_row(2, 599990, "0.0000E+00", "0.0000E+00") + "\n"), std::string::npos);
    EXPECT_EQ(table.find("7.5000E-01"), std::string::npos);
}

// One active fibre (0), m = 4, width 10 ns: per harp a "#" line and four rows.
class fiber_table_test : public side_tables_test {
protected:
    // Fibre 0 sits at index 3 of the per-fibre arrays, so fibre 1's hits at index 4 belong to an
    // inactive fibre and are not listed. Every harp gets a four-cell spectrum, but only harp 1's
    // is filled.
    void SetUp() override {
        side_tables_test::SetUp();
        set_width(w10);
        s.wbin = "010.00";
        s.tbin_max = 5;
        set_spectra(2, 4, 4);
        activate(0);
        for (int h = 1; h <= 4; ++h) s.fft_fiber[h - 1][3] = tarvel::make_complex_buffer(4);
        s.bin(1, 1).fiber[3] = 2;
        s.bin(1, 4).fiber[3] = 1;
        s.bin(1, 5).fiber[3] = 9;  // above m: no row
        s.bin(1, 1).fiber[4] = 5;  // an inactive fibre
        complex_t* f = s.fft_fiber[0][3].get();
        f[0] = {2.0, 0.0};
        f[1] = {-1.0, 0.5};
        f[3] = {1.0, -0.5};
        // Harp 1: lines at 6.7 and 0.65 MHz (entry e gives ((e / 4) / 1e-8) / 1e6 = 25 e).
        s.fiber_tune[0][3].freq[0] = 0.026;
        s.fiber_tune[0][3].freq[1] = 0.268;
        // Harp 2 keeps all zeros; harp 3 has no number; harp 4's nearest line to 6.7 is 0.
        s.fiber_tune[2][3].freq.fill(std::numeric_limits<double>::quiet_NaN());
        s.fiber_tune[3][3].freq[0] = -0.268;
    }
};

const std::string chromaticity_row = "         1         0  6.7000E+00  6.5000E-01  9.7015E-02";

TEST_F(fiber_table_test, PerFibreTable) {
    tarvel::write_side_tables(s);
    const auto got = lines("Fiber-010.00ns.dat");
    // There are two header lines, then per harp a '#' line followed by m = 4 rows. Harp 1's '#'
    // line carries its 0.65 and 6.7 MHz lines, then eight zeros.
    ASSERT_EQ(got.size(), 2u + 4u * (4u + 1u));
    EXPECT_EQ(got[0], "#! Data from files ");
    EXPECT_EQ(got[1], "  " + rjust("Harp", 18) + "  " + rjust("fiber", 18) + rjust("time bin", 18) +
                          rjust("freq bin", 18) + rjust("total hits", 18) + rjust("real(fft)", 18) +
                          rjust("imag(fft)", 18));
    std::string zeros;
    for (int k = 0; k < 8; ++k) zeros += "  0.000000E+00";
    EXPECT_EQ(got[2], "#  " + int_field(1, 10) + int_field(0, 10) + "  6.500000E-01  6.700000E+00" + zeros);
    // Freq bin b shows 25 b MHz, fibre 0's hits in time bin b, and spectrum cell b. Time bin 5's
    // nine hits lie above m and get no row.
    auto row = [](int h, int tbin, const char* mhz, int hits, const char* re, const char* im) {
        return "  " + int_field(h, 18) + "  " + int_field(0, 18) + "  " + int_field(tbin, 18) +
               rjust(mhz, 18) + "  " + int_field(hits, 18) + "  " + rjust(re, 18) + rjust(im, 18);
    };
    EXPECT_EQ(got[3], row(1, 1, "2.5000E+01", 2, "2.0000E+00", "0.0000E+00"));
    EXPECT_EQ(got[4], row(1, 2, "5.0000E+01", 0, "-1.0000E+00", "5.0000E-01"));
    EXPECT_EQ(got[5], row(1, 3, "7.5000E+01", 0, "0.0000E+00", "0.0000E+00"));
    EXPECT_EQ(got[6], row(1, 4, "1.0000E+02", 1, "1.0000E+00", "-5.0000E-01"));
    EXPECT_EQ(got[7], "#  " + int_field(2, 10) + int_field(0, 10) + "  0.000000E+00  0.000000E+00" + zeros);
    EXPECT_EQ(got[8], row(2, 1, "2.5000E+01", 0, "0.0000E+00", "0.0000E+00"));
    EXPECT_EQ(got[21], row(4, 4, "1.0000E+02", 0, "0.0000E+00", "0.0000E+00"));
}

// Only harp 1 yields a row, with ratio 0.65 / 6.7 = 0.097015. The row goes to the console and
// replaces the file's old content; the units are closed before the file is read.
TEST_F(fiber_table_test, ChromaticityRowsOnConsoleAndInTheFile) {
    test_support::write_file(dir.file("FiberChromaticity.dat"), std::string(500, 'x') + "\n");
    const std::string out = table_test::console_of([&] { tarvel::write_side_tables(s); });
    EXPECT_EQ(out, "  Write fiberPhaseSpace.dat\n  Writing Individual Fiber-010.00ns.dat\n" +
                       chromaticity_row + "\n");
    rt::close_all();
    EXPECT_EQ(test_support::read_file(dir.file("FiberChromaticity.dat")), chromaticity_row + "\n");
}

// With harp 1's lines zeroed, no fibre yields a row, and the file from the earlier run stays as it
// was.
TEST_F(fiber_table_test, ChromaticityFileWithoutRowsKeepsItsContent) {
    s.fiber_tune[0][3].freq.fill(0.0);
    test_support::write_file(dir.file("FiberChromaticity.dat"), "earlier run\n");
    const std::string out = table_test::console_of([&] { tarvel::write_side_tables(s); });
    EXPECT_EQ(out, "  Write fiberPhaseSpace.dat\n  Writing Individual Fiber-010.00ns.dat\n");
    rt::close_all();
    EXPECT_EQ(test_support::read_file(dir.file("FiberChromaticity.dat")), "earlier run\n");
}

// Pass one puts the per-fibre table on unit 30 and the chromaticity table on 31. Pass two's harp
// table closes lun1 (31), so the new per-fibre table takes 31 and the chromaticity table moves to
// 32. That table still holds pass one's row.
TEST_F(fiber_table_test, TwoPassesHandTheUnitsOver) {
    s.lun1 = lunget();
    rt::open_unit(s.lun1, "harp_plane_hits_all.dat", rt::open_mode::unknown);
    pass(w10);
    EXPECT_EQ(rt::unit_file_name(30), "Fiber-010.00ns.dat");
    EXPECT_EQ(rt::unit_file_name(31), "FiberChromaticity.dat");
    // The second pass finds no chromaticity line: the first pass's row stays in the file.
    s.fiber_tune[0][3].freq.fill(0.0);
    pass(w125);
    EXPECT_EQ(rt::unit_file_name(30), "Fiber-010.00ns.dat");
    EXPECT_EQ(rt::unit_file_name(31), "Fiber-001.25ns.dat");
    EXPECT_EQ(rt::unit_file_name(32), "FiberChromaticity.dat");
    EXPECT_FALSE(rt::is_connected(33));
    EXPECT_EQ(s.lun1, 32);
    rt::close_all();
    EXPECT_EQ(test_support::read_file(dir.file("FiberChromaticity.dat")), chromaticity_row + "\n");
    // That is 2 header lines plus 4 harps × (1 + 4) lines.
    EXPECT_EQ(test_support::split_lines(test_support::read_file(dir.file("Fiber-001.25ns.dat"))).size(), 22u);
}

}  // namespace
