#include "programs/tarvel/driver.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "code/lunget.hpp"
#include "code/unwrap_tgz.hpp"
#include "programs/tarvel/bin_hits.hpp"
#include "programs/tarvel/capture.hpp"
#include "programs/tarvel/compile_time_dep.hpp"
#include "programs/tarvel/harp_table.hpp"
#include "programs/tarvel/side_tables.hpp"
#include "programs/tarvel/fourier.hpp"
#include "runtime/fatal.hpp"
#include "runtime/free_format.hpp"
#include "runtime/platform/shell.hpp"
#include "runtime/settings_group.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"

namespace tarvel {

namespace {

constexpr std::size_t list_line_len = 50;

template <class T>
std::span<T> one(T& v) {
    return std::span<T>(&v, 1);
}

// A list.dat that is there (in any form) but cannot be read is said on standard error; a
// missing one is the normal case of a run with every setting at its default.
void say_why_settings_unread() {
    struct stat st {};
    if (::lstat("list.dat", &st) != 0 && errno == ENOENT) return;
    std::string reason;
    const int fd = ::open("list.dat", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        reason = err == ENOENT ? "it is a symbolic link to nothing" : std::strerror(err);
    } else {
        reason = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "it cannot be opened";
        ::close(fd);
    }
    rt::write_record(rt::unit_stderr,
                     "tarvel: list.dat cannot be read: " + reason + "; every setting keeps its default");
}

}  // namespace

void read_settings(tarvel_state& s) {
    settings_struct& st = s.settings;
    rt::settings_group group("INPUT");
    group.add("time_bin", std::span<double>(st.time_bin));
    group.add("radius", one(st.radius));
    group.add("start_turns", one(st.start_turns));
    group.add("end_turns", one(st.end_turns));
    group.add("active_fib", std::span<rt::logical>(st.active_fib), fiber_lo);
    group.add("unwrap", one(st.unwrap));
    group.add("capture_count", one(st.capture_count));
    group.add("harp_anal", one(st.harp_anal));
    group.add("turns_to_store", one(st.turns_to_store));
    group.add("compile_time", one(st.compile_time));

    s.lun = lunget();
    rt::open_unit(s.lun, "list.dat", rt::open_mode::read_only, &s.ios);
    if (s.ios != 0) say_why_settings_unread();
    s.ios = group.read(s.lun);
    group.echo(rt::unit_stdout);
    rt::print("ios=", s.ios);
    rt::rewind_unit(s.lun);
    rt::close_unit(s.lun);
}

void discover_runs(tarvel_state& s) {
    s.k = 0;
    const std::string command = rt::fit("ls */harp_plane_hits.dat > dirs.dat", run_entry_len);
    rt::print(command);
    // The command that runs ends the options first, so that a run folder named like an
    // option (`-r2`) is listed as a path; it lists the same lines.
    rt::platform::run_listing(rt::fit("ls -- */harp_plane_hits.dat > dirs.dat", run_entry_len),
                              "*/harp_plane_hits.dat", "dirs.dat");

    s.ios = 0;
    rt::open_unit(rt::unit_stdin, "dirs.dat", rt::open_mode::unknown);
    while (s.ios == 0) {
        if (!rt::read_text(rt::unit_stdin, list_line_len, s.dir_file_name)) s.ios = rt::err_end_of_file;
        if (s.ios == 0 && s.k == n_runs) {
            // The run list is full: the rest of dirs.dat is refused, not stored.
            rt::print("dirs.dat lists more than " + std::to_string(n_runs) + " runs; the runs after entry " +
                      std::to_string(n_runs) + " are ignored");
            break;
        }
        rt::print(s.dir_file_name);
        if (s.ios != 0) break;
        ++s.k;
        std::string& entry = s.file[static_cast<std::size_t>(s.k - 1)];
        entry = rt::fit(rt::trim(s.dir_file_name), run_entry_len);
        rt::print(" file = ", rt::trim(entry));
    }
    rt::close_unit(rt::unit_stdin);
}

void run_tarvel(tarvel_state& s) {
    read_settings(s);
    const settings_struct& st = s.settings;
    if (st.unwrap.is_true()) unwrap_tgz();

    s.lun1 = lunget();
    rt::open_unit(s.lun1, "harp_plane_hits_all.dat", rt::open_mode::unknown);

    discover_runs(s);

    if (st.capture_count.is_true()) capture(s.file, s.k, st.turns_to_store);
    if (st.compile_time.is_true()) compile_time_dep(s);
    if (!st.harp_anal.is_true()) return;

    for (int j = fiber_lo; j < fiber_lo + n_fibers; ++j)
        if (s.active(j)) ++s.num_fib;

    for (s.ix_timbin = 1; s.ix_timbin <= 4; ++s.ix_timbin) {
        // Only a width of exactly zero skips its pass: the bits are compared, since the
        // floating-point mode takes a subnormal width for zero (it gets the width report).
        const double w = st.time_bin[static_cast<std::size_t>(s.ix_timbin - 1)];
        if ((std::bit_cast<std::uint64_t>(w) << 1) == 0) continue;
        bin_hits(s);
        s.first_pass = false;
        compute_spectra(s);
        write_harp_table(s);
        write_side_tables(s);
    }
}

}  // namespace tarvel
