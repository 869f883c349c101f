#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Unpacks the run archives output*.tgz of the working directory with tar, their names
// taken from the list file unwrap.dat (read on unit 5). Each archive's member list is read
// first; an archive with a member that could reach outside the working directory, or that
// is a device, FIFO or socket, is not unpacked: one line names it, and the next one follows.
void unwrap_tgz();

namespace archive_check {

enum class member_kind {
    file,
    directory,
    symlink,
    hardlink,
    char_device,
    block_device,
    fifo,
    socket,
    unknown
};

// One member as listed in the archive. `link` is the target of a symbolic link (relative
// to the member's folder) or of a hard link (a path from the archive root, as tar names it).
struct member {
    std::string name;
    member_kind kind = member_kind::file;
    std::string link;
};

// Answers whether a path relative to the working directory is a symbolic link there now.
using link_probe = std::function<bool(const std::string& path)>;

// Why `m` alone makes its archive unsafe, or nothing. Checks the name (absolute, ".."
// components), the kind, and where a link's target lands once resolved lexically.
std::optional<std::string_view> member_refusal(const member& m);

struct refusal {
    std::size_t member;       // index of the first offending member
    std::string_view reason;  // a phrase following "member <name> "
};

// The first reason to refuse the archive of `members`: member_refusal for each, and then
// any member name or link target whose path passes through a symbolic link, either one
// that the archive itself creates or one that `is_link` finds in the working directory
// (lexical checks cannot see where such a link leads once it exists).
std::optional<refusal> archive_refusal(const std::vector<member>& members, const link_probe& is_link);

// `text` in double quotes, printable ASCII as is except '"' and '\\' (escaped with '\\'),
// \n \t \r, and every other byte as \ooo octal: one line whatever the bytes.
std::string quoted(std::string_view text);

}  // namespace archive_check
