#include "code/unwrap_tgz.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "runtime/fatal.hpp"
#include "runtime/free_format.hpp"
#include "runtime/platform/shell.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"

namespace {

constexpr std::size_t command_len = 200;
constexpr std::size_t name_len = 50;

// An archive name as one shell word. Names of the usual characters pass unchanged; any
// other name is quoted, so that a file name can never change what the command does.
std::string shell_word(std::string_view name) {
    bool plain = !name.empty();
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '_' || c == '-' || c == '+' || c == '/';
        if (!ok) plain = false;
    }
    if (plain) return std::string(name);
    std::string quoted = "'";
    for (char c : name) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

}  // namespace

namespace archive_check {
namespace {

enum class walk_end { inside, leaves, through_link };

// Walks `path` from the working directory component by component, ".." taken lexically.
// With `is_link`, every folder the walk goes on from must not be a symbolic link, since
// the file system would follow it where the lexical walk does not. `at` receives the path
// reached, its components joined by '/'.
walk_end walk(std::string_view path, const link_probe* is_link, std::string& at) {
    std::vector<std::size_t> ends;  // the length of `at` before each component pushed
    at.clear();
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t slash = path.find('/', pos);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view part = path.substr(pos, slash - pos);
        pos = slash + 1;
        if (part.empty() || part == ".") continue;
        if (is_link != nullptr && !at.empty() && (*is_link)(at)) return walk_end::through_link;
        if (part == "..") {
            if (ends.empty()) return walk_end::leaves;
            at.resize(ends.back());
            ends.pop_back();
            continue;
        }
        ends.push_back(at.size());
        if (!at.empty()) at += '/';
        at += part;
    }
    return walk_end::inside;
}

bool has_dotdot(std::string_view name) {
    std::size_t pos = 0;
    while (pos <= name.size()) {
        std::size_t slash = name.find('/', pos);
        if (slash == std::string_view::npos) slash = name.size();
        if (name.substr(pos, slash - pos) == "..") return true;
        pos = slash + 1;
    }
    return false;
}

// The folder of a member name: everything before its last component, with its slash.
std::string_view folder_of(std::string_view name) {
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    const std::size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash + 1);
}

// The path from the archive root that a link's target names.
std::string target_path(const member& m) {
    if (m.kind == member_kind::hardlink) return m.link;
    return std::string(folder_of(m.name)) + m.link;
}

bool is_link_kind(member_kind k) { return k == member_kind::symlink || k == member_kind::hardlink; }

}  // namespace

std::optional<std::string_view> member_refusal(const member& m) {
    if (m.name.empty()) return "has an empty name";
    if (m.name.front() == '/') return "has an absolute name";
    if (has_dotdot(m.name)) return "has a .. component";
    std::string at;
    walk(m.name, nullptr, at);
    if (at.empty() && m.kind != member_kind::directory) return "names the working directory itself";
    switch (m.kind) {
        case member_kind::file:
        case member_kind::directory: return std::nullopt;
        case member_kind::char_device: return "is a character device";
        case member_kind::block_device: return "is a block device";
        case member_kind::fifo: return "is a FIFO";
        case member_kind::socket: return "is a socket";
        case member_kind::unknown: return "is of a kind that is not unpacked";
        case member_kind::symlink:
        case member_kind::hardlink: break;
    }
    const bool sym = m.kind == member_kind::symlink;
    if (m.link.empty())
        return sym ? "is a symbolic link without a target" : "is a hard link without a target";
    if (m.link.front() == '/')
        return sym ? "is a symbolic link with an absolute target" : "is a hard link with an absolute target";
    if (walk(target_path(m), nullptr, at) == walk_end::leaves)
        return sym ? "is a symbolic link whose target leaves the working directory"
                   : "is a hard link whose target leaves the working directory";
    if (!sym && at.empty()) return "is a hard link to the working directory itself";
    return std::nullopt;
}

std::optional<refusal> archive_refusal(const std::vector<member>& members, const link_probe& is_link) {
    // The paths that become symbolic links once the archive is unpacked: its symbolic links,
    // and its hard links to a symbolic link (which are symbolic links too).
    std::unordered_set<std::string> links;
    std::string at;
    for (const member& m : members) {
        if (!is_link_kind(m.kind)) continue;
        walk(m.name, nullptr, at);
        std::string target;
        if (m.kind == member_kind::hardlink) walk(m.link, nullptr, target);
        if (m.kind == member_kind::symlink || links.contains(target) || is_link(target)) links.insert(at);
    }
    const link_probe any_link = [&](const std::string& path) {
        return links.contains(path) || is_link(path);
    };
    for (std::size_t i = 0; i < members.size(); ++i) {
        const member& m = members[i];
        if (const auto why = member_refusal(m)) return refusal{i, *why};
        if (walk(m.name, &any_link, at) == walk_end::through_link)
            return refusal{i, "passes through a symbolic link"};
        if (is_link_kind(m.kind) && walk(target_path(m), &any_link, at) == walk_end::through_link)
            return refusal{i, "is a link whose target passes through a symbolic link"};
    }
    return std::nullopt;
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c >= 0x20 && c < 0x7f) {
            out += ch;
        } else {
            out += '\\';
            out += static_cast<char>('0' + (c >> 6));
            out += static_cast<char>('0' + ((c >> 3) & 7));
            out += static_cast<char>('0' + (c & 7));
        }
    }
    return out + '"';
}

}  // namespace archive_check

namespace {

using archive_check::member;
using archive_check::member_kind;

member_kind kind_of(archive_entry* e) {
    if (archive_entry_hardlink(e) != nullptr) return member_kind::hardlink;
    switch (archive_entry_filetype(e)) {
        case AE_IFREG: return member_kind::file;
        case AE_IFDIR: return member_kind::directory;
        case AE_IFLNK: return member_kind::symlink;
        case AE_IFCHR: return member_kind::char_device;
        case AE_IFBLK: return member_kind::block_device;
        case AE_IFIFO: return member_kind::fifo;
        case AE_IFSOCK: return member_kind::socket;
        default: return member_kind::unknown;
    }
}

// The members of a gzip-compressed tar archive, names and targets as their raw bytes;
// nothing when the file cannot be read through to its end as exactly that.
std::optional<std::vector<member>> list_members(const std::string& path) {
    const std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), &archive_read_free);
    if (!a) return std::nullopt;
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_filename(a.get(), path.c_str(), 1 << 16) != ARCHIVE_OK) return std::nullopt;
    std::vector<member> members;
    archive_entry* e = nullptr;
    for (;;) {
        const int r = archive_read_next_header(a.get(), &e);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return std::nullopt;
        const char* name = archive_entry_pathname(e);
        if (name == nullptr) return std::nullopt;
        member m{name, kind_of(e), {}};
        const char* link = m.kind == member_kind::hardlink  ? archive_entry_hardlink(e)
                           : m.kind == member_kind::symlink ? archive_entry_symlink(e)
                                                            : nullptr;
        if (link != nullptr) m.link = link;
        members.push_back(std::move(m));
    }
    // tar -xzf takes off one gzip layer and reads a tar archive beneath it, nothing else.
    if (archive_filter_count(a.get()) != 2 || archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP)
        return std::nullopt;
    return members;
}

// The console line that refuses the archive `name`, or nothing when it may be unpacked.
std::optional<std::string> refusal_line(const std::string& name) {
    const std::string head = " archive " + archive_check::quoted(name) + " not unpacked: ";
    const auto members = list_members(name);
    if (!members) return head + "not readable as a gzip-compressed tar archive";
    const archive_check::link_probe on_disk = [](const std::string& path) {
        std::error_code ec;
        return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
    };
    const auto why = archive_check::archive_refusal(*members, on_disk);
    if (!why) return std::nullopt;
    return head + "member " + archive_check::quoted((*members)[why->member].name) + " " +
           std::string(why->reason);
}

}  // namespace

void unwrap_tgz() {
    // The archive name read last; before the first read, 50 characters of code 0.
    static std::string tgz_file(name_len, '\0');
    std::string string = rt::fit("ls output*.tgz > unwrap.dat", command_len);
    rt::print(string);
    rt::platform::run_shell(string);

    int ios = 0;
    rt::open_unit(rt::unit_stdin, "unwrap.dat", rt::open_mode::unknown);
    while (ios == 0) {
        if (!rt::read_text(rt::unit_stdin, name_len, tgz_file)) ios = rt::err_end_of_file;
        rt::print(tgz_file);
        if (ios != 0) break;
        const std::string_view name = rt::trim(tgz_file);
        if (const auto refused = refusal_line(std::string(name))) {
            rt::write_record(rt::unit_stdout, *refused);
            continue;
        }
        string = rt::fit("tar -xzf " + std::string(name), command_len);
        rt::print(rt::trim(string));
        // The quoted form is never cut, so its quoting stays whole.
        std::string command = "tar -xzf " + shell_word(name);
        if (command.size() < command_len) command.resize(command_len, ' ');
        rt::platform::run_shell(command);
    }
    rt::close_unit(rt::unit_stdin);
}
