#pragma once
// The reading shared by the two run-summary passes (capture count and time-dependent
// moments): the run-directory split of the run list, the opening of a run's summary file,
// the free-format reading of value lines and the report of a bad value.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "programs/tarvel/tarvel_state.hpp"
#include "runtime/value_line.hpp"

namespace tarvel::summary {

using tarvel::wrapping_add;

// First pass over the run list: local[k] is the text of entry k before its first "/" (empty
// without one, or when it begins with "/"); each non-blank one is shown on standard output.
void split_run_directories(const std::array<std::string, n_runs>& file,
                           std::array<std::string, n_runs>& local);

// Turns local_k (a run directory) into the path of the run's file `name`, opens it on `lun`
// (a missing file is created empty) and shows the path. Returns the path.
std::string open_run_file(std::string& local_k, std::string_view name, std::int32_t lun);

// Reads the numeric items in order until one is not read; returns the status of the last try.
template <class... Items>
rt::value_status read_values(rt::value_reader& in, Items&... items) {
    rt::value_status s = rt::value_status::ok;
    ((s = s == rt::value_status::ok ? in.read(items) : s), ...);
    return s;
}

// A value of a value line that is no number of its kind ends the run; `line_no` counts the
// file's records from 1, and the report names the value that `in` failed on.
[[noreturn]] void bad_value(std::int32_t unit, const std::string& path, std::int64_t line_no,
                            const rt::value_reader& in);

}  // namespace tarvel::summary
