// ctest-label: threaded
// Whole runs whose large tables are formatted on several threads, and the later passes binned
// from the fields the first pass kept: every output the same, byte for byte, as one thread
// reading the crossing files in every pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "code/lunget.hpp"
#include "programs/tarvel/bin_hits.hpp"
#include "programs/tarvel/driver.hpp"
#include "programs/tarvel/tarvel_state.hpp"
#include "runtime/free_format.hpp"
#include "runtime/ordered_chunks.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "summary_child.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using tarvel::tarvel_state;

using test_support::limit_cpus;

// Everything a run leaves: its status, console streams and every file of its folder.
struct outputs {
    int status = -1;
    std::string out, err;
    std::map<std::string, std::string> files;
};

void expect_same(const outputs& a, const outputs& b) {
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.err, b.err);
    ASSERT_EQ(a.files.size(), b.files.size());
    for (const auto& [name, content] : a.files) {
        SCOPED_TRACE(name);
        const auto it = b.files.find(name);
        ASSERT_NE(it, b.files.end());
        EXPECT_EQ(content.size(), it->second.size());
        EXPECT_TRUE(content == it->second);  // not printed: megabytes
    }
}

struct run_setup {
    bool one_thread;
    std::size_t budget;
};

class ThreadedRun : public ::testing::Test {
protected:
    test_support::temp_dir root;
    std::string runs = root.file("runs");

    // Generated runs: two widths, two active fibres, both summaries. The first width gives
    // fibre tables of 262144 rows, which the workers take; under a sanitizer a quarter of the
    // turns with a quarter of the width.
    const bool small = test_support::sanitizer() != nullptr;
    const std::string fibre_table = small ? "Fiber-001.25ns.dat" : "Fiber-005.00ns.dat";

    void SetUp() override {
        const std::string tool = std::string(TARVEL_BIN_DIR) + "/make_runs";
        const std::string turns = std::to_string(test_support::run_size(1200, 300));
        const std::string width = small ? "1.25e-9" : "5e-9";
        const auto r = test_support::run(tool + " --dir " + runs + " --runs 3 --turns " + turns +
                                             " --seed 3 --set time_bin=" + width +
                                             ",15e-9,0,0"
                                             " --set active_fib=F,F,F,T,T,F,F",
                                         root.path);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    outputs run(const std::string& name, run_setup setup) {
        const std::string work = root.file(name);
        fs::copy(runs, work, fs::copy_options::recursive);
        const std::string io = root.file(name + "-io");
        fs::create_directory(io);
        const auto r = summary_test::run_in_child(work, io, [&] {
            if (setup.one_thread) limit_cpus(1);
            auto s = std::make_unique<tarvel_state>();
            s->crossing_budget = setup.budget;
            tarvel::run_tarvel(*s);
        });
        outputs o{r.status, r.out, r.err, {}};
        for (const auto& e : fs::directory_iterator(work))
            if (e.is_regular_file())
                o.files[e.path().filename().string()] = test_support::read_file(e.path().string());
        return o;
    }
};

TEST_F(ThreadedRun, SameBytesOnOneThreadAndOnSeveralKeptOrReadAgain) {
    const outputs reference = run("one-read", {true, 0});
    ASSERT_EQ(reference.status, 0) << reference.err;
    ASSERT_GT(reference.files.count(fibre_table), 0u);
    const std::string& fibre = reference.files.at(fibre_table);
    EXPECT_GE(static_cast<std::size_t>(std::count(fibre.begin(), fibre.end(), '\n')), rt::parallel_rows)
        << "the fibre table is too small for the workers";

    // Kept: all three files, the first only (the budget holds one block of lines), none.
    const std::size_t one_file = tarvel::kept_crossings::block_bytes * 3 / 2;
    const run_setup setups[] = {{true, tarvel::default_crossing_budget},
                                {false, tarvel::default_crossing_budget},
                                {false, one_file},
                                {false, 0}};
    int k = 0;
    for (const run_setup& setup : setups) {
        SCOPED_TRACE("one thread " + std::to_string(setup.one_thread) + ", budget " +
                     std::to_string(setup.budget));
        expect_same(reference, run("run" + std::to_string(k++), setup));
    }
}

// An error stream without its stack trace (addresses differ between the code paths).
std::string report(const std::string& err) { return err.substr(0, err.find("Stack trace:")); }

// Passes over hand-written crossing files, with settings changed between the passes (which
// the program never does) so that a later pass meets lines the first pass did not bin.
class LaterPass : public ::testing::Test {
protected:
    summary_test::work_dir d;

    static std::string line(int harp, double t) {
        char buf[200];
        std::snprintf(buf, sizeof buf, "%5d%18.8E%18.8E%18.8E%18.8E%18.8E%18.8E%18.8E%18.8E", harp, t, 0.0,
                      0.013, 0.0, -0.026, 0.0, 0.0, 0.0);
        return buf;
    }

    // Two passes: the first with `first_turns` as start_turns, the second with the width and
    // start_turns given; the console, error stream and status of both.
    summary_test::child_result passes(std::size_t budget, double second_width, int second_turns) {
        return d.run_pass([&] {
            auto s = std::make_unique<tarvel_state>();
            s->crossing_budget = budget;
            s->lun1 = lunget();
            rt::open_unit(s->lun1, "harp_plane_hits_all.dat", rt::open_mode::unknown);
            rt::place(s->file[0], "run001/harp_plane_hits.dat");
            rt::place(s->file[1], "run002/harp_plane_hits.dat");
            s->settings.active_fib[3] = rt::logical(true);
            s->settings.start_turns = 100;
            s->ix_timbin = 1;
            s->settings.time_bin[0] = 150e-9;
            tarvel::bin_hits(*s);
            s->first_pass = false;
            rt::print("first pass: lines ", s->lines, " tbin_max ", s->tbin_max);
            s->settings.start_turns = second_turns;
            s->settings.time_bin[0] = second_width;
            tarvel::bin_hits(*s);
            rt::print("second pass: lines ", s->lines, " tbin_max ", s->tbin_max);
            for (int h = 1; h <= tarvel::n_harps; ++h)
                for (int b = 0; b <= s->tbin_max; ++b) {
                    const tarvel::harp_struct& x = s->bin(h, b);
                    if (x.plane > 0) rt::print(h, b, x.plane, x.ntotal, x.average, x.rms, x.x);
                }
        });
    }
};

TEST_F(LaterPass, StopsAndReportsAsWhenReadingAgain) {
    // run002: a header, a blank line, then a harp number 7 before turn 100.
    std::string a, b = " harp  t  s\n\n";
    for (int i = 0; i < 300; ++i) a += line(1 + i % 4, (i + 0.5) * 1.49e-7) + "\n";
    b += line(2, 150 * 1.49e-7) + "\n" + line(7, 20 * 1.49e-7) + "\n" + line(3, 200 * 1.49e-7) + "\n";
    d.run_file("run001", "harp_plane_hits.dat", a);
    d.run_file("run002", "harp_plane_hits.dat", b);
    struct later_case {
        const char* what;
        double width;
        int turns;
        int status;
        const char* tail;  // of the error stream, or of the console
    };
    const later_case cases[] = {
        {"a wider window meets the odd harp", 150e-9, 0, 64, "harp number 7 outside 1..4 at line 4"},
        {"the same window", 150e-9, 100, 0, ""},
        {"a finer width takes the designed stop", 1e-13, 0, 0, " > n_time_bins =       600000\n"},
    };
    for (const later_case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto read_again = passes(0, c.width, c.turns);
        const auto kept = passes(tarvel::default_crossing_budget, c.width, c.turns);
        EXPECT_EQ(read_again.status, c.status) << read_again.err;
        EXPECT_EQ(kept.status, read_again.status);
        EXPECT_EQ(kept.out, read_again.out);
        EXPECT_EQ(report(kept.err), report(read_again.err));
        const std::string& tail_of = c.status == 0 ? read_again.out : read_again.err;
        EXPECT_NE(tail_of.find(c.tail), std::string::npos) << tail_of;
        if (c.status == 64) {
            EXPECT_NE(read_again.err.find("run002/harp_plane_hits.dat"), std::string::npos);
        }
    }
}

}  // namespace
