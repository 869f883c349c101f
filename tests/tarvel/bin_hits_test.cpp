#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "code/lunget.hpp"
#include "programs/tarvel/bin_hits.hpp"
#include "programs/tarvel/tarvel_state.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "summary_child.hpp"
#include "support/test_support.hpp"

namespace {

using tarvel::tarvel_state;

using test_support::crossing_at;
using test_support::es18;
using test_support::join_lines;

std::string crossing(int harp, double t, double x, double y) { return crossing_at(harp, t, x, y); }

constexpr int fibre(int i) { return i - tarvel::fiber_lo; }  // storage index of fibre i

class BinHits : public ::testing::Test {
protected:
    test_support::temp_dir dir;
    std::unique_ptr<tarvel_state> s = std::make_unique<tarvel_state>();
    std::string copy_path = dir.file("harp_plane_hits_all.dat");

    void SetUp() override {
        s->lun1 = lunget();
        rt::open_unit(s->lun1, copy_path, rt::open_mode::unknown);
    }
    void TearDown() override { rt::close_unit(s->lun1); }

    // Writes a crossing file and enters it into the run list at index k (0-based).
    std::string add_run(int k, const std::string& name, const std::vector<std::string>& lines) {
        const std::string path = dir.file(name);
        test_support::write_file(path, join_lines(lines));
        rt::place(s->file[static_cast<std::size_t>(k)], path);
        return path;
    }
    // A new run state that keeps the copy file's unit.
    void fresh_state() {
        const int lun1 = s->lun1;
        s = std::make_unique<tarvel_state>();
        s->lun1 = lun1;
    }
    void activate(std::initializer_list<int> fibres) {
        for (int i : fibres) s->settings.active_fib[static_cast<std::size_t>(fibre(i))] = rt::logical(true);
    }
    // One pass in this process; returns what it printed.
    std::string run_pass() {
        testing::internal::CaptureStdout();
        tarvel::bin_hits(*s);
        rt::flush_all();
        return testing::internal::GetCapturedStdout();
    }
    // One pass in a child process under the program's floating-point mode.
    summary_test::child_result run_pass_in_child() {
        return summary_test::run_in_child(dir.path, dir.path, [this] { tarvel::bin_hits(*s); });
    }
    std::string copy_text() {
        rt::flush_all();
        return test_support::read_file(copy_path);
    }
};

TEST_F(BinHits, CopiesEveryLineAs160ColumnsAndBinsOnlyDataLines) {
    const std::string data = crossing(1, 1.25e-7, 0, 0);
    const std::string long_data = data + std::string(20, ' ') + "trailing text past column 160";
    const std::string short_data = data.substr(0, 23);  // harp and time only
    const std::vector<std::string> lines = {
        "# harp   t   s   x   xp   y   yp   z   dp",
        data,
        "   a line that mentions a harpoon is a header too",
        std::string(170, ' ').replace(163, 4, "harp"),  // "harp" after column 160: data (blank)
        long_data,
        "",
        short_data,
    };
    const std::string path = add_run(0, "run1.dat", lines);
    const std::string out = run_pass();

    std::string expected_copy;
    for (const auto& l : lines) expected_copy += rt::fit(l, 160) + "\n";
    EXPECT_EQ(copy_text(), expected_copy);
    EXPECT_EQ(out, "  file = " + path + "\n tbin_max =          100\n");
    EXPECT_EQ(s->lines, 3);  // the blank lines are skipped, not counted
    EXPECT_EQ(s->bin(1, 100).plane, 3);
    EXPECT_EQ(s->bin(1, 0).plane, 0);
    EXPECT_EQ(s->tbin_max, 100);
}

// The time window (single-precision turn products) and the bin index rule.
TEST_F(BinHits, WindowEdgesAndBinIndex) {
    struct window_case {
        int start_turns, end_turns;
        const char* t;     // the 18 columns of the time field
        int expected_bin;  // -1: outside the window
    };
    const window_case cases[] = {
        {0, 0, "    0.00000000E+00", 0},      {0, 0, "   -1.00000000E-12", -1},
        {10, 0, "    1.49000004E-06", -1},  // t0 is 1.4900000451234519e-06, not 1.49e-6
        {10, 0, "    1.49000005E-06", 0},     {1706, 0, "2.541939902585E-04", 0},       // exactly t0: inside
        {1706, 0, "2.541939902584E-04", -1},  {0, 1706, "2.541939902585E-04", 203355},  // exactly t1: inside
        {0, 1706, "    2.54194000E-04", -1},  // the 64-bit product 1706 x 1.49e-7: outside
        {0, 0, "    6.00000000E-10", 0},      {0, 0, "    6.30000000E-10", 1},
        {0, 0, "    7.50000000E-04", 600000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.t) + " start " + std::to_string(c.start_turns) + " end " +
                     std::to_string(c.end_turns));
        fresh_state();
        s->first_pass = false;
        s->settings.start_turns = c.start_turns;
        s->settings.end_turns = c.end_turns;
        add_run(0, "window.dat", {crossing_at(3, c.t, 0, 0)});
        run_pass();
        EXPECT_EQ(s->lines, c.expected_bin < 0 ? 0 : 1);
        if (c.expected_bin >= 0) {
            EXPECT_EQ(s->bin(3, c.expected_bin).plane, 1);
            EXPECT_EQ(s->tbin_max, c.expected_bin);
        }
    }
}

TEST_F(BinHits, FibreSearchTakesTheFirstActiveFibreWithinTheRadius) {
    struct search_case {
        double radius;
        std::vector<int> active;
        int harp;
        double x, y;
        int expected_fibre;  // -99: no hit
    };
    const double r0 = static_cast<double>(2.5e-4f);
    const search_case cases[] = {
        {1.25e-4, {0}, 1, 0, 1.25e-4, -99},  // distance equal to the radius: no hit
        {1.25e-4, {0}, 1, 0, 1.24999999e-4, 0},
        {0.01, {0, 1}, 1, 0, 0.009, 0},  // the first active fibre, not the nearest
        {0.01, {1}, 1, 0, 0.009, 1},
        {r0, {0, 1}, 2, 0.013, 0, 1},  // harps 2 and 4 measure x
        {r0, {0, 1}, 3, 0.013, 0, 0},  // harps 1 and 3 measure y
        {r0, {0}, 1, 0, 0.013, -99},   // near an inactive fibre
        {r0, {-3, -2, -1, 0, 1, 2, 3}, 4, -0.039, 0, -3},
        {r0, {}, 1, 0, 0, -99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("harp " + std::to_string(c.harp) + " x " + std::to_string(c.x) + " y " +
                     std::to_string(c.y) + " radius " + std::to_string(c.radius));
        fresh_state();
        s->first_pass = false;
        s->settings.radius = c.radius;
        for (int i : c.active) s->settings.active_fib[static_cast<std::size_t>(fibre(i))] = rt::logical(true);
        add_run(0, "search.dat", {crossing(c.harp, 0, c.x, c.y)});
        run_pass();
        const tarvel::harp_struct& b = s->bin(c.harp, 0);
        EXPECT_EQ(b.plane, 1);
        EXPECT_EQ(b.x, (c.harp == 2 || c.harp == 4) ? c.x : c.y);
        for (int i = -3; i <= 3; ++i) {
            const int expected = i == c.expected_fibre ? 1 : 0;
            EXPECT_EQ(b.fiber[static_cast<std::size_t>(fibre(i))], expected) << "fibre " << i;
            EXPECT_EQ(s->tot_hits[static_cast<std::size_t>(c.harp - 1)][static_cast<std::size_t>(fibre(i))],
                      expected);
        }
        EXPECT_EQ(b.ntotal, c.expected_fibre == -99 ? 0 : 1);
        if (c.expected_fibre != -99) {
            EXPECT_EQ(b.average, tarvel::fiber_pos[static_cast<std::size_t>(fibre(c.expected_fibre))]);
            EXPECT_EQ(b.rms, 0.0);
        }
    }
}

TEST_F(BinHits, RunningMeanAndVarianceOfTheHitFibreCentres) {
    activate({0, 1});
    s->first_pass = false;
    const double p1 = tarvel::fiber_pos[fibre(1)];
    // Two hits in bin 7 of harp 1, on fibres 0 and 1: mean and population variance of the
    // two centres. Bin 9 already holds 2^24 hits: the divisor goes through single precision.
    s->bin(1, 9).ntotal = 16777216;
    const double t7 = 7 * static_cast<double>(1.25e-9f), t9 = 9 * static_cast<double>(1.25e-9f);
    add_run(0, "two.dat",
            {crossing(1, t7, 0, 0.0001), crossing(1, t7, 0.5, 0.0129), crossing(1, t9, 0, 0.013)});
    run_pass();
    const tarvel::harp_struct& b = s->bin(1, 7);
    EXPECT_EQ(b.ntotal, 2);
    EXPECT_EQ(b.average, p1 / 2);
    EXPECT_DOUBLE_EQ(b.rms, (p1 / 2) * (p1 / 2));
    EXPECT_DOUBLE_EQ(b.x, 0.0001 + 0.0129);
    EXPECT_EQ(s->bin(1, 9).ntotal, 16777217);
    EXPECT_EQ(s->bin(1, 9).average, p1 / 16777216.0);
}

TEST_F(BinHits, RunningVarianceOfCentresAwayFromZero) {
    // Hits on fibres 1, 2, 3 and 3: the previous mean is never 0, so every update of the
    // variance depends on its old-mean term.
    activate({1, 2, 3});
    s->first_pass = false;
    const double p[] = {tarvel::fiber_pos[fibre(1)], tarvel::fiber_pos[fibre(2)], tarvel::fiber_pos[fibre(3)],
                        tarvel::fiber_pos[fibre(3)]};
    const double t8 = 8 * static_cast<double>(1.25e-9f);
    add_run(0, "four.dat",
            {crossing(1, t8, 0, 0.013), crossing(1, t8, 0, 0.026), crossing(1, t8, 0, 0.039),
             crossing(1, t8, 0, 0.039)});
    run_pass();
    const tarvel::harp_struct& b = s->bin(1, 8);
    ASSERT_EQ(b.ntotal, 4);
    const double mean = (p[0] + p[1] + p[2] + p[3]) / 4;
    double variance = 0;
    for (double x : p) variance += (x - mean) * (x - mean) / 4;
    EXPECT_NEAR(b.average, mean, 1e-15);
    EXPECT_NEAR(b.rms, variance, 1e-12 * variance);
}

TEST_F(BinHits, OnlyTheFirstThreeEntriesAndPassesAddUp) {
    activate({0});
    const std::string a = add_run(0, "a.dat", {crossing(1, 1.25e-7, 0, 0), crossing(2, 1.25e-7, 0.0001, 0)});
    const std::string b = add_run(2, "b.dat", {"# harp file b", crossing(1, 2.5e-8, 0, 0.0001)});
    rt::place(s->file[3],
              dir.file("never-read/harp_plane_hits.dat"));  // missing: reading it would end the run

    EXPECT_EQ(run_pass(),
              "  file = " + a + "\n tbin_max =          100\n  file = " + b + "\n tbin_max =          100\n");
    const std::string copied = copy_text();
    EXPECT_EQ(copied.size(), 4 * 161u);

    // A later pass with the 10 ns width adds to the same accumulators and copies nothing.
    s->first_pass = false;
    s->ix_timbin = 2;
    EXPECT_EQ(run_pass(),
              "  file = " + a + "\n tbin_max =          100\n  file = " + b + "\n tbin_max =          100\n");
    EXPECT_EQ(copy_text(), copied);
    EXPECT_EQ(s->lines, 6);
    EXPECT_EQ(s->bin(1, 100).plane, 1);
    EXPECT_EQ(s->bin(1, 13).plane, 1);
    EXPECT_EQ(s->bin(1, 20).ntotal, 1);
    EXPECT_EQ(s->bin(1, 3).ntotal, 1);
    EXPECT_EQ(s->bin(2, 13).ntotal, 1);
    EXPECT_EQ(s->tot_hits[0][fibre(0)], 4);
    EXPECT_EQ(s->tot_hits[1][fibre(0)], 2);
}

TEST_F(BinHits, EmptyAndHeaderOnlyFilesStillPrintTheirLines) {
    const std::string a = add_run(0, "empty.dat", {});
    const std::string b = add_run(1, "header.dat", {"  harp  t  s"});
    EXPECT_EQ(run_pass(),
              "  file = " + a + "\n tbin_max =            0\n  file = " + b + "\n tbin_max =            0\n");
    EXPECT_EQ(s->lines, 0);
}

TEST_F(BinHits, ProgressLineAtEveryMillionLinesInTheWindow) {
    s->lines = 999999;
    s->first_pass = false;
    const std::string a =
        add_run(0, "a.dat", {crossing(1, 1e-9, 0, 0), crossing(1, 2e-9, 0, 0), crossing(1, -1.0, 0, 0)});
    EXPECT_EQ(run_pass(), "  file = " + a + "\n      1000000\n tbin_max =            2\n");
    EXPECT_EQ(s->lines, 1000001);
}

// The designed stop: a bin above 600000 prints its line and ends the run with status 0,
// with every file closed; huge times take it without a floating-point trap.
TEST_F(BinHits, DesignedStopAboveTheLastBin) {
    struct stop_case {
        const char* t;
        const char* printed_bin;
    };
    const stop_case cases[] = {
        {"    7.50001250E-04", "      600001"},
        {"    1.00000000E+00", "   800000005"},
        {"    5.00000000E+00", "  2147483647"},  // beyond 32 bits: the largest index
        {"   1.00000000E+300", "  2147483647"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        const std::string a = add_run(
            0, "stop.dat", {crossing(1, 7.5e-4, 0, 0), crossing_at(1, c.t, 0, 0), crossing(1, 0, 0, 0)});
        const auto r = run_pass_in_child();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "  file = " + a + "\n  tbin = " + c.printed_bin + " > n_time_bins =       600000\n");
        // The copy file holds the lines read up to the stop.
        EXPECT_EQ(test_support::read_file(copy_path), rt::fit(crossing(1, 7.5e-4, 0, 0), 160) + "\n" +
                                                          rt::fit(crossing_at(1, c.t, 0, 0), 160) + "\n");
    }
}

TEST_F(BinHits, FatalEndsNameTheirCause) {
    struct fatal_case {
        std::vector<std::string> lines;  // empty: the file is missing
        double width;
        int status;
        const char* err_part;
    };
    const std::string good = crossing(1, 1e-9, 0, 0);
    const fatal_case cases[] = {
        {{}, 1.25e-9, 29, "error 29"},
        {{good, crossing_at(2, "    1.5E-05 x     ", 0, 0)}, 1.25e-9, 64, "field 2 (columns 6-23) at line 2"},
        {{good, "# Harp " + good.substr(7)}, 1.25e-9, 64, "field 1 (columns 1-5) at line 2"},
        {{"# harp", good, crossing(5, 1e-9, 0, 0)}, 1.25e-9, 64, "harp number 5 outside 1..4 at line 3"},
        {{crossing(0, 1e-9, 0, 0)}, 1.25e-9, 64, "harp number 0 outside 1..4 at line 1"},
        {{crossing(-1, 1e-9, 0, 0)}, 1.25e-9, 64, "harp number -1 outside 1..4 at line 1"},
        {{good}, -1e-8, 1, "time_bin(1) = -1e-08 is no usable time-bin width"},
        {{good}, 0.0, 1, "time_bin(1) = 0 is no usable time-bin width"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err_part);
        s->settings.time_bin[0] = c.width;
        const std::string path = dir.file("fatal.dat");
        std::remove(path.c_str());
        if (!c.lines.empty()) add_run(0, "fatal.dat", c.lines);
        rt::place(s->file[0], path);
        const auto r = run_pass_in_child();
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.status == 1 ? "tarvel:" : path), std::string::npos) << r.err;
        if (c.status == 1) {
            EXPECT_EQ(r.out, "");  // nothing is read before the width is checked
        }
    }
}

// The generator's runs: deterministic for a seed, in the fixed columns, inside the window
// of the finest default width, with hits on every fibre.
TEST_F(BinHits, GeneratedRunsBinWithHitsOnEveryFibre) {
    const std::string tool = std::string(TARVEL_BIN_DIR) + "/make_runs";
    const std::string args = " --turns 5000 --lines 140000 --no-list --no-moments";
    ASSERT_EQ(test_support::run(tool + " --dir a --seed 3 --runs 3" + args, dir.path).status, 0);
    ASSERT_EQ(test_support::run(tool + " --dir b --seed 3 --runs 1" + args, dir.path).status, 0);
    ASSERT_EQ(test_support::run(tool + " --dir c --seed 4 --runs 1" + args, dir.path).status, 0);
    const std::string first = test_support::read_file(dir.file("a/run001/harp_plane_hits.dat"));
    EXPECT_EQ(first, test_support::read_file(dir.file("b/run001/harp_plane_hits.dat")));
    EXPECT_NE(first, test_support::read_file(dir.file("c/run001/harp_plane_hits.dat")));
    EXPECT_NE(first, test_support::read_file(dir.file("a/run002/harp_plane_hits.dat")));
    EXPECT_NE(first.substr(0, first.find('\n')).find("harp"), std::string::npos);

    s->first_pass = false;
    for (int i = -3; i <= 3; ++i) activate({i});
    for (int k = 0; k < 3; ++k)
        rt::place(s->file[static_cast<std::size_t>(k)],
                  dir.file("a/run00" + std::to_string(k + 1) + "/harp_plane_hits.dat"));
    run_pass();
    EXPECT_EQ(s->lines, 3 * 140000);
    EXPECT_GT(s->tbin_max, 590000);  // 5000 turns of 1.49e-7 s in bins of 1.25 ns
    EXPECT_LE(s->tbin_max, tarvel::n_time_bins);
    for (int h = 1; h <= 4; ++h)
        for (int i = -3; i <= 3; ++i)
            EXPECT_GT(s->tot_hits[static_cast<std::size_t>(h - 1)][static_cast<std::size_t>(fibre(i))], 0)
                << "harp " << h << " fibre " << i;
}

}  // namespace
