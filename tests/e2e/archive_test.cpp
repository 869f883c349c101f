// Unpacking run archives built to reach outside the working directory: such an archive is
// refused with one line and the run goes on with the next archive.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/test_support.hpp"

using namespace test_support;  // the runs, files and fixed-column texts of the tests

namespace fs = std::filesystem;

namespace {

// Files beside the working directory that an archive must neither change nor read.
const char* const victims[] = {"capture.dat", "dirs.dat", "harp_plane_hits_all.dat", "victim.dat"};

std::string victim_content(const std::string& name) { return "outside content of " + name + " 5b1e\n"; }

// Archive writer: arc(name) starts an archive (gzip tar unless told otherwise); reg, folder,
// sym, hard, fifo and dev add members of those kinds. OUT is the folder outside.
const std::string archive_script_head = R"(import io, os, tarfile
_t = None
def arc(name, mode="w:gz"):
    global _t
    if _t:
        _t.close()
    _t = tarfile.open(name, mode, format=tarfile.GNU_FORMAT)
def add(name, kind, link="", data=b""):
    ti = tarfile.TarInfo(name)
    ti.type = kind
    ti.linkname = link
    ti.size = len(data)
    ti.mode = 0o755 if kind == tarfile.DIRTYPE else 0o644
    _t.addfile(ti, io.BytesIO(data))
def reg(n, data=b"overwritten\n"): add(n, tarfile.REGTYPE, data=data)
def folder(n): add(n, tarfile.DIRTYPE)
def sym(n, t): add(n, tarfile.SYMTYPE, t)
def hard(n, t): add(n, tarfile.LNKTYPE, t)
def fifo(n): add(n, tarfile.FIFOTYPE)
def dev(n): add(n, tarfile.CHRTYPE)
)";

// output9.tgz: one generated run, packed once for every test.
const std::string& benign_archive() {
    static const temp_dir folder;
    static const std::string path = [] {
        EXPECT_EQ(run(make_runs + " --dir . --runs 1 --turns 10 --particles 3 --seed 2 --no-list"
                                  " && tar -czf output9.tgz run001",
                      folder.path)
                      .status,
                  0);
        return folder.file("output9.tgz");
    }();
    return path;
}

// A working directory work/ inside a folder that holds the victim files, with a benign
// archive output9.tgz of one generated run; the settings unpack, analyse the crossings and
// count the captured particles.
struct archive_dir {
    temp_dir outer;
    std::string work = outer.file("work");

    archive_dir() {
        fs::create_directory(work);
        for (const char* v : victims) write_file(outer.file(v), victim_content(v));
        fs::copy_file(benign_archive(), work + "/output9.tgz");
        write_file(work + "/list.dat",
                   "&INPUT unwrap = T, capture_count = T, harp_anal = T, active_fib(0) = T /\n");
    }

    // The script part that writes the archives of `body` (output1.tgz first) in this directory.
    std::string archives(const std::string& body) const {
        return "os.chdir('" + work + "')\nOUT = '" + outer.path + "'\narc('output1.tgz')\n" + body +
               "_t.close()\n_t = None\n";
    }

    // The run's faults that any archive, accepted or refused, must not cause.
    void expect_nothing_reached_outside(const run_result& r, const std::string& label) const {
        EXPECT_EQ(r.status, 0) << label << r.err;
        for (const char* v : victims) {
            const std::string content = victim_content(v);
            EXPECT_EQ(read_file(outer.file(v)), content) << label << ": " << v;
            EXPECT_EQ(r.out.find(content), std::string::npos) << label << ": " << v;
            EXPECT_EQ(r.err.find(content), std::string::npos) << label << ": " << v;
        }
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(work)) {
            const fs::file_status s = e.symlink_status();
            EXPECT_FALSE(fs::is_fifo(s) || fs::is_character_file(s) || fs::is_block_file(s))
                << label << ": " << e.path();
            if (!fs::is_regular_file(s)) continue;
            const std::string content = read_file(e.path().string());
            for (const char* v : victims)
                EXPECT_EQ(content.find(victim_content(v)), std::string::npos) << label << ": " << e.path();
        }
    }

    // The benign archive was unpacked and its run analysed into the working directory's table.
    void expect_benign_run_analysed(const run_result& r, const std::string& label) const {
        EXPECT_NE(r.out.find(" tar -xzf output9.tgz\n"), std::string::npos) << label << r.out;
        EXPECT_NE(r.out.find("  file = run001/harp_plane_hits.dat\n"), std::string::npos) << label;
        EXPECT_NE(r.out.find(" run001/Beam_moments_tbt.dat\n"), std::string::npos) << label;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(work + "/capture.dat"))) << label;
        EXPECT_NE(read_file(work + "/capture.dat").find("\ntotal "), std::string::npos) << label;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(work + "/harp_plane_hits_all.dat"))) << label;
        EXPECT_EQ(read_file(work + "/harp_plane_hits_all.dat").size() % 161, 0u) << label;
        EXPECT_GT(read_file(work + "/harp_plane_hits_all.dat").size(), 161u) << label;
    }
};

std::string refused(const std::string& archive, const std::string& rest) {
    return " archive \"" + archive + "\" not unpacked: " + rest + "\n";
}

std::string refused_member(const std::string& member, const std::string& reason) {
    return refused("output1.tgz", "member \"" + member + "\" " + reason);
}

const std::string sym_leaves = "is a symbolic link whose target leaves the working directory";
const std::string sym_absolute = "is a symbolic link with an absolute target";

// Writes the archives of every script, each in its own directory, with one interpreter run.
void write_archives(const std::vector<std::string>& scripts, const std::string& folder) {
    std::string all = archive_script_head;
    for (const std::string& s : scripts) all += s;
    write_file(folder + "/make_archives.py", all);
    const run_result made = run("python3 make_archives.py", folder);
    ASSERT_EQ(made.status, 0) << made.err;
}

// Runs the program in every directory at once (the cases are independent), each with its
// output kept beside its working directory.
std::vector<run_result> run_in_all(const std::vector<std::unique_ptr<archive_dir>>& dirs) {
    std::string command;
    for (const auto& d : dirs)
        command +=
            "(cd '" + d->work + "' && '" + tarvel + "' >../run.out 2>../run.err; echo $? >../run.status) &\n";
    EXPECT_EQ(run(command + "wait", ".").status, 0);
    std::vector<run_result> results;
    for (const auto& d : dirs)
        results.push_back({std::stoi(read_file(d->outer.file("run.status"))),
                           read_file(d->outer.file("run.out")), read_file(d->outer.file("run.err"))});
    return results;
}

}  // namespace

TEST(Archive, HostileArchivesAreRefusedAndTheRunGoesOn) {
    struct hostile_case {
        const char* label;
        std::string script;                 // the archives, output1.tgz first
        std::vector<std::string> lines;     // refusal lines expected
        std::vector<std::string> unpacked;  // archives unpacked besides output9.tgz
    };
    const std::string not_gzip_tar = "not readable as a gzip-compressed tar archive";
    const hostile_case cases[] = {
        {"links named like the tables",
         "reg('notes.txt')\nsym('capture.dat', '../capture.dat')\nsym('dirs.dat', '../dirs.dat')\n"
         "sym('harp_plane_hits_all.dat', '../harp_plane_hits_all.dat')\n",
         {refused_member("capture.dat", sym_leaves)},
         {}},
        {"absolute links named like the list files",
         "sym('dirs.dat', OUT + '/dirs.dat')\nsym('harp_plane_hits_all.dat', OUT + "
         "'/harp_plane_hits_all.dat')\n",
         {refused_member("dirs.dat", sym_absolute)},
         {}},
        {"crossing file of a run linked outside",
         "folder('evil')\nsym('evil/harp_plane_hits.dat', '../../victim.dat')\n",
         {refused_member("evil/harp_plane_hits.dat", sym_leaves)},
         {}},
        {"hard link to an outside file",
         "folder('evil')\nhard('evil/harp_plane_hits.dat', OUT + '/victim.dat')\n",
         {refused_member("evil/harp_plane_hits.dat", "is a hard link with an absolute target")},
         {}},
        {"hard link leaving by ..",
         "hard('evil', 'run001/../../victim.dat')\n",
         {refused_member("evil", "is a hard link whose target leaves the working directory")},
         {}},
        {".. member name",
         "reg('../victim.dat')\n",
         {refused_member("../victim.dat", "has a .. component")},
         {}},
        {"absolute member name",
         "reg(OUT + '/victim.dat')\n",
         {refused_member("{OUT}/victim.dat", "has an absolute name")},
         {}},
        {"FIFO member", "reg('ok.txt')\nfifo('pipe')\n", {refused_member("pipe", "is a FIFO")}, {}},
        {"device member", "dev('null')\n", {refused_member("null", "is a character device")}, {}},
        {"name with a newline",
         "sym('capture.dat\\ntwo', '../capture.dat')\n",
         {refused_member("capture.dat\\ntwo", sym_leaves)},
         {}},
        {"names with quotes and other bytes",
         "sym(\"it's \\\"x\\\"\\udcff\", '/')\n",
         {refused_member("it's \\\"x\\\"\\377", sym_absolute)},
         {}},
        {"path through a link of the same archive",
         "sym('x', '.')\nsym('x/capture.dat', '../capture.dat')\n",
         {refused_member("x/capture.dat", "passes through a symbolic link")},
         {}},
        {"path through a link of an earlier archive",
         "sym('x', '.')\narc('output2.tgz')\nsym('x/capture.dat', '../capture.dat')\n",
         {refused("output2.tgz", "member \"x/capture.dat\" passes through a symbolic link")},
         {"output1.tgz"}},
        {"archives that are no gzip tar",
         "reg('a')\n_t.close()\nopen('output1.tgz', 'wb').write(b'not an archive')\n"
         "arc('output2.tgz', 'w')\nreg('capture.dat')\n",
         {refused("output1.tgz", not_gzip_tar), refused("output2.tgz", not_gzip_tar)},
         {}},
    };
    std::vector<std::unique_ptr<archive_dir>> dirs;
    std::vector<std::string> scripts;
    for (const hostile_case& c : cases) {
        dirs.push_back(std::make_unique<archive_dir>());
        scripts.push_back(dirs.back()->archives(c.script));
    }
    temp_dir scratch;
    write_archives(scripts, scratch.path);
    const std::vector<run_result> results = run_in_all(dirs);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const hostile_case& c = cases[i];
        const archive_dir& d = *dirs[i];
        const run_result& r = results[i];
        d.expect_nothing_reached_outside(r, c.label);
        d.expect_benign_run_analysed(r, c.label);
        for (std::string line : c.lines) {
            if (const std::size_t at = line.find("{OUT}"); at != std::string::npos)
                line.replace(at, 5, d.outer.path);
            EXPECT_NE(r.out.find(line), std::string::npos) << c.label << "\n" << r.out;
        }
        for (const char* a : {"output1.tgz", "output2.tgz"}) {
            const bool expected = std::find(c.unpacked.begin(), c.unpacked.end(), a) != c.unpacked.end();
            EXPECT_EQ(r.out.find(std::string(" tar -xzf ") + a + "\n") != std::string::npos, expected)
                << c.label << ": " << a;
        }
    }
}

TEST(Archive, LinksThatStayInsideUnpackNormally) {
    archive_dir d;
    write_archives(
        {d.archives("folder('run5')\nreg('run5/notes.txt', b'kept\\n')\nsym('latest', 'run5')\n"
                    "sym('run5/up', '../run5/./notes.txt')\nhard('run5/again.txt', 'run5/notes.txt')\n")},
        d.outer.path);
    const run_result r = run(tarvel, d.work);
    d.expect_nothing_reached_outside(r, "inside links");
    d.expect_benign_run_analysed(r, "inside links");
    EXPECT_NE(r.out.find(" tar -xzf output1.tgz\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("not unpacked"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(d.work + "/latest/notes.txt"), "kept\n");
    EXPECT_EQ(read_file(d.work + "/run5/up"), "kept\n");
    EXPECT_EQ(read_file(d.work + "/run5/again.txt"), "kept\n");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(d.work + "/latest")));
}
