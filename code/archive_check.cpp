#include "code/archive_check.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "runtime/alloc.hpp"
#include "runtime/fatal.hpp"
#include "runtime/text.hpp"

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

// How a link's target reads lexically: whether a ".." follows a name, and whether the ".."
// lead above the working directory, counted from `depth` folders down.
struct target_shape {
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
        if (named) s.dotdot_after_name = true;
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

// A refusal that names a limit, built from the limit's constant; each is built once, where
// it is first said, and kept in a static of its own.
std::string limit_text(std::string_view before, std::size_t limit, std::string_view after) {
    return std::string(before) + std::to_string(limit) + std::string(after);
}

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
    if (m.name.size() > max_path_bytes) {
        static const std::string text = limit_text("has a name longer than ", max_path_bytes, " bytes");
        return text;
    }
    if (rt::has_control_character(m.name)) return "has a control character in its name";
    if (m.name.front() == '/') return "has an absolute name";
    bool dotdot = false;
    const std::vector<std::string_view> parts = components(m.name, dotdot);
    if (dotdot) return "has a .. component";
    if (parts.size() > max_components) {
        static const std::string text = limit_text("has a name of more than ", max_components, " components");
        return text;
    }
    if (parts.empty() && m.kind != member_kind::directory) return "names the working directory itself";
    switch (m.kind) {
        case member_kind::file:
        case member_kind::directory: return std::nullopt;
        case member_kind::char_device: return "is a character device";
        case member_kind::block_device: return "is a block device";
        case member_kind::fifo: return "is a FIFO";
        case member_kind::socket: return "is a socket";
        case member_kind::sparse_file: return "is a sparse file";
        case member_kind::unknown: return "is of a kind that is not unpacked";
        case member_kind::symlink:
        case member_kind::hardlink: break;
    }
    const bool sym = m.kind == member_kind::symlink;
    if (m.link.empty())
        return sym ? "is a symbolic link without a target" : "is a hard link without a target";
    if (m.link.size() > max_path_bytes) {
        static const std::string text =
            limit_text("is a link whose target is longer than ", max_path_bytes, " bytes");
        return text;
    }
    if (rt::has_control_character(m.link)) return "is a link whose target has a control character";
    if (m.link.front() == '/')
        return sym ? "is a symbolic link with an absolute target" : "is a hard link with an absolute target";
    const std::vector<std::string_view> target = components(m.link);
    if (target.size() > max_components) {
        static const std::string text =
            limit_text("is a link whose target has more than ", max_components, " components");
        return text;
    }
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
        // placed there under one of their names must lead to a folder. A link at the top to
        // nothing at all is refused for where it stands.
        const bool absent = last == none && step.kind == disk_kind::absent;
        if (target.size() == 1 && !folder && !(sym && parts.size() == 1 && absent))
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

namespace {

using reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using writer = std::unique_ptr<archive, decltype(&archive_write_free)>;
using entry_copy = std::unique_ptr<archive_entry, decltype(&archive_entry_free)>;

constexpr std::size_t gzip_block = 1 << 16;  // read from the archive file at once
constexpr std::size_t tar_chunk = 1 << 17;   // handed to libarchive at once
constexpr std::size_t tar_block = 512;
constexpr std::size_t shown_prefix = 64;
constexpr std::string_view not_gzip_tar = "not a gzip-compressed tar archive";

// libarchive's allocation failures end the run as the program's own do.
void end_on_memory_failure(archive* a) {
    if (archive_errno(a) == ENOMEM) rt::fatal_insufficient_memory();
}

// A message of libarchive or of the system, kept on one line.
std::string message_of(archive* a) {
    end_on_memory_failure(a);
    const char* text = archive_error_string(a);
    const std::string q = rt::quoted(text != nullptr ? text : "unknown error");
    return q.substr(1, q.size() - 2);
}

// A member's name as a refusal line shows it; one over the limit by its first bytes.
std::string shown(const std::string& name) {
    if (name.size() <= max_path_bytes) return rt::quoted(name);
    return rt::quoted(std::string_view(name).substr(0, shown_prefix)) + "...";
}

std::string cut_to_limit(const char* text) {
    if (text == nullptr) return {};
    return std::string(text, ::strnlen(text, max_path_bytes + 1));
}

// The gzip layer of an archive, inflated here and handed to libarchive as a plain tar stream
// through its read callback. One gzip member follows another; bytes after the last one that
// start no member are ignored, as gzip does. While a header is read, the bytes handed over
// are counted, and the reading fails past max_header_bytes.
class gzip_tar_source {
public:
    explicit gzip_tar_source(int fd)
        : fd_(fd), in_(gzip_block), out_{std::vector<char>(tar_chunk), std::vector<char>(tar_chunk)} {}
    ~gzip_tar_source() {
        if (started_) ::inflateEnd(&z_);
    }
    gzip_tar_source(const gzip_tar_source&) = delete;
    gzip_tar_source& operator=(const gzip_tar_source&) = delete;

    // Starts at the file's beginning: false when it is no gzip data (or cannot be read).
    bool start() {
        if (::lseek(fd_, 0, SEEK_SET) != 0) return fail(std::strerror(errno));
        if (!fill(2)) return false;
        if (z_.avail_in < 2 || in_[0] != 0x1f || in_[1] != 0x8b) return false;
        const int r = ::inflateInit2(&z_, 16 + MAX_WBITS);
        if (r == Z_MEM_ERROR) rt::fatal_insufficient_memory();
        started_ = r == Z_OK;
        return started_ || fail("cannot start inflating");
    }

    static la_ssize_t read(archive* a, void* self, const void** buffer) {
        auto& s = *static_cast<gzip_tar_source*>(self);
        const std::size_t n = s.produce(a);
        *buffer = s.out_[s.current_].data();
        return n == failed ? -1 : static_cast<la_ssize_t>(n);
    }

    void count_header(bool on) {
        counting_ = on;
        header_bytes_ = 0;
    }

    const std::optional<std::string>& failure() const { return failure_; }

    // The first tar block as inflated (fewer bytes when the stream is shorter).
    std::string_view first_block() const { return {first_.data(), first_.size()}; }

    // The tar block at `offset` of the stream, when the last two chunks handed over hold it.
    std::optional<std::string> block_at(la_int64_t offset) const {
        std::string block;
        for (la_int64_t at = offset; at >= 0 && at < offset + static_cast<la_int64_t>(tar_block); ++at) {
            bool found = false;
            for (int k = 0; k < 2 && !found; ++k) {
                if (at >= start_[k] && at < start_[k] + static_cast<la_int64_t>(length_[k])) {
                    block += out_[k][static_cast<std::size_t>(at - start_[k])];
                    found = true;
                }
            }
            if (!found) return std::nullopt;
        }
        if (block.size() != tar_block) return std::nullopt;
        return block;
    }

    // Inflates what libarchive left unread and checks the gzip layer's end; its failure.
    std::optional<std::string> finish() {
        counting_ = false;
        while (!failure_) {
            if (rt::stop_request != 0) return std::nullopt;
            if (produce(nullptr) == 0) break;
        }
        return failure_;
    }

private:
    static constexpr std::size_t failed = static_cast<std::size_t>(-1);

    bool fail(std::string why) {
        if (!failure_) failure_ = std::move(why);
        return false;
    }

    // Keeps at least `want` unread input bytes where the file has them; false on a read error.
    bool fill(std::size_t want) {
        if (z_.avail_in > 0 && z_.next_in != in_.data()) std::memmove(in_.data(), z_.next_in, z_.avail_in);
        z_.next_in = in_.data();
        while (z_.avail_in < want && !end_of_file_) {
            const ssize_t k = ::read(fd_, in_.data() + z_.avail_in, in_.size() - z_.avail_in);
            if (k < 0) {
                if (errno == EINTR) continue;
                return fail(std::strerror(errno));
            }
            if (k == 0) end_of_file_ = true;
            z_.avail_in += static_cast<uInt>(k);
        }
        return true;
    }

    // Inflates up to one chunk into out_: its size, 0 at the end, `failed` with the error set
    // (on `a` when given).
    std::size_t produce(archive* a) {
        if (counting_ && header_bytes_ >= max_header_bytes) {
            if (a != nullptr) {
                const std::string why =
                    "more than " + std::to_string(max_header_bytes) + " bytes read for one header";
                archive_set_error(a, EFBIG, "%s", why.c_str());
            }
            return failed;
        }
        // Two chunks in turn: libarchive is done with the one before last, and a header block
        // can still be looked at in the last two.
        current_ ^= 1;
        std::vector<char>& out = out_[current_];
        z_.next_out = reinterpret_cast<Bytef*>(out.data());
        z_.avail_out = static_cast<uInt>(out.size());
        while (!failure_ && !done_ && z_.avail_out > 0) {
            if (z_.avail_in == 0 && !fill(1)) break;
            if (member_ended_) {
                // Another gzip member, or the end of the layer.
                if (!fill(2)) break;
                if (z_.avail_in == 0 || (z_.avail_in >= 2 && (in_[0] != 0x1f || in_[1] != 0x8b)) ||
                    (z_.avail_in == 1 && end_of_file_)) {
                    done_ = true;
                    break;
                }
                ::inflateReset(&z_);
                member_ended_ = false;
            }
            const int r = ::inflate(&z_, Z_NO_FLUSH);
            if (r == Z_STREAM_END) {
                member_ended_ = true;
            } else if (r == Z_MEM_ERROR) {
                rt::fatal_insufficient_memory();
            } else if (r == Z_BUF_ERROR) {
                // No progress: the input is used up before the member's end.
                if (z_.avail_in == 0 && end_of_file_) fail("truncated gzip input");
            } else if (r != Z_OK) {
                fail(z_.msg != nullptr ? z_.msg : "damaged gzip data");
            }
        }
        const std::size_t n = out.size() - z_.avail_out;
        start_[current_] = handed_;
        length_[current_] = n;
        handed_ += static_cast<la_int64_t>(n);
        if (first_.size() < tar_block) first_.append(out.data(), std::min(n, tar_block - first_.size()));
        if (counting_) header_bytes_ += n;
        if (n > 0) return n;
        if (failure_) {
            if (a != nullptr) archive_set_error(a, EIO, "%s", failure_->c_str());
            return failed;
        }
        return 0;
    }

    int fd_;
    z_stream z_{};
    std::vector<unsigned char> in_;
    std::array<std::vector<char>, 2> out_;
    int current_ = 1;
    std::array<la_int64_t, 2> start_{-1, -1};  // offsets in the tar stream of the chunks
    std::array<std::size_t, 2> length_{0, 0};
    la_int64_t handed_ = 0;
    std::string first_;
    std::optional<std::string> failure_;
    std::size_t header_bytes_ = 0;
    bool counting_ = false, started_ = false, end_of_file_ = false, member_ended_ = false, done_ = false;
};

// The kind as the unpacking decides it: a hard link name wins, then a symbolic link
// name, then the type field. A tar hard link with an empty target has neither name nor type.
member_kind kind_of(archive_entry* e) {
    if (archive_entry_hardlink(e) != nullptr) return member_kind::hardlink;
    if (archive_entry_symlink(e) != nullptr) return member_kind::symlink;
    switch (archive_entry_filetype(e)) {
        case AE_IFREG:
            return archive_entry_sparse_count(e) > 0 ? member_kind::sparse_file : member_kind::file;
        case AE_IFDIR: return member_kind::directory;
        case AE_IFLNK: return member_kind::symlink;
        case AE_IFCHR: return member_kind::char_device;
        case AE_IFBLK: return member_kind::block_device;
        case AE_IFIFO: return member_kind::fifo;
        case AE_IFSOCK: return member_kind::socket;
        case 0: return member_kind::hardlink;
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

// Opens the archive on `fd` from its start through `src`; the reason when it is none.
std::optional<std::string> open_reader(gzip_tar_source& src, reader& a) {
    if (!src.start()) {
        if (src.failure()) return "cannot be read: " + *src.failure();
        return std::string(not_gzip_tar);
    }
    a.reset(archive_read_new());
    if (!a) rt::fatal_insufficient_memory();
    archive_read_support_format_tar(a.get());
    if (archive_read_open(a.get(), &src, nullptr, &gzip_tar_source::read, nullptr) != ARCHIVE_OK) {
        end_on_memory_failure(a.get());
        if (src.failure()) return "cannot be read: " + *src.failure();
        // No tar format recognised: a first header with the ustar magic is a damaged one.
        const std::string_view first = src.first_block();
        if (first.size() == tar_block && first.substr(257, 5) == "ustar")
            return std::string("a header cannot be read: Damaged tar archive");
        if (archive_errno(a.get()) == EILSEQ) return std::string(not_gzip_tar);
        return "cannot be read: " + message_of(a.get());
    }
    return std::nullopt;
}

// The size field of a tar header, octal or base-256; 0 when it is neither.
std::uint64_t size_field(std::string_view header) {
    const std::string_view field = header.substr(124, 12);
    std::uint64_t size = 0;
    if ((static_cast<unsigned char>(field[0]) & 0x80) != 0) {
        for (std::size_t i = 1; i < field.size(); ++i) {
            if (size >> 55 != 0) return 0;
            size = (size << 8) | static_cast<unsigned char>(field[i]);
        }
        return size;
    }
    std::size_t i = 0;
    while (i < field.size() && (field[i] == ' ' || field[i] == '\0')) ++i;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '7'; ++i) {
        if (size >> 60 != 0) return 0;
        size = size * 8 + static_cast<std::uint64_t>(field[i] - '0');
    }
    return size;
}

// The next header. libarchive gives no data to a tar hard link, folder or other non-file
// whatever its size field says, and meets that data as damaged headers: right after such a
// member, as many blocks as its size field gives are passed over (within the header bound).
// Any other damaged header fails the reading.
int next_header(archive* a, gzip_tar_source& src, archive_entry*& e, bool after_dataless) {
    src.count_header(true);
    int r = archive_read_next_header(a, &e);
    if (r == ARCHIVE_RETRY && after_dataless) {
        // The damaged block follows the member's own header directly.
        const la_int64_t at = archive_read_header_position(a);
        const std::optional<std::string> header = src.block_at(at - static_cast<la_int64_t>(tar_block));
        const std::uint64_t data_blocks = header ? (size_field(*header) + tar_block - 1) / tar_block : 0;
        for (std::uint64_t k = 1; r == ARCHIVE_RETRY && k <= data_blocks; ++k)
            r = archive_read_next_header(a, &e);
    }
    src.count_header(false);
    return r == ARCHIVE_RETRY ? ARCHIVE_FATAL : r;
}

bool has_data_by_libarchive(member_kind k) { return k == member_kind::file || k == member_kind::sparse_file; }

enum class block_end { done, failed, stopped };

// Reads the rest of the current entry's data, looking for a request between blocks; tells
// whether the data was one run of bytes from offset 0, and how many.
block_end drain(archive* a, la_int64_t& bytes, bool& holes) {
    const void* data = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    bytes = 0;
    holes = false;
    for (;;) {
        if (rt::stop_request != 0) return block_end::stopped;
        const int r = archive_read_data_block(a, &data, &size, &offset);
        if (r == ARCHIVE_EOF) return block_end::done;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return block_end::failed;
        if (offset != bytes) holes = true;
        bytes = offset + static_cast<la_int64_t>(size);
    }
}

block_end drain(archive* a) {
    la_int64_t bytes = 0;
    bool holes = false;
    return drain(a, bytes, holes);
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

// libarchive sets the times of the files it writes through their open descriptors; those of
// folders, links and hard links are set by the unpacking itself, by path, so not there.
constexpr int secure_flags = ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                             ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS;
constexpr int file_flags = secure_flags | ARCHIVE_EXTRACT_TIME;

// ---- the working directory through folder descriptors, never following a link ----

struct fd_owner {
    int fd = -1;
    fd_owner() = default;
    explicit fd_owner(int f) : fd(f) {}
    fd_owner(const fd_owner&) = delete;
    fd_owner& operator=(const fd_owner&) = delete;
    ~fd_owner() {
        if (fd >= 0) ::close(fd);
    }
};

bool openat2_missing = false;

// The folder at `parts` below the working directory, opened for use as a base (O_PATH)
// without following any symbolic link: openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS,
// or where the kernel has none, one openat with O_NOFOLLOW per component. -1 when it is no
// such folder.
int open_folder_beneath(const std::vector<std::string_view>& parts) {
    std::string path = ".";
    for (const std::string_view p : parts) {
        path += '/';
        path += p;
    }
    if (!openat2_missing) {
        open_how how{};
        how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
        openat2_missing = true;  // an older kernel, or a filter that forbids it
    }
    int dir = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (const std::string_view p : parts) {
        if (dir < 0) break;
        const std::string name(p);
        const int next = ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(dir);
        dir = next;
    }
    return dir;
}

// The folder of the member path `parts` (not empty) and the last component's name.
struct beneath {
    fd_owner folder;
    std::string name;
    explicit beneath(const std::vector<std::string_view>& parts)
        : folder(open_folder_beneath({parts.begin(), parts.end() - 1})), name(parts.back()) {}
};

// Removes the file or link of `m` when it is one, without following a link on the way.
void remove_beneath(const member& m) {
    const std::vector<std::string_view> parts = components(m.name);
    if (parts.empty()) return;
    const beneath at(parts);
    struct stat st {};
    if (at.folder.fd < 0 || ::fstatat(at.folder.fd, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISDIR(st.st_mode)) ::unlinkat(at.folder.fd, at.name.c_str(), 0);
}

// The size of the regular file at `m`, -1 when there is none.
la_int64_t size_beneath(const member& m) {
    const std::vector<std::string_view> parts = components(m.name);
    if (parts.empty()) return -1;
    const beneath at(parts);
    struct stat st {};
    if (at.folder.fd < 0 || ::fstatat(at.folder.fd, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
        return -1;
    return st.st_size;
}

// Sets the times of what stands at `m` itself, a link not followed.
void set_times_beneath(const member& m, const timespec (&times)[2]) {
    const std::vector<std::string_view> parts = components(m.name);
    if (parts.empty()) return;
    const beneath at(parts);
    if (at.folder.fd >= 0) ::utimensat(at.folder.fd, at.name.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// True when the link of `m` at the top leads to a folder inside the working directory.
bool leads_to_folder(const member& m) {
    const std::string name(components(m.name).front());
    if (!openat2_missing) {
        open_how how{};
        how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        const long fd = ::syscall(SYS_openat2, AT_FDCWD, name.c_str(), &how, sizeof how);
        if (fd >= 0) ::close(static_cast<int>(fd));
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return fd >= 0;
        openat2_missing = true;
    }
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The times of an entry as utimensat takes them; the access time left when the archive has none.
bool times_of(archive_entry* e, timespec (&times)[2]) {
    if (!archive_entry_mtime_is_set(e)) return false;
    times[1] = {archive_entry_mtime(e), archive_entry_mtime_nsec(e)};
    if (archive_entry_atime_is_set(e))
        times[0] = {archive_entry_atime(e), archive_entry_atime_nsec(e)};
    else
        times[0] = {0, UTIME_OMIT};
    return true;
}

}  // namespace

std::optional<std::string> check_archive(int fd, std::vector<member>& members, const disk_probe& disk) {
    members.clear();
    gzip_tar_source src(fd);
    reader a(nullptr, &archive_read_free);
    if (auto why = open_reader(src, a)) return why;
    archive_entry* e = nullptr;
    bool after_dataless = false;
    for (;;) {
        const int r = next_header(a.get(), src, e, after_dataless);
        if (r == ARCHIVE_EOF) break;
        // A warning (a name not in the locale's character set, say) is no reason: the same
        // reading decides both the check and what is written.
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            if (src.failure()) return "cannot be read: " + *src.failure();
            return "a header cannot be read: " + message_of(a.get());
        }
        members.push_back(member_of(e));
        member& m = members.back();
        after_dataless = !has_data_by_libarchive(m.kind);
        la_int64_t bytes = 0;
        bool holes = false;
        const block_end end = drain(a.get(), bytes, holes);
        if (end == block_end::stopped) {
            rt::act_on_stop_request();
            return "the run is ending";
        }
        if (end == block_end::failed) {
            if (src.failure()) return "cannot be read: " + *src.failure();
            return "member " + shown(m.name) + " cannot be read: " + message_of(a.get());
        }
        if (m.kind == member_kind::file && (holes || bytes != archive_entry_size(e)))
            m.kind = member_kind::sparse_file;
    }
    // The gzip layer is checked to its end before anything is written.
    if (auto why = src.finish()) return "cannot be read: " + *why;
    if (rt::stop_request != 0) {
        rt::act_on_stop_request();
        return "the run is ending";
    }
    if (const auto why = archive_refusal(members, disk))
        return "member " + shown(members[why->member].name) + " " + std::string(why->reason);
    return std::nullopt;
}

std::optional<std::string> unpack_archive(int fd, const std::vector<member>& members) {
    gzip_tar_source src(fd);
    reader a(nullptr, &archive_read_free);
    if (auto why = open_reader(src, a)) return "the second reading: " + *why;
    // The writer takes the umask when it is made: others never get write permission, not
    // even on the folders it makes for deeper names.
    const mode_t umask_before = ::umask(0);
    ::umask(umask_before | S_IWOTH);
    writer w(archive_write_disk_new(), &archive_write_free);
    ::umask(umask_before);
    if (!w) rt::fatal_insufficient_memory();

    // The links, made last, and the times set after them (index into `members`).
    std::vector<std::pair<std::size_t, entry_copy>> links;
    std::vector<std::pair<std::size_t, std::array<timespec, 2>>> times;
    bool any_link = false;
    for (const member& m : members) any_link = any_link || m.kind == member_kind::symlink;

    // Ends the unpacking part-way: a file cut in the middle (`cut`) is removed so that no
    // part of a member is taken for the whole, and no link of the archive is made.
    const auto stop = [&](const member* cut, std::string cause) {
        if (cut != nullptr) {
            archive_write_finish_entry(w.get());
            remove_beneath(*cut);
        }
        archive_write_close(w.get());
        if (rt::stop_request != 0) {
            rt::act_on_stop_request();
            return std::optional<std::string>("the run is ending");
        }
        if (any_link) cause += "; none of its symbolic links was made";
        return std::optional<std::string>(std::move(cause));
    };
    const auto cannot_write = [&](const member& m) {
        std::string why = "member " + shown(m.name) + " cannot be written: " + message_of(w.get());
        // libarchive leaves the system's reason out of some messages ("Write failed").
        const int err = archive_errno(w.get());
        if (err > 0) {
            const std::string reason = std::strerror(err);
            if (why.find(reason) == std::string::npos) why += ": " + reason;
        }
        return why;
    };

    archive_entry* e = nullptr;
    bool after_dataless = false;
    for (std::size_t i = 0;; ++i) {
        if (rt::stop_request != 0) return stop(nullptr, "");
        const int r = next_header(a.get(), src, e, after_dataless);
        if (r == ARCHIVE_EOF) {
            if (i < members.size())
                return stop(nullptr, "the archive ends before member " + shown(members[i].name));
            break;
        }
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            if (src.failure()) return stop(nullptr, "cannot be read: " + *src.failure());
            return stop(nullptr, "a header cannot be read: " + message_of(a.get()));
        }
        const member m = member_of(e);
        after_dataless = !has_data_by_libarchive(m.kind);
        if (i >= members.size() || m != members[i])
            return stop(nullptr, "member " + shown(m.name) + " is not the member checked");
        const member& checked = members[i];
        const auto unreadable = [&] {
            if (src.failure()) return "member " + shown(m.name) + " cannot be read: " + *src.failure();
            return "member " + shown(m.name) + " cannot be read: " + message_of(a.get());
        };
        if (is_working_directory(m)) {
            if (drain(a.get()) != block_end::done) return stop(nullptr, unreadable());
            continue;
        }
        make_safe(e);
        if (m.kind == member_kind::symlink) {
            entry_copy copy(archive_entry_clone(e), &archive_entry_free);
            if (!copy) rt::fatal_insufficient_memory();
            links.emplace_back(i, std::move(copy));
            if (drain(a.get()) != block_end::done) return stop(nullptr, unreadable());
            continue;
        }
        std::array<timespec, 2> t{};
        if (m.kind == member_kind::directory && times_of(e, reinterpret_cast<timespec(&)[2]>(t)))
            times.emplace_back(i, t);
        archive_write_disk_set_options(w.get(), m.kind == member_kind::file ? file_flags : secure_flags);
        if (archive_write_header(w.get(), e) != ARCHIVE_OK) return stop(nullptr, cannot_write(m));
        if (m.kind != member_kind::file) {
            if (drain(a.get()) != block_end::done) return stop(nullptr, unreadable());
            if (archive_write_finish_entry(w.get()) != ARCHIVE_OK) return stop(nullptr, cannot_write(m));
            continue;
        }
        // A file: every block written in order, then its size on disk is the member's.
        const void* data = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0, written = 0;
        for (;;) {
            if (rt::stop_request != 0) return stop(&checked, "");
            const int rd = archive_read_data_block(a.get(), &data, &size, &offset);
            if (rd == ARCHIVE_EOF) break;
            if ((rd != ARCHIVE_OK && rd != ARCHIVE_WARN) || offset != written)
                return stop(&checked, unreadable());
            if (archive_write_data_block(w.get(), data, size, offset) != ARCHIVE_OK)
                return stop(&checked, cannot_write(m));
            written += static_cast<la_int64_t>(size);
        }
        if (archive_write_finish_entry(w.get()) != ARCHIVE_OK) {
            std::string cause = cannot_write(m);
            remove_beneath(checked);
            return stop(nullptr, std::move(cause));
        }
        const la_int64_t expected = archive_entry_size(e);
        const la_int64_t on_disk = size_beneath(checked);
        if (written != expected || on_disk != expected) {
            remove_beneath(checked);
            return stop(nullptr, "member " + shown(m.name) +
                                     " cannot be written: " + std::to_string(written) + " of its " +
                                     std::to_string(expected) + " bytes written, " +
                                     std::to_string(std::max<la_int64_t>(on_disk, 0)) + " on disk");
        }
    }

    // Every other member is written: now the links, all of them or none.
    archive_write_disk_set_options(w.get(), secure_flags);
    for (std::size_t k = 0; k < links.size(); ++k) {
        const member& m = members[links[k].first];
        std::optional<std::string> cause;
        if (rt::stop_request != 0)
            cause = "";
        else if (archive_write_header(w.get(), links[k].second.get()) != ARCHIVE_OK ||
                 archive_write_finish_entry(w.get()) != ARCHIVE_OK)
            cause = cannot_write(m);
        else if (components(m.name).size() == 1 && !leads_to_folder(m))
            cause = "member " + shown(m.name) + " cannot be written: it leads to no folder";
        if (cause) {
            for (std::size_t j = 0; j <= k; ++j) remove_beneath(members[links[j].first]);
            return stop(nullptr, std::move(*cause));
        }
    }
    for (const auto& [i, link] : links) {
        timespec t[2];
        if (times_of(link.get(), t)) set_times_beneath(members[i], t);
    }
    // The folders' times last, once nothing more is written into them.
    for (const auto& [i, t] : times) set_times_beneath(members[i], reinterpret_cast<const timespec(&)[2]>(t));
    if (archive_write_close(w.get()) != ARCHIVE_OK)
        return "the folders cannot be finished: " + message_of(w.get());
    return std::nullopt;
}

}  // namespace archive_check
