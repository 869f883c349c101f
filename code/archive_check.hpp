#pragma once
// The member check and the unpacking of one run archive. The archive is read from one open
// descriptor, twice, by the same reader: first its member list is read and checked as a
// whole, then it is read again and unpacked in this process, each entry required to be the
// member checked. Nothing here writes to the console.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace archive_check {

// Longest member name or link target, in bytes, and most components in either.
inline constexpr std::size_t max_path_bytes = 4096;
inline constexpr std::size_t max_components = 64;

// Most bytes of the tar stream that the reading of one header may take (extended headers,
// long names and any map that comes with it): libarchive never holds more than a few times
// this for one header, and a header beyond it makes the archive unreadable.
inline constexpr std::size_t max_header_bytes = std::size_t{2} << 20;

enum class member_kind {
    file,
    directory,
    symlink,
    hardlink,
    char_device,
    block_device,
    fifo,
    socket,
    sparse_file,  // a file with a sparse map or whose data does not fill its size
    unknown
};

// One member as listed in the archive. `link` is the target of a symbolic link (relative
// to the member's folder) or of a hard link (a path from the archive root, as tar names it).
struct member {
    std::string name;
    member_kind kind = member_kind::file;
    std::string link;
    bool operator==(const member&) const = default;
};

// What the working directory holds now along a relative path given by its components,
// walked from the top without following symbolic links: the index of the first component
// that is no folder and what it is, or `at` = the number of components when all are folders.
enum class disk_kind { absent, folder, symlink, other };
struct disk_step {
    std::size_t at = 0;
    disk_kind kind = disk_kind::folder;
};
using disk_probe = std::function<disk_step(const std::vector<std::string_view>& parts)>;

// The probe of the real working directory: one system call or two per component.
disk_step probe_working_directory(const std::vector<std::string_view>& parts);

// Why `m` alone makes its archive unsafe, or nothing: its name (empty, a control character,
// absolute, "..", the limits), its kind, and its link target taken lexically (the limits, a
// control character, absolute, "..").
std::optional<std::string_view> member_refusal(const member& m);

// True for a folder member naming the working directory itself ("." or "./"), which is
// not unpacked, so that no archive changes the working directory's own owner or mode.
bool is_working_directory(const member& m);

struct refusal {
    std::size_t member;       // index of the first offending member
    std::string_view reason;  // a phrase following "member <name> "
};

// The first reason to refuse the archive of `members`: member_refusal for each, then the
// archive as a whole, with the working directory as `disk` shows it: a member that appears
// twice, a path through a symbolic link or through a member that is no folder, a link
// whose target passes through a symbolic link or is one, a link to a file at the top of
// the working directory or placed there, and a hard link that is not to an earlier file
// member. Time and memory grow linearly with the bytes of the names and targets.
std::optional<refusal> archive_refusal(const std::vector<member>& members, const disk_probe& disk);

// Reads the gzip-compressed tar archive open on `fd` from its start and checks it. The gzip
// layer is inflated here, checked to its end, and handed to libarchive as a plain tar stream,
// at most max_header_bytes of it for one header. Returns the reason to refuse the archive
// (the text after "not unpacked: "), or nothing with the checked members in `members`. A
// request to stop is acted on between blocks; an allocation failure inside libarchive ends
// the run with the memory report.
std::optional<std::string> check_archive(int fd, std::vector<member>& members, const disk_probe& disk);

// Reads the archive on `fd` again from its start and unpacks it into the working directory:
// every entry must be `members`' next one, unchanged, and is written without owners,
// without setuid, setgid and sticky bits and without write permission for others. Each
// file must be written whole (every write succeeded, its size on disk that of the member).
// The symbolic links are made last, and only when every other member was written; the
// folders' and links' times are set then, through folders opened without following links.
// Returns nothing when all of it was unpacked, else the cause (the entries written before it
// stay, none of the links; a file cut in the middle is removed). A request to stop is acted
// on between entries and between data blocks, the cut file removed first.
std::optional<std::string> unpack_archive(int fd, const std::vector<member>& members);

}  // namespace archive_check
