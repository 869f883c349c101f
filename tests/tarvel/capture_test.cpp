/*
 * Tests the capture pass, which reads the beam-moment file Beam_moments_tbt.dat in the directory
 * of each run-list entry and writes capture.dat. That file holds one line per run, then a total
 * line: the particles remaining at turn turns_to_store, the particles on the BEGINNING line, and
 * their ratio. Each test builds its files in a capture_run working directory with beam(), then
 * runs tarvel::capture in a child process. It then checks the child's status, console output and
 * error text against the table. The child keeps a fatal end (status 64) from ending the test
 * binary.
 */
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
    // The index is turn + 1, and the turn is written as a real: beam(10, 850) gives "11 10.0",
    // then thirteen " 0.5", then " 850 MARKER". That makes 16 values before the element.
    std::string line = std::to_string(turn + 1) + " " + std::to_string(turn) + ".0";
    for (int v = 0; v < 13; ++v) line += " 0.5";
    return line + " " + std::to_string(remaining) + " " + element + "\n";
}

// Contains "Element", so the pass skips it as a header; it still counts for line numbers.
const std::string header = "# ix turn x_ave y_ave t_ave vec(1:10) n Element\n";
// Console lines right-justify the run directory in 19 columns: 17 blanks + "r1". The same 17
// blanks + "r1/Beam_moments_tbt.dat" fill the 40-column path field.
const std::string pad17(17, ' ');
// With nothing counted, both counts are 0 and the ratio 0/0 prints as NaN.
const std::string nan_total = "total          0         0          NaN";

// The pass run on a working directory of beam-moment files.
struct capture_run : summary_test::work_dir {
    void beam_file(const std::string& run, const std::string& content) const {
        run_file(run, "Beam_moments_tbt.dat", content);
    }
    // Builds the run list from the entries, then calls capture inside the child under the
    // program's floating-point mode.
    child_result run(const std::vector<std::string>& entries, int turns_to_store) const {
        const auto file = summary_test::run_list(entries);
        return run_pass([&] { tarvel::capture(file, 0, turns_to_store); });
    }
    std::vector<std::string> table() const { return lines("capture.dat"); }
};

// Turn 10 holds 850 and BEGINNING holds 1000, so the ratio is 8.5000E-01. The later turn-11 line
// does not change the count for turns_to_store 10.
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
    // Pads a turn-10 line out to 225 columns with no element before it, then puts "FAR" after
    // column 220. The expected table shows a count of 0, so neither this line nor the turn-10 line
    // after it sets the count.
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
    // Each case gets its own working directory, so no file or table carries over between cases.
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
    // 25 characters, more than the 19-column directory field, so the console line shows it cut.
    const std::string long_dir = "a_run_directory_of_25_chr";  // 25 characters
    ::mkdir((c.work + "/" + long_dir).c_str(), 0755);
    // The first two entries give no console line and no run line. Only the entry with a run
    // directory opens a beam file.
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

// Without runs, the pass prints nothing and writes only the zero total.
TEST(Capture, EmptyRunListWritesTheTotalLineOnly) {
    capture_run c;
    const child_result r = c.run({}, 10);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(test_support::read_file(c.work + "/capture.dat"), nan_total + "\n");
}

// Each run's counts start at zero: a turn that a run's file does not list counts 0 for that
// run, in its line and in the total, and a run with counted lines says so after it is read.
TEST(Capture, TurnCountsStartAtZeroForEachRun) {
    // In "listed", turn 15 holds 1000 - 15 = 985. r1 and r5 each give 985 of 1000, and r2 gives 0
    // of 50. The total is therefore 1970 of 2050 = 0.96098.
    capture_run c;
    std::string lost_early, listed;
    for (int t = 0; t <= 20; ++t) listed += beam(t, t == 0 ? 1000 : 1000 - t, t == 0 ? "BEGINNING" : "M");
    for (int t = 0; t <= 5; ++t) lost_early += beam(t, 50 - t, t == 0 ? "BEGINNING" : "M");
    c.beam_file("r1", listed);
    c.beam_file("r2", lost_early);            // no turn 15
    c.beam_file("r3", header);                // no counted line: no run line, no note
    ::mkdir((c.work + "/r4").c_str(), 0755);  // no file: created empty, no note
    c.beam_file("r5", listed);
    // The blank line is counted but sets no BEGINNING count, so r6 gets a run line of 0, 0 and
    // NaN.
    c.beam_file("r6", header + "\n");  // a lone blank line is a counted line
    const child_result r =
        c.run({"r1/h.dat", "r2/h.dat", "r3/h.dat", "r4/h.dat", "r5/h.dat", "r6/h.dat"}, 15);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(c.table(),
              (std::vector<std::string>{
                  "r1/h.dat        985      1000   9.8500E-01", "r2/h.dat          0        50   0.0000E+00",
                  "r5/h.dat        985      1000   9.8500E-01", "r6/h.dat          0         0          NaN",
                  "total       1970      2050   9.6098E-01"}));
    // Keeps only the lines with a slash. That drops the first pass's bare directory lines and
    // leaves the beam-file lines and the notes.
    std::vector<std::string> second_pass;
    for (const std::string& line : summary_test::lines_of(r.out))
        if (line.find('/') != std::string::npos) second_pass.push_back(line);
    // Builds the expected 40-column console line for a run's beam file.
    auto opened = [&](const char* run) { return "   file = " + pad17 + run + "/Beam_moments_tbt.dat"; };
    auto note = [](const char* run) {
        return std::string(" capture: turn 15 is not listed in ") + run +
               "/Beam_moments_tbt.dat; its count is 0";
    };
    EXPECT_EQ(second_pass, (std::vector<std::string>{opened("r1"), opened("r2"), note("r2"), opened("r3"),
                                                     opened("r4"), opened("r5"), opened("r6"), note("r6")}));
}

TEST(Capture, BeyondTheCapacities) {
    // -1.0, the first turn below the counts, alone in its file: told, and no count set (nor
    // one before the counts).
    for (const std::string& outside : {beam(-3, 1) + beam(7000, 2), beam(-1, 1)}) {
        SCOPED_TRACE("turns outside 0..5000 set no count, told once per file: " + outside);
        capture_run c;
        c.beam_file("r1", beam(0, 1000, "BEGINNING") + outside + beam(10, 850));
        const child_result r = c.run({"r1/h.dat"}, 10);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(c.table()[0], "r1/h.dat        850      1000   8.5000E-01");
        const auto out = summary_test::lines_of(r.out);
        // Two console lines for the opened file, plus the single note.
        ASSERT_EQ(out.size(), 3u);
        EXPECT_EQ(
            out[2],
            " capture: a turn outside 0..5000 in r1/Beam_moments_tbt.dat; such lines set no turn count");
    }
    for (const char* turn : {"5000.0", "5000.5"}) {
        SCOPED_TRACE(std::string("turn 5000 is the last one counted: ") + turn);
        capture_run c;
        std::string last = beam(5000, 850);
        // Replaces the turn text, so turn 5000.5 is tested as well as 5000.0. Both set the count
        // of turn 5000, with no warning.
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
        // 6000 is above 5000. The run line reports 0, while the BEGINNING count of 1000 still
        // shows.
        const child_result r = c.run({"r1/h.dat"}, 6000);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(c.table()[0], "r1/h.dat          0      1000   0.0000E+00");
        const auto out = summary_test::lines_of(r.out);
        // Two file lines plus the one turns_to_store note, with no second note that the turn is
        // not listed.
        ASSERT_EQ(out.size(), 3u) << r.out;  // told once, not again as a turn not listed
        EXPECT_EQ(out[0], " capture: turns_to_store = 6000 is outside 0..5000; its count is reported as 0");
    }
    {
        SCOPED_TRACE("a 5001st counted line is not read");
        capture_run c;
        std::string content = header + beam(0, 1000, "BEGINNING");
        // The BEGINNING line plus 4999 beam(5, 7) lines make exactly 5000 counted lines. The
        // headers between them are not counted, so the turn-10 line after them is the 5001st.
        for (int l = 2; l <= 5000; ++l) content += header + beam(5, 7);
        c.beam_file("r1", content + beam(10, 850));
        const child_result r = c.run({"r1/h.dat"}, 10);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(c.table()[0], "r1/h.dat          0      1000   0.0000E+00");
        // The line of turn 10 was not read: the turn is not listed.
        const auto out = summary_test::lines_of(r.out);
        // Two file lines, then the limit note, then the note that turn 10 was never listed.
        ASSERT_EQ(out.size(), 4u) << r.out;
        EXPECT_EQ(out[2],
                  " capture: more than 5000 data lines in r1/Beam_moments_tbt.dat; the rest of the file is "
                  "not read");
        EXPECT_EQ(out[3], " capture: turn 10 is not listed in r1/Beam_moments_tbt.dat; its count is 0");
    }
}

TEST(Capture, ValueThatIsNoNumberEndsTheRun) {
    capture_run c;
    // Header lines count for the line number.
    c.beam_file("r1", header + beam(0, 1000, "BEGINNING") + "2 ten.0 0 0 0 0 0 0 0 0 0 0 0 0 0 850 M\n");
    const child_result r = c.run({"r1/h.dat"}, 10);
    // A value that is no number ends the child with status 64. The error names the beam file and
    // the line.
    EXPECT_EQ(r.status, 64);
    EXPECT_NE(r.err.find("r1/Beam_moments_tbt.dat"), std::string::npos) << r.err;
    EXPECT_NE(
        r.err.find("bad value in a free-format value line at line 3: value 2, \"ten.0\", is no number\n"),
        std::string::npos)
        << r.err;
}

}  // namespace
