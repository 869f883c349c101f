#include "programs/tarvel/capture.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/test_support.hpp"
#include "tarvel/summary_child.hpp"

namespace {

using summary_test::child_result;

// One data line of a beam-moment file: index, turn, 13 reals, particles remaining, element.
std::string beam(int turn, int remaining, const std::string& element = "MARKER") {
    std::string line = std::to_string(turn + 1) + " " + std::to_string(turn) + ".0";
    for (int v = 0; v < 13; ++v) line += " 0.5";
    return line + " " + std::to_string(remaining) + " " + element + "\n";
}

const std::string header = "# ix turn x_ave y_ave t_ave vec(1:10) n Element\n";
const std::string pad17(17, ' ');
const std::string nan_total = "total          0         0          NaN";

// The pass run on a working directory of beam-moment files.
struct capture_run : summary_test::work_dir {
    void beam_file(const std::string& run, const std::string& content) const {
        run_file(run, "Beam_moments_tbt.dat", content);
    }
    child_result run(const std::vector<std::string>& entries, int turns_to_store) const {
        const auto file = summary_test::run_list(entries);
        return run_pass([&] { tarvel::capture(file, 0, turns_to_store); });
    }
    std::vector<std::string> table() const { return lines("capture.dat"); }
};

TEST(Capture, RunLineOfTheExampleAndConsoleLines) {
    capture_run c;
    c.beam_file("r1", header + beam(0, 1000, "BEGINNING") + beam(5, 900) + beam(10, 850) + beam(11, 800));
    const child_result r = c.run({"r1/harp_plane_hits.dat"}, 10);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "   file = " + pad17 + "r1\n" + "   file = " + pad17 + "r1/Beam_moments_tbt.dat\n");
    EXPECT_EQ(c.table(), (std::vector<std::string>{"r1/harp_plane_hits.dat        850      1000   8.5000E-01",
                                                   "total        850      1000   8.5000E-01"}));
}

// One run, turns_to_store 10: what each file content gives as run line and total line.
TEST(Capture, FileContents) {
    const std::string entry = "r1/harp_plane_hits.dat";
    struct file_case {
        const char* name;
        std::string content;
        std::vector<std::string> table;
    };
    const std::string long_line = [] {
        // 16 values within the first 220 characters; the element name lies beyond them.
        std::string l = beam(10, 850, "");
        l.pop_back();
        l.resize(225, ' ');
        return l + "FAR\n";
    }();
    const std::vector<file_case> cases = {
        {"header lines only", header + header, {nan_total}},
        {"a blank line ends the file",
         header + beam(0, 1000, "BEGINNING") + beam(10, 850) + "\n" + beam(10, 999),
         {entry + "        850      1000   8.5000E-01", "total        850      1000   8.5000E-01"}},
        {"a short line ends the file",
         beam(0, 1000, "BEGINNING") + beam(10, 850) + "7 10.0 1 2\n" + beam(10, 999),
         {entry + "        850      1000   8.5000E-01", "total        850      1000   8.5000E-01"}},
        {"a lone blank line counts",
         header + "\n" + beam(10, 850),
         {entry + "          0         0          NaN", nan_total}},
        {"lower-case element is data",
         beam(0, 1000, "BEGINNING") + beam(10, 850, "element"),
         {entry + "        850      1000   8.5000E-01", "total        850      1000   8.5000E-01"}},
        {"Element anywhere skips the line",
         beam(0, 1000, "BEGINNING") + beam(10, 850) + beam(10, 777, "Element1"),
         {entry + "        850      1000   8.5000E-01", "total        850      1000   8.5000E-01"}},
        {"only BEGINNING marks the incident line",
         beam(0, 1000, "BEGINNING") + beam(0, 2000, "BEGINNING2") + beam(0, 3000, "beginning") +
             beam(10, 500),
         {entry + "        500      1000   5.0000E-01", "total        500      1000   5.0000E-01"}},
        {"the last BEGINNING line and the last line of a turn win",
         beam(0, 1000, "BEGINNING") + beam(10, 900) + beam(0, 2000, "BEGINNING") + beam(10, 850),
         {entry + "        850      2000   4.2500E-01", "total        850      2000   4.2500E-01"}},
        {"no BEGINNING line",
         beam(10, 850),
         {entry + "        850         0          NaN", "total        850         0          NaN"}},
        {"extra values are ignored",
         beam(0, 1000, "BEGINNING 1 2 3") + beam(10, 850, "M 9 9"),
         {entry + "        850      1000   8.5000E-01", "total        850      1000   8.5000E-01"}},
        {"only the first 220 characters are parsed",
         beam(0, 1000, "BEGINNING") + long_line + beam(10, 850),
         {entry + "          0      1000   0.0000E+00", "total          0      1000   0.0000E+00"}},
    };
    for (const file_case& fc : cases) {
        SCOPED_TRACE(fc.name);
        capture_run c;
        c.beam_file("r1", fc.content);
        const child_result r = c.run({entry}, 10);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(c.table(), fc.table);
    }
}

TEST(Capture, RunListEntriesAndMissingFiles) {
    capture_run c;
    const std::string long_dir = "a_run_directory_of_25_chr";  // 25 characters
    ::mkdir((c.work + "/" + long_dir).c_str(), 0755);
    const child_result r = c.run(
        {"no_slash_entry", "/starts_with_slash/harp_plane_hits.dat", long_dir + "/harp_plane_hits.dat"}, 10);
    ASSERT_EQ(r.status, 0) << r.err;
    // The directory is cut to 19 characters, the 46-character path to 40.
    EXPECT_EQ(r.out,
              "   file = a_run_directory_of_\n"
              "   file = a_run_directory_of_25_chr/Beam_moments_t\n");
    // The missing file was created empty: no run line, the run still adds to the totals.
    EXPECT_TRUE(test_support::file_exists(c.work + "/" + long_dir + "/Beam_moments_tbt.dat"));
    EXPECT_EQ(c.table(), std::vector<std::string>{nan_total});
}

TEST(Capture, EmptyRunListWritesTheTotalLineOnly) {
    capture_run c;
    const child_result r = c.run({}, 10);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(test_support::read_file(c.work + "/capture.dat"), nan_total + "\n");
}

TEST(Capture, TurnCountsAreKeptAcrossRuns) {
    capture_run c;
    std::string r1, r2, r3;
    for (int t = 0; t <= 20; ++t) r1 += beam(t, 1000 - 10 * t, t == 0 ? "BEGINNING" : "M");
    for (int t = 0; t <= 12; ++t) r2 += beam(t, 500 - t, t == 0 ? "BEGINNING" : "M");  // no turn 15
    for (int t = 0; t <= 20; ++t) r3 += beam(t, 2000 - 20 * t, t == 0 ? "BEGINNING" : "M");
    c.beam_file("r1", r1);
    c.beam_file("r2", r2);
    c.beam_file("r3", r3);
    const child_result r = c.run({"r1/h.dat", "r2/h.dat", "r3/h.dat"}, 15);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(c.table(),
              (std::vector<std::string>{
                  "r1/h.dat        850      1000   8.5000E-01", "r2/h.dat        850       500   1.7000E+00",
                  "r3/h.dat       1700      2000   8.5000E-01", "total       3400      3500   9.7143E-01"}));
}

TEST(Capture, BeyondTheCapacities) {
    {
        SCOPED_TRACE("turns outside 0..5000 set no count, told once per file");
        capture_run c;
        c.beam_file("r1", beam(0, 1000, "BEGINNING") + beam(-3, 1) + beam(7000, 2) + beam(10, 850));
        const child_result r = c.run({"r1/h.dat"}, 10);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(c.table()[0], "r1/h.dat        850      1000   8.5000E-01");
        const auto out = summary_test::lines_of(r.out);
        ASSERT_EQ(out.size(), 3u);
        EXPECT_EQ(
            out[2],
            " capture: a turn outside 0..5000 in r1/Beam_moments_tbt.dat; such lines set no turn count");
    }
    for (const char* turn : {"5000.0", "5000.5"}) {
        SCOPED_TRACE(std::string("turn 5000 is the last one counted: ") + turn);
        capture_run c;
        std::string last = beam(5000, 850);
        last.replace(last.find("5000.0"), 6, turn);
        c.beam_file("r1", beam(0, 1000, "BEGINNING") + last);
        const child_result r = c.run({"r1/h.dat"}, 5000);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(c.table()[0], "r1/h.dat        850      1000   8.5000E-01");
        EXPECT_EQ(summary_test::lines_of(r.out).size(), 2u) << r.out;  // no warning
    }
    {
        SCOPED_TRACE("turns_to_store outside 0..5000 reports 0");
        capture_run c;
        c.beam_file("r1", beam(0, 1000, "BEGINNING"));
        const child_result r = c.run({"r1/h.dat"}, 6000);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(c.table()[0], "r1/h.dat          0      1000   0.0000E+00");
        EXPECT_EQ(summary_test::lines_of(r.out)[0],
                  " capture: turns_to_store = 6000 is outside 0..5000; its count is reported as 0");
    }
    {
        SCOPED_TRACE("a 5001st counted line is not read");
        capture_run c;
        std::string content = header + beam(0, 1000, "BEGINNING");
        for (int l = 2; l <= 5000; ++l) content += header + beam(5, 7);
        c.beam_file("r1", content + beam(10, 850));
        const child_result r = c.run({"r1/h.dat"}, 10);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(c.table()[0], "r1/h.dat          0      1000   0.0000E+00");
        EXPECT_EQ(summary_test::lines_of(r.out).back(),
                  " capture: more than 5000 data lines in r1/Beam_moments_tbt.dat; the rest of the file is "
                  "not read");
    }
}

TEST(Capture, ValueThatIsNoNumberEndsTheRun) {
    capture_run c;
    // Header lines count for the line number.
    c.beam_file("r1", header + beam(0, 1000, "BEGINNING") + "2 ten.0 0 0 0 0 0 0 0 0 0 0 0 0 0 850 M\n");
    const child_result r = c.run({"r1/h.dat"}, 10);
    EXPECT_EQ(r.status, 64);
    EXPECT_NE(r.err.find("r1/Beam_moments_tbt.dat"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("bad value in a free-format value line at line 3"), std::string::npos) << r.err;
}

}  // namespace
