/*
 * Tests the archive check at three levels and then on real archives. member_refusal judges one
 * member alone by its name, kind and link target. archive_refusal judges a whole member list
 * against a working directory, given as a disk_probe, and reports the index of the first offender
 * and its reason. probe_working_directory walks the real directory. Real gzip-compressed tar
 * archives are then read twice: check_archive fills the member list, and unpack_archive must meet
 * the same members in the same order. Each test that changes the current directory puts it back
 * before it ends.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "code/archive_check.hpp"
#include "support/test_support.hpp"

using archive_check::disk_kind;
using archive_check::member;
using archive_check::member_kind;

namespace fs = std::filesystem;

namespace {

// The reasons several cases share. The tests compare the whole text, so a change of wording in the
// check has to be made here as well.
const std::string sym_leaves = "is a symbolic link whose target leaves the working directory";
const std::string hard_leaves = "is a hard link whose target leaves the working directory";
const std::string through = "passes through a symbolic link";
const std::string target_through = "is a link whose target passes through a symbolic link";
const std::string to_top = "is a link to a file at the top of the working directory";
const std::string hard_not_earlier = "is a hard link to no earlier file of the archive";

// Turns the optional refusal into a string that is empty when the member is accepted. Cases can
// then hold "" for acceptance, and EXPECT_EQ prints both texts when they differ.
std::string reason_of(const member& m) {
    const auto why = archive_check::member_refusal(m);
    return why ? std::string(*why) : "";
}

// A working directory as the check sees it: the kind of each path named (paths not named
// are absent, and a named path's folders are folders).
archive_check::disk_probe fake_disk(const std::map<std::string, disk_kind>& paths) {
    // The probe gets the path's components and answers with the step where the walk stops, giving
    // its index and its kind. It builds each prefix one component at a time, "x" and then "x/y".
    // Example: with {"x": symlink}, the parts {"x", "y"} give {0, symlink}. If every component is
    // walked, the answer is {parts.size(), folder}.
    return [paths](const std::vector<std::string_view>& parts) {
        std::string at;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i > 0) at += '/';
            at += parts[i];
            const auto it = paths.find(at);
            if (it != paths.end()) {
                // A named path that is no folder ends the walk at its own index, even when
                // components remain after it. A named folder lets the walk go on.
                if (it->second != disk_kind::folder) return archive_check::disk_step{i, it->second};
                continue;
            }
            // A prefix that is not named still counts as a folder when some named path lies below
            // it. The test adds "/" so that "run10" does not make "run1" a folder.
            bool folder = false;
            for (const auto& [p, k] : paths) folder = folder || p.starts_with(at + "/");
            if (!folder) return archive_check::disk_step{i, disk_kind::absent};
        }
        // With no parts this gives {0, folder}, the same answer the real probe gives at the end of
        // the directory test.
        return archive_check::disk_step{parts.size(), disk_kind::folder};
    };
}

// Member builders. File and folder members carry no target. Names are kept as written, so cases
// can test spellings such as "./", "." and "//".
member file(const std::string& n) { return {n, member_kind::file, ""}; }
member dir(const std::string& n) { return {n, member_kind::directory, ""}; }
member sym(const std::string& n, const std::string& t) { return {n, member_kind::symlink, t}; }
member hard(const std::string& n, const std::string& t) { return {n, member_kind::hardlink, t}; }

}  // namespace

// Each case is one member judged alone, with no working directory involved.
TEST(ArchiveCheck, EachMemberByNameKindAndTarget) {
    struct member_case {
        member m;
        std::string reason;  // empty: accepted
    };
    // deep_64 is "a" plus 63 "/a", which makes 64 components, exactly the limit. deep_name adds
    // one more, for 65.
    std::string deep_64 = "a";  // 64 components, then 65
    for (int i = 1; i < 64; ++i) deep_64.append("/a");
    const std::string deep_name = deep_64 + "/a";
    // Components are compared whole: "a..b/..c" holds no ".." component and is accepted. dir("./")
    // is accepted, but file("./") is refused for naming the working directory.
    const member_case cases[] = {
        {file("run1/harp_plane_hits.dat"), ""},
        {dir("./run1/"), ""},
        {dir("./"), ""},
        {dir("."), ""},
        {file("a..b/..c"), ""},
        {file(""), "has an empty name"},
        {file("./"), "names the working directory itself"},
        {sym(".", "run1"), "names the working directory itself"},
        {file("/tmp/x"), "has an absolute name"},
        {file("../x"), "has a .. component"},
        {dir("run1/../../x"), "has a .. component"},
        {dir("run1/.."), "has a .. component"},
        {{"dev", member_kind::char_device, ""}, "is a character device"},
        {{"dev", member_kind::block_device, ""}, "is a block device"},
        {{"pipe", member_kind::fifo, ""}, "is a FIFO"},
        {{"sock", member_kind::socket, ""}, "is a socket"},
        {{"vol", member_kind::unknown, ""}, "is of a kind that is not unpacked"},
        // The limits: 4096 bytes and 64 components, each exactly allowed.
        {file(std::string(4096, 'n')), ""},
        {file(std::string(4097, 'n')), "has a name longer than 4096 bytes"},
        {file(deep_64), ""},
        {file(deep_name), "has a name of more than 64 components"},
        {sym("l", std::string(4097, 'n')), "is a link whose target is longer than 4096 bytes"},
        {sym("l", deep_name), "is a link whose target has more than 64 components"},
        // Symbolic links resolve against the member's folder.
        {sym("latest", "run1"), ""},
        {sym("run1/up", ".."), ""},
        {sym("run1/sub/l", "../../run2/./x"), ""},
        {sym("capture.dat", "../capture.dat"), sym_leaves},
        {sym("run1/harp_plane_hits.dat", "../../x"), sym_leaves},
        {sym("run1/l", "../run1/../.."), sym_leaves},
        {sym("run1/l", "x/../y"), "is a link whose target has a .. after a name"},
        {sym("l", "/etc/passwd"), "is a symbolic link with an absolute target"},
        {sym("l", ""), "is a symbolic link without a target"},
        // Hard-link targets name a path from the archive root.
        {hard("run1/sub/h", "run1/harp_plane_hits.dat"), ""},
        {hard("run1/h", "../x"), hard_leaves},
        {hard("h", "/etc/passwd"), "is a hard link with an absolute target"},
        {hard("h", ""), "is a hard link without a target"},
        {hard("h", "./"), "is a hard link to the working directory itself"},
        // Control characters, which would split the run lists, in names and in targets.
        {dir("x\n.."), "has a control character in its name"},
        {file("run1/a\x01b"), "has a control character in its name"},
        {file("run1/a\x7f"), "has a control character in its name"},
        {file("run1/\xc3\xa9t\xc3\xa9 ~"), ""},
        {sym("run1/l", "x\n/.."), "is a link whose target has a control character"},
        {hard("run1/h", "run1/\tf"), "is a link whose target has a control character"},
        {{"run1/s", member_kind::sparse_file, ""}, "is a sparse file"},
    };
    // Names and targets in the message are cut to 80 bytes, because some cases are 4097 bytes
    // long.
    for (const member_case& c : cases)
        EXPECT_EQ(reason_of(c.m), c.reason) << c.m.name.substr(0, 80) << " -> " << c.m.link.substr(0, 80);
}

// Each case is a member list together with what the working directory already holds. The check has
// to report the first member it refuses.
TEST(ArchiveCheck, ArchivesAreJudgedAsAWholeAndWithTheWorkingDirectory) {
    struct list_case {
        const char* label;
        std::vector<member> members;
        std::map<std::string, disk_kind> disk;  // what the working directory holds
        // The index of the refused member. A case is accepted when this equals members.size().
        // Example: "the order of the members does not matter" expects 0, because file("x/y") is
        // refused even though the link "x" comes after it.
        std::size_t offender;                   // members.size(): accepted
        std::string reason;
    };
    // A link named "x" whose target is "." resolves to the top of the working directory, so any
    // name under "x/" passes through a link.
    const member x_dot = sym("x", ".");
    const list_case cases[] = {
        {"a run with links that stay inside",
         {dir("run5/"), file("run5/notes.txt"), sym("latest", "run5"), sym("run5/up", "../run5/./notes.txt"),
          hard("run5/again.txt", "run5/notes.txt"), sym("run5/self", ".."), dir("./")},
         {},
         7,
         ""},
        {"path through a link of the archive", {x_dot, sym("x/y", "../z")}, {}, 1, through},
        {"the order of the members does not matter", {file("x/y"), x_dot}, {}, 0, through},
        {"path through a file of the archive",
         {file("f"), file("f/g")},
         {},
         1,
         "passes through a member that is not a folder"},
        {"target through a link of the archive",
         {x_dot, sym("run1/l", "../x/capture.dat")},
         {},
         1,
         target_through},
        {"link to a link",
         {dir("run1/"), sym("run1/a", "b"), sym("run1/b", "c")},
         {},
         1,
         "is a symbolic link to a symbolic link"},
        // A hard link to a symbolic link would be a symbolic link at the hard link's name.
        {"hard link to a link of the archive",
         {dir("run1/"), sym("run1/l", "x"), hard("run1/h", "run1/l")},
         {},
         2,
         "is a hard link to a symbolic link"},
        {"hard link to a link on disk",
         {dir("run1/"), hard("run1/h", "run1/l")},
         {{"run1/l", disk_kind::symlink}},
         1,
         "is a hard link to a symbolic link"},
        {"hard link to a later file", {dir("d/"), hard("d/h", "d/f"), file("d/f")}, {}, 1, hard_not_earlier},
        {"hard link to a file on disk",
         {hard("d/h", "d/f")},
         {{"d/f", disk_kind::other}},
         0,
         hard_not_earlier},
        {"hard link to itself", {hard("d/h", "d/h")}, {}, 0, hard_not_earlier},
        {"hard link to a folder",
         {dir("d/"), dir("d/e/"), hard("d/h", "d/e")},
         {},
         2,
         "is a hard link to a folder"},
        {"hard link to a hard link", {file("d/f"), hard("d/g", "d/f"), hard("d/h", "d/g")}, {}, 3, ""},
        // Links left in the working directory count as well.
        {"path through a link on disk", {file("x/y")}, {{"x", disk_kind::symlink}}, 0, through},
        {"folder replaced by a link on disk",
         {dir("run1/"), file("run1/f")},
         {{"run1", disk_kind::symlink}},
         1,
         through},
        {"target through a link on disk",
         {sym("run1/l", "../x/y")},
         {{"x", disk_kind::symlink}},
         0,
         target_through},
        {"a folder member does not excuse a link on disk",
         {dir("x/"), file("x/y"), sym("run1/l", "../x/y")},
         {{"x", disk_kind::symlink}},
         1,
         through},
        {"a member takes the place of a link on disk",
         {file("run1/l"), sym("run1/m", "l")},
         {{"run1/l", disk_kind::symlink}},
         2,
         ""},
        // The program's own files live at the top of the working directory.
        {"link into the settings",
         {sym("capture.dat", "list.dat")},
         {{"list.dat", disk_kind::other}},
         0,
         to_top},
        {"link to a later archive",
         {dir("run1/"), sym("run1/a", "../output9.tgz")},
         {{"output9.tgz", disk_kind::other}},
         1,
         to_top},
        {"link to a file of the archive at the top", {file("notes"), hard("run1/n", "notes")}, {}, 1, to_top},
        {"dangling link to the top", {dir("run1/"), sym("run1/a", "../dirs.dat")}, {}, 1, to_top},
        {"link at the top to a file",
         {dir("run1/"), file("run1/x"), sym("capture.dat", "run1/x")},
         {},
         2,
         "is a symbolic link at the top of the working directory that leads to no folder"},
        {"hard link at the top",
         {dir("run1/"), file("run1/x"), hard("capture.dat", "run1/x")},
         {},
         2,
         "is a hard link at the top of the working directory"},
        {"link at the top to nothing",
         {dir("run1/"), sym("latest", "run5")},
         {},
         1,
         "is a symbolic link at the top of the working directory that leads to no folder"},
        {"links at the top to folders",
         {sym("latest", "run1"), sym("old", "run0"), x_dot, dir("run1/")},
         {{"run0", disk_kind::folder}},
         4,
         ""},
        {"names given twice", {file("run1/a"), sym("./run1//a", "b")}, {}, 1, "appears twice in the archive"},
        {"a file, then a folder of its name",
         {file("run1"), dir("run1/")},
         {},
         1,
         "appears twice in the archive"},
        {"a folder, then a file of its name",
         {dir("run1/"), file("run1")},
         {},
         1,
         "appears twice in the archive"},
        {"folders given twice", {dir("run1"), dir("./run1/"), file("run1/a")}, {}, 3, ""},
        {"the first offender is named",
         {file("ok"), {"pipe", member_kind::fifo, ""}, file("/abs")},
         {},
         1,
         "is a FIFO"},
    };
    for (const list_case& c : cases) {
        // Each case builds its own fake disk from c.disk. An empty map stands for an empty working
        // directory.
        const auto why = archive_check::archive_refusal(c.members, fake_disk(c.disk));
        if (c.offender == c.members.size()) {
            // The message is streamed only when the expectation fails, that is when `why` holds a
            // refusal, so the dereference reads a value that is there.
            EXPECT_FALSE(why) << c.label << ": " << why->member << " " << why->reason;
        } else {
            // ASSERT ends the test at the first case with no refusal, before why->member or
            // why->reason is read.
            ASSERT_TRUE(why) << c.label;
            EXPECT_EQ(why->member, c.offender) << c.label;
            EXPECT_EQ(why->reason, c.reason) << c.label;
        }
    }
}

// The directory built here holds a folder a/b, a file a/f, and a/l, a symbolic link to b.
TEST(ArchiveCheck, TheRealWorkingDirectoryIsWalkedWithoutFollowingLinks) {
    test_support::temp_dir d;
    fs::create_directories(d.file("a/b"));
    test_support::write_file(d.file("a/f"), "");
    fs::create_directory_symlink("b", d.file("a/l"));
    // The previous directory is put back at the end, so later tests in the process still see their
    // own paths.
    const std::string before = fs::current_path();
    fs::current_path(d.path);
    using step = archive_check::disk_step;
    // Turns each step into a pair so that EXPECT_EQ can compare it and print it.
    const auto probe = [](std::vector<std::string_view> parts) {
        const step s = archive_check::probe_working_directory(parts);
        return std::pair(s.at, s.kind);
    };
    EXPECT_EQ(probe({"a", "b"}), std::pair(std::size_t{2}, disk_kind::folder));
    // a/l leads to a folder, yet the walk stops on the link itself at index 1. It does not follow
    // links.
    EXPECT_EQ(probe({"a", "l", "c"}), std::pair(std::size_t{1}, disk_kind::symlink));
    // A file in the middle of a path ends the walk there, with the kind other.
    EXPECT_EQ(probe({"a", "f", "c"}), std::pair(std::size_t{1}, disk_kind::other));
    EXPECT_EQ(probe({"a", "n", "c"}), std::pair(std::size_t{1}, disk_kind::absent));
    // No parts stands for the working directory itself: a folder at index 0.
    EXPECT_EQ(probe({}), std::pair(std::size_t{0}, disk_kind::folder));
    fs::current_path(before);
}

// ---- reading and unpacking real archives ----

namespace {

// Writes gzip-compressed tar archives with Python's tarfile: `body` calls
// reg(name, data), folder(name), sym(name, target) and hard(name, target).
void make_archive(const std::string& path, const std::string& body) {
    // The script defines add() plus one helper per member kind, runs `body` at top level, and
    // closes the archive. Each add() writes a TarInfo with the given type, link name, size and
    // mode, followed by its data.
    const std::string script =
        "import io, tarfile\n"
        "t = tarfile.open('" +
        path +
        "', 'w:gz', format=tarfile.GNU_FORMAT)\n"
        "def add(n, k, l='', d=b'', m=0o644):\n"
        "    ti = tarfile.TarInfo(n); ti.type = k; ti.linkname = l; ti.size = len(d)\n"
        "    ti.mode = m; t.addfile(ti, io.BytesIO(d))\n"
        "def reg(n, d=b'x\\n', m=0o644): add(n, tarfile.REGTYPE, d=d, m=m)\n"
        "def folder(n, m=0o755): add(n, tarfile.DIRTYPE, m=m)\n"
        "def sym(n, l): add(n, tarfile.SYMTYPE, l)\n"
        "def hard(n, l): add(n, tarfile.LNKTYPE, l)\n" +
        body + "t.close()\n";
    // The script is written beside the archive as path + ".py". ASSERT_EQ returns only from this
    // helper on a non-zero exit, and Python's error output goes into the message.
    test_support::write_file(path + ".py", script);
    const test_support::run_result r = test_support::run("python3 '" + path + ".py'", "/");
    ASSERT_EQ(r.status, 0) << r.err;
}

// A scratch folder holding the archives and the working directory `work/` they unpack into;
// the test runs inside `work/`.
struct unpack_dir {
    // Members are set up in declaration order. outer exists before work is named inside it, and
    // before records the current directory before the constructor changes it.
    test_support::temp_dir outer;
    std::string work = outer.file("work");
    std::string before = fs::current_path();
    // The tests then unpack into work/, because the check and the unpacking use paths relative to
    // the current directory.
    unpack_dir() {
        fs::create_directory(work);
        fs::current_path(work);
    }
    ~unpack_dir() { fs::current_path(before); }

    // The function returns an int, so EXPECT is used rather than ASSERT. A failed open reports the
    // name and hands -1 on to the caller.
    int open_archive(const std::string& name) const {
        const int fd = ::open(outer.file(name).c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0) << name;
        return fd;
    }
    // The check fills `members` and returns the refusal text. The probe walks the real current
    // directory, which is work/.
    std::optional<std::string> check(const std::string& name, std::vector<member>& members) const {
        const int fd = open_archive(name);
        auto why = archive_check::check_archive(fd, members, archive_check::probe_working_directory);
        ::close(fd);
        return why;
    }
    // The second reading, compared member by member with the list the check filled.
    std::optional<std::string> unpack(const std::string& name, const std::vector<member>& members) const {
        const int fd = open_archive(name);
        auto cut = archive_check::unpack_archive(fd, members);
        ::close(fd);
        return cut;
    }
};

}  // namespace

// a.tgz is accepted and its list comes back in archive order. b.tgz is refused with the member's
// name in quotes. c.tgz is no gzip data at all.
TEST(ArchiveUnpack, TheListAndTheRefusalComeFromTheArchive) {
    unpack_dir d;
    make_archive(d.outer.file("a.tgz"),
                 "folder('run1')\nreg('run1/f')\nsym('run1/l', 'f')\nhard('run1/h', 'run1/f')\n");
    make_archive(d.outer.file("b.tgz"), "reg('ok')\nsym('run1/l', '../../x')\n");
    test_support::write_file(d.outer.file("c.tgz"), "not an archive");
    std::vector<member> members;
    EXPECT_EQ(d.check("a.tgz", members), std::nullopt);
    // The folder added as 'run1' is expected back under the name "run1/".
    const std::vector<member> listed = {dir("run1/"), file("run1/f"), sym("run1/l", "f"),
                                        hard("run1/h", "run1/f")};
    EXPECT_EQ(members, listed);
    EXPECT_EQ(d.check("b.tgz", members), "member \"run1/l\" " + sym_leaves);
    EXPECT_EQ(d.check("c.tgz", members), "not a gzip-compressed tar archive");
    const std::string whole = test_support::read_file(d.outer.file("a.tgz"));
    // Keeping half of the compressed bytes gives a gzip stream that ends early.
    test_support::write_file(d.outer.file("cut.tgz"), whole.substr(0, whole.size() / 2));
    EXPECT_EQ(d.check("cut.tgz", members), "cannot be read: truncated gzip input");
    // After three checks and three refusals, work/ is still empty.
    EXPECT_TRUE(fs::is_empty(d.work)) << "the check writes nothing";
}

// The second reading must give exactly the members checked; what differs stops the
// unpacking there, and the entries written before it stay.
TEST(ArchiveUnpack, AnArchiveThatReadsDifferentlyTheSecondTimeStopsThere) {
    struct differ_case {
        const char* label;
        std::string second;  // the archive read the second time
        std::string cause;
        std::vector<std::string> written, absent;
    };
    // The archive that is checked: a folder and two files under it.
    const std::string checked = "folder('run1')\nreg('run1/a')\nreg('run1/b')\n";
    // In "a member renamed", run1/z differs at index 1, so only the folder is written. In "a
    // member more", all three checked members are written before the extra one is refused.
    const differ_case cases[] = {
        {"a member replaced by a link",
         "folder('run1')\nreg('run1/a')\nsym('run1/b', '../../x')\n",
         "member \"run1/b\" is not the member checked",
         {"run1/a"},
         {"run1/b"}},
        {"a member renamed",
         "folder('run1')\nreg('run1/z')\nreg('run1/b')\n",
         "member \"run1/z\" is not the member checked",
         {"run1"},
         {"run1/a", "run1/z"}},
        {"a member more",
         checked + "sym('capture.dat', 'run1/a')\n",
         "member \"capture.dat\" is not the member checked",
         {"run1/a", "run1/b"},
         {"capture.dat"}},
        {"a member less",
         "folder('run1')\nreg('run1/a')\n",
         "the archive ends before member \"run1/b\"",
         {"run1/a"},
         {"run1/b"}},
    };
    for (const differ_case& c : cases) {
        // Each case gets a fresh directory. Its destructor puts the current directory back at the
        // end of the iteration.
        unpack_dir d;
        make_archive(d.outer.file("first.tgz"), checked);
        make_archive(d.outer.file("second.tgz"), c.second);
        std::vector<member> members;
        ASSERT_EQ(d.check("first.tgz", members), std::nullopt) << c.label;
        EXPECT_EQ(d.unpack("second.tgz", members), c.cause) << c.label;
        for (const std::string& w : c.written) EXPECT_TRUE(fs::exists(w)) << c.label << ": " << w;
        // symlink_status makes a dangling link count as existing, so no link of any kind may stand
        // at these paths.
        for (const std::string& a : c.absent)
            EXPECT_FALSE(fs::exists(fs::symlink_status(a))) << c.label << ": " << a;
    }
}

// A link put on disk after the check is still not written through: the unpacking refuses it.
TEST(ArchiveUnpack, ALinkMadeAfterTheCheckIsNotWrittenThrough) {
    // The check passes while x/ does not exist. Then x becomes a link to the outer folder. The
    // unpacking must refuse x/capture.dat after it has written "one".
    unpack_dir d;
    make_archive(d.outer.file("a.tgz"), "reg('one')\nreg('x/capture.dat')\n");
    std::vector<member> members;
    ASSERT_EQ(d.check("a.tgz", members), std::nullopt);
    // create_directory_symlink takes the target first: the link "x" in work/ leads to the outer
    // folder.
    fs::create_directory_symlink(d.outer.path, "x");
    const auto cut = d.unpack("a.tgz", members);
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->starts_with("member \"x/capture.dat\" cannot be written: ")) << *cut;
    EXPECT_TRUE(fs::exists("one"));
    // The file must not have landed in the outer folder by way of the link.
    EXPECT_FALSE(fs::exists(d.outer.file("capture.dat")));
}

// A file whose data cannot all be written is removed, so that no cut member is taken for
// whole; the members written before it stay.
TEST(ArchiveUnpack, AFileThatCannotBeWrittenWholeIsRemoved) {
    unpack_dir d;
    make_archive(d.outer.file("a.tgz"),
                 "reg('run1/small')\nreg('run1/big', bytes(1 << 20))\nreg('run1/after')\n");
    std::vector<member> members;
    ASSERT_EQ(d.check("a.tgz", members), std::nullopt);
    const int fd = d.open_archive("a.tgz");  // opened before the limit, as the archive is
    ::signal(SIGXFSZ, SIG_IGN);
    // 64 << 10 is 65536 bytes for the soft limit. The hard limit stays infinite so that the limit
    // can be lifted again afterwards.
    const rlimit limit{64 << 10, RLIM_INFINITY};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const auto cut = archive_check::unpack_archive(fd, members);
    // The limit is lifted before any ASSERT below can end the test, so the rest of the process can
    // write files freely.
    const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &none);
    ::close(fd);
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->starts_with("member \"run1/big\" cannot be written: ")) << *cut;
    // "x\n" is the data reg() writes by default. The member before the failure is kept whole.
    EXPECT_EQ(test_support::read_file("run1/small"), "x\n");
    EXPECT_FALSE(fs::exists("run1/big"));
    // The unpacking stops at the first member it cannot write, so the members after it are never
    // made.
    EXPECT_FALSE(fs::exists("run1/after"));
}

// Owners never come from the archive; no setuid, setgid or sticky bit and no write
// permission for others is written; "./" leaves the working directory as it was.
TEST(ArchiveUnpack, OwnersAndModesAreTheUnpackingUsers) {
    unpack_dir d;
    ::chmod(d.work.c_str(), 0750);
    // run1 asks for 1777 with the sticky bit. run1/suid asks for 6777 and foreign owners.
    // run1/locked has mode 0 and still holds a file. run1/new/deep/f has no folder members for its
    // parents.
    make_archive(d.outer.file("a.tgz"),
                 "add('./', tarfile.DIRTYPE, m=0o777)\n"
                 "add('run1', tarfile.DIRTYPE, m=0o1777)\n"
                 "t.addfile(tarfile.TarInfo('run1/dummy'))\n"
                 "ti = tarfile.TarInfo('run1/suid'); ti.mode = 0o6777; ti.uid = 1234; ti.gid = 4321\n"
                 "t.addfile(ti)\n"
                 "add('run1/locked', tarfile.DIRTYPE, m=0)\n"
                 "reg('run1/locked/f')\n"
                 "add('run1/new/deep/f', tarfile.REGTYPE)\n");
    const mode_t mask = ::umask(0);  // the umask lets everything through: the limits are the unpacking's
    std::vector<member> members;
    ASSERT_EQ(d.check("a.tgz", members), std::nullopt);
    const auto cut = d.unpack("a.tgz", members);
    ::umask(mask);
    // *cut is streamed only when the expectation fails, that is when cut holds a text.
    EXPECT_EQ(cut, std::nullopt) << *cut;
    struct stat st {};
    ASSERT_EQ(::stat(d.work.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u) << "the working directory is not changed";
    // With the umask at 0: 1777 and 6777 become 0775, losing the sticky, setuid and setgid bits.
    // Mode 0 becomes 0700, so the folder stays usable. 0644 is kept, and folders created for a
    // deeper member get 0775.
    const struct {
        const char* path;
        mode_t mode;
    } expected[] = {{"run1", 0775},          {"run1/suid", 0775}, {"run1/locked", 0700},
                    {"run1/locked/f", 0644}, {"run1/new", 0775},  {"run1/new/deep", 0775}};
    for (const auto& e : expected) {
        // lstat does not follow links. Every entry must belong to the effective user and group of
        // the unpacking.
        ASSERT_EQ(::lstat(e.path, &st), 0) << e.path;
        EXPECT_EQ(st.st_mode & 07777, e.mode) << e.path;
        EXPECT_EQ(st.st_uid, ::geteuid()) << e.path;
        EXPECT_EQ(st.st_gid, ::getegid()) << e.path;
    }
}
