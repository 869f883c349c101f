// A settings group read from a file. Beside memory safety: the status is one of the
// documented ones, and the echo of what was read (its runs joined to their values) reads
// back completely, each value giving the same echo field again.

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/fuzz_input.hpp"
#include "runtime/fatal.hpp"
#include "runtime/free_format.hpp"
#include "runtime/settings_group.hpp"
#include "runtime/units.hpp"

namespace {

constexpr int unit_in = 91;
constexpr int unit_echo = 92;
constexpr int unit_reread = 93;

// A file in memory, named through /proc so that the units can open it; nothing is left
// on disk however the process ends.
std::filesystem::path memory_file(const char* name) {
    const int fd = ::memfd_create(name, 0);
    FUZZ_CHECK(fd >= 0);
    return "/proc/self/fd/" + std::to_string(fd);
}

void write_file(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    FUZZ_CHECK(out.good());
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The members a group of the program has: reals, integers and logicals, arrays with
// lower bounds other than 1 and a scalar.
struct members {
    double x[4] = {1.5, -2.0, 0.0, 1.0e10};
    std::int32_t n[3] = {1, -2, 3};
    rt::logical flag[2] = {true, false};
    double r[1] = {0.25};
    rt::settings_group group{"tset"};
    members() {
        group.add("x", x);
        group.add("n", n, 0);
        group.add("flag", flag, -1);
        group.add("r", r);
    }
    // Every value gives the same echo field as in `o` (without writing a second echo: a
    // connection for writing costs a fresh write buffer).
    bool echoes_as(const members& o) const {
        auto same_reals = [](std::span<const double> a, std::span<const double> b) {
            for (std::size_t k = 0; k < a.size(); ++k)
                if (rt::free_real_field(a[k]) != rt::free_real_field(b[k])) return false;
            return true;
        };
        return same_reals(x, o.x) && same_reals(r, o.r) && std::equal(n, n + 3, o.n) &&
               flag[0].is_true() == o.flag[0].is_true() && flag[1].is_true() == o.flag[1].is_true();
    }
};

// Reads the group from `path` through `unit`, which stays connected from one input to the
// next: the file is rewritten in place and the unit rewound (a new connection per input
// would cost a fresh read buffer each time).
int read_from(rt::settings_group& g, int unit, const std::filesystem::path& path, std::string_view text) {
    write_file(path, text);
    if (!rt::is_connected(unit)) {
        int iostat = 0;
        rt::open_unit(unit, path.string(), rt::open_mode::read_only, &iostat);
        FUZZ_CHECK(iostat == 0);
    }
    rt::rewind_unit(unit);
    return g.read(unit);
}

std::string echo_of(const rt::settings_group& g, const std::filesystem::path& path) {
    int iostat = 0;
    rt::open_unit(unit_echo, path.string(), rt::open_mode::unknown, &iostat);
    FUZZ_CHECK(iostat == 0);
    g.echo(unit_echo);
    rt::close_unit(unit_echo);
    return read_file(path);
}

// The echo writes a run as " k*" and the right-justified field; read as input, "k*" before a
// blank is k empty values. Joined to its value the run reads as k copies.
std::string joined_runs(const std::string& echo) {
    std::string out;
    for (std::size_t k = 0; k < echo.size(); ++k) {
        out.push_back(echo[k]);
        if (echo[k] == '*')
            while (k + 1 < echo.size() && echo[k + 1] == ' ') ++k;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path input_file = memory_file("input"), echo = memory_file("echo"),
                                       reread_file = memory_file("reread");
    members read;
    const int status = read_from(read.group, unit_in, input_file,
                                 std::string_view(reinterpret_cast<const char*>(data), size));
    FUZZ_CHECK(status == 0 || status == rt::err_end_of_file || status == rt::err_syntax ||
               status == rt::err_too_many || status == rt::err_no_member);

    const std::string first = echo_of(read.group, echo);
    members again;
    again.x[0] = again.r[0] = 99.0;
    again.n[0] = 99;
    again.flag[0] = false;
    FUZZ_CHECK(read_from(again.group, unit_reread, reread_file, joined_runs(first)) == 0);
    FUZZ_CHECK(again.echoes_as(read));
    return 0;
}
