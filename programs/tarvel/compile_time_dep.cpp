#include "programs/tarvel/compile_time_dep.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "code/lunget.hpp"
#include "programs/tarvel/moment_records.hpp"
#include "programs/tarvel/run_summary.hpp"
#include "runtime/format.hpp"
#include "runtime/free_format.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"

namespace tarvel {
namespace {

constexpr std::int32_t nturns = 4200;      // turns covered by the moment files
constexpr double bin_width = turn_period;  // slot width
constexpr std::size_t string_len = 400;
constexpr std::int32_t min_fit_count = 100;

}  // namespace

// The per-slot tables, slots 0..n, created on the first call and kept by the run state to
// the end of the run.
struct time_dep_tables {
    std::vector<kestromoment_struct> moment, sum_moment;
    std::vector<running_moment_struct> running_moment, sum_running_moment;
    std::vector<double> time, ptop, sum_ptop;
    // Count-weighted sums over the runs (value times count); sum_moment's averages and
    // sum_ptop are these divided by the merged count.
    std::vector<vector6> weighted_ave;
    std::vector<double> weighted_ptop;
    std::int32_t n = -1;    // highest slot index
    std::int32_t imax = 0;  // highest slot merged
};

void work_deleter::operator()(time_dep_tables* t) const { delete t; }

namespace {

void set_up(time_dep_tables& tables) {
    // The product is formed in single precision, which makes the quotient 4199.9999...: with
    // the 100 slots added, n is 4299.
    const float span = static_cast<float>(nturns) * static_cast<float>(turn_period);
    const auto n = static_cast<std::int32_t>(static_cast<double>(span) / bin_width + 100.0);
    const auto slots = static_cast<std::size_t>(n) + 1;
    // Created zeroed: every sum (slot 0's too) and the time of every slot start at 0.
    tables.moment.resize(slots);
    tables.sum_moment.resize(slots);
    tables.running_moment.resize(slots);
    tables.sum_running_moment.resize(slots);
    tables.time.resize(slots);
    tables.ptop.resize(slots);
    tables.sum_ptop.resize(slots);
    tables.weighted_ave.resize(slots);
    tables.weighted_ptop.resize(slots);
    tables.n = n;
}

// Reads values 2..25 of a moment line into the entries of one slot.
rt::value_status parse_slot(rt::value_reader& in, double& time, running_moment_struct& rm,
                            kestromoment_struct& m, double& ptop) {
    rt::value_status s = summary::read_values(in, time, rm.n);
    for (double& v : m.ave.v) s = s == rt::value_status::ok ? in.read(v) : s;
    matrix6& sg = m.sigma;
    s = s == rt::value_status::ok ? summary::read_values(in, sg(1, 1), sg(1, 2), sg(2, 2), sg(3, 3), sg(3, 4),
                                                         sg(4, 4), sg(5, 5), sg(5, 6), sg(6, 6))
                                  : s;
    for (double& v : m.third.v) s = s == rt::value_status::ok ? in.read(v) : s;
    return s == rt::value_status::ok ? in.read(ptop) : s;
}

// Adds the fully parsed line of slot i to the merged sums.
void merge(time_dep_tables& tables, std::int32_t i) {
    const auto si = static_cast<std::size_t>(i);
    const std::int32_t n_r = tables.running_moment[si].n;
    tables.sum_running_moment[si].n = summary::wrapping_add(tables.sum_running_moment[si].n, n_r);
    if (n_r != 0) {
        const auto w = static_cast<double>(n_r);
        for (int m = 1; m <= 6; ++m) tables.weighted_ave[si](m) += tables.moment[si].ave(m) * w;
        tables.weighted_ptop[si] += tables.ptop[si] * w;
    }
    tables.imax = std::max(tables.imax, i);
}

// The merged values: the count-weighted means over the runs; zero for a slot without count.
void finish_merge(time_dep_tables& tables) {
    for (std::size_t si = 0; si < tables.sum_ptop.size(); ++si) {
        const std::int32_t count = tables.sum_running_moment[si].n;
        const double n = static_cast<double>(count);
        for (int m = 1; m <= 6; ++m)
            tables.sum_moment[si].ave(m) = count == 0 ? 0.0 : tables.weighted_ave[si](m) / n;
        tables.sum_ptop[si] = count == 0 ? 0.0 : tables.weighted_ptop[si] / n;
    }
}

void read_moment_file(time_dep_tables& tables, std::int32_t lun, const std::string& path,
                      std::string& string) {
    running_moment_struct scratch_rm;
    kestromoment_struct scratch_m;
    double scratch_time = 0.0;
    double scratch_ptop = 0.0;
    bool slot_warned = false;
    std::int64_t line_no = 0;
    while (rt::read_text(lun, string_len, string)) {
        ++line_no;
        if (rt::contains(string, "Time")) continue;
        rt::value_reader in(string);
        std::int32_t i = 0;
        rt::value_status s = in.read(i);
        const bool in_range = i >= 0 && i <= tables.n;
        if (s == rt::value_status::ok) {
            if (in_range) {
                const auto si = static_cast<std::size_t>(i);
                s = parse_slot(in, tables.time[si], tables.running_moment[si], tables.moment[si],
                               tables.ptop[si]);
            } else {
                s = parse_slot(in, scratch_time, scratch_rm, scratch_m, scratch_ptop);
            }
        }
        if (s == rt::value_status::end) break;  // a short or blank line ends the file
        if (s == rt::value_status::bad) summary::bad_value(lun, path, line_no, in);
        if (in_range) {
            merge(tables, i);
        } else if (!slot_warned) {
            rt::write_record(rt::unit_stdout, " compile_time_dep: slot " + std::to_string(i) +
                                                  " outside 0.." + std::to_string(tables.n) + " in " + path +
                                                  "; lines of such slots are skipped");
            slot_warned = true;
        }
    }
}

struct fit_result {
    double decay_time;
    double y0;
};

// Least-squares line through (time, ln peak-to-peak) of the slots with a merged count of at
// least min_fit_count and a positive merged peak-to-peak value, with its running sums on the console.
fit_result decay_fit(const time_dep_tables& tables) {
    constexpr double undefined = std::numeric_limits<double>::quiet_NaN();
    const rt::format sums_format("(2es12.4,10x,es12.4)");
    const rt::format count_format("(i12,es12.4,10x,es12.4)");
    rt::record_writer sums_line(sums_format);
    rt::record_writer count_line(count_format);
    std::int32_t j = 0;
    double sx = 0.0, sy = 0.0, sxx = 0.0, syx = 0.0;
    for (std::int32_t i = 1; i <= tables.imax; ++i) {
        const auto si = static_cast<std::size_t>(i);
        if (tables.sum_running_moment[si].n < min_fit_count || !(tables.sum_ptop[si] > 0.0)) continue;
        ++j;
        const double y = std::log(tables.sum_ptop[si]);
        const double x = tables.time[si];
        sx += x;
        sy += y;
        sxx += x * x;
        syx += y * x;
        sums_line << sx << sxx << syx;
        sums_line.write(rt::unit_stdout);
        count_line << j << -sx << sy;
        count_line.write(rt::unit_stdout);
    }
    if (j < 2) {
        rt::write_record(rt::unit_stdout,
                         " decay fit undefined: fewer than two slots with a merged count of at least " +
                             std::to_string(min_fit_count) + " and a positive peak-to-peak value");
        return {undefined, undefined};
    }
    const double dj = static_cast<double>(j);
    const double det = dj * sxx - sx * sx;
    if (det == 0.0) {
        rt::write_record(rt::unit_stdout, " decay fit undefined: all fitted slots have the same time");
        return {undefined, undefined};
    }
    const double a = (sxx * sy - sx * syx) / det;
    const double slope_sums = sx * sy - dj * syx;
    const double b = slope_sums / det;
    // e^a beyond the largest double is shown as infinity rather than raising the overflow.
    const double y0 = a <= std::log(DBL_MAX) ? std::exp(a) : std::numeric_limits<double>::infinity();
    // A subnormal slope counts as zero, as it does under the run's flush-to-zero mode.
    if (std::fabs(b) < DBL_MIN) {
        rt::write_record(rt::unit_stdout, " decay fit undefined: the fitted slope is zero, no decay time");
        return {undefined, y0};
    }
    // A slope within the rounding of the sums (a flat series: every peak-to-peak value the
    // same) is no slope: its size and sign would be those of the rounding errors.
    if (std::fabs(slope_sums) <= dj * DBL_EPSILON * (std::fabs(sx * sy) + std::fabs(dj * syx))) {
        rt::write_record(rt::unit_stdout,
                         " decay fit undefined: the fitted slope is below the rounding of the sums"
                         " (a flat series), no decay time");
        return {undefined, y0};
    }
    return {1.0 / b, y0};
}

void write_table(const time_dep_tables& tables, std::int32_t lun1, const fit_result& fit) {
    rt::write_formatted(lun1, "(a1,a20,es12.4,a6,es12.4)", "#", " cbo decay time = ", fit.decay_time,
                        "y0= ", fit.y0);
    rt::write_formatted(lun1, "(a1,a9,a12,a11,6a12,a14)", "#", "bin", "time", "n", "<x>", "<xp>", "<y>",
                        "<yp>", "<z>", "<dp>", "<peak-to-peak>");
    const rt::format row_format("(i10,1x,es12.4,1x,i10,1x,7es12.4)");
    rt::record_writer row(row_format);
    for (std::int32_t i = 1; i <= tables.imax; ++i) {
        const auto si = static_cast<std::size_t>(i);
        row << i << tables.time[si] << tables.sum_running_moment[si].n;
        for (int m = 1; m <= 6; ++m) row << tables.sum_moment[si].ave(m);
        row << tables.sum_ptop[si];
        row.write(lun1);
    }
}

}  // namespace

void compile_time_dep(tarvel_state& st) {
    if (st.time_dep == nullptr) {
        st.time_dep.reset(new time_dep_tables());
        set_up(*st.time_dep);
    }
    time_dep_tables& tables = *st.time_dep;
    const std::array<std::string, n_runs>& file = st.file;

    const std::int32_t lun1 = lunget();
    rt::open_unit(lun1, "time_dep_moments_all.dat", rt::open_mode::unknown);

    std::array<std::string, n_runs> local;
    summary::split_run_directories(file, local);

    std::string string(string_len, ' ');
    for (std::size_t k = 0; k < n_runs; ++k) {
        if (rt::is_blank(local[k])) continue;
        const std::int32_t lun = lunget();
        const std::string path = summary::open_run_file(local[k], "/Time_Dep_Moments_at_END.dat", lun);
        read_moment_file(tables, lun, path, string);
        rt::close_unit(lun);
    }
    finish_merge(tables);

    const fit_result fit = decay_fit(tables);
    rt::write_formatted(rt::unit_stdout, "(a,es12.4,a,es12.4)", " cbo decay time = ", fit.decay_time,
                        " y0 = ", fit.y0);
    write_table(tables, lun1, fit);
    rt::print(" time_dep_moments_all_time.dat  written");
}

}  // namespace tarvel
