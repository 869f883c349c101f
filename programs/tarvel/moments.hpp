#pragma once
// Records and small helpers shared by the two run-summary passes (capture count and
// time-dependent moments): the moment records, the run-directory split of the run list,
// the opening of a run's summary file and the free-format reading of value lines.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "programs/tarvel/tarvel_state.hpp"
#include "runtime/fatal.hpp"
#include "runtime/format.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "runtime/value_line.hpp"

namespace tarvel {

// A 6 x 6 matrix stored column by column, indices 1..6.
struct matrix6 {
    std::array<double, 36> v{};
    double& operator()(int r, int c) { return v[static_cast<std::size_t>((c - 1) * 6 + (r - 1))]; }
    double operator()(int r, int c) const { return v[static_cast<std::size_t>((c - 1) * 6 + (r - 1))]; }
};

// A 6-vector, indices 1..6.
struct vector6 {
    std::array<double, 6> v{};
    double& operator()(int m) { return v[static_cast<std::size_t>(m - 1)]; }
    double operator()(int m) const { return v[static_cast<std::size_t>(m - 1)]; }
};

// The beam moments of one time slot; `ave` is in the order <x>, <xp>, <y>, <yp>, <z>, <dp>.
struct kestromoment_struct {
    matrix6 sigma;
    vector6 ave;
    vector6 third;
    matrix6 max_sigma;
    matrix6 min_sigma;
    vector6 max_ave;
    vector6 min_ave;
};

// The sums over the particles of one time slot; `n` is the particle count.
struct running_moment_struct {
    matrix6 product;
    vector6 sum;
    vector6 third;
    std::int32_t n = 0;
};

namespace summary {

// 32-bit integer sum that wraps on overflow instead of being undefined.
inline std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// First pass over the run list: local[k] is the text of entry k before its first "/" (empty
// without one, or when it begins with "/"); each non-blank one is shown on standard output.
inline void split_run_directories(const std::array<std::string, n_runs>& file,
                                  std::array<std::string, n_runs>& local) {
    for (std::size_t k = 0; k < n_runs; ++k) {
        const std::string dir = rt::fit(file[k], run_entry_len);
        const std::size_t ixx = dir.find('/');
        local[k] =
            rt::fit(ixx == std::string::npos ? std::string_view() : std::string_view(dir).substr(0, ixx),
                    run_entry_len);
        if (!rt::is_blank(local[k]))
            rt::write_formatted(rt::unit_stdout, "(a10,a19)", " file = ", rt::trim(local[k]));
    }
}

// Turns local_k (a run directory) into the path of the run's file `name`, opens it on `lun`
// (a missing file is created empty) and shows the path. Returns the path.
inline std::string open_run_file(std::string& local_k, std::string_view name, std::int32_t lun) {
    local_k = rt::fit(std::string(rt::trim(local_k)) + std::string(name), run_entry_len);
    std::string path(rt::trim(local_k));
    rt::open_unit(lun, path, rt::open_mode::unknown);
    rt::write_formatted(rt::unit_stdout, "(a10,a40)", " file = ", path);
    return path;
}

// Reads the numeric items in order until one is not read; returns the status of the last try.
template <class... Items>
rt::value_status read_values(rt::value_reader& in, Items&... items) {
    rt::value_status s = rt::value_status::ok;
    ((s = s == rt::value_status::ok ? in.read(items) : s), ...);
    return s;
}

// A value of a value line that is no number of its kind ends the run.
[[noreturn]] inline void bad_value(std::int32_t unit, const std::string& path) {
    rt::fatal_io_error(rt::err_conversion, unit, path, "bad value in a free-format value line");
}

}  // namespace summary
}  // namespace tarvel
