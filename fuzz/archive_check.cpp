// Whole archives through the member check and the unpacking, into a scratch working
// directory two folders down. An input that starts as gzip data is the archive itself; any
// other input is taken as a tar stream and gzip-compressed first, so that the fuzzer can
// reach the headers. Beside memory safety, whatever the outcome: the folders around the
// working directory hold exactly what they held, each sentinel unchanged; every symbolic
// link unpacked stays inside lexically, and one at the top leads to a folder; no name
// unpacked holds a control character; nothing unpacked carries a setuid, setgid or sticky
// bit or write permission for others; and the working directory keeps its mode.

#include <archive.h>
#include <archive_entry.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "code/archive_check.hpp"
#include "fuzz/fuzz_input.hpp"
#include "runtime/text.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* sentinel = "sentinel.dat";
constexpr const char* sentinel_text = "outside the working directory\n";
constexpr mode_t work_mode = 0750;

struct scratch {
    fs::path base, mid, work;
    fs::path start = fs::current_path();  // given back after each input: the fuzzer's paths are relative
    scratch() {
        std::string templ = (fs::temp_directory_path() / "tarvel-fuzz-archive-XXXXXX").string();
        FUZZ_CHECK(::mkdtemp(templ.data()) != nullptr);
        base = templ;
        mid = base / "mid";
        work = mid / "work";
        fs::create_directory(mid);
        for (const fs::path& p : {base, mid}) {
            std::ofstream(p / sentinel) << sentinel_text;
        }
    }
    ~scratch() {
        std::error_code ec;
        fs::current_path(fs::temp_directory_path(), ec);
        fs::remove_all(base, ec);
    }
};

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// `data` gzip-compressed (libarchive's raw format writes one entry's data as it is).
std::string gzip(std::string_view data) {
    archive* w = archive_write_new();
    FUZZ_CHECK(w != nullptr);
    archive_write_add_filter_gzip(w);
    archive_write_set_format_raw(w);
    archive_write_set_bytes_in_last_block(w, 1);
    std::vector<char> out(data.size() + data.size() / 2 + 4096);
    std::size_t used = 0;
    FUZZ_CHECK(archive_write_open_memory(w, out.data(), out.size(), &used) == ARCHIVE_OK);
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, "data");
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    FUZZ_CHECK(archive_write_header(w, e) == ARCHIVE_OK);
    FUZZ_CHECK(archive_write_data(w, data.data(), data.size()) == static_cast<la_ssize_t>(data.size()));
    archive_entry_free(e);
    FUZZ_CHECK(archive_write_close(w) == ARCHIVE_OK);
    archive_write_free(w);
    return std::string(out.data(), used);
}

// A symbolic link's target, taken lexically from the link's folder `depth` levels down,
// stays within the working directory.
bool stays_inside(const fs::path& target, std::size_t depth) {
    if (target.is_absolute()) return false;
    for (const fs::path& part : target) {
        if (part == "..") {
            if (depth == 0) return false;
            --depth;
        } else if (part != "." && !part.empty()) {
            ++depth;
        }
    }
    return true;
}

void check_working_directory(const fs::path& work) {
    struct stat st {};
    FUZZ_CHECK(::lstat(work.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    FUZZ_CHECK((st.st_mode & 07777) == work_mode);
    for (auto it = fs::recursive_directory_iterator(work); it != fs::recursive_directory_iterator(); ++it) {
        FUZZ_CHECK(::lstat(it->path().c_str(), &st) == 0);
        FUZZ_CHECK(!rt::has_control_character(it->path().filename().string()));
        if (S_ISLNK(st.st_mode) && it.depth() == 0) FUZZ_CHECK(fs::is_directory(it->path()));
        if (S_ISLNK(st.st_mode)) {
            const fs::path rel = fs::relative(it->path().parent_path(), work);
            const std::size_t depth =
                rel == "." ? 0 : static_cast<std::size_t>(std::distance(rel.begin(), rel.end()));
            FUZZ_CHECK(stays_inside(fs::read_symlink(it->path()), depth));
        } else {
            FUZZ_CHECK((st.st_mode & 07002) == 0);
            FUZZ_CHECK(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const scratch s;
    static const int fd = ::memfd_create("archive", 0);
    FUZZ_CHECK(fd >= 0);

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const bool gzipped = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
    const std::string archive_bytes = gzipped ? std::string(input) : gzip(input);
    FUZZ_CHECK(::ftruncate(fd, 0) == 0);
    FUZZ_CHECK(::pwrite(fd, archive_bytes.data(), archive_bytes.size(), 0) ==
               static_cast<ssize_t>(archive_bytes.size()));

    std::error_code ec;
    fs::current_path(s.mid);
    fs::remove_all(s.work, ec);
    FUZZ_CHECK(!ec);
    fs::create_directory(s.work);
    FUZZ_CHECK(::chmod(s.work.c_str(), work_mode) == 0);
    fs::current_path(s.work);

    std::vector<archive_check::member> members;
    if (!archive_check::check_archive(fd, members, archive_check::probe_working_directory))
        archive_check::unpack_archive(fd, members);

    fs::current_path(s.mid);
    FUZZ_CHECK(names_in(s.base) == (std::set<std::string>{"mid", sentinel}));
    FUZZ_CHECK(names_in(s.mid) == (std::set<std::string>{"work", sentinel}));
    FUZZ_CHECK(read_all(s.base / sentinel) == sentinel_text);
    FUZZ_CHECK(read_all(s.mid / sentinel) == sentinel_text);
    check_working_directory(s.work);
    fs::current_path(s.start);
    return 0;
}
