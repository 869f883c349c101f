// The settings group: reading with its statuses, and the echo layout.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <string>

#include "runtime/settings_group.hpp"
#include "runtime/units.hpp"
#include "support/test_support.hpp"

namespace {

// Every test uses this one unit number, and each helper opens it and closes it again around one
// operation, so no test leaves it connected for the next. UnconnectedUnitReadsEndOfFile depends on
// that.
constexpr int unit = 63;

// The ten members of the program's group, with their defaults.
// The lines that `group` echoes, as one text.
std::string echo_of(const rt::settings_group& group) {
    test_support::temp_dir dir;
    // The group writes its echo through the unit. The unit is closed before read_file, so the
    // echoed records are in the file when it is read back.
    rt::open_unit(unit, dir.file("echo.txt"), rt::open_mode::unknown);
    group.echo(unit);
    rt::close_unit(unit);
    return test_support::read_file(dir.file("echo.txt"));
}

// Each field is registered with the group as a span in the constructor, so reads and echoes go
// straight to these fields. A copy of the struct would carry a group still aimed at the original's
// fields.
struct settings {
    // These defaults stay wherever a read leaves an element alone. FullSyntax checks time_bin[2]
    // against the exact third value here.
    std::array<double, 4> time_bin = {1.2499999924031613e-09, 9.99999993922529e-09, 1.4999999464748726e-08,
                                      1.500000053056283e-07};
    double radius = 2.500000118743628e-04;
    std::int32_t start_turns = 0;
    std::int32_t end_turns = 0;
    std::array<rt::logical, 7> active_fib{};
    rt::logical unwrap, capture_count, harp_anal;
    std::int32_t turns_to_store = 10;
    rt::logical compile_time;

    rt::settings_group group{"INPUT"};
    settings() {
        group.add("time_bin", std::span<double>(time_bin));
        group.add("radius", std::span<double>(&radius, 1));
        group.add("start_turns", std::span<std::int32_t>(&start_turns, 1));
        group.add("end_turns", std::span<std::int32_t>(&end_turns, 1));
        // The lower bound -3 gives indices -3..3, so active_fib(-3) is element 0 and active_fib(0)
        // is element 3. In FullSyntax, "4*" skips elements 0..3, then F, True, F set elements
        // 4..6, giving "TFFTFTF".
        group.add("active_fib", std::span<rt::logical>(active_fib), -3);
        group.add("unwrap", std::span<rt::logical>(&unwrap, 1));
        group.add("capture_count", std::span<rt::logical>(&capture_count, 1));
        group.add("harp_anal", std::span<rt::logical>(&harp_anal, 1));
        group.add("turns_to_store", std::span<std::int32_t>(&turns_to_store, 1));
        group.add("compile_time", std::span<rt::logical>(&compile_time, 1));
    }
    // Writes the text to a fresh file, reads the group through the unit, and closes it. The status
    // seen in these tests is 0 on success, -1 when the file ends before or inside the group, 17
    // for a bad value or missing "=", 18 for an index or count outside the member, and 19 for an
    // unknown name.
    int read(const std::string& content) {
        test_support::temp_dir dir;
        test_support::write_file(dir.file("list.dat"), content);
        rt::open_unit(unit, dir.file("list.dat"), rt::open_mode::read_only);
        const int status = group.read(unit);
        rt::close_unit(unit);
        return status;
    }
    std::string echo() const { return echo_of(group); }
    std::string fibres() const {
        std::string s;
        // Elements are rendered in storage order, so the first character is index -3.
        for (rt::logical l : active_fib) s += l.is_true() ? 'T' : 'F';
        return s;
    }
};

// Group names match without regard to case, so "&inputs" is skipped as another group. The text
// after "$end" is never read, which leaves radius at 3.0e-4 rather than 1.0.
TEST(SettingsGroup, FullSyntax) {
    settings s;
    const int status = s.read(
        "some header line\n"
        "&inputs radius = 9 /\n"  // another group's name
        "  $Input   ! the settings\n"
        " TIME_BIN = 0, 10e-9 ,, 1.5D-7   Radius=3.0e-4,\n"
        " active_fib(0) = .true., Active_Fib(-3)=t  active_fib(2) = f\n"
        " active_fib = 4*, .F., True, F, ! comment / with a slash\n"
        " harp_anal = .tRUE. start_turns = -2, end_turns=+7 capture_count=T\n"
        " $end\n"
        " radius = 1.0 /\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(s.time_bin[0], 0.0);
    EXPECT_EQ(s.time_bin[1], 10e-9);
    EXPECT_EQ(s.time_bin[2], 1.4999999464748726e-08);  // an empty value keeps the element
    EXPECT_EQ(s.time_bin[3], 1.5e-7);
    EXPECT_EQ(s.radius, 3.0e-4);
    EXPECT_EQ(s.fibres(), "TFFTFTF");
    EXPECT_TRUE(s.harp_anal.is_true());
    EXPECT_TRUE(s.capture_count.is_true());
    // A true logical is stored as the word -1.
    EXPECT_EQ(s.harp_anal.word, -1);
    EXPECT_EQ(s.start_turns, -2);
    EXPECT_EQ(s.end_turns, 7);
    EXPECT_EQ(s.turns_to_store, 10);
}

TEST(SettingsGroup, RepeatCountsAndOneLineGroup) {
    settings s;
    // Repeat counts fill from the lowest index: "2*1.0 2*2" gives time_bin 1, 1, 2, 2. In the
    // second read, "&end" closes the group right after a value with no space.
    EXPECT_EQ(s.read("&INPUT active_fib = 7*T time_bin = 2*1.0 2*2 /"), 0);
    EXPECT_EQ(s.fibres(), "TTTTTTT");
    EXPECT_EQ(s.time_bin[1], 1.0);
    EXPECT_EQ(s.time_bin[3], 2.0);
    settings t;
    EXPECT_EQ(t.read("&input harp_anal=T&end\n"), 0);
    EXPECT_TRUE(t.harp_anal.is_true());
}

struct status_case {
    const char* content;
    int status;
    std::int32_t start_turns;  // after the read: members before a failure keep new values
};

// start_turns is 5 wherever "start_turns = 5" comes before the failure, and 0 where the failure
// comes first. Members read before a failing item keep their new values. In "radius = 1, 2*", the
// repeat counts two values for a member that holds one.
TEST(SettingsGroup, Statuses) {
    const status_case cases[] = {
        {"", -1, 0},
        {"no group here\n&other x=1 /\n", -1, 0},
        {"&input start_turns = 5\n harp_anal = T\n", -1, 5},  // ends inside the group
        {"&input start_turns = 5, bogus = 3 /", 19, 5},
        {"&input start_turns = 5, radius = 1.x /", 17, 5},
        {"&input start_turns = 5, end_turns = 1.5 /", 17, 5},
        {"&input start_turns = 5, harp_anal = yes /", 17, 5},
        {"&input start_turns = 5, time_bin = 1 2 3 4 5 /", 18, 5},
        {"&input start_turns = 5, active_fib(4) = T /", 18, 5},
        // An index one past the last element, or one before the first, with no value after
        // it: the index alone is refused.
        {"&input start_turns = 5, time_bin(5)= radius=1e-3 /", 18, 5},
        {"&input start_turns = 5, active_fib(4)= /", 18, 5},
        {"&input start_turns = 5, active_fib(-4)= /", 18, 5},
        {"&input start_turns = 5, radius = 1, 2* /", 18, 5},
        {"&input start_turns 5 /", 17, 0},
        {"&input = 5 /", 17, 0},
    };
    for (const status_case& c : cases) {
        SCOPED_TRACE(c.content);
        settings s;
        EXPECT_EQ(s.read(c.content), c.status);
        EXPECT_EQ(s.start_turns, c.start_turns);
    }
}

// Standard error is pointed at a file only for the read. flush_all runs before both swaps, so
// earlier output stays out of the file and the report is in it before fd 2 is restored from the
// saved copy. The NUL case builds its text with an explicit length of 26 so the byte reaches the
// file. A clean read writes nothing.
TEST(SettingsGroup, FailuresNameTheFileAndLineOnStandardError) {
    const struct {
        std::string content;
        std::string report;  // after "tarvel: <file>"
    } cases[] = {
        {"&input\n radius = 1\n time_bin = 1 2\n 3 4 5 /\n", " line 4: more values than TIME_BIN holds"},
        {"! header\n&input radius = 1,\n\n  harp_anal = maybe /\n",
         " line 4: a bad value \"maybe\" for HARP_ANAL"},
        {"&input\n start_turns = 1 nosuch = 2 /\n", " line 2: no member NOSUCH in the group &INPUT"},
        // A value's control bytes are shown escaped, never raw.
        {std::string("&input radius = 2.5\0e-4 /\n", 26), " line 1: a bad value \"2.5\\000e-4\" for RADIUS"},
        {"&input\n time_bin(5)=\n radius=1e-3 /\n", " line 2: index 5 outside TIME_BIN(1:4)"},
        {"&input\n start_turns = 1\n", " line 2: the file ends inside the group &INPUT"},
        {"&other\n", ": the file ends before the group &INPUT"},
        {"&input start_turns = 1 /\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        test_support::temp_dir dir;
        const std::string list = dir.file("list.dat");
        const std::string err = dir.file("err");
        test_support::write_file(list, c.content);
        rt::flush_all();
        const int saved = ::dup(2);
        const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 2);
        ::close(fd);
        settings s;
        rt::open_unit(unit, list, rt::open_mode::read_only);
        s.group.read(unit);
        rt::close_unit(unit);
        rt::flush_all();
        ::dup2(saved, 2);
        ::close(saved);
        EXPECT_EQ(test_support::read_file(err), c.report.empty() ? "" : "tarvel: " + list + c.report + "\n");
    }
}

// Reading an unconnected unit gives end of file (-1) and does not connect the unit.
TEST(SettingsGroup, UnconnectedUnitReadsEndOfFile) {
    settings s;
    EXPECT_FALSE(rt::is_connected(unit));
    EXPECT_EQ(s.group.read(unit), -1);
    EXPECT_FALSE(rt::is_connected(unit));
}

TEST(SettingsGroup, EchoOfDefaults) {
    settings s;
    EXPECT_EQ(s.echo(), test_support::default_settings_echo);
}

// Consecutive equal values collapse into a run such as "2*". In the time_bin line, the two
// trailing zeros become one entry.
TEST(SettingsGroup, EchoRunsAndValues) {
    settings s;
    ASSERT_EQ(s.read("&input time_bin = 0, 10e-9, 0, 0 active_fib = 2*T F F T 2*F radius = 1 "
                     "turns_to_store = -12 /"),
              0);
    const std::string e = s.echo();
    EXPECT_NE(e.find("\n TIME_BIN        =  0.000000000000000E+000,  1.000000000000000E-008,\n"
                     "  2*  0.000000000000000E+000,\n"),
              std::string::npos)
        << e;
    EXPECT_NE(e.find("\n RADIUS  =   1.00000000000000     ,\n"), std::string::npos) << e;
    EXPECT_NE(e.find("\n ACTIVE_FIB      = 2* T, 2* F, T, 2* F,\n"), std::string::npos) << e;
    EXPECT_NE(e.find("\n TURNS_TO_STORE  =         -12,\n"), std::string::npos) << e;

    // Values that print alike but differ are two entries; equal ones, one.
    settings t;
    // 1e-8 and the next double above it print alike at fifteen digits but stay two entries. The
    // two -0.0 values are equal, form one run, and keep their sign.
    ASSERT_EQ(t.read("&input time_bin = 1e-8, 1.0000000000000002e-8, 2*-0.0 /"), 0);
    const std::string te = t.echo();
    EXPECT_NE(te.find("\n TIME_BIN        =  1.000000000000000E-008,  1.000000000000000E-008,\n"
                      "  2* -0.000000000000000E+000,\n"),
              std::string::npos)
        << te;
}

// The name and "=" take ten columns, and each value takes thirteen, so five values reach column
// 75. A sixth would pass column 80, so it starts a new line. The group's last value gets no comma.
TEST(SettingsGroup, EchoContinuesPastColumnEighty) {
    std::array<std::int32_t, 9> v = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    rt::settings_group g("grp");
    g.add("n", std::span<std::int32_t>(v));
    EXPECT_EQ(echo_of(g),
              " &GRP\n"
              " N       =           1,           2,           3,           4,           5,\n"
              "            6,           7,           8,           9\n"
              " /\n");
}

// Each " T," takes three columns: 23 values reach column 79, and the 24th wraps to a line that
// starts with two spaces. The empty member echoes only "NONE    =". As the last member, it ends
// the group with no comma.
TEST(SettingsGroup, EchoWrapsLogicalArraysAndEndsOnAnEmptyMember) {
    std::array<rt::logical, 40> flags{};
    for (std::size_t k = 0; k < flags.size(); ++k) flags[k] = rt::logical(k % 2 == 0);
    rt::settings_group g("grp");
    g.add("flags", std::span<rt::logical>(flags));
    g.add("none", std::span<std::int32_t>());
    EXPECT_EQ(echo_of(g),
              " &GRP\n"
              " FLAGS   = T, F, T, F, T, F, T, F, T, F, T, F, T, F, T, F, T, F, T, F, T, F, T,\n"
              "  F, T, F, T, F, T, F, T, F, T, F, T, F, T, F, T, F,\n"
              " NONE    =\n"
              " /\n");
}

}  // namespace
