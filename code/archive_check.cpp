#include "code/archive_check.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>

#include "runtime/fatal.hpp"

namespace archive_check {
namespace {

constexpr std::size_t none = static_cast<std::size_t>(-1);

// The components of a relative path, "" and "." dropped; `dotdot` tells whether a ".."
// was among them.
std::vector<std::string_view> components(std::string_view path, bool& dotdot) {
    std::vector<std::string_view> parts;
    dotdot = false;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t slash = path.find('/', pos);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view part = path.substr(pos, slash - pos);
        pos = slash + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") dotdot = true;
        parts.push_back(part);
    }
    return parts;
}

std::vector<std::string_view> components(std::string_view path) {
    bool dotdot = false;
    return components(path, dotdot);
}

bool is_link_kind(member_kind k) { return k == member_kind::symlink || k == member_kind::hardlink; }

// How a link's target reads lexically: the ".." at its start, whether a ".." follows a name,
// and whether the ".." lead above the working directory, counted from `depth` folders down.
struct target_shape {
    std::size_t leading = 0;
    bool dotdot_after_name = false;
    bool leaves = false;
};

target_shape shape_of(const std::vector<std::string_view>& parts, std::size_t depth) {
    target_shape s;
    bool named = false;
    for (const std::string_view p : parts) {
        if (p != "..") {
            named = true;
            ++depth;
            continue;
        }
        if (named)
            s.dotdot_after_name = true;
        else
            ++s.leading;
        if (depth == 0) s.leaves = true;
        if (depth > 0) --depth;
    }
    return s;
}

// The paths an archive creates, as a tree of components; each node knows the member that
// makes it (`none` for a folder made only as the parent of deeper names).
class path_tree {
public:
    struct node {
        std::size_t member = none;
        member_kind kind = member_kind::directory;
    };

    path_tree() : nodes_(1) {}

    std::size_t find(std::size_t parent, std::string_view name) const {
        const auto it = children_.find(key{parent, name});
        return it == children_.end() ? none : it->second;
    }
    std::size_t add(std::size_t parent, std::string_view name) {
        const auto [it, added] = children_.try_emplace(key{parent, name}, nodes_.size());
        if (added) nodes_.emplace_back();
        return it->second;
    }
    node& at(std::size_t n) { return nodes_[n]; }
    const node& at(std::size_t n) const { return nodes_[n]; }
    bool is_symlink(std::size_t n) const {
        return n != none && nodes_[n].member != none && nodes_[n].kind == member_kind::symlink;
    }
    bool is_made_by_member(std::size_t n) const { return n != none && nodes_[n].member != none; }

private:
    struct key {
        std::size_t parent;
        std::string_view name;
        bool operator==(const key&) const = default;
    };
    struct key_hash {
        std::size_t operator()(const key& k) const {
            return std::hash<std::string_view>{}(k.name) ^ (k.parent * 0x9e3779b97f4a7c15ULL);
        }
    };
    std::vector<node> nodes_;
    std::unordered_map<key, std::size_t, key_hash> children_;
};

constexpr std::string_view through_link = "passes through a symbolic link";
constexpr std::string_view through_file = "passes through a member that is not a folder";
constexpr std::string_view target_through_link = "is a link whose target passes through a symbolic link";

}  // namespace

disk_step probe_working_directory(const std::vector<std::string_view>& parts) {
    int dir = AT_FDCWD;
    disk_step step{parts.size(), disk_kind::folder};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string name(parts[i]);
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            step = {i, disk_kind::absent};
            break;
        }
        if (!S_ISDIR(st.st_mode)) {
            step = {i, S_ISLNK(st.st_mode) ? disk_kind::symlink : disk_kind::other};
            break;
        }
        if (i + 1 == parts.size()) break;
        const int next = ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir != AT_FDCWD) ::close(dir);
        dir = next;
        if (dir < 0) {
            // Replaced since the look: what is there now is no folder to go on through.
            step = {i, errno == ENOENT ? disk_kind::absent : disk_kind::other};
            return step;
        }
    }
    if (dir != AT_FDCWD) ::close(dir);
    return step;
}

std::optional<std::string_view> member_refusal(const member& m) {
    if (m.name.empty()) return "has an empty name";
    if (m.name.size() > max_path_bytes) return "has a name longer than 4096 bytes";
    if (m.name.front() == '/') return "has an absolute name";
    bool dotdot = false;
    const std::vector<std::string_view> parts = components(m.name, dotdot);
    if (dotdot) return "has a .. component";
    if (parts.size() > max_components) return "has a name of more than 64 components";
    if (parts.empty() && m.kind != member_kind::directory) return "names the working directory itself";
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
    if (m.link.size() > max_path_bytes) return "is a link whose target is longer than 4096 bytes";
    if (m.link.front() == '/')
        return sym ? "is a symbolic link with an absolute target" : "is a hard link with an absolute target";
    const std::vector<std::string_view> target = components(m.link);
    if (target.size() > max_components) return "is a link whose target has more than 64 components";
    // A symbolic link resolves from the member's folder, a hard link from the archive root.
    const target_shape s = shape_of(target, sym ? parts.size() - 1 : 0);
    if (s.leaves)
        return sym ? "is a symbolic link whose target leaves the working directory"
                   : "is a hard link whose target leaves the working directory";
    // A ".." after a name goes back from wherever that name leads, which need not be where
    // the lexical reading puts it.
    if (s.dotdot_after_name) return "is a link whose target has a .. after a name";
    if (!sym && target.empty()) return "is a hard link to the working directory itself";
    return std::nullopt;
}

bool is_working_directory(const member& m) {
    return m.kind == member_kind::directory && !m.name.empty() && m.name.front() != '/' &&
           components(m.name).empty();
}

std::optional<refusal> archive_refusal(const std::vector<member>& members, const disk_probe& disk) {
    // First the tree of every path the archive makes, so that each member is judged by the
    // whole archive whatever the order of its members.
    path_tree tree;
    std::vector<std::vector<std::string_view>> names(members.size());
    std::vector<bool> twice(members.size(), false);
    for (std::size_t i = 0; i < members.size(); ++i) {
        const member& m = members[i];
        if (member_refusal(m)) continue;
        names[i] = components(m.name);
        if (names[i].empty()) continue;
        std::size_t n = 0;
        for (const std::string_view part : names[i]) n = tree.add(n, part);
        path_tree::node& node = tree.at(n);
        if (node.member == none) {
            node.member = i;
            node.kind = m.kind;
        } else if (node.kind != member_kind::directory || m.kind != member_kind::directory) {
            twice[i] = true;
        }
    }

    for (std::size_t i = 0; i < members.size(); ++i) {
        const member& m = members[i];
        if (const auto why = member_refusal(m)) return refusal{i, *why};
        const std::vector<std::string_view>& parts = names[i];
        if (parts.empty()) continue;
        if (twice[i]) return refusal{i, "appears twice in the archive"};

        // The folders the name goes through: in the archive, then on disk.
        std::size_t n = 0;
        for (std::size_t j = 0; j + 1 < parts.size(); ++j) {
            n = tree.find(n, parts[j]);
            if (tree.is_made_by_member(n) && tree.at(n).kind != member_kind::directory)
                return refusal{i, tree.is_symlink(n) ? through_link : through_file};
        }
        if (parts.size() > 1) {
            const std::vector<std::string_view> folders(parts.begin(), parts.end() - 1);
            if (disk(folders).kind == disk_kind::symlink) return refusal{i, through_link};
        }
        if (!is_link_kind(m.kind)) continue;

        // The target's path from the top: a symbolic link's folder less its leading "..",
        // then the target's names (member_refusal leaves no other "..").
        const bool sym = m.kind == member_kind::symlink;
        const std::vector<std::string_view> link = components(m.link);
        std::vector<std::string_view> target;
        std::size_t leading = 0;
        while (leading < link.size() && link[leading] == "..") ++leading;
        if (sym) target.assign(parts.begin(), parts.end() - 1 - static_cast<std::ptrdiff_t>(leading));
        target.insert(target.end(), link.begin() + static_cast<std::ptrdiff_t>(leading), link.end());
        if (target.empty()) continue;  // a symbolic link to the working directory, a folder
        const std::string_view to_link =
            sym ? "is a symbolic link to a symbolic link" : "is a hard link to a symbolic link";

        // Where the target lies in the archive's tree, component by component.
        std::vector<std::size_t> at(target.size(), none);
        n = 0;
        for (std::size_t j = 0; j < target.size() && n != none; ++j) {
            n = tree.find(n, target[j]);
            at[j] = n;
            if (tree.is_symlink(n)) return refusal{i, j + 1 < target.size() ? target_through_link : to_link};
        }
        // On disk, a symbolic link counts unless a member of the archive takes its place.
        const disk_step step = disk(target);
        if (step.kind == disk_kind::symlink && step.at < target.size() &&
            !tree.is_made_by_member(at[step.at]))
            return refusal{i, step.at + 1 < target.size() ? target_through_link : to_link};

        const std::size_t last = at.back();
        bool folder = false;
        if (last != none)
            folder = !tree.is_made_by_member(last) || tree.at(last).kind == member_kind::directory;
        else
            folder = step.at == target.size();
        // The program's own files live at the top: no link may lead to one there, and a link
        // placed there under one of their names must lead to a folder.
        if (target.size() == 1 && !folder)
            return refusal{i, "is a link to a file at the top of the working directory"};
        if (parts.size() == 1) {
            if (!sym) return refusal{i, "is a hard link at the top of the working directory"};
            if (!folder)
                return refusal{
                    i, "is a symbolic link at the top of the working directory that leads to no folder"};
        }
        if (!sym) {
            if (folder) return refusal{i, "is a hard link to a folder"};
            if (!tree.is_made_by_member(last) || tree.at(last).member >= i)
                return refusal{i, "is a hard link to no earlier file of the archive"};
        }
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

namespace {

using reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

constexpr std::size_t read_block = 1 << 16;
constexpr std::size_t shown_prefix = 64;
constexpr std::string_view not_gzip_tar = "not a gzip-compressed tar archive";

// A message of libarchive or of the system, kept on one line.
std::string message_of(archive* a) {
    const char* text = archive_error_string(a);
    const std::string q = quoted(text != nullptr ? text : "unknown error");
    return q.substr(1, q.size() - 2);
}

// A member's name as a refusal line shows it; one over the limit by its first bytes.
std::string shown(const std::string& name) {
    if (name.size() <= max_path_bytes) return quoted(name);
    return quoted(std::string_view(name).substr(0, shown_prefix)) + "...";
}

std::string cut_to_limit(const char* text) {
    if (text == nullptr) return {};
    return std::string(text, ::strnlen(text, max_path_bytes + 1));
}

// The kind as the unpacking decides it: a hard link name wins, then a symbolic link
// name, then the type field.
member_kind kind_of(archive_entry* e) {
    if (archive_entry_hardlink(e) != nullptr) return member_kind::hardlink;
    if (archive_entry_symlink(e) != nullptr) return member_kind::symlink;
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

// Names and targets as their raw bytes, each cut one byte past the limit so that the
// check still sees it is too long while the list stays bounded.
member member_of(archive_entry* e) {
    member m{cut_to_limit(archive_entry_pathname(e)), kind_of(e), {}};
    if (m.kind == member_kind::hardlink)
        m.link = cut_to_limit(archive_entry_hardlink(e));
    else if (m.kind == member_kind::symlink)
        m.link = cut_to_limit(archive_entry_symlink(e));
    return m;
}

// Opens the gzip-compressed tar archive on `fd` from its start; the reason when it is none.
std::optional<std::string> open_reader(int fd, reader& a) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return std::string("cannot be read: ") + std::strerror(errno);
    a.reset(archive_read_new());
    if (!a) throw std::bad_alloc();
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_fd(a.get(), fd, read_block) != ARCHIVE_OK) {
        // libarchive reports a format it does not know as EILSEQ on this system.
        if (archive_errno(a.get()) == EILSEQ) return std::string(not_gzip_tar);
        return "cannot be read: " + message_of(a.get());
    }
    // One gzip layer with a tar archive beneath it, nothing else.
    if (archive_filter_count(a.get()) != 2 || archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP)
        return std::string(not_gzip_tar);
    return std::nullopt;
}

enum class block_end { done, failed, stopped };

// Reads the rest of the current entry's data, looking for a request between blocks.
block_end drain(archive* a) {
    const void* data = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        if (rt::stop_request != 0) return block_end::stopped;
        const int r = archive_read_data_block(a, &data, &size, &offset);
        if (r == ARCHIVE_EOF) return block_end::done;
        if (r < ARCHIVE_WARN) return block_end::failed;
    }
}

// The member's path as it is written to disk.
std::string disk_path(const member& m) {
    std::string path;
    for (const std::string_view part : components(m.name)) {
        if (!path.empty()) path += '/';
        path += part;
    }
    return path;
}

// Permissions as the unpacking writes them: no setuid, setgid or sticky bit, no write
// permission for others (the umask applies on top); folders stay open to their owner.
void make_safe(archive_entry* e) {
    mode_t perm = archive_entry_perm(e) & 0777 & ~static_cast<mode_t>(S_IWOTH);
    if (archive_entry_filetype(e) == AE_IFDIR) perm |= S_IRWXU;
    archive_entry_set_perm(e, perm);
    // A hard link is only linked: data it carries would be written into its target.
    if (archive_entry_hardlink(e) != nullptr) archive_entry_set_size(e, 0);
}

constexpr int disk_flags = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                           ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS;

}  // namespace

std::optional<std::string> check_archive(int fd, std::vector<member>& members, const disk_probe& disk) {
    members.clear();
    reader a(nullptr, &archive_read_free);
    if (auto why = open_reader(fd, a)) return why;
    archive_entry* e = nullptr;
    for (;;) {
        const int r = archive_read_next_header(a.get(), &e);
        if (r == ARCHIVE_EOF) break;
        // A warning (a name not in the locale's character set, say) is no reason: the same
        // reading decides both the check and what is written.
        if (r < ARCHIVE_WARN) return "a header cannot be read: " + message_of(a.get());
        members.push_back(member_of(e));
        const block_end end = drain(a.get());
        if (end == block_end::stopped) {
            rt::act_on_stop_request();
            return "the run is ending";
        }
        if (end == block_end::failed)
            return "member " + shown(members.back().name) + " cannot be read: " + message_of(a.get());
    }
    if (const auto why = archive_refusal(members, disk))
        return "member " + shown(members[why->member].name) + " " + std::string(why->reason);
    return std::nullopt;
}

std::optional<std::string> unpack_archive(int fd, const std::vector<member>& members) {
    reader a(nullptr, &archive_read_free);
    if (auto why = open_reader(fd, a)) return "the second reading: " + *why;
    // The writer takes the umask when it is made: others never get write permission, not
    // even on the folders it makes for deeper names.
    const mode_t umask_before = ::umask(0);
    ::umask(umask_before | S_IWOTH);
    writer w(archive_write_disk_new(), &archive_write_free);
    ::umask(umask_before);
    if (!w) throw std::bad_alloc();
    archive_write_disk_set_options(w.get(), disk_flags);

    // Ends the unpacking: the folders' times and modes are set, and a file cut in the middle
    // (`cut`) is removed so that no part of a member is taken for the whole.
    const auto finish = [&](const member* cut, std::string cause) {
        if (cut != nullptr) {
            archive_write_finish_entry(w.get());
            ::unlink(disk_path(*cut).c_str());
        }
        archive_write_close(w.get());
        if (rt::stop_request != 0) {
            rt::act_on_stop_request();
            return std::optional<std::string>("the run is ending");
        }
        return std::optional<std::string>(std::move(cause));
    };

    archive_entry* e = nullptr;
    for (std::size_t i = 0;; ++i) {
        if (rt::stop_request != 0) return finish(nullptr, "");
        const int r = archive_read_next_header(a.get(), &e);
        if (r == ARCHIVE_EOF) {
            if (i < members.size())
                return finish(nullptr, "the archive ends before member " + shown(members[i].name));
            break;
        }
        if (r < ARCHIVE_WARN) return finish(nullptr, "a header cannot be read: " + message_of(a.get()));
        const member m = member_of(e);
        if (i >= members.size() || m != members[i])
            return finish(nullptr, "member " + shown(m.name) + " is not the member checked");
        const member& checked = members[i];
        if (is_working_directory(m)) {
            if (drain(a.get()) != block_end::done) return finish(nullptr, "member \".\" cannot be read");
            continue;
        }
        make_safe(e);
        if (archive_write_header(w.get(), e) < ARCHIVE_WARN)
            return finish(nullptr, "member " + shown(m.name) + " cannot be written: " + message_of(w.get()));
        const member* open_file = m.kind == member_kind::file ? &checked : nullptr;
        if (open_file == nullptr) {
            if (drain(a.get()) == block_end::failed)
                return finish(nullptr, "member " + shown(m.name) + " cannot be read: " + message_of(a.get()));
        } else {
            const void* data = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                if (rt::stop_request != 0) return finish(open_file, "");
                const int rd = archive_read_data_block(a.get(), &data, &size, &offset);
                if (rd == ARCHIVE_EOF) break;
                if (rd < ARCHIVE_WARN)
                    return finish(open_file,
                                  "member " + shown(m.name) + " cannot be read: " + message_of(a.get()));
                if (archive_write_data_block(w.get(), data, size, offset) < ARCHIVE_WARN)
                    return finish(open_file,
                                  "member " + shown(m.name) + " cannot be written: " + message_of(w.get()));
            }
        }
        if (archive_write_finish_entry(w.get()) < ARCHIVE_WARN) {
            const std::string cause =
                "member " + shown(m.name) + " cannot be written: " + message_of(w.get());
            if (open_file != nullptr) ::unlink(disk_path(checked).c_str());
            return finish(nullptr, cause);
        }
    }
    if (archive_write_close(w.get()) < ARCHIVE_WARN)
        return "the folders cannot be finished: " + message_of(w.get());
    return std::nullopt;
}

}  // namespace archive_check
