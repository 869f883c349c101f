#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "code/unwrap_tgz.hpp"

using archive_check::member;
using archive_check::member_kind;

namespace {

const std::string sym_leaves = "is a symbolic link whose target leaves the working directory";
const std::string hard_leaves = "is a hard link whose target leaves the working directory";
const std::string through = "passes through a symbolic link";
const std::string target_through = "is a link whose target passes through a symbolic link";

std::string reason_of(const member& m) {
    const auto why = archive_check::member_refusal(m);
    return why ? std::string(*why) : "";
}

}  // namespace

TEST(ArchiveCheck, EachMemberByNameKindAndTarget) {
    struct member_case {
        member m;
        std::string reason;  // empty: accepted
    };
    const member_case cases[] = {
        {{"run1/harp_plane_hits.dat", member_kind::file, ""}, ""},
        {{"./run1/", member_kind::directory, ""}, ""},
        {{"./", member_kind::directory, ""}, ""},
        {{"a..b/..c", member_kind::file, ""}, ""},
        {{"", member_kind::file, ""}, "has an empty name"},
        {{"./", member_kind::file, ""}, "names the working directory itself"},
        {{"/tmp/x", member_kind::file, ""}, "has an absolute name"},
        {{"../x", member_kind::file, ""}, "has a .. component"},
        {{"run1/../../x", member_kind::directory, ""}, "has a .. component"},
        {{"run1/..", member_kind::directory, ""}, "has a .. component"},
        {{"dev", member_kind::char_device, ""}, "is a character device"},
        {{"dev", member_kind::block_device, ""}, "is a block device"},
        {{"pipe", member_kind::fifo, ""}, "is a FIFO"},
        {{"sock", member_kind::socket, ""}, "is a socket"},
        {{"vol", member_kind::unknown, ""}, "is of a kind that is not unpacked"},
        // Symbolic links resolve against the member's folder.
        {{"latest", member_kind::symlink, "run1"}, ""},
        {{"run1/up", member_kind::symlink, ".."}, ""},
        {{"run1/sub/l", member_kind::symlink, "../../run2/./x"}, ""},
        {{"capture.dat", member_kind::symlink, "../capture.dat"}, sym_leaves},
        {{"run1/harp_plane_hits.dat", member_kind::symlink, "../../x"}, sym_leaves},
        {{"run1/l", member_kind::symlink, "../run1/../.."}, sym_leaves},
        {{"l", member_kind::symlink, "/etc/passwd"}, "is a symbolic link with an absolute target"},
        {{"l", member_kind::symlink, ""}, "is a symbolic link without a target"},
        // Hard-link targets name a path from the archive root.
        {{"run1/sub/h", member_kind::hardlink, "run1/harp_plane_hits.dat"}, ""},
        {{"run1/h", member_kind::hardlink, "../x"}, hard_leaves},
        {{"h", member_kind::hardlink, "/etc/passwd"}, "is a hard link with an absolute target"},
        {{"h", member_kind::hardlink, ""}, "is a hard link without a target"},
        {{"h", member_kind::hardlink, "run1/.."}, "is a hard link to the working directory itself"},
    };
    for (const member_case& c : cases) EXPECT_EQ(reason_of(c.m), c.reason) << c.m.name << " -> " << c.m.link;
}

TEST(ArchiveCheck, PathsThroughSymbolicLinksAreRefused) {
    struct list_case {
        std::vector<member> members;
        std::set<std::string> on_disk;  // symbolic links already in the working directory
        std::size_t offender;           // members.size(): accepted
        std::string reason;
    };
    const member x_dot{"x", member_kind::symlink, "."};
    const list_case cases[] = {
        // Lexically x/y -> ../z stays inside; through x -> . it leaves.
        {{x_dot, {"x/y", member_kind::symlink, "../z"}}, {}, 1, through},
        // The order of the members does not matter.
        {{{"x/y", member_kind::file, ""}, x_dot}, {}, 0, through},
        {{x_dot, {"l", member_kind::symlink, "x/../../z"}}, {}, 1, sym_leaves},
        {{x_dot, {"l", member_kind::symlink, "x/.."}}, {}, 1, target_through},
        {{x_dot, {"h", member_kind::hardlink, "x/../secret"}}, {}, 1, target_through},
        // A hard link to a symbolic link is a symbolic link too.
        {{x_dot, {"h", member_kind::hardlink, "x"}, {"h/y", member_kind::file, ""}}, {}, 2, through},
        {{{"h", member_kind::hardlink, "old"}, {"h/y", member_kind::file, ""}}, {"old"}, 1, through},
        // Links left in the working directory by an earlier archive count as well.
        {{{"x/y", member_kind::symlink, "../z"}}, {"x"}, 0, through},
        {{{"run1/", member_kind::directory, ""}, {"run1/f", member_kind::file, ""}}, {"run1"}, 1, through},
        // Links that end a path are not followed into: they are checked themselves.
        {{x_dot, {"l", member_kind::symlink, "x"}, {"h", member_kind::hardlink, "x"}}, {}, 3, ""},
        {{{"latest", member_kind::symlink, "run1"}, {"run1/f", member_kind::file, ""}},
         {"capture.dat"},
         2,
         ""},
    };
    for (const list_case& c : cases) {
        const auto probe = [&](const std::string& path) { return c.on_disk.contains(path); };
        const auto why = archive_check::archive_refusal(c.members, probe);
        const std::string label = c.members.back().name;
        if (c.offender == c.members.size()) {
            EXPECT_FALSE(why) << label << ": " << why->reason;
        } else {
            ASSERT_TRUE(why) << label;
            EXPECT_EQ(why->member, c.offender) << label;
            EXPECT_EQ(why->reason, c.reason) << label;
        }
    }
}

TEST(ArchiveCheck, FirstOffendingMemberIsNamed) {
    const std::vector<member> members = {
        {"ok", member_kind::file, ""}, {"pipe", member_kind::fifo, ""}, {"/abs", member_kind::file, ""}};
    const auto why = archive_check::archive_refusal(members, [](const std::string&) { return false; });
    ASSERT_TRUE(why);
    EXPECT_EQ(why->member, 1u);
    EXPECT_EQ(why->reason, "is a FIFO");
}

TEST(ArchiveCheck, QuotedNamesStayOnOneLine) {
    EXPECT_EQ(archive_check::quoted("run1/harp plane.dat"), "\"run1/harp plane.dat\"");
    EXPECT_EQ(archive_check::quoted("a\nb\tc\rd"), "\"a\\nb\\tc\\rd\"");
    EXPECT_EQ(archive_check::quoted("it's \"x\" \\"), "\"it's \\\"x\\\" \\\\\"");
    EXPECT_EQ(archive_check::quoted(std::string("\x01\x7f\xff\0z", 5)), "\"\\001\\177\\377\\000z\"");
}
