/*
 * Checks the harp-table writer against exact text. The width in nanoseconds becomes the
 * six-character wbin code and the file name. The header lists the placed run files, the per-harp
 * average positions and the frequency lines. Data rows appear only for crossed bins up to
 * tbin_max, with spectrum cells read at min(bin, m). Each test fills the fixture state s through
 * set_width, set_spectra, activate and direct field writes, runs write_harp_table, and reads back
 * the file through lines or the console through console_of.
 */
#include "programs/tarvel/harp_table.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "code/lunget.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "support/test_support.hpp"
#include "tests/tarvel/table_test_fixture.hpp"

namespace {

using tarvel::complex_t;
using test_support::int_field;
using test_support::rjust;

// Rounded through float; the expected wbin codes and the 2.2656E+01 MHz value below are computed
// from this rounded value.
constexpr double w125 = static_cast<double>(1.25e-9f);

// i18 right-justifies an integer in 18 columns, and e18 pads an already formatted number to 18.
// zeros12 repeats a 12-column zero field; ten such fields make one harp frequency line.
std::string i18(long v) { return int_field(v, 18); }
std::string e18(const std::string& digits) { return rjust(digits, 18); }
std::string zeros12(int count) {
    std::string out;
    for (int k = 0; k < count; ++k) out += "  0.0000E+00";
    return out;
}

class harp_table_test : public table_test::table_fixture {};

struct width_case {
    double width;
    const char* wbin;
};

class harp_table_width : public table_test::table_fixture,
                         public ::testing::WithParamInterface<width_case> {};

// Three active fibres (-1, 0, 1) give the plain name, without the suffix that fibre 0 alone adds.
// The console shows only the name.
TEST_P(harp_table_width, SetsWbinAndNamesTheTable) {
    set_width(GetParam().width);
    s.tbin_max = 1;
    set_spectra(0, 1, 1);
    activate(-1);
    activate(0);
    activate(1);
    const std::string out = table_test::console_of([&] { tarvel::write_harp_table(s); });
    const std::string name = std::string("FiberHarp-") + GetParam().wbin + "ns.dat";
    EXPECT_EQ(s.wbin, GetParam().wbin);
    EXPECT_EQ(out, " " + name + "\n");
    EXPECT_TRUE(test_support::file_exists(dir.file(name)));
}

// The code is the width in ns with two decimals, zero-filled to six characters: 1.25e-9 gives
// 001.25, and -1.25e-9 gives 0-1.25, with the fill ahead of the sign. 9.99999e-7 rounds to
// 1000.00, which does not fit, so it gives asterisks like 1e-6 and 2.0 do.
INSTANTIATE_TEST_SUITE_P(Widths, harp_table_width,
                         ::testing::Values(width_case{w125, "001.25"},
                                           width_case{static_cast<double>(10e-9f), "010.00"},
                                           width_case{static_cast<double>(15e-9f), "015.00"},
                                           width_case{static_cast<double>(150e-9f), "150.00"},
                                           width_case{0.5e-9, "000.50"}, width_case{-1.25e-9, "0-1.25"},
                                           width_case{9.9999e-7, "999.99"}, width_case{9.99999e-7, "******"},
                                           width_case{1e-6, "******"}, width_case{2.0, "******"}));

TEST_F(harp_table_test, FileNameFollowsTheNumberOfActiveFibres) {
    set_width(w125);
    s.tbin_max = 1;
    set_spectra(0, 1, 1);
    tarvel::write_harp_table(s);  // no active fibre: the plain name
    EXPECT_TRUE(test_support::file_exists(dir.file("FiberHarp-001.25ns.dat")));
    // With fibre 0 alone active, the same stem gets _central_fib appended.
    activate(0);
    tarvel::write_harp_table(s);
    EXPECT_TRUE(test_support::file_exists(dir.file("FiberHarp-001.25ns.dat_central_fib")));
    // lun1 was never given a file: the console streams stay connected.
    EXPECT_TRUE(rt::is_connected(rt::unit_stderr));
    EXPECT_TRUE(rt::is_connected(rt::unit_stdout));
}

// Run files 1, 3 and 4 are placed, but only 1 and 3 are listed, both on the console and in the
// header. tot_hits is indexed by fibre + 3. The average is the hit-weighted fibre number times
// 0.013. For harp 1, (0·3 + 1·1) / 4 = 0.25 gives 3.25E-03.
TEST_F(harp_table_test, HeaderLines) {
    set_width(w125);
    s.tbin_max = 1000;
    set_spectra(9, 512, 512);
    s.settings.start_turns = 10;
    s.settings.end_turns = 2000;
    rt::place(s.file[0], "run1/harp_plane_hits.dat");
    rt::place(s.file[2], "run3/harp_plane_hits.dat");
    rt::place(s.file[3], "run4/harp_plane_hits.dat");  // not binned, not listed
    s.tot_hits[0][3] = 3;                              // harp 1: 3 hits on fibre 0, 1 on fibre 1
    s.tot_hits[0][4] = 1;
    s.tot_hits[1][0] = 1;  // harp 2: fibres -3 and 3 balance
    s.tot_hits[1][6] = 1;
    s.tot_hits[2][2] = 2;  // harp 3: fibre -1 only; harp 4: no hit at all
    // These become the first value of harp 1's FR line and the tenth value of harp 2's tune line.
    s.fr[0].freq[0] = 14.5;
    s.tune[1].freq[9] = 14.5;
    activate(0);
    activate(1);

    const std::string out = table_test::console_of([&] { tarvel::write_harp_table(s); });
    EXPECT_EQ(out,
              " FiberHarp-001.25ns.dat\n"
              "  k =            1  file(k) = run1/harp_plane_hits.dat\n"
              "  k =            3  file(k) = run3/harp_plane_hits.dat\n");

    const std::string mhz = "  2.2656E+01";  // ((14.5 / 512) / 1.25e-9) / 1e6
    std::vector<std::string> expected = {
        "#! Data from files ",
        "#! run1/harp_plane_hits.dat",
        "#! run3/harp_plane_hits.dat",
        " # tbin_max =         1000  log(two) =   0.693147180559945       n=            9",
        "  m =          512  size(datac(fiberNum,:) =          512",
        "#  Time bin =   1.2500E-09",
        "#  fiber_radius =   2.5000E-04",
        "# Start turns =          10End turns =        2000",
    };
    const char* orbits[] = {"  3.2500E-03", "  0.0000E+00", " -1.3000E-02", "  0.0000E+00"};
    for (int h = 1; h <= 4; ++h) {
        const std::string tag = "# Harp  " + std::to_string(h);
        expected.push_back(tag + " average_positon = " + orbits[h - 1]);
        expected.push_back(tag + "  FR frequencies " + (h == 1 ? mhz + zeros12(9) : zeros12(10)));
        expected.push_back(tag + "  Tune frequencies " + (h == 2 ? zeros12(9) + mhz : zeros12(10)));
        expected.push_back(tag + "  Width frequencies " + zeros12(10));
    }
    // All fields are 18 columns, except the three complex columns, which take 36 for their real
    // and imaginary parts.
    expected.push_back("# " + rjust("Harp", 18) + rjust("Time bin", 18) + rjust("Average position", 18) +
                       rjust("RMS position", 18) + rjust("Total Hits", 18) + rjust("Freq bin", 18) +
                       rjust("FFT cmplx tot hits", 36) + rjust("FFT cmplx average", 36) +
                       rjust("FFT complex rms", 36) + rjust("plane avg position", 18));
    const auto got = lines("FiberHarp-001.25ns.dat");
    EXPECT_EQ(got, expected);
    ASSERT_GE(got.size(), 5u);
    EXPECT_EQ(got[3].size(), 80u);
}

// A row needs a crossing (plane non-zero) in a bin from 1 to tbin_max. Its spectrum cells are read
// at min(tbin, m), so harp 2 bin 700 reads cell 512, not the 99s in cell 511.
TEST_F(harp_table_test, RowsOnlyForBinsWithCrossingsAndCellsCappedAtM) {
    set_width(w125);
    s.tbin_max = 1000;
    set_spectra(9, 512, 512);
    // Flat buffers hold 512 cells per harp: harp h, cell i maps to (h - 1) * 512 + i - 1.
    auto cell = [&](tarvel::complex_buffer& a, int h, int i) -> complex_t& {
        return a[(h - 1) * 512 + i - 1];
    };

    s.bin(1, 0).plane = 3;   // bin 0: never a row
    s.bin(1, 5).ntotal = 7;  // hits but no crossing of harp 1: no row
    auto& top = s.bin(1, 1000);
    top.plane = 1;
    top.x = 0.5;
    cell(s.datac, 1, 512) = {3.0, 4.0};
    cell(s.datac_ave, 1, 512) = {-0.5, 0.25};
    cell(s.datac_rms, 1, 512) = {1e-7, -2e-7};

    // This row prints average 6.5000E-03, its square 4.2250E-05 as rms, and frequency ((5 / 512) /
    // 1.25e-9) / 1e6 = 7.8125 MHz.
    auto& b5 = s.bin(2, 5);
    b5.plane = 2;
    b5.ntotal = 2;
    b5.average = static_cast<double>(0.013f) / 2;
    b5.rms = b5.average * b5.average;
    b5.x = 0.02;
    cell(s.datac, 2, 5) = {1.5, -2.0};
    auto& b700 = s.bin(2, 700);  // crossings without a fibre hit
    b700.plane = 1;
    b700.x = -0.003;
    cell(s.datac, 2, 511) = {99.0, 99.0};
    cell(s.datac, 2, 512) = {7.0, 8.0};
    cell(s.datac_ave, 2, 512) = {0.125, 0.0};
    cell(s.datac_rms, 2, 512) = {0.0, 1e3};
    s.bin(3, 1001).plane = 1;  // above tbin_max

    tarvel::write_harp_table(s);
    auto got = lines("FiberHarp-001.25ns.dat");
    // With no run file placed, the header is 23 lines: six lines, then four per harp, then the
    // column header. One row follows per crossed bin.
    ASSERT_EQ(got.size(), 23u + 3u);
    const std::string z = e18("0.0000E+00");
    const std::vector<std::string> rows = {
        "  " + i18(1) + i18(1000) + z + z + i18(0) + " " + e18("1.5625E+03") + e18("3.0000E+00") +
            e18("4.0000E+00") + e18("-5.0000E-01") + e18("2.5000E-01") + e18("1.0000E-07") +
            e18("-2.0000E-07") + e18("5.0000E-01"),
        "  " + i18(2) + i18(5) + e18("6.5000E-03") + e18("4.2250E-05") + i18(2) + " " + e18("7.8125E+00") +
            e18("1.5000E+00") + e18("-2.0000E+00") + z + z + z + z + e18("1.0000E-02"),
        "  " + i18(2) + i18(700) + z + z + i18(0) + " " + e18("1.0938E+03") + e18("7.0000E+00") +
            e18("8.0000E+00") + e18("1.2500E-01") + z + z + e18("1.0000E+03") + e18("-3.0000E-03"),
    };
    EXPECT_EQ(std::vector<std::string>(got.begin() + 23, got.end()), rows);
    // A row is 2 spaces + five 18-column fields + 1 space + eight 18-column numbers = 237. The
    // first row's frequency is ((1000 / 512) / 1.25e-9) / 1e6 = 1562.5.
    EXPECT_EQ(got[23].size(), 237u);
}

// The call must close lun1 and lun and leave the copy file's one record. It must also overwrite
// the Q-filled table with just its 23 header lines, not append to it.
TEST_F(harp_table_test, ClosesTheCopyFileSlotAndRewritesTheTable) {
    set_width(static_cast<double>(10e-9f));
    s.tbin_max = 1;
    set_spectra(0, 1, 1);
    test_support::write_file(dir.file("FiberHarp-010.00ns.dat"), std::string(10000, 'Q') + "\n");
    s.lun1 = lunget();
    rt::open_unit(s.lun1, "harp_plane_hits_all.dat", rt::open_mode::unknown);
    rt::write_record(s.lun1, "copy");

    tarvel::write_harp_table(s);
    EXPECT_FALSE(rt::is_connected(s.lun1));
    EXPECT_FALSE(rt::is_connected(s.lun));
    EXPECT_EQ(test_support::read_file(dir.file("harp_plane_hits_all.dat")), "copy\n");
    const std::string table = test_support::read_file(dir.file("FiberHarp-010.00ns.dat"));
    EXPECT_EQ(table.find('Q'), std::string::npos);
    EXPECT_EQ(test_support::split_lines(table).size(), 23u);
}

}  // namespace
