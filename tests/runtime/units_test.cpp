#include <gtest/gtest.h>

#include <string>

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

TEST(Units, RecordsReadFromTheBeginningWithTextPlacement) {
    temp_dir d;
    std::string long_line(3 << 20, 'y');  // longer than one read block
    write_file(d.file("r.dat"), "abc\n\n" + long_line + "\nlast without feed");
    rt::open_unit(43, d.file("r.dat"), rt::open_mode::unknown);
    std::string text = "unchanged";
    ASSERT_TRUE(rt::read_text(43, 5, text));
    EXPECT_EQ(text, "abc  ");
    ASSERT_TRUE(rt::read_text(43, 5, text));
    EXPECT_EQ(text, "     ");
    std::string_view line;
    ASSERT_TRUE(rt::read_record(43, line));
    EXPECT_EQ(line.size(), long_line.size());
    ASSERT_TRUE(rt::read_text(43, 4, text));
    EXPECT_EQ(text, "last");
    EXPECT_FALSE(rt::read_text(43, 4, text));
    EXPECT_EQ(text, "last");  // the end of the file leaves the text as it was
    rt::close_unit(43);
}

TEST(Units, ReadOnlyMissingFileWithStatus) {
    temp_dir d;
    int ios = 0;
    rt::open_unit(44, d.file("absent.dat"), rt::open_mode::read_only, &ios);
    EXPECT_EQ(ios, rt::err_open);
    EXPECT_FALSE(rt::is_connected(44));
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
