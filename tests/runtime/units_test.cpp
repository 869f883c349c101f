// ctest-label: threaded
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/fatal.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "support/test_support.hpp"

using test_support::file_exists;
using test_support::read_file;
using test_support::temp_dir;
using test_support::write_file;

TEST(Units, UnknownOpenCreatesMissingFileEmpty) {
    temp_dir d;
    rt::open_unit(40, d.file("new.dat"), rt::open_mode::unknown);
    EXPECT_TRUE(rt::is_connected(40));
    rt::close_unit(40);
    EXPECT_FALSE(rt::is_connected(40));
    ASSERT_TRUE(file_exists(d.file("new.dat")));
    EXPECT_EQ(read_file(d.file("new.dat")), "");
}

TEST(Units, WrittenFileIsCutAfterLastRecord) {
    temp_dir d;
    write_file(d.file("t.dat"), "old line one\nold line two\nold line three\n");
    rt::open_unit(41, d.file("t.dat"), rt::open_mode::unknown);
    rt::write_record(41, "new");
    rt::write_record(41, "");
    rt::close_unit(41);
    EXPECT_EQ(read_file(d.file("t.dat")), "new\n\n");
}

TEST(Units, FileWithoutRecordsKeepsItsContent) {
    temp_dir d;
    write_file(d.file("keep.dat"), "previous\n");
    rt::open_unit(42, d.file("keep.dat"), rt::open_mode::unknown);
    rt::close_unit(42);
    EXPECT_EQ(read_file(d.file("keep.dat")), "previous\n");
}

// One file opened for writing on a second unit while the first still writes it (two tables
// of one name): the first is written out and closed at that open, so that the file ends as
// the second unit's records alone, also when the first had more records than the second and
// held some of them unwritten (more than one write block, so part of it was already out).
TEST(Units, FileOpenedAgainOnAnotherUnitEndsAsTheLaterUnitWroteIt) {
    temp_dir d;
    const std::string path = d.file("table.dat");
    rt::open_unit(44, path, rt::open_mode::unknown);
    const std::string earlier(99, 'e');
    for (int i = 0; i < 30000; ++i) rt::write_record(44, earlier);  // 3 MB, a part still held
    rt::open_unit(45, d.path + "/./table.dat", rt::open_mode::unknown);
    EXPECT_FALSE(rt::is_connected(44));
    std::string expected;
    for (int i = 0; i < 20000; ++i) {
        const std::string later = "later " + std::to_string(i);
        rt::write_record(45, later);
        expected += later + "\n";
    }
    rt::close_unit(45);
    EXPECT_EQ(read_file(path), expected);
}

TEST(Units, RecordsReadFromTheBeginningWithTextPlacement) {
    temp_dir d;
    std::string long_line(3 << 20, 'y');  // longer than one read block
    long_line[rt::free_record_keep - 1] = 'z';
    write_file(d.file("r.dat"), "abc\n\n" + long_line + "\nlast without feed");
    rt::open_unit(43, d.file("r.dat"), rt::open_mode::unknown);
    std::string text = "unchanged";
    ASSERT_TRUE(rt::read_text(43, 5, text));
    EXPECT_EQ(text, "abc  ");
    ASSERT_TRUE(rt::read_text(43, 5, text));
    EXPECT_EQ(text, "     ");
    std::string_view line;
    ASSERT_TRUE(rt::read_record(43, line));
    EXPECT_EQ(line, std::string_view(long_line).substr(0, rt::free_record_keep));  // the rest is skipped
    ASSERT_TRUE(rt::read_text(43, 4, text));
    EXPECT_EQ(text, "last");
    EXPECT_FALSE(rt::read_text(43, 4, text));
    EXPECT_EQ(text, "last");  // the end of the file leaves the text as it was
    rt::close_unit(43);
}

// Records of every length around the kept width and the read block, each followed by a
// short one, read with a width of 160: each gives its first 160 characters, the record
// after it is read whole.
TEST(Units, LongRecordsAreCutWithoutLosingTheNextOne) {
    const std::size_t lengths[] = {
        0, 159, 160, 161, (1 << 19) - 1, (1 << 19) + 161, (1 << 20) + 7, (5 << 20) + 3};
    temp_dir d;
    std::string content;
    for (std::size_t i = 0; i < std::size(lengths); ++i) {
        std::string rec(lengths[i], static_cast<char>('a' + i));
        if (!rec.empty()) rec[0] = '#';
        content += rec + "\n" + "next " + std::to_string(i) + "\n";
    }
    content += std::string(300, 'e');  // a long last record without its line feed
    write_file(d.file("long.dat"), content);
    rt::open_unit(44, d.file("long.dat"), rt::open_mode::read_only);
    std::string_view line;
    for (std::size_t i = 0; i < std::size(lengths); ++i) {
        ASSERT_TRUE(rt::read_record(44, line, 160)) << i;
        std::string want(std::min<std::size_t>(lengths[i], 160), static_cast<char>('a' + i));
        if (!want.empty()) want[0] = '#';
        EXPECT_EQ(line, want) << i;
        ASSERT_TRUE(rt::read_record(44, line, 160)) << i;
        EXPECT_EQ(line, "next " + std::to_string(i));
    }
    ASSERT_TRUE(rt::read_record(44, line, 160));
    EXPECT_EQ(line, std::string(160, 'e'));
    EXPECT_FALSE(rt::read_record(44, line, 160));
    rt::close_unit(44);
}

// A file that grows after its opening, which sized the read buffer for it, is read to its
// new end: the record cut by the old end, a record longer than the buffer and the last one.
TEST(Units, FileThatGrowsAfterItsOpeningIsReadToItsNewEnd) {
    temp_dir d;
    write_file(d.file("g.dat"), "first\nsecond");
    rt::open_unit(44, d.file("g.dat"), rt::open_mode::read_only);
    std::string_view line;
    ASSERT_TRUE(rt::read_record(44, line));
    EXPECT_EQ(line, "first");
    const std::string long_line(3 << 20, 'x');
    std::FILE* f = std::fopen(d.file("g.dat").c_str(), "ab");
    ASSERT_NE(f, nullptr);
    std::fputs((" half\n" + long_line + "\nlast\n").c_str(), f);
    std::fclose(f);
    ASSERT_TRUE(rt::read_record(44, line));
    EXPECT_EQ(line, "second half");
    ASSERT_TRUE(rt::read_record(44, line));
    EXPECT_EQ(line.size(), rt::free_record_keep);
    EXPECT_EQ(line.find_first_not_of('x'), std::string_view::npos);
    ASSERT_TRUE(rt::read_record(44, line));
    EXPECT_EQ(line, "last");
    EXPECT_FALSE(rt::read_record(44, line));
    rt::close_unit(44);
}

// A unit that requires line feeds does not return a last line without one unless it has the
// whole width; a file cut shorter while it is read ends the same way, after its whole lines.
TEST(Units, LastLineWithoutItsLineFeedIsNotReadWhereLineFeedsAreRequired) {
    temp_dir d;
    struct cut_case {
        std::string content;
        std::size_t whole_width;
        std::vector<std::string> lines;
    };
    const cut_case cases[] = {
        {"a\nb", SIZE_MAX, {"a"}},
        {"a\nbcd", 3, {"a", "bcd"}},
        {"a\nbc", 3, {"a"}},
        {"a\nb\n", SIZE_MAX, {"a", "b"}},
    };
    for (const cut_case& c : cases) {
        SCOPED_TRACE(c.content);
        write_file(d.file("c.dat"), c.content);
        rt::open_unit(44, d.file("c.dat"), rt::open_mode::read_only);
        rt::require_line_feed(44, c.whole_width);
        std::vector<std::string> got;
        for (std::string_view line; rt::read_record(44, line);) got.emplace_back(line);
        EXPECT_EQ(got, c.lines);
        rt::close_unit(44);
    }
    // 3 MiB of 100-character records, cut inside a record once its first megabyte is read.
    const std::string record(100, 'r');
    std::string text;
    while (text.size() < (3u << 20)) text += record + "\n";
    write_file(d.file("s.dat"), text);
    rt::open_unit(44, d.file("s.dat"), rt::open_mode::read_only);
    rt::require_line_feed(44);
    std::string_view line;
    ASSERT_TRUE(rt::read_record(44, line));
    const off_t cut = (3 << 19) + 50;
    ASSERT_EQ(::truncate(d.file("s.dat").c_str(), cut), 0);
    std::size_t n = 1;
    while (rt::read_record(44, line)) {
        ASSERT_EQ(line, record);
        ++n;
    }
    EXPECT_EQ(n, static_cast<std::size_t>(cut) / 101);
    rt::close_unit(44);
}

TEST(Units, ReadOnlyMissingFileWithStatus) {
    temp_dir d;
    int ios = 0;
    rt::open_unit(45, d.file("absent.dat"), rt::open_mode::read_only, &ios);
    EXPECT_EQ(ios, rt::err_open);
    EXPECT_FALSE(rt::is_connected(45));
    EXPECT_FALSE(file_exists(d.file("absent.dat")));  // never created
}

TEST(Units, StandardInputIsReconnectedAndClosed) {
    temp_dir d;
    write_file(d.file("dirs.dat"), "run1/harp_plane_hits.dat\n");
    EXPECT_TRUE(rt::is_connected(rt::unit_stdin));
    EXPECT_TRUE(rt::is_connected(rt::unit_stdout));
    EXPECT_TRUE(rt::is_connected(rt::unit_stderr));
    EXPECT_EXIT(
        {
            rt::open_unit(rt::unit_stdin, d.file("dirs.dat"), rt::open_mode::unknown);
            std::string text(50, ' ');
            bool ok = rt::read_text(rt::unit_stdin, 50, text) && rt::trim(text) == "run1/harp_plane_hits.dat";
            rt::close_unit(rt::unit_stdin);
            rt::end_process(ok && !rt::is_connected(rt::unit_stdin) ? 3 : 4);
        },
        testing::ExitedWithCode(3), "");
}

using UnitsDeathTest = testing::Test;

TEST(UnitsDeathTest, MissingReadOnlyFileIsFatalError29AndFlushesOtherUnits) {
    temp_dir d;
    EXPECT_EXIT(
        {
            rt::open_unit(50, d.file("written.dat"), rt::open_mode::unknown);
            rt::write_record(50, "kept record");
            rt::open_unit(51, d.file("missing.dat"), rt::open_mode::read_only);
        },
        testing::ExitedWithCode(29), "error 29 on unit 51, file \".*missing.dat\"");
    EXPECT_EQ(read_file(d.file("written.dat")), "kept record\n");
}

TEST(UnitsDeathTest, EveryConnectedUnitIsFlushedAndClosedAtTheEnd) {
    temp_dir d;
    write_file(d.file("b.dat"), "a much longer previous content\n");
    EXPECT_EXIT(
        {
            rt::open_unit(60, d.file("a.dat"), rt::open_mode::unknown);
            rt::open_unit(65, d.file("b.dat"), rt::open_mode::unknown);
            rt::write_record(60, "one");
            rt::write_record(65, "two");
            rt::end_process(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_file(d.file("a.dat")), "one\n");
    EXPECT_EQ(read_file(d.file("b.dat")), "two\n");
}

// A write that fails ends the run with error 38 naming the unit, the file and the system's
// reason, wherever the failure shows: at the record that fills the buffer, at the close of
// the unit, or at the end of the process. The other units are still written out.
TEST(UnitsDeathTest, EveryWriteFailureIsFatalError38) {
    struct failure_case {
        const char* name;
        void (*after_records)();
    };
    const failure_case cases[] = {
        {"at the end", [] { rt::end_process(0); }},
        {"at the close",
         [] {
             rt::close_unit(47);
             rt::end_process(0);
         }},
        {"at a full buffer",
         [] {
             for (int i = 0; i < 40000; ++i) rt::write_record(47, std::string(100, 'f'));
             rt::end_process(0);
         }},
        {"inside a fatal end", [] { rt::fatal_error("first failure", 5); }},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir d;
        const bool inside = std::string(c.name) == "inside a fatal end";
        EXPECT_EXIT(
            {
                rt::open_unit(46, d.file("good.dat"), rt::open_mode::unknown);
                rt::open_unit(47, "/dev/full", rt::open_mode::unknown);
                rt::write_record(46, "whole record");
                rt::write_record(47, "lost");
                c.after_records();
            },
            testing::ExitedWithCode(inside ? 5 : 38),
            "error 38 on unit 47, file \"/dev/full\": No space left on device");
        EXPECT_EQ(read_file(d.file("good.dat")), "whole record\n");
    }
}

// A regular file that stops taking bytes (the file size limit) inside its third buffer of
// 100-character records: the run ends with error 38 naming the unit, wherever the failing
// buffer goes out (at the record that fills it, at the end, at the close, inside a fatal
// end or a request, whose status stays); the file keeps every whole record that reached
// it (the failing buffer's records below the limit included), whatever the machine, and the
// other units are written out.
TEST(UnitsDeathTest, WriteFailureOfARegularFileKeepsEveryWholeRecordThatReachedIt) {
    constexpr std::size_t limit = (5u << 20) / 2;
    // A buffer goes out once it holds 1 MiB or more: 10382 records.
    constexpr std::size_t per_buffer = ((std::size_t{1} << 20) + 100) / 101;
    struct failure_case {
        const char* name;
        std::size_t records;  // of 100 characters, written before the end
        int status;
        void (*end)();
    };
    const failure_case cases[] = {
        {"at a full buffer", 3 * per_buffer, 38, [] { rt::end_process(0); }},
        {"at the end", 26000, 38, [] { rt::end_process(0); }},
        {"at the close", 26000, 38,
         [] {
             rt::close_unit(47);
             rt::end_process(0);
         }},
        {"at a fatal error", 26000, 5, [] { rt::fatal_error("later failure", 5); }},
        {"at a request", 26000, 1,
         [] {
             rt::stop_request = SIGTERM;
             rt::write_record(46, "after the request");
             rt::end_process(0);
         }},
    };
    const std::string record(100, 'f');
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir d;
        EXPECT_EXIT(
            {
                std::signal(SIGXFSZ, SIG_IGN);
                rlimit small{};
                small.rlim_cur = small.rlim_max = limit;
                setrlimit(RLIMIT_FSIZE, &small);
                rt::open_unit(46, d.file("good.dat"), rt::open_mode::unknown);
                rt::open_unit(47, d.file("limited.dat"), rt::open_mode::unknown);
                rt::write_record(46, "whole record");
                for (std::size_t i = 0; i < c.records; ++i) rt::write_record(47, record);
                c.end();
            },
            testing::ExitedWithCode(c.status), "error 38 on unit 47, file \".*limited.dat\": File too large");
        EXPECT_EQ(read_file(d.file("good.dat")), "whole record\n");
        const std::string limited = read_file(d.file("limited.dat"));
        EXPECT_EQ(limited.size(), limit / 101 * 101);
        EXPECT_EQ(limited.find_first_not_of(record + "\n"), std::string::npos);
    }
}

// A file that exists but cannot be written is read as before, and its first write gives
// the reason the writing open failed.
TEST(UnitsDeathTest, UnitOpenedOnlyForReadingFailsAtItsFirstWrite) {
    temp_dir d;
    std::filesystem::create_directory(d.file("table.dat"));
    // Also when its write buffer was taken first, as the table workers have it.
    for (const bool reserved : {false, true}) {
        EXPECT_EXIT(
            {
                rt::open_unit(48, d.file("table.dat"), rt::open_mode::unknown);
                if (reserved) rt::reserve_write_buffer(48);
                rt::write_record(48, "record");
                rt::end_process(0);
            },
            testing::ExitedWithCode(38), "error 38 on unit 48, file \".*table.dat\": Is a directory")
            << (reserved ? "buffer reserved" : "no buffer reserved");
    }
}
