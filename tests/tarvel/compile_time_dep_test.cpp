/*
 * Tests compile_time_dep by writing Time_Dep_Moments_at_END.dat files into run directories of a
 * scratch working directory, listing entries in those directories, and running the pass in a child
 * process. Each test then checks the console lines and the merged table time_dep_moments_all.dat.
 * The pass merges slots across runs by count-weighted means. It writes one row per slot from 1 up
 * to the highest slot read. It fits a line to the logarithm of the peak-to-peak value against
 * time, over slots with a merged count of at least 100 and a positive peak-to-peak value, giving a
 * decay time and a start value.
 */
#include "programs/tarvel/compile_time_dep.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/test_support.hpp"
#include "tarvel/summary_child.hpp"

namespace {

using summary_test::child_result;
using summary_test::lines_of;

// Seventeen significant digits print the double so that it reads back as the same value, which
// lets expected values such as exp(-1) enter the file exactly.
std::string num(double v) { return test_support::printf_text("%.17g", v); }

// One moment line: slot, time, count, six averages, nine second moments, six third
// moments, peak-to-peak value. The second and third moments carry values that must not
// show up anywhere.
std::string moment(int slot, double time, int count, const std::array<double, 6>& ave, double ptop) {
    std::string line = std::to_string(slot);
    auto put = [&line](const std::string& value) { line.append(1, ' ').append(value); };
    put(num(time));
    put(std::to_string(count));
    for (double a : ave) put(num(a));
    // Fixed filler text: a 7.5 or 8.5 in the table or on the console would show that the pass read
    // a wrong column.
    for (int v = 0; v < 9; ++v) put("7.5");
    for (int v = 0; v < 6; ++v) put("8.5");
    put(num(ptop));
    return line.append(1, '\n');
}

// Every average equals the peak-to-peak value, so a merged table row shows one number seven times,
// and the merge test builds its expected row from that.
std::string moment(int slot, double time, int count, double ptop) {
    return moment(slot, time, count, {ptop, ptop, ptop, ptop, ptop, ptop}, ptop);
}

// The capital "Time" marks this as a header line, which the pass skips; the last test shows a
// lowercase header read as values and failing.
const std::string header = "      slot        Time           n  <x>  <xp>  <y>  <yp>  <z>  <dp>  ptop\n";
// Second line of the table, after the fit line; data rows follow from slot 1.
const std::string table_header =
    "#      bin        time          n         <x>        <xp>         <y>        <yp>"
    "         <z>        <dp><peak-to-peak>";
// Console fit lines for an undefined fit and for decay time 1 with start value 1, the result of
// the series here whose logarithms fall by one per time unit.
const std::string nan_fit = " cbo decay time =          NaN y0 =          NaN";
const std::string unit_fit = " cbo decay time =   1.0000E+00 y0 =   1.0000E+00";
// The console line that ends every pass, after the fit line.
const std::string written = "  time_dep_moments_all_time.dat  written";

// The pass run on a working directory of moment files.
struct moments_run : summary_test::work_dir {
    // Writes content as the moment file of run directory run inside the working directory.
    void moment_file(const std::string& run, const std::string& content) const {
        run_file(run, "Time_Dep_Moments_at_END.dat", content);
    }
    // Writes entries to a list file and runs the pass in a child with a fresh state whose file is
    // that list; the pass reads the moment file from each entry's directory, whatever the entry's
    // own file name, so "h.dat" serves as well as a real name.
    child_result run(const std::vector<std::string>& entries) const {
        const auto file = summary_test::run_list(entries);
        return run_pass([&] {
            auto s = std::make_unique<tarvel::tarvel_state>();
            s->file = file;
            tarvel::compile_time_dep(*s);
        });
    }
    // The merged table that the pass writes into the working directory, one string per line.
    std::vector<std::string> table() const { return lines("time_dep_moments_all.dat"); }
};

TEST(CompileTimeDep, SingleRunPassesThroughWithTableAndConsoleLayout) {
    moments_run c;
    c.moment_file("r1", header + moment(0, 0.0, 500, 9.0) +
                            moment(1, 1.0, 150, {1, 2, 3, 4, 5, 6}, std::exp(-1.0)) +
                            moment(3, 3.0, 200, {-1, -2, -3, -4, -5, -6}, std::exp(-3.0)));
    // Console: the entry's directory, the moment-file path, two lines of running sums per fitted
    // slot, then the fit and written lines.
    const child_result r = c.run({"r1/harp_plane_hits.dat"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string b10(10, ' ');
    // The first line of each pair holds the sums of t, t² and t·ln(ptop), the second starts with
    // the fitted count and the sum of ln(ptop); after slots 1 and 3 these give the slope (2·-10 -
    // 4·-4)/(2·10 - 16) = -1 and the intercept (-4 + 4)/2 = 0, so decay time 1 and start value e^0
    // = 1; slot 0 enters no sum.
    EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{
                                   "   file =                  r1",
                                   "   file = " + b10 + "r1/Time_Dep_Moments_at_END.dat",
                                   "  1.0000E+00  1.0000E+00" + b10 + " -1.0000E+00",
                                   "           1 -1.0000E+00" + b10 + " -1.0000E+00",
                                   "  4.0000E+00  1.0000E+01" + b10 + " -1.0000E+01",
                                   "           2 -4.0000E+00" + b10 + " -4.0000E+00",
                                   unit_fit,
                                   written,
                               }));
    // Slot 0 is never written; slot 2, which no file lists, shows zero sums.
    EXPECT_EQ(c.table(),
              (std::vector<std::string>{
                  "#   cbo decay time =   1.0000E+00  y0=   1.0000E+00",
                  table_header,
                  "         1   1.0000E+00        150   1.0000E+00  2.0000E+00  3.0000E+00  4.0000E+00"
                  "  5.0000E+00  6.0000E+00  3.6788E-01",
                  "         2   0.0000E+00          0   0.0000E+00  0.0000E+00  0.0000E+00  0.0000E+00"
                  "  0.0000E+00  0.0000E+00  0.0000E+00",
                  "         3   3.0000E+00        200  -1.0000E+00 -2.0000E+00 -3.0000E+00 -4.0000E+00"
                  " -5.0000E+00 -6.0000E+00  4.9787E-02",
              }));
}

// Two runs list slot 1; each of the six averages and the peak-to-peak value carry `value`.
TEST(CompileTimeDep, MergeIsTheCountWeightedMean) {
    struct merge_case {
        const char* name;
        int n1;
        double v1;
        int n2;
        double v2;
        std::string merged;  // count and the merged value as shown in the row
    };
    // Worked: 100·1 + 300·5 = 1600 over a count of 400 gives 4; with both counts zero the row
    // shows zeros.
    const std::vector<merge_case> cases = {
        {"equal counts give the mean", 100, 1.0, 100, 3.0, "        200   2.0000E+00"},
        {"unequal counts weight it", 100, 1.0, 300, 5.0, "        400   4.0000E+00"},
        {"a zero count adds nothing", 0, 7.0, 100, 3.0, "        100   3.0000E+00"},
        {"a zero total keeps zero sums", 0, 7.0, 0, -7.0, "          0   0.0000E+00"},
    };
    for (const merge_case& mc : cases) {
        SCOPED_TRACE(mc.name);
        moments_run c;
        // Both runs list slot 1 at different times; the row shows 0.25, from r2.
        c.moment_file("r1", moment(1, 0.5, mc.n1, mc.v1));
        c.moment_file("r2", moment(1, 0.25, mc.n2, mc.v2));
        const child_result r = c.run({"r1/h.dat", "r2/h.dat"});
        ASSERT_EQ(r.status, 0) << r.err;
        // Drops the count field and one blank, leaving the 12-column value field.
        const std::string value = mc.merged.substr(12);
        std::string row = "         1   2.5000E-01" + mc.merged;  // the time of the line read last
        // The remaining five averages and the peak-to-peak value.
        for (int m = 0; m < 6; ++m) row += value;
        EXPECT_EQ(c.table().at(2), row);
    }
}

// Slots 1..3 at times 0, 1, 2 with peak-to-peak values 1, e^-1, e^-2 fit decay time 1 and
// start value 1; slot 4 at time 3 enters the fit only with a count of at least 100 and a
// positive peak-to-peak value.
TEST(CompileTimeDep, FitSelectsSlotsByCountAndPeakToPeak) {
    struct fit_case {
        const char* name;
        int count;
        double ptop;
        int fitted;
    };
    // When fitted, slot 4 carries e^-3, so the four points stay on the line of slope -1 and the
    // fit is unchanged; the excluded cases carry values off that line.
    const std::vector<fit_case> cases = {
        {"count 99 is not fitted", 99, 5.0, 3},
        {"count 100 is fitted", 100, std::exp(-3.0), 4},
        {"zero peak-to-peak is not fitted", 150, 0.0, 3},
        {"negative peak-to-peak is not fitted", 150, -1.0, 3},
    };
    for (const fit_case& fc : cases) {
        SCOPED_TRACE(fc.name);
        moments_run c;
        c.moment_file("r1", moment(1, 0.0, 100, 1.0) + moment(2, 1.0, 200, std::exp(-1.0)) +
                                moment(3, 2.0, 300, std::exp(-2.0)) + moment(4, 3.0, fc.count, fc.ptop));
        const child_result r = c.run({"r1/h.dat"});
        ASSERT_EQ(r.status, 0) << r.err;
        const auto out = lines_of(r.out);
        // Two file lines, two sum lines per fitted slot, then the fit and written lines.
        ASSERT_EQ(out.size(), 2 + 2 * static_cast<std::size_t>(fc.fitted) + 2);
        // The last sum line starts with the fitted-slot count, right-aligned in 12 columns.
        EXPECT_EQ(out[out.size() - 3].substr(0, 12), "           " + std::to_string(fc.fitted));
        EXPECT_EQ(out[out.size() - 2], unit_fit);
        EXPECT_EQ(c.table().at(0), "#   cbo decay time =   1.0000E+00  y0=   1.0000E+00");
    }
}

// 40 slots a turn apart with one peak-to-peak value: a slope of zero but for the rounding.
std::string flat_series() {
    std::string content;
    // Times 1.49e-7 apart with count 1146 each, so every slot is fitted but all the logarithms are
    // equal.
    for (int slot = 1; slot <= 40; ++slot) content += moment(slot, 1.49e-7 * slot, 1146, 3.740277e-3);
    return content;
}

TEST(CompileTimeDep, UndefinedFitsShowNaNAndSayWhy) {
    struct undefined_case {
        const char* name;
        std::string content;
        std::string reason;
        std::string console;
        std::string fit_line;
    };
    const std::string too_few =
        " decay fit undefined: fewer than two slots with a merged count of at least 100 and"
        " a positive peak-to-peak value";
    const std::string nan_line = "#   cbo decay time =          NaN  y0=          NaN";
    // For a zero or lost slope only the decay time is NaN; the start value is still shown, here
    // the common peak-to-peak value 2 or 3.7403E-03.
    const std::vector<undefined_case> cases = {
        {"no slot at all", header, too_few, nan_fit, nan_line},
        {"one fitted slot", moment(1, 1.0, 100, 1.0) + moment(2, 2.0, 99, 2.0), too_few, nan_fit, nan_line},
        {"all fitted slots at one time", moment(1, 1.0, 100, 1.0) + moment(2, 1.0, 100, 2.0),
         " decay fit undefined: all fitted slots have the same time", nan_fit, nan_line},
        {"zero slope", moment(1, 1.0, 100, 2.0) + moment(2, 2.0, 100, 2.0),
         " decay fit undefined: the fitted slope is zero, no decay time",
         " cbo decay time =          NaN y0 =   2.0000E+00",
         "#   cbo decay time =          NaN  y0=   2.0000E+00"},
        {"flat series at storage-ring times", flat_series(),
         " decay fit undefined: the fitted slope is below the rounding of the sums (a flat series), no decay "
         "time",
         " cbo decay time =          NaN y0 =   3.7403E-03",
         "#   cbo decay time =          NaN  y0=   3.7403E-03"},
    };
    for (const undefined_case& uc : cases) {
        SCOPED_TRACE(uc.name);
        moments_run c;
        c.moment_file("r1", uc.content);
        const child_result r = c.run({"r1/h.dat"});
        ASSERT_EQ(r.status, 0) << r.err;  // no floating-point trap
        const auto out = lines_of(r.out);
        ASSERT_GE(out.size(), 3u);
        // An undefined fit puts one reason line just before the console fit line.
        EXPECT_EQ(out[out.size() - 3], uc.reason);
        EXPECT_EQ(out[out.size() - 2], uc.console);
        EXPECT_EQ(out.back(), written);
        EXPECT_EQ(c.table().at(0), uc.fit_line);
    }
}

TEST(CompileTimeDep, StartValueBeyondTheDoubleRangeIsInfinity) {
    moments_run c;  // the line through (1000, 0) and (1001, -1) starts at e^1000
    c.moment_file("r1", moment(1, 1000.0, 100, 1.0) + moment(2, 1001.0, 100, std::exp(-1.0)));
    const child_result r = c.run({"r1/h.dat"});
    ASSERT_EQ(r.status, 0) << r.err;  // no overflow trap
    const auto out = lines_of(r.out);
    ASSERT_GE(out.size(), 2u);
    // e^1000 lies past the largest double, so the start value prints as Infinity while the decay
    // time is still 1.
    EXPECT_EQ(out[out.size() - 2], " cbo decay time =   1.0000E+00 y0 =     Infinity");
    EXPECT_EQ(c.table().at(0), "#   cbo decay time =   1.0000E+00  y0=     Infinity");
}

TEST(CompileTimeDep, ShortAndBlankLinesEndTheFile) {
    moments_run c;
    // 13 letters, a slash and the 27-character file name.
    const std::string dir = "abcdefghijklm";  // its moment-file path has 41 characters
    // The short line ends the file but its time stays stored for slot 2.
    const std::string short_line = "2 5.0 300\n";
    const std::string blank_line = "\n";
    c.moment_file(
        dir, moment(1, 1.0, 100, 1.0) + moment(2, 2.0, 100, 2.0) + short_line + moment(3, 3.0, 100, 3.0));
    // A blank first line ends r2's file before any slot, so slot 4 is never read.
    c.moment_file("r2", blank_line + moment(4, 4.0, 100, 4.0));
    const child_result r = c.run({dir + "/h.dat", "r2/h.dat"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto out = lines_of(r.out);
    ASSERT_GE(out.size(), 4u);
    // The path is cut to 40 characters; both directory lines come first, so this is the third
    // console line.
    EXPECT_EQ(out[2], "   file = abcdefghijklm/Time_Dep_Moments_at_END.da");
    const auto table = c.table();
    // Fit line, header, then slots 1 and 2; slot 3 comes after the short line and is never read.
    ASSERT_EQ(table.size(), 4u);  // rows 1 and 2 only
    // The time 5.0 comes from the short line while the count stays 100: its 300 is not added.
    EXPECT_EQ(table[3].substr(0, 34), "         2   5.0000E+00        100");
}

TEST(CompileTimeDep, SlotsOutsideTheTablesAreSkippedAndTold) {
    moments_run c;
    // 4299 is the highest slot that fits the table; 4300 and 4301 are skipped.
    c.moment_file("r1",
                  moment(4299, 1.0, 100, 1.0) + moment(4300, 2.0, 100, 1.0) + moment(4301, 2.0, 100, 1.0));
    c.moment_file("r2", moment(-1, 3.0, 100, 1.0));
    const child_result r = c.run({"r1/h.dat", "r2/h.dat"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto out = lines_of(r.out);
    ASSERT_GE(out.size(), 6u);
    // The directory lines come first, then each file's path followed by the notice for its first
    // out-of-range slot.
    EXPECT_EQ(out[3],
              " compile_time_dep: slot 4300 outside 0..4299 in r1/Time_Dep_Moments_at_END.dat;"
              " lines of such slots are skipped");
    EXPECT_EQ(out[5],
              " compile_time_dep: slot -1 outside 0..4299 in r2/Time_Dep_Moments_at_END.dat;"
              " lines of such slots are skipped");
    const auto table = c.table();
    // Fit line and header, then slots 1 through 4299; slot 0 is never written.
    ASSERT_EQ(table.size(), 2u + 4299u);
    EXPECT_EQ(table.back().substr(0, 34), "      4299   1.0000E+00        100");
}

TEST(CompileTimeDep, HeaderIsRecognisedByTimeInCapitalsOnly) {
    moments_run c;
    // Lowercase "time" does not mark a header, so this line is read as values and its "#" fails as
    // the slot integer.
    c.moment_file("r1", moment(1, 1.0, 100, 1.0) + "# slot time n\n");
    const child_result r = c.run({"r1/h.dat"});
    // The pass exits with status 64, naming the file and the line.
    EXPECT_EQ(r.status, 64);
    EXPECT_NE(r.err.find("r1/Time_Dep_Moments_at_END.dat"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("bad value in a free-format value line at line 2: value 1, \"#\", is no integer\n"),
              std::string::npos)
        << r.err;
}

}  // namespace
