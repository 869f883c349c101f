/*
 * Implements the shared run-summary helpers. split_run_directories fills each run's directory from
 * the run list. open_run_file then turns one of those entries into a file path, opens it and
 * echoes it. bad_value ends the run with a conversion error that names the file, the line and the
 * reader's failure text.
 */
#include "programs/tarvel/run_summary.hpp"

#include "runtime/fatal.hpp"
#include "runtime/format.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"

namespace tarvel::summary {

void split_run_directories(const std::array<std::string, n_runs>& file,
                           std::array<std::string, n_runs>& local) {
    for (std::size_t k = 0; k < n_runs; ++k) {
        const std::string dir = rt::fit(file[k], run_entry_len);
        const std::size_t ixx = dir.find('/');
        // With no "/" the entry becomes the fit of empty text. For example, "run7/out" gives
        // "run7".
        local[k] =
            rt::fit(ixx == std::string::npos ? std::string_view() : std::string_view(dir).substr(0, ixx),
                    run_entry_len);
        if (!rt::is_blank(local[k]))
            rt::write_formatted(rt::unit_stdout, "(a10,a19)", " file = ", rt::trim(local[k]));
    }
}

std::string open_run_file(std::string& local_k, std::string_view name, std::int32_t lun) {
    // local_k is overwritten with the joined path. A second call on the same entry appends `name`
    // again, giving "run7" + name + name.
    local_k = rt::fit(std::string(rt::trim(local_k)) + std::string(name), run_entry_len);
    std::string path(rt::trim(local_k));
    rt::open_unit(lun, path, rt::open_mode::unknown);
    rt::require_line_feed(lun);
    rt::write_formatted(rt::unit_stdout, "(a10,a40)", " file = ", path);
    return path;
}

void bad_value(std::int32_t unit, const std::string& path, std::int64_t line_no, const rt::value_reader& in) {
    rt::fatal_io_error(
        rt::err_conversion, unit, path,
        "bad value in a free-format value line at line " + std::to_string(line_no) + ": " + in.failure());
}

}  // namespace tarvel::summary
