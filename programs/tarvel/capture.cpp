#include "programs/tarvel/capture.hpp"

#include <cmath>
#include <limits>

#include "code/lunget.hpp"
#include "programs/tarvel/run_summary.hpp"
#include "runtime/float_to_int.hpp"
#include "runtime/format.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"

namespace tarvel {
namespace {

constexpr std::int32_t max_lines = 5000;  // counted lines per beam-moment file
constexpr std::int32_t max_turn = 5000;   // turns 0..5000
constexpr std::size_t string_len = 220;
constexpr std::size_t element_len = 16;

// The values of one data line of a beam-moment file. Only `turn`, `number_remaining` and
// `element` are used, and only while the line itself is handled, so one record serves.
struct beam_moment_line {
    std::int32_t ix = 0;
    double turn = 0.0;
    double x_ave = 0.0;
    double y_ave = 0.0;
    double t_ave = 0.0;
    std::array<double, 10> vec{};
    std::int32_t number_remaining = 0;
    std::string element = std::string(element_len, ' ');
};

// Parses the 17 values of the line `in` reads, in order; the status tells whether the line held all of them.
rt::value_status parse_line(rt::value_reader& in, beam_moment_line& ln) {
    rt::value_status s = summary::read_values(in, ln.ix, ln.turn, ln.x_ave, ln.y_ave, ln.t_ave);
    for (double& v : ln.vec) s = s == rt::value_status::ok ? in.read(v) : s;
    if (s == rt::value_status::ok) s = in.read(ln.number_remaining);
    if (s == rt::value_status::ok) s = in.read_text(ln.element, element_len);
    return s;
}

// The single-precision ratio of two counts; NaN when the incident count is 0.
float count_ratio(std::int32_t on_turn, std::int32_t incident) {
    if (incident == 0) return std::numeric_limits<float>::quiet_NaN();
    return static_cast<float>(on_turn) / static_cast<float>(incident);
}

void warn(const std::string& text) { rt::write_record(rt::unit_stdout, " capture: " + text); }

}  // namespace

// `kfiles` (the number of runs found) is not needed: every entry of the run list is walked.
void capture(const std::array<std::string, n_runs>& file, [[maybe_unused]] std::int32_t kfiles,
             std::int32_t turns_to_store) {
    std::array<std::string, n_runs> local;
    std::array<std::int32_t, n_runs> incident{};
    // The counts of the run being read: each run starts from zero, so a turn that its file
    // does not list counts 0 for it, not the count of an earlier run.
    std::array<std::int32_t, max_turn + 1> number_on_turn{};

    const bool store_in_range = turns_to_store >= 0 && turns_to_store <= max_turn;
    if (!store_in_range)
        warn("turns_to_store = " + std::to_string(turns_to_store) + " is outside 0.." +
             std::to_string(max_turn) + "; its count is reported as 0");
    auto stored_count = [&] {
        return store_in_range ? number_on_turn[static_cast<std::size_t>(turns_to_store)] : 0;
    };

    const std::int32_t lun1 = lunget();
    rt::open_unit(lun1, "capture.dat", rt::open_mode::unknown);
    const rt::format line_format("(a,1x,2i10,1x,es12.4)");
    rt::record_writer out(line_format);

    summary::split_run_directories(file, local);

    std::int32_t total = 0;
    std::int32_t total_inc = 0;
    std::string string(string_len, ' ');
    beam_moment_line ln;
    for (std::size_t k = 0; k < n_runs; ++k) {
        if (rt::is_blank(local[k])) continue;
        const std::int32_t lun = lunget();
        const std::string path = summary::open_run_file(local[k], "/Beam_moments_tbt.dat", lun);

        number_on_turn.fill(0);
        bool store_listed = false;  // a fully parsed line set the count of turns_to_store
        std::int32_t i = 0;
        std::int64_t line_no = 0;
        bool turn_warned = false;
        while (rt::read_text(lun, string_len, string)) {
            ++line_no;
            if (rt::contains(string, "Element")) continue;
            if (i == max_lines) {
                warn("more than " + std::to_string(max_lines) + " data lines in " + path +
                     "; the rest of the file is not read");
                break;
            }
            ++i;
            rt::value_reader in(string);
            const rt::value_status s = parse_line(in, ln);
            if (s == rt::value_status::end) break;  // a short or blank line ends the file
            if (s == rt::value_status::bad) summary::bad_value(lun, path, line_no, in);

            if (rt::text_equal(ln.element, "BEGINNING")) incident[k] = ln.number_remaining;
            // The quiet comparisons also keep a NaN turn out; the conversion truncates toward zero.
            if (std::isgreater(ln.turn, -1.0) && std::isless(ln.turn, max_turn + 1.0)) {
                const std::int32_t t = rt::truncate_to_int32(ln.turn);
                number_on_turn[static_cast<std::size_t>(t)] = ln.number_remaining;
                if (t == turns_to_store) store_listed = true;
            } else if (!turn_warned) {
                warn("a turn outside 0.." + std::to_string(max_turn) + " in " + path +
                     "; such lines set no turn count");
                turn_warned = true;
            }
        }
        if (i > 0) {
            if (store_in_range && !store_listed)
                warn("turn " + std::to_string(turns_to_store) + " is not listed in " + path +
                     "; its count is 0");
            const std::int32_t on_turn = stored_count();
            out << rt::trim(rt::fit(file[k], run_entry_len)) << on_turn << incident[k]
                << count_ratio(on_turn, incident[k]);
            out.write(lun1);
        }
        rt::close_unit(lun);

        total = summary::wrapping_add(total, stored_count());
        total_inc = summary::wrapping_add(total_inc, incident[k]);
    }
    out << "total" << total << total_inc << count_ratio(total, total_inc);
    out.write(lun1);
}

}  // namespace tarvel
