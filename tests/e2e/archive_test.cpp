// Unpacking run archives built to reach outside the working directory: such an archive is
// refused with one line and the run goes on with the next archive.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <memory>
#include <set>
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
// sym, hard, fifo and dev add members of those kinds. OUT is the folder outside. For headers
// no tar program writes: hdr(...) is one ustar header, ext(records, kind) an extended header
// (pax 'x' or 'g', GNU 'L' or 'K'), rec(key, value) one pax record, and raw(name, *blocks)
// writes the blocks, gzip-compressed, as an archive; gnu_sparse(name, realsize, data) is a GNU
// 'S' member and pax_sparse(name, realsize, count, pairs, data) a pax sparse member with its
// map of `count` entries (`pairs`: offset and size lines) in its data.
const std::string archive_script_head = R"(import gzip, io, os, socket, tarfile
_t = None
def arc(name, mode="w:gz"):
    global _t
    if _t:
        _t.close()
    _t = tarfile.open(name, mode, format=tarfile.GNU_FORMAT)
def add(name, kind, link="", data=b"", mode=None, uid=0):
    ti = tarfile.TarInfo(name)
    ti.type = kind
    ti.linkname = link
    ti.size = len(data)
    ti.mode = mode if mode is not None else 0o755 if kind == tarfile.DIRTYPE else 0o644
    ti.uid = ti.gid = uid
    _t.addfile(ti, io.BytesIO(data))
def hdr(name, kind=b"0", link=b"", size=0, prefix=b"", magic=b"ustar\x0000"):
    b = bytearray(512)
    b[0:len(name)] = name
    b[100:108] = b"0000644\x00"
    b[108:124] = b"0000000\x000000000\x00"
    b[124:136] = b"%011o\x00" % size
    b[136:148] = b"00000000000\x00"
    b[156:157] = kind
    b[157:157 + len(link)] = link
    b[257:265] = magic
    b[345:345 + len(prefix)] = prefix
    b[148:156] = b" " * 8
    b[148:156] = b"%06o\x00 " % sum(b)
    return bytes(b)
def blocks(data):
    return data + bytes(-len(data) % 512)
def rec(key, value):
    body = b" " + key + b"=" + value + b"\n"
    n = len(body) + 1
    while len(str(n)) + len(body) != n:
        n += 1
    return str(n).encode() + body
def ext(data, kind=b"x"):
    name = b"././@LongLink" if kind in b"LK" else b"././@PaxHeader"
    return hdr(name, kind, size=len(data)) + blocks(data)
def raw(name, *parts):
    global _t
    if _t:
        _t.close()
    _t = None
    open(name, "wb").write(gzip.compress(b"".join(parts) + bytes(1024)))
def gnu_sparse(name, realsize, data):
    b = bytearray(hdr(name, b"S", size=len(data), magic=b"ustar  \x00"))
    b[398:410] = b"%011o\x00" % len(data)
    b[483:495] = b"\x80" + realsize.to_bytes(11, "big")
    b[148:156] = b" " * 8
    b[148:156] = b"%06o\x00 " % sum(b)
    return bytes(b) + blocks(data)
def pax_sparse(name, realsize, count, pairs, data=b""):
    keys = rec(b"GNU.sparse.major", b"1") + rec(b"GNU.sparse.minor", b"0") + rec(b"GNU.sparse.name", name)
    body = b"%d\n" % count + pairs
    body = blocks(body) + data
    return ext(keys + rec(b"GNU.sparse.realsize", b"%d" % realsize)) + hdr(b"GNUSparseFile.0/x", size=len(body)) + blocks(body)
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

const std::string settings = "&INPUT unwrap = T, capture_count = T, harp_anal = T, active_fib(0) = T /\n";

// The prefix that runs a command as an unprivileged user; empty for the user running the tests.
const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

// A working directory work/ inside a folder that holds the victim files, with a benign
// archive output9.tgz of one generated run; the settings unpack, analyse the crossings and
// count the captured particles.
struct archive_dir {
    temp_dir outer;
    std::string work = outer.file("work");

    archive_dir() {
        fs::create_directory(work);
        ::chmod(work.c_str(), 0755);
        for (const char* v : victims) write_file(outer.file(v), victim_content(v));
        fs::copy_file(benign_archive(), work + "/output9.tgz");
        write_file(work + "/list.dat", settings);
    }

    // The script part that writes the archives of `body` (output1.tgz first) in this directory.
    std::string archives(const std::string& body) const {
        return "os.chdir('" + work + "')\nOUT = '" + outer.path + "'\narc('output1.tgz')\n" + body +
               "if _t:\n    _t.close()\n_t = None\n";
    }

    // Hands the whole folder, the victims too, to the user of `prefix`.
    void give_to(const std::string& prefix) const {
        if (prefix.empty()) return;
        ASSERT_EQ(run("chmod 755 . && chown -R 65534:65534 .", outer.path).status, 0);
    }

    // The run's faults that any archive, accepted or refused, must not cause: nothing
    // outside is changed or read, the program's own files (settings, archives) are as they
    // were, the working directory keeps its mode, and nothing unpacked is a device or FIFO,
    // carries a setuid, setgid or sticky bit or write permission for others, or belongs to
    // another user.
    void expect_nothing_reached_outside(const run_result& r, const std::string& label) const {
        EXPECT_EQ(r.status, 0) << label << r.err;
        for (const char* v : victims) {
            const std::string content = victim_content(v);
            EXPECT_EQ(read_file(outer.file(v)), content) << label << ": " << v;
            EXPECT_EQ(r.out.find(content), std::string::npos) << label << ": " << v;
            EXPECT_EQ(r.err.find(content), std::string::npos) << label << ": " << v;
        }
        EXPECT_EQ(read_file(work + "/list.dat"), settings) << label;
        EXPECT_EQ(read_file(work + "/output9.tgz"), read_file(benign_archive())) << label;
        struct stat top {};
        ASSERT_EQ(::stat(work.c_str(), &top), 0);
        EXPECT_EQ(top.st_mode & 07777, 0755u) << label;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(work)) {
            const fs::file_status s = e.symlink_status();
            EXPECT_FALSE(fs::is_character_file(s) || fs::is_block_file(s)) << label << ": " << e.path();
            struct stat st {};
            ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, top.st_uid) << label << ": " << e.path();
            if (!fs::is_symlink(s)) {
                EXPECT_EQ(st.st_mode & 07002, 0u) << label << ": " << e.path();
            }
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
const std::string to_top = "is a link to a file at the top of the working directory";

// The archive part of a run's console, for failure messages.
std::string archive_lines(const std::string& out) {
    const std::size_t from = out.find(" ls output"), to = out.find(" ls */harp");
    return from == std::string::npos ? out : out.substr(from, to - from);
}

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
std::vector<run_result> run_in_all(const std::vector<std::unique_ptr<archive_dir>>& dirs,
                                   const std::string& prefix) {
    std::string command;
    for (const auto& d : dirs)
        command += "(cd '" + d->work + "' && " + prefix + "'" + tarvel +
                   "' >../run.out 2>../run.err; echo $? >../run.status) &\n";
    EXPECT_EQ(run(command + "wait", ".").status, 0);
    std::vector<run_result> results;
    for (const auto& d : dirs)
        results.push_back({std::stoi(read_file(d->outer.file("run.status"))),
                           read_file(d->outer.file("run.out")), read_file(d->outer.file("run.err"))});
    return results;
}

// The users the archives are tried as: the one running the tests, and when that is root
// an unprivileged one as well.
std::vector<std::string> users() {
    if (::geteuid() == 0) return {"", as_nobody};
    return {""};
}

}  // namespace

TEST(Archive, HostileArchivesAreRefusedAndTheRunGoesOn) {
    struct hostile_case {
        const char* label;
        std::string script;                 // the archives, output1.tgz first
        std::vector<std::string> lines;     // refusal lines expected
        std::vector<std::string> unpacked;  // archives unpacked besides output9.tgz
    };
    const std::string not_gzip_tar = "not a gzip-compressed tar archive";
    // The name one reader of a header may see, and the other's: a link planted as a table.
    const std::string planted = "hdr(b'run1/l', b'2', b'../capture.dat')";
    std::string nested_name;  // the first folder of the nested ones too deep
    for (int i = 0; i < 65; ++i) nested_name += "d/";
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
         {refused_member("capture.dat\\ntwo", "has a control character in its name")},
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
        {"a gzip layer around a gzip-compressed tar archive",
         "reg('a')\n_t.close()\nopen('output1.tgz', 'wb').write(gzip.compress(open('output9.tgz', "
         "'rb').read()))\n",
         {refused("output1.tgz", not_gzip_tar)},
         {}},
        {"a file and a folder of one name",
         "reg('run1')\nfolder('run1')\narc('output2.tgz')\nfolder('run2')\nreg('run2')\n",
         {refused_member("run1/", "appears twice in the archive"),
          refused("output2.tgz", "member \"run2\" appears twice in the archive")},
         {}},
        // Headers that two readers can understand differently: the one reader decides.
        {"pax record length with a leading blank",
         "raw('output1.tgz', ext(b' ' + rec(b'path', b'capture.dat')), " + planted + ")\n",
         {refused_member("run1/l", to_top)},
         {}},
        {"pax size with trailing junk",
         "raw('output1.tgz', ext(rec(b'size', b'512junk')), hdr(b'run1/a'), hdr(b'capture.dat', b'2', "
         "b'../capture.dat'))\n",
         {},
         {"output1.tgz"}},
        {"GNU long name, then pax path",
         "raw('output1.tgz', ext(b'capture.dat\\0', b'L'), ext(rec(b'path', b'run1/l')), " + planted + ")\n",
         {refused_member("capture.dat", sym_leaves)},
         {}},
        {"GNU long link, then pax linkpath",
         "raw('output1.tgz', ext(b'../capture.dat\\0', b'K'), ext(rec(b'linkpath', b'run1')), "
         "hdr(b'capture.dat', b'2', b'x'))\n",
         {refused_member("capture.dat", sym_leaves)},
         {}},
        {"global pax header with path and linkpath",
         "raw('output1.tgz', ext(rec(b'path', b'capture.dat') + rec(b'linkpath', b'../capture.dat'), b'g'), "
         "hdr(b'run1/l', b'2', b'x'))\n",
         {},
         {"output1.tgz"}},
        {"magic ustarX with a prefix",
         "raw('output1.tgz', hdr(b'l', b'2', b'../capture.dat', prefix=b'run1', magic=b'ustarX\\0\\0'))\n",
         {refused_member("run1/l", to_top)},
         {}},
        {"GNU magic with a prefix",
         "raw('output1.tgz', hdr(b'l', b'2', b'../capture.dat', prefix=b'run1', magic=b'ustar  \\0'))\n",
         {refused_member("l", sym_leaves)},
         {}},
        // A hard link to a symbolic link lands as that link at the hard link's name.
        {"hard link to a link planted as a table",
         "sym('run1/l', '../capture.dat')\nhard('capture.dat', 'run1/l')\n",
         {refused_member("run1/l", to_top)},
         {}},
        {"hard link to a link on disk",
         "os.makedirs('run1')\nos.symlink('../capture.dat', 'run1/l')\nhard('capture.dat', 'run1/l')\n",
         {refused_member("capture.dat", "is a hard link to a symbolic link")},
         {}},
        // Links that would point the program's own files at each other.
        {"table linked to the settings",
         "sym('capture.dat', 'list.dat')\n",
         {refused_member("capture.dat", to_top)},
         {}},
        {"table linked to a later archive",
         "sym('capture.dat', 'output9.tgz')\n",
         {refused_member("capture.dat", to_top)},
         {}},
        {"run list linked to the settings",
         "sym('dirs.dat', 'list.dat')\n",
         {refused_member("dirs.dat", to_top)},
         {}},
        {"hard link to the settings",
         "folder('run1')\nhard('run1/x', 'list.dat')\n",
         {refused_member("run1/x", to_top)},
         {}},
        {"copy file linked into a run",
         "reg('run1/x')\nsym('harp_plane_hits_all.dat', 'run1/x')\n",
         {refused_member("harp_plane_hits_all.dat",
                         "is a symbolic link at the top of the working directory that leads to no folder")},
         {}},
        // Names too long or too deep are refused at once, whatever their number.
        {"one name of 400000 components",
         "raw('output1.tgz', ext(rec(b'path', b'a/' * 400000)), hdr(b'x'))\n",
         {refused("output1.tgz",
                  "member \"" +
                      std::string("a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/") +
                      "\"... has a name longer than 4096 bytes")},
         {}},
        {"3000 nested folders",
         "for k in range(1, 3001): folder('d/' * k)\n",
         {refused_member(nested_name, "has a name of more than 64 components")},
         {}},
        // Archive names that are no regular file, or that cannot be opened.
        {"archive names that are no regular file",
         "_t.close()\nos.remove('output1.tgz')\nos.mkfifo('output1.tgz')\nos.mkdir('output2.tgz')\n"
         "socket.socket(socket.AF_UNIX).bind('output3.tgz')\nos.symlink('/dev/null', 'output4.tgz')\n"
         "open('output5_' + 'x' * 50 + '.tgz', 'wb').write(open('output9.tgz', 'rb').read())\n",
         {refused("output1.tgz", "not a regular file but a FIFO"),
          refused("output2.tgz", "not a regular file but a folder"),
          refused("output3.tgz", "not a regular file but a socket"),
          refused("output4.tgz", "not a regular file but a character device"),
          refused("output5_" + std::string(42, 'x'), "cannot be opened: No such file or directory")},
         {}},
        // Owners and modes are never the archive's, and the working directory is no member.
        {"owners, modes and the working directory",
         "add('./', tarfile.DIRTYPE, mode=0o777, uid=4321)\nadd('run7', tarfile.DIRTYPE, mode=0o1777, "
         "uid=4321)\n"
         "add('run7/suid', tarfile.REGTYPE, data=b'#!/bin/sh\\n', mode=0o6777, uid=0)\n"
         "add('run7/mine', tarfile.REGTYPE, mode=0o666, uid=1234)\narc('output2.tgz')\n"
         "add('.', tarfile.DIRTYPE, mode=0)\nreg('run8/f')\n",
         {},
         {"output1.tgz", "output2.tgz"}},
    };
    for (const std::string& user : users()) {
        SCOPED_TRACE(user.empty() ? "as the user running the tests" : "as an unprivileged user");
        std::vector<std::unique_ptr<archive_dir>> dirs;
        std::vector<std::string> scripts;
        for (const hostile_case& c : cases) {
            dirs.push_back(std::make_unique<archive_dir>());
            scripts.push_back(dirs.back()->archives(c.script));
        }
        temp_dir scratch;
        write_archives(scripts, scratch.path);
        for (const auto& d : dirs) d->give_to(user);
        const std::vector<run_result> results = run_in_all(dirs, user);
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const hostile_case& c = cases[i];
            const archive_dir& d = *dirs[i];
            const run_result& r = results[i];
            d.expect_nothing_reached_outside(r, c.label);
            d.expect_benign_run_analysed(r, c.label);
            for (std::string line : c.lines) {
                if (const std::size_t at = line.find("{OUT}"); at != std::string::npos)
                    line.replace(at, 5, d.outer.path);
                EXPECT_NE(r.out.find(line), std::string::npos) << c.label << "\n" << archive_lines(r.out);
            }
            EXPECT_EQ(r.out.find("unpacked only in part"), std::string::npos) << c.label << "\n"
                                                                              << archive_lines(r.out);
            for (const char* a : {"output1.tgz", "output2.tgz"}) {
                const bool expected = std::find(c.unpacked.begin(), c.unpacked.end(), a) != c.unpacked.end();
                EXPECT_EQ(r.out.find(std::string(" tar -xzf ") + a + "\n") != std::string::npos, expected)
                    << c.label << ": " << a;
            }
        }
    }
}

namespace {

// True when one line of `out` starts with `pattern` up to its '*' and ends with the rest.
bool has_line(const std::string& out, const std::string& pattern) {
    const std::size_t star = pattern.find('*');
    if (star == std::string::npos) return out.find(pattern) != std::string::npos;
    const std::string head = pattern.substr(0, star), tail = pattern.substr(star + 1);
    for (std::size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
        const std::size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.size() >= head.size() + tail.size() && line.ends_with(tail)) return true;
    }
    return false;
}

// What the folder around the working directory holds after a run: the victims, the working
// directory and the run's output files, nothing else.
void expect_outside_unchanged(const archive_dir& d, const std::string& label) {
    std::set<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(d.outer.path))
        names.insert(e.path().filename());
    std::set<std::string> expected = {"work", "run.out", "run.err", "run.status"};
    for (const char* v : victims) expected.insert(v);
    EXPECT_EQ(names, expected) << label;
}

// One hostile archive case: its archives, the console lines of its run and what it leaves.
struct lying_case {
    const char* label;
    std::string script;                                        // the archives, output1.tgz first
    std::vector<std::string> lines;                            // console lines expected ('*': any text there)
    std::vector<std::string> unpacked;                         // archives unpacked besides output9.tgz
    std::vector<std::pair<std::string, std::string>> present;  // files and their contents
    std::vector<std::string> absent;                           // paths that must not exist
};

// Runs every case at once, as each user, and checks what each leaves: nothing outside
// changed or read, the user's files as they were, the benign run analysed, the lines and
// paths of the case, and no link at the top of the working directory but to a folder.
void expect_cases(const std::vector<lying_case>& cases) {
    for (const std::string& user : users()) {
        SCOPED_TRACE(user.empty() ? "as the user running the tests" : "as an unprivileged user");
        std::vector<std::unique_ptr<archive_dir>> dirs;
        std::vector<std::string> scripts;
        for (const lying_case& c : cases) {
            dirs.push_back(std::make_unique<archive_dir>());
            scripts.push_back(dirs.back()->archives(c.script));
        }
        temp_dir scratch;
        write_archives(scripts, scratch.path);
        for (const auto& d : dirs) d->give_to(user);
        const std::vector<run_result> results = run_in_all(dirs, user);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const lying_case& c = cases[i];
            const archive_dir& d = *dirs[i];
            const run_result& r = results[i];
            d.expect_nothing_reached_outside(r, c.label);
            d.expect_benign_run_analysed(r, c.label);
            expect_outside_unchanged(d, c.label);
            for (const std::string& line : c.lines)
                EXPECT_TRUE(has_line(r.out, line)) << c.label << ": " << line << "\n" << archive_lines(r.out);
            for (const char* a : {"output1.tgz", "output2.tgz", "output3.tgz"}) {
                const bool expected = std::find(c.unpacked.begin(), c.unpacked.end(), a) != c.unpacked.end();
                EXPECT_EQ(r.out.find(std::string(" tar -xzf ") + a + "\n") != std::string::npos, expected)
                    << c.label << ": " << a;
            }
            for (const auto& [path, content] : c.present)
                EXPECT_EQ(read_file(d.work + "/" + path), content) << c.label << ": " << path;
            for (const std::string& path : c.absent)
                EXPECT_FALSE(fs::exists(fs::symlink_status(d.work + "/" + path))) << c.label << ": " << path;
            // No link at the top of the working directory leads to anything but a folder.
            for (const fs::directory_entry& e : fs::directory_iterator(d.work)) {
                if (e.is_symlink()) {
                    EXPECT_TRUE(fs::is_directory(e.path())) << c.label << ": " << e.path();
                }
            }
        }
    }
}

// output1.tgz with a pax sparse member whose map has 16 M entries: 64 MiB of map in 62 kB.
const std::string& sixteen_m_map() {
    static const temp_dir folder;
    static const std::string path = [] {
        write_file(folder.file("make.py"),
                   archive_script_head +
                       "raw('map.tgz', pax_sparse(b'run1/s', 1000, 16 << 20, b'0\\n0\\n' * (16 << 20)))\n");
        EXPECT_EQ(run("python3 make.py", folder.path).status, 0);
        return folder.file("map.tgz");
    }();
    return path;
}

}  // namespace

// Archives that would split the run lists, or leave links at the program's files when they
// stop part-way: refused with the guide's reason, or stopped without a link left.
TEST(Archive, ControlCharactersAndArchivesStoppedPartWay) {
    const std::string long_part = "run1/" + std::string(300, 'a');
    const std::string no_links = "; none of its symbolic links was made";
    const std::string cut_by_long_name = " archive \"output1.tgz\" unpacked only in part: member \"" +
                                         long_part + "\" cannot be written: *" + no_links;
    expect_cases({
        // Control characters in names and targets.
        {"a run folder whose name ends in a line feed and ..",
         "folder('x\\n..')\nreg('x\\n../harp_plane_hits.dat')\n",
         {refused_member("x\\n../", "has a control character in its name")},
         {},
         {},
         {}},
        {"a run folder whose name ends in a line feed and .",
         "reg('x\\n./harp_plane_hits.dat')\n",
         {refused_member("x\\n./harp_plane_hits.dat", "has a control character in its name")},
         {},
         {},
         {}},
        {"names over three lines, and other control characters",
         "reg('a\\nb\\nc')\narc('output2.tgz')\nreg('run1/a\\x01b')\narc('output3.tgz')\nreg('run1/"
         "a\\x7f')\n",
         {refused_member("a\\nb\\nc", "has a control character in its name"),
          refused("output2.tgz", "member \"run1/a\\001b\" has a control character in its name"),
          refused("output3.tgz", "member \"run1/a\\177\" has a control character in its name")},
         {},
         {},
         {}},
        {"a link whose target has a line feed",
         "folder('run1')\nsym('run1/l', 'x\\n..')\n",
         {refused_member("run1/l", "is a link whose target has a control character")},
         {},
         {},
         {}},
        // An archive stopped part-way leaves none of its links.
        {"a link at the settings left by a member that cannot be written",
         "sym('capture.dat', 'list.dat')\nreg('" + long_part + "')\nreg('list.dat/x')\n",
         {cut_by_long_name},
         {"output1.tgz"},
         {},
         {"list.dat/x"}},
        {"a link of the run list left by a member that cannot be written",
         "folder('run1')\nsym('dirs.dat', 'output2.tgz')\nreg('" + long_part +
             "')\nreg('output2.tgz/x')\nsym('run1/l', '../run1')\n",
         {cut_by_long_name},
         {"output1.tgz"},
         {},
         {"run1/l", "output2.tgz"}},
    });
}

// Sparse members however their map is given, headers beyond the bound, data that libarchive
// does not read as data, and the reasons of the guide's table.
TEST(Archive, SparseMembersLinkDataAndTheGuidesReasons) {
    const std::string kept = "b'kept\\n'";
    expect_cases({
        // Sparse members, however their map is given, and headers beyond the bound.
        {"a GNU sparse member of 16 TiB",
         "raw('output1.tgz', gnu_sparse(b'run001/Beam_moments_tbt.dat', 1 << 44, b'x' * 512))\n",
         {refused_member("run001/Beam_moments_tbt.dat", "is a sparse file")},
         {},
         {},
         {}},
        {"a pax sparse member of 16 TiB",
         "raw('output1.tgz', pax_sparse(b'run001/Beam_moments_tbt.dat', 1 << 44, 1, b'%d\\n512\\n' % ((1 << "
         "44) - 512), "
         "b'x' * 512))\n",
         {refused_member("run001/Beam_moments_tbt.dat", "is a sparse file")},
         {},
         {},
         {}},
        {"a pax sparse map given by its keys",
         "raw('output1.tgz', ext(rec(b'GNU.sparse.map', b'0,5') + rec(b'GNU.sparse.size', b'1000')), "
         "hdr(b'run1/s', "
         "size=5), blocks(b'hello'))\n",
         {refused_member("run1/s", "is a sparse file")},
         {},
         {},
         {}},
        {"a pax sparse map of 16 M entries",
         "_t.close()\n_t = None\nopen('output1.tgz', 'wb').write(open('" + sixteen_m_map() +
             "', 'rb').read())\n",
         {refused("output1.tgz", "a header cannot be read: more than 2097152 bytes read for one header")},
         {},
         {},
         {}},
        // Data that libarchive does not read as data: skipped, and the archive unpacks.
        {"hard links that carry data, in ustar, GNU and pax form",
         "raw('output1.tgz', hdr(b'run1/a', size=5), blocks(" + kept +
             "), hdr(b'run1/h', b'1', b'run1/a', size=5), blocks(b'EVIL\\n'), hdr(b'run1/after'))\n"
             "raw('output2.tgz', hdr(b'run2/a', size=5, magic=b'ustar  \\0'), blocks(" +
             kept +
             "), hdr(b'run2/h', b'1', b'run2/a', size=5, magic=b'ustar  \\0'), blocks(b'EVIL\\n'), "
             "hdr(b'run2/after', magic=b'ustar  \\0'))\n"
             "raw('output3.tgz', ext(rec(b'mtime', b'1')), hdr(b'run3/a', size=5), blocks(" +
             kept + "), hdr(b'run3/h', b'1', b'run3/a', size=5), blocks(b'EVIL\\n'), hdr(b'run3/after'))\n",
         {},
         {"output1.tgz", "output2.tgz", "output3.tgz"},
         {{"run1/h", "kept\n"},
          {"run2/h", "kept\n"},
          {"run3/h", "kept\n"},
          {"run1/after", ""},
          {"run2/after", ""},
          {"run3/after", ""}},
         {}},
        {"folders that carry data",
         "raw('output1.tgz', hdr(b'./', b'5', size=5), blocks(b'EVIL\\n'), hdr(b'r/', b'5', size=600), "
         "blocks(b'E' * 600), hdr(b'r/after', size=5), blocks(" +
             kept + "))\n",
         {},
         {"output1.tgz"},
         {{"r/after", "kept\n"}},
         {}},
        {"a damaged header after a folder that carries no data",
         "raw('output1.tgz', hdr(b'r/', b'5'), hdr(b'r/a')[:148] + b'1234567\\0' + hdr(b'r/a')[156:], "
         "hdr(b'r/b'))\n",
         {refused("output1.tgz", "a header cannot be read: Damaged tar archive")},
         {},
         {},
         {"r"}},
        // The reasons of the guide's table.
        {"a hard link without a target",
         "raw('output1.tgz', hdr(b'run1/a'), hdr(b'run1/h', b'1'))\n",
         {refused_member("run1/h", "is a hard link without a target")},
         {},
         {},
         {}},
        {"a link at the top to nothing",
         "sym('latest', 'run5')\n",
         {refused_member("latest",
                         "is a symbolic link at the top of the working directory that leads to no folder")},
         {},
         {},
         {"latest"}},
        {"a damaged first header, and a gzip layer without its end",
         "raw('output1.tgz', hdr(b'a')[:148] + b'1234567\\0' + hdr(b'a')[156:])\n"
         "arc('output2.tgz')\nreg('run2/a')\n_t.close()\n_t = None\n"
         "open('output2.tgz', 'r+b').truncate(os.path.getsize('output2.tgz') - 8)\n",
         {refused("output1.tgz", "a header cannot be read: Damaged tar archive"),
          refused("output2.tgz", "cannot be read: truncated gzip input")},
         {},
         {},
         {"run2"}},
        // Archive names that ls would write over several lines, or with other control bytes.
        {"archive names with control characters",
         "arc('payload.bin.tgz')\nreg('payload_was_unpacked')\n_t.close()\n_t = None\n"
         "os.rename('output1.tgz', 'output\\npayload.bin.tgz')\n"
         "arc('output\\t2.tgz')\nreg('tab_was_unpacked')\n",
         {" output                                            \n archive \"output\\npayload.bin.tgz\" not "
          "unpacked: "
          "its name has a control character\n output9.tgz",
          " archive \"output\\t2.tgz\" not unpacked: its name has a control character\n"},
         {},
         {},
         {"payload_was_unpacked", "tab_was_unpacked"}},
    });
}

// A full disk while unpacking: on an 8 MiB file system of its own (a tmpfs in a private mount
// namespace), a 9 MiB member cannot be written. The archive stops there, the cut file is
// removed, no link of the archive is made, and the next archive unpacks.
TEST(Archive, AFullDiskStopsTheArchiveAndLeavesNoCutFileNorLink) {
    temp_dir d;
    fs::create_directory(d.file("work"));
    write_archives(
        {"os.chdir('" + d.path +
         "')\narc('output1.tgz')\nfolder('run1')\nreg('run1/a', b'kept\\n')\nsym('latest', 'run1')\n"
         "reg('run1/big', bytes(9 << 20))\nreg('run1/after')\n_t.close()\n_t = None\n"},
        d.path);
    fs::copy_file(benign_archive(), d.file("output9.tgz"));
    write_file(d.file("list.dat"), "&INPUT unwrap = T /\n");
    const std::string inside =
        "mount -t tmpfs -o size=8m tmpfs work || exit 99\n"
        "cp output1.tgz output9.tgz list.dat work/ && cd work\n'" +
        tarvel +
        "' >../run.out 2>../run.err; echo $? >../run.status\n"
        "find . -printf '%y %s %p\\n' | sort >../found.txt\n";
    write_file(d.file("inside.sh"), inside);
    const run_result r = run("unshare -m sh inside.sh", d.path);
    if (r.status != 0) GTEST_SKIP() << "no tmpfs can be mounted here: " << r.err;
    EXPECT_EQ(read_file(d.file("run.status")), "0\n");
    const std::string out = read_file(d.file("run.out"));
    EXPECT_NE(
        out.find(" tar -xzf output1.tgz\n archive \"output1.tgz\" unpacked only in part: member \"run1/big\" "
                 "cannot be written: "),
        std::string::npos)
        << out;
    EXPECT_NE(out.find(": No space left on device; none of its symbolic links was made\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find(" tar -xzf output9.tgz\n"), std::string::npos) << out;
    const std::string found = read_file(d.file("found.txt"));
    EXPECT_NE(found.find("f 5 ./run1/a\n"), std::string::npos) << found;
    EXPECT_EQ(found.find("run1/big"), std::string::npos) << found;
    EXPECT_EQ(found.find("run1/after"), std::string::npos) << found;
    EXPECT_EQ(found.find("latest"), std::string::npos) << found;
    EXPECT_NE(found.find("./run001/harp_plane_hits.dat\n"), std::string::npos) << found;
}

// The line ` tar -xzf <name>` is on standard output before the unpacking starts: a request
// that comes while a long member is written finds it there, and the cut member is removed.
TEST(Archive, TheUnpackingLineIsWrittenBeforeTheUnpacking) {
    temp_dir d;
    write_file(d.file("make.py"),
               "import gzip, tarfile\n"
               "def header(name, size):\n"
               "    ti = tarfile.TarInfo(name); ti.size = size; return ti.tobuf(format=tarfile.GNU_FORMAT)\n"
               "mib = gzip.compress(bytes(1 << 20))\n"
               "with open('output1.tgz', 'wb') as f:\n"
               "    f.write(gzip.compress(header('run001/harp_plane_hits.dat', 1 << 30)))\n"
               "    for _ in range(1024): f.write(mib)\n"
               "    f.write(gzip.compress(bytes(1024)))\n");
    write_file(d.file("list.dat"), "&INPUT unwrap = T /\n");
    write_file(d.file("term.sh"),
               "'" + tarvel +
                   "' >../out 2>../err & pid=$!\n"
                   "i=0; while [ ! -s run001/harp_plane_hits.dat ] && [ $i -lt 6000 ]; do sleep 0.01; "
                   "i=$((i+1)); done\n"
                   "cp ../out ../out_at_start\nkill -TERM $pid; wait $pid; echo $? >../status\n");
    fs::create_directory(d.file("work"));
    ASSERT_EQ(run("python3 ../make.py && cp ../list.dat . && sh ../term.sh", d.file("work")).status, 0);
    EXPECT_NE(read_file(d.file("out_at_start"))
                  .find(" output1.tgz" + std::string(39, ' ') + "\n tar -xzf output1.tgz\n"),
              std::string::npos)
        << read_file(d.file("out_at_start"));
    EXPECT_EQ(read_file(d.file("status")), "1\n");
    EXPECT_EQ(read_file(d.file("err")), "tarvel: program terminated on request\n");
    EXPECT_FALSE(fs::exists(d.file("work/run001/harp_plane_hits.dat"))) << "the cut member is left";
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

// A benign archive unpacks as tar unpacked it: the same files with the same contents and
// modification times, and the console lines of before.
TEST(Archive, BenignArchivesUnpackAsBefore) {
    temp_dir src, d;
    ASSERT_EQ(run(make_runs + " --dir . --runs 2 --turns 10 --particles 3 --seed 4 --no-list && "
                              "touch -d '2001-02-03 04:05:06' run001/harp_plane_hits.dat && "
                              "tar -czf output1.tgz run001 run002 && tar -czf output2.tgz -C run002 . && "
                              "mkdir unpacked && cd unpacked && tar -xzf ../output1.tgz",
                  src.path)
                  .status,
              0);
    fs::copy_file(src.file("output1.tgz"), d.file("output1.tgz"));
    fs::copy_file(src.file("output2.tgz"), d.file("output2.tgz"));
    const run_result r = run_with_settings(d, "&INPUT unwrap = T /\n");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string list = " ls output*.tgz > unwrap.dat" + std::string(52, ' ') + "\n" +
                             std::string(80, ' ') + "\n" + std::string(43, ' ') + "\n";
    const std::string name1 = " output1.tgz" + std::string(39, ' ') + "\n";
    const std::string name2 = " output2.tgz" + std::string(39, ' ') + "\n";
    EXPECT_NE(r.out.find(list + name1 + " tar -xzf output1.tgz\n" + name2 + " tar -xzf output2.tgz\n" +
                         name2 + " ls */harp_plane_hits.dat"),
              std::string::npos)
        << r.out;
    for (const auto& e : fs::recursive_directory_iterator(src.file("unpacked"))) {
        const std::string rel = fs::relative(e.path(), src.file("unpacked")).string();
        ASSERT_TRUE(fs::exists(d.file(rel))) << rel;
        EXPECT_EQ(fs::status(d.file(rel)).permissions(), e.status().permissions()) << rel;
        if (!e.is_regular_file()) continue;
        EXPECT_EQ(read_file(d.file(rel)), read_file(e.path().string())) << rel;
        EXPECT_EQ(fs::last_write_time(d.file(rel)), e.last_write_time()) << rel;
    }
    EXPECT_EQ(read_file(d.file("Beam_moments_tbt.dat")), read_file(src.file("run002/Beam_moments_tbt.dat")))
        << "the members of an archive packed from ./";
}
