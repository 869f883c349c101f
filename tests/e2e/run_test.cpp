// End-to-end runs of the built program in fresh working directories.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "support/test_support.hpp"

using namespace test_support;  // the runs, files and fixed-column texts of the tests

namespace {

// A reference to the support text, so every test compares against one shared echo of the default
// settings; with no settings read, the tests expect it at the very start of standard output.
const std::string& defaults_echo = default_settings_echo;

// The discovery command as a free-format line of its 160 characters.
const std::string discovery_lines = " ls */harp_plane_hits.dat > dirs.dat" + std::string(44, ' ') + "\n" +
                                    std::string(80, ' ') + "\n" + std::string(3, ' ') + "\n";

// Counts newline characters and returns the count as decimal text, so it can be compared to a
// literal such as "4" and parsed back with std::stoul; "a\nb\n" gives "2", while "a\nb" gives "1"
// because an unterminated last line is not counted.
std::string count_lines(const std::string& text) {
    return std::to_string(std::count(text.begin(), text.end(), '\n'));
}

// One crossing line in the columns "(i5,8es18.8)".
std::string crossing(int harp, double t, double x, double y) { return crossing_at(harp, t, x, y); }

}  // namespace

// With no list.dat in the working directory, the run must echo the defaults, report ios = -1,
// print the discovery command and still exit with status 0.
TEST(Run, WithoutSettingsFileEchoesDefaultsAndEndsNormally) {
    temp_dir d;
    run_result r = run(tarvel, d.path);
    EXPECT_EQ(r.status, 0);
    // The last line is a blank followed by 50 blanks, the same 50-column path field that the
    // discovery test pads, here with nothing in it because no run folder exists.
    EXPECT_EQ(r.out,
              defaults_echo + " ios=          -1\n" + discovery_lines + " " + std::string(50, ' ') + "\n");
    // The copy file is created even when there are no crossings to copy, and it stays empty.
    EXPECT_TRUE(file_exists(d.file("harp_plane_hits_all.dat")));
    EXPECT_EQ(read_file(d.file("harp_plane_hits_all.dat")), "");
    EXPECT_FALSE(file_exists(d.file("list.dat")));  // the settings file is never created

    // A copy file from an earlier run that receives nothing keeps its content.
    write_file(d.file("harp_plane_hits_all.dat"), "earlier content\n");
    // A second run in the same folder, so the earlier content placed in the copy file shows
    // whether the program truncates it when nothing is copied.
    r = run(tarvel, d.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(d.file("harp_plane_hits_all.dat")), "earlier content\n");
}

// "start_turns=3 bogus" has no comma, so the reader takes start_turns and then stops at the
// unknown name; end_turns = 9 comes after the failure and must stay at its default.
TEST(Run, SettingsReadUpToAnUnknownMemberKeepTheirValues) {
    temp_dir d;
    run_result r =
        run_with_settings(d, "&input\n turns_to_store = 7, start_turns=3 bogus = 1, end_turns = 9 /\n");
    EXPECT_EQ(r.status, 0);
    // Worked case: END_TURNS is echoed as 0, not 9, and START_TURNS as 3, which shows that values
    // read before the failure are kept and the rest are never read.
    EXPECT_NE(r.out.find(" START_TURNS     =           3,\n END_TURNS       =           0,\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(" TURNS_TO_STORE  =           7,\n"), std::string::npos);
    // The unknown member gives ios 19, the same status the table in the next test expects for
    // "nosuch".
    EXPECT_NE(r.out.find(" ios=          19\n"), std::string::npos);
}

// Each case pairs a settings text with the ios value the run must print, right-aligned in 12
// columns, and an echo line that must still appear; status 0 must hold for every failure.
TEST(Run, EverySettingsFailureLeavesTheRunGoing) {
    struct settings_case {
        const char* list;
        const char* status;
        const char* kept;  // an echo line showing what was read before the failure
    };
    // Cases, in order: wrong group name, unreadable value, repeat count larger than the seven-flag
    // array, unknown member, missing terminator, and a valid list after a comment line; the last
    // case shows that active_fib(0) is the fourth of seven flags, so its indices run from -3 to 3.
    const settings_case cases[] = {
        {"&OTHER radius = 1 /\n", "          -1", " TURNS_TO_STORE  =          10,\n"},
        {"&INPUT turns_to_store = 4, radius = abc /\n", "          17", " TURNS_TO_STORE  =           4,\n"},
        {"&INPUT end_turns = 5, active_fib = 8*T /\n", "          18", " END_TURNS       =           5,\n"},
        {"&INPUT end_turns = 6, nosuch = 1 /\n", "          19", " END_TURNS       =           6,\n"},
        {"&INPUT end_turns = 7\n", "          -1", " END_TURNS       =           7,\n"},
        {"! comment\n &input END_TURNS = 8, active_fib(0) = t /\n", "           0",
         " ACTIVE_FIB      = 3* F, T, 3* F,\n"},
    };
    for (const settings_case& c : cases) {
        // A fresh folder for each case keeps one case's list.dat from being read by the next.
        temp_dir d;
        run_result r = run_with_settings(d, c.list);
        EXPECT_EQ(r.status, 0) << c.list;
        EXPECT_NE(r.out.find(std::string(" ios=") + c.status + "\n"), std::string::npos) << c.list << r.out;
        EXPECT_NE(r.out.find(c.kept), std::string::npos) << c.list << r.out;
    }
}

// A list.dat that is there but cannot be opened is said on standard error, and the run
// goes on with the defaults as without one; a missing one is silent.
TEST(Run, SettingsFileThatCannotBeOpenedIsSaidAndTheDefaultsKept) {
    // name labels the trace, setup is a shell command run in the folder, reason is the text
    // expected after the colon, and as_nobody runs the program under another user id.
    struct open_case {
        const char* name;
        const char* setup;
        const char* reason;
        bool as_nobody;
    };
    const open_case cases[] = {
        {"a folder", "mkdir list.dat", "Is a directory", false},
        {"a link to nothing", "ln -s missing.dat list.dat", "it is a symbolic link to nothing", false},
        {"a link loop", "ln -s list.dat list.dat", "Too many levels of symbolic links", false},
        {"no read permission", "echo '&INPUT radius = 1 /' >list.dat && chmod 000 list.dat && chmod 777 .",
         "Permission denied", true},
    };
    for (const open_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Root ignores mode 000, so the permission case is only meaningful when run as uid 65534;
        // switching to that user through setpriv needs root, which is why the case is skipped
        // otherwise.
        if (c.as_nobody && ::geteuid() != 0) continue;  // needs root to run as another user
        temp_dir d;
        // The setup must succeed, otherwise the later checks would test a different folder state.
        ASSERT_EQ(run(c.setup, d.path).status, 0);
        const run_result r =
            run((c.as_nobody ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "") + tarvel, d.path);
        EXPECT_EQ(r.status, 0);
        // Then ls says that there are no runs.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), std::string("tarvel: list.dat cannot be read: ") +
                                                             c.reason +
                                                             "; every setting keeps its default\n");
        // rfind with position 0 is a prefix test: standard output must begin with the default echo
        // and ios = -1, just as in a run without any list.dat.
        EXPECT_EQ(r.out.rfind(defaults_echo + " ios=          -1\n", 0), 0u) << r.out;
    }
    // A folder with no list.dat at all must leave standard error without any mention of it.
    temp_dir d;
    const run_result r = run(tarvel, d.path);
    EXPECT_EQ(r.err.find("list.dat"), std::string::npos) << r.err;
}

TEST(Run, DiscoveryPrintsEachRunAndTheLastPathTwice) {
    temp_dir d;
    for (const char* dir : {"runA", "runB"}) {
        run(std::string("mkdir ") + dir, d.path);
        write_file(d.file(std::string(dir) + "/harp_plane_hits.dat"), "# harp header\n");
    }
    run_result r = run(tarvel, d.path);
    EXPECT_EQ(r.status, 0);
    const std::string a = "runA/harp_plane_hits.dat", b = "runB/harp_plane_hits.dat";
    // Both paths are 24 characters long, so one pad of 50 - 24 = 26 blanks fits both; the expected
    // text shows each path padded, then its "file =" line, and the last path printed once more.
    const std::string pad(50 - a.size(), ' ');
    EXPECT_NE(r.out.find(discovery_lines + " " + a + pad + "\n  file = " + a + "\n " + b + pad +
                         "\n  file = " + b + "\n " + b + pad + "\n"),
              std::string::npos)
        << r.out;
}

TEST(Run, RunFolderNamedLikeAnOptionIsListed) {
    temp_dir d;
    // mkdir needs "--" here, otherwise it would read -r2 as an option.
    run("mkdir -- r1 -r2 && printf '# harp\\n' > r1/harp_plane_hits.dat && printf '# harp\\n' > "
        "-r2/harp_plane_hits.dat",
        d.path);
    const run_result r = run(tarvel, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(" ios=          -1\n" + discovery_lines), std::string::npos)
        << r.out;  // as printed before
    std::vector<std::string> listed = split_lines(read_file(d.file("dirs.dat")));
    // Sorting makes the check independent of the order in which ls wrote the entries into
    // dirs.dat.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"-r2/harp_plane_hits.dat", "r1/harp_plane_hits.dat"}));
    EXPECT_NE(r.out.find("\n  file = -r2/harp_plane_hits.dat\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  file = r1/harp_plane_hits.dat\n"), std::string::npos) << r.out;
}

TEST(Run, AnyArgumentGivesTheUsageAndTouchesNothing) {
    struct argument_case {
        const char* args;
        int status;
        bool on_stdout;
    };
    // --help and -h succeed with the usage on standard output; any other argument, including an
    // extra one after --help or an empty one, gives status 2 with the usage on standard error.
    const argument_case cases[] = {
        {"--help", 0, true}, {"-h", 0, true},          {"foo", 2, false},
        {"-x", 2, false},    {"--help foo", 2, false}, {"''", 2, false},
    };
    for (const argument_case& c : cases) {
        SCOPED_TRACE(c.args);
        temp_dir d;
        // A run folder, a settings file and an existing copy file are set up so that any reading,
        // discovery or rewriting by the program would leave a trace.
        run("mkdir run1 && printf '# harp\\n' > run1/harp_plane_hits.dat", d.path);
        write_file(d.file("list.dat"), "&INPUT harp_anal = T, capture_count = T /\n");
        write_file(d.file("harp_plane_hits_all.dat"), "earlier content\n");
        const run_result r = run(tarvel + " " + c.args, d.path);
        EXPECT_EQ(r.status, c.status);
        const std::string& usage = c.on_stdout ? r.out : r.err;
        EXPECT_EQ(c.on_stdout ? r.err : r.out, "");
        EXPECT_EQ(usage.rfind("usage: tarvel\n", 0), 0u) << usage;
        EXPECT_NE(usage.find("current directory"), std::string::npos) << usage;
        EXPECT_NE(usage.find("docs/usage.md"), std::string::npos) << usage;
        // Nothing was read, created or rewritten.
        EXPECT_EQ(run("ls -A", d.path).out, "harp_plane_hits_all.dat\nlist.dat\nrun1\n");
        EXPECT_EQ(read_file(d.file("harp_plane_hits_all.dat")), "earlier content\n");
    }
    // Help that cannot be written is no success.
    EXPECT_EQ(run(tarvel + " --help >/dev/full", "/").status, 1);
}

TEST(Run, MakeRunsHelpGivesEachOptionALine) {
    temp_dir d;
    const run_result r = run(make_runs + " --help", d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(run("ls -A", d.path).out, "");  // nothing generated
    const std::vector<std::string> lines = split_lines(r.out);
    for (const char* option :
         {"--dir PATH", "--runs N", "--particles P", "--turns T", "--lines L", "--seed S", "--spread M",
          "--bunch S", "--centred", "--no-moments", "--no-list", "--set NAME=VALUE", "-h, --help"}) {
        SCOPED_TRACE(option);
        const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
            // A matching line starts with two blanks, the option and a blank.
            return l.rfind(std::string("  ") + option + " ", 0) == 0;
        });
        ASSERT_NE(line, lines.end()) << r.out;
        // Some non-blank text must follow the option on the same line.
        EXPECT_NE(line->find_first_not_of(' ', 2 + std::string(option).size()),
                  std::string::npos);  // its meaning
    }
}

TEST(Run, NegativeWidthEndsTheRunWithItsReport) {
    temp_dir d;
    run("mkdir run1", d.path);
    // One crossing on harp 1 at 5 ns, so the first pass has something to bin before the second
    // width is checked.
    write_file(d.file("run1/harp_plane_hits.dat"), "# harp\n" + crossing(1, 5e-9, 0, 0) + "\n");
    // The first width, 10 ns, gives one valid pass; the second, -5 ns, must stop the run with
    // status 1 and the one-line report.
    const run_result r =
        run_with_settings(d, "&INPUT harp_anal = T, active_fib = 7*T, time_bin = 10e-9, -5e-9 /\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tarvel: time_bin(2) = -5e-09 is no usable time-bin width: it must be positive\n");
    // The pass before it wrote its tables; the failing pass wrote none.
    EXPECT_TRUE(file_exists(d.file("FiberHarp-010.00ns.dat")));
    EXPECT_TRUE(file_exists(d.file("Fiber-010.00ns.dat")));
    // Exactly two tables carry these prefixes, both from the 10 ns pass, so the failing pass
    // started none.
    EXPECT_EQ(run("ls -d FiberHarp-* Fiber-* | wc -l", d.path).out, "2\n");
}

// A subnormal width is no width: it gets the width report (the floating-point mode would
// take it for zero and skip its pass without a word); a width of exactly zero, either sign,
// skips its pass.
TEST(Run, SubnormalWidthGetsTheWidthReport) {
    temp_dir d;
    run("mkdir run1", d.path);
    write_file(d.file("run1/harp_plane_hits.dat"), "# harp\n" + crossing(1, 5e-9, 0, 0) + "\n");
    // The widths -0.0 and 0 are skipped without a word; 1e-310 is the third entry and the first
    // that stops the run, so the report names time_bin(3), and the fourth entry is never reached.
    run_result r = run_with_settings(d, "&INPUT harp_anal = T, time_bin = -0.0, 0, 1e-310, 0 /\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "tarvel: time_bin(3) = 1e-310 is no usable time-bin width: it is below the smallest normal "
              "number, 2.2250738585072014e-308\n");
    // ls errors about unmatched patterns are discarded; the zero count shows that the skipped
    // passes wrote no tables either.
    EXPECT_EQ(run("ls -d FiberHarp-* Fiber-* 2>/dev/null | wc -l", d.path).out, "0\n");
}

TEST(Run, MoreThan200RunsKeepTheFirst200AndSaySo) {
    temp_dir d;
    // Creates 202 folders, r1000 to r1201, each with an empty crossing file; in the sorted listing
    // the 200 kept entries end at r1199.
    run("for i in $(seq 1000 1201); do mkdir r$i && : > r$i/harp_plane_hits.dat; done", d.path);
    run_result r = run_with_settings(d, "&INPUT capture_count = T /\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("  file = r1199/harp_plane_hits.dat\n"
                         " dirs.dat lists more than 200 runs; the runs after entry 200 are ignored\n"),
              std::string::npos)
        << r.out;
    // Neither r1200 nor r1201 may appear anywhere in the output.
    EXPECT_EQ(r.out.find("r1200/harp"), std::string::npos);
    // The capture count walks the 200 entries kept.
    EXPECT_NE(r.out.find(" r1199/Beam_moments_tbt.dat\n"), std::string::npos);
}

TEST(Run, UnwrapWithoutArchivesRunsNoTar) {
    temp_dir d;
    run_result r = run_with_settings(d, "&INPUT unwrap = .true. /\n");
    EXPECT_EQ(r.status, 0);
    // The unwrap command is one 80-column line followed by more padding, printed after ios 0 and
    // before the discovery lines.
    const std::string command = " ls output*.tgz > unwrap.dat" + std::string(52, ' ') + "\n" +
                                std::string(80, ' ') + "\n" + std::string(43, ' ') + "\n";
    EXPECT_NE(
        r.out.find(" ios=           0\n" + command + " " + std::string(50, ' ') + "\n" + discovery_lines),
        std::string::npos)
        << r.out;
    // No archive is found, so no tar command may be printed or run.
    EXPECT_EQ(r.out.find("tar -xzf"), std::string::npos);
    EXPECT_EQ(read_file(d.file("unwrap.dat")), "");
}

TEST(Run, UnwrapUnpacksArchivesBeforeTheDiscovery) {
    temp_dir d;
    // The only run folder exists solely inside output1.tgz, so finding it in the discovery shows
    // that unpacking happened first.
    run("mkdir run1 && printf '# harp\\n' > run1/harp_plane_hits.dat && tar -czf output1.tgz run1 && rm -r "
        "run1",
        d.path);
    run_result r = run_with_settings(d, "&INPUT unwrap = T /\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(" tar -xzf output1.tgz\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  file = run1/harp_plane_hits.dat\n"), std::string::npos);
}

TEST(Run, ArchiveNamesCannotChangeTheTarCommand) {
    temp_dir d;
    // The name contains a command substitution, a semicolon and a second command; if a shell
    // interpreted it, pwned or also.tgz would appear in the folder.
    const std::string hostile = "output$(touch pwned); touch also.tgz";
    run("mkdir run1 && printf '# harp\\n' > run1/harp_plane_hits.dat && tar -czf 'output1.tgz' run1 && rm -r "
        "run1"
        " && mv output1.tgz '" +
            hostile + "'",
        d.path);
    run_result r = run_with_settings(d, "&INPUT unwrap = T /\n");
    EXPECT_EQ(r.status, 0);
    // The command is printed with the name exactly as given, while the checks below show that it
    // was used as one file name.
    EXPECT_NE(r.out.find(" tar -xzf " + hostile + "\n"), std::string::npos) << r.out;  // printed as given
    EXPECT_FALSE(file_exists(d.file("pwned")));
    EXPECT_FALSE(file_exists(d.file("also.tgz")));
    EXPECT_TRUE(file_exists(d.file("run1/harp_plane_hits.dat")));  // the archive itself was unpacked
}

TEST(Run, ShellWithoutTheCommandEndsWithStatus124) {
    temp_dir d;
    // With PATH pointing to a folder that does not exist, the command the program starts cannot be
    // found; the test expects status 124 and a message on standard error.
    run_result r = run("PATH=/nonexistent-dir " + tarvel, d.path);
    EXPECT_EQ(r.status, 124);
    EXPECT_NE(r.err.find("cannot run the command"), std::string::npos) << r.err;
}

TEST(Run, MissingCrossingFileIsFatalError29) {
    temp_dir d;
    // An empty directory named like the crossing file makes ls list a path that cannot be read.
    run("mkdir -p run1 run2/harp_plane_hits.dat && printf '# harp\\n' > run1/harp_plane_hits.dat", d.path);
    run_result r = run_with_settings(d, "&INPUT harp_anal = T, active_fib(0) = T /\n");
    // The exit status and the message both carry 29, and the message names the path that failed.
    EXPECT_EQ(r.status, 29);
    EXPECT_NE(r.err.find("error 29"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("run2/harp_plane_hits.dat:"), std::string::npos) << r.err;
}

TEST(Run, BinAboveTheLimitIsTheDesignedStop) {
    temp_dir d;
    run("mkdir run1", d.path);
    // Two crossings, at 1 ns and at 1 ms; the second lands in a bin beyond the table size and
    // triggers the stop.
    write_file(d.file("run1/harp_plane_hits.dat"), "# harp t s x xp y yp z dp\n" + crossing(1, 1e-9, 0, 0) +
                                                       "\n" + crossing(2, 1.0e-3, 0, 0) + "\n");
    run_result r = run_with_settings(d, "&INPUT harp_anal = T, active_fib(0) = T /\n");
    // Reaching the bin limit ends the run with status 0, and the limit report is the last thing
    // written.
    EXPECT_EQ(r.status, 0);
    const std::string tail = "  tbin =       800000 > n_time_bins =       600000\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
    // Every line read before the stop is in the copy file, each 160 characters long.
    const std::string copy = read_file(d.file("harp_plane_hits_all.dat"));
    // Three lines were read (the header and two crossings), each written as 160 characters plus a
    // newline: 3 × 161 = 483 bytes.
    EXPECT_EQ(copy.size(), 3u * 161u);
}

TEST(Run, GeneratedRunsProduceEveryTable) {
    temp_dir d;
    // Three generated runs, with only the second time-bin width nonzero and only the fourth fibre
    // flag set, the one at index 0.
    ASSERT_EQ(
        run(make_runs + " --dir . --runs 3 --turns 40 --particles 20 --seed 5 --set time_bin=0,10e-9,0,0"
                        " --set active_fib=F,F,F,T,F,F,F",
            d.path)
            .status,
        0);
    run_result r = run(tarvel, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // One pass, one active fibre: the harp table gets its central-fibre name.
    EXPECT_TRUE(file_exists(d.file("FiberHarp-010.00ns.dat_central_fib")));
    // Only the 10 ns pass runs, so no harp table exists for another width.
    EXPECT_FALSE(file_exists(d.file("FiberHarp-001.25ns.dat")));
    EXPECT_TRUE(file_exists(d.file("Fiber-010.00ns.dat")));
    EXPECT_TRUE(file_exists(d.file("fiberPhaseSpace.dat")));
    EXPECT_TRUE(file_exists(d.file("FiberChromaticity.dat")));
    const std::string capture = read_file(d.file("capture.dat"));
    // Three runs give four lines in capture.dat; the checks below require a total line, and
    // require that it is not the first line.
    EXPECT_EQ(count_lines(capture), "4") << capture;
    EXPECT_EQ(capture.rfind("total ", 0) == std::string::npos, true);
    EXPECT_NE(capture.find("\ntotal "), std::string::npos);
    const std::string moments = read_file(d.file("time_dep_moments_all.dat"));
    // The moments file must start with the decay-time header line.
    EXPECT_EQ(moments.rfind("#   cbo decay time = ", 0), 0u) << moments;
    EXPECT_NE(r.out.find(" time_dep_moments_all_time.dat  written\n"), std::string::npos);
    // The copy file holds every line of the three crossing files, 160 characters each.
    std::string all;
    for (const char* run_dir : {"run001", "run002", "run003"})
        all += read_file(d.file(std::string(run_dir) + "/harp_plane_hits.dat"));
    const std::string copy = read_file(d.file("harp_plane_hits_all.dat"));
    EXPECT_EQ(count_lines(copy), count_lines(all));
    // Each copied line is 160 characters plus a newline, so the size is the input line count times
    // 161.
    EXPECT_EQ(copy.size(), std::stoul(count_lines(all)) * 161u);
}
