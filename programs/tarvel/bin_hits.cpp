#include "programs/tarvel/bin_hits.hpp"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "code/lunget.hpp"
#include "programs/tarvel/crossing_line.hpp"
#include "runtime/fatal.hpp"
#include "runtime/free_format.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"

namespace tarvel {
namespace {

constexpr std::size_t line_len = 160;  // a crossing line is read as its first 160 characters
constexpr int runs_binned = 3;
constexpr std::int32_t progress_step = 1000000;

// Counters wrap instead of overflowing (only reachable with billions of lines).
inline void bump(std::int32_t& v) { v = static_cast<std::int32_t>(static_cast<std::uint32_t>(v) + 1u); }

// Turns to seconds as the single-precision product, widened.
double turns_to_time(std::int32_t turns) {
    const float product = static_cast<float>(turns) * static_cast<float>(turn_period);
    return static_cast<double>(product);
}

std::string shortest(double v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// The width divides time differences: it must be a positive, finite, normal number
// (a subnormal one reads as zero in the program's floating-point mode).
void check_width(double w, std::int32_t ix_timbin) {
    if (std::isgreaterequal(w, DBL_MIN) && std::isless(w, HUGE_VAL)) return;
    rt::fatal_error("time_bin(" + std::to_string(ix_timbin) + ") = " + shortest(w) +
                    " is no usable time-bin width: it must be positive");
}

[[noreturn]] void designed_stop(std::int32_t tbin) {
    rt::print(" tbin = ", tbin, "> n_time_bins = ", n_time_bins);
    rt::end_process(0);
}

// The bin index of a time at or after t0; times whose index is above the last bin (not a
// number, infinite, or beyond 32 bits included) take the designed stop. The comparisons are
// quiet ones, and the quotient is only formed when it cannot overflow.
inline std::int32_t bin_index(double t, double t0, double w) {
    const double d = t - t0;
    if (!std::islessequal(d * 0x1p-40, w)) designed_stop(INT32_MAX);
    const double q = d / w + 0.5;
    if (!std::isless(q, static_cast<double>(n_time_bins + 1)))
        designed_stop(q < 2147483648.0 ? static_cast<std::int32_t>(q) : INT32_MAX);
    return static_cast<std::int32_t>(q);
}

struct pass_setup {
    double w = 0;
    double t0 = 0;
    double t1 = 0;
    bool upper_limit = false;
    double radius = 0;
    std::array<int, n_fibers> active{};  // storage indices of the active fibres, in index order
    int n_active = 0;
};

[[noreturn]] void bad_field(int lun, const std::string& path, int field, std::int64_t line_no) {
    const int first = crossing_field_column(field);
    const int width = field == 1 ? crossing_int_width : crossing_real_width;
    rt::fatal_io_error(rt::err_conversion, lun, path,
                       "field " + std::to_string(field) + " (columns " + std::to_string(first) + "-" +
                           std::to_string(first + width - 1) + ") at line " + std::to_string(line_no) +
                           " is no number of its kind");
}

[[noreturn]] void bad_harp(int lun, const std::string& path, std::int32_t h, std::int64_t line_no) {
    rt::fatal_io_error(rt::err_conversion, lun, path,
                       "harp number " + std::to_string(h) + " outside 1..4 at line " + std::to_string(line_no));
}

// One crossing inside the window: plane count, coordinate sum, first active fibre hit and
// the running mean and variance of the hit-fibre centres.
inline void bin_crossing(tarvel_state& s, const pass_setup& ps, std::int32_t h, std::int32_t tbin, double v) {
    harp_struct& b = s.bin(h, tbin);
    bump(b.plane);
    b.x += v;
    for (int a = 0; a < ps.n_active; ++a) {
        const int j = ps.active[static_cast<std::size_t>(a)];
        const double p = fiber_pos[static_cast<std::size_t>(j)];
        if (!std::isless(std::fabs(v - p), ps.radius)) continue;
        bump(b.fiber[static_cast<std::size_t>(j)]);
        bump(b.ntotal);
        const std::int32_t n = b.ntotal;
        bump(s.tot_hits[static_cast<std::size_t>(h - 1)][static_cast<std::size_t>(j)]);
        const double ave_last = b.average;
        const double n_minus_1 = static_cast<double>(n) - 1.0;  // exact: the same as converting n - 1
        const double n_d = static_cast<double>(n);
        const double divisor = static_cast<double>(static_cast<float>(n));
        b.average = (n_minus_1 * b.average + p) / divisor;
        b.rms = (n_minus_1 * b.rms + p * p + n_minus_1 * (ave_last * ave_last) - n_d * (b.average * b.average)) /
                divisor;
        return;
    }
}

void bin_file(tarvel_state& s, const pass_setup& ps, int lun, const std::string& path) {
    char copy[line_len];
    std::string_view line;
    std::int64_t line_no = 0;
    crossing_struct c;
    while (rt::read_record(lun, line)) {
        ++line_no;
        const std::string_view rec = line.substr(0, line_len);
        if (s.first_pass) {
            std::memcpy(copy, rec.data(), rec.size());
            std::memset(copy + rec.size(), ' ', line_len - rec.size());
            rt::write_record(s.lun1, std::string_view(copy, line_len));
        }
        if (rec.find("harp") != std::string_view::npos) continue;
        if ((rec.size() < static_cast<std::size_t>(crossing_int_width) || rec[crossing_int_width - 1] == ' ') &&
            rt::is_blank(rec))
            continue;
        if (const int bad = read_crossing_line(rec, c, crossing_t | crossing_vec1 | crossing_vec3); bad != 0) bad_field(lun, path, bad, line_no);

        if (std::isless(c.t, ps.t0)) continue;
        if (ps.upper_limit && std::isgreater(c.t, ps.t1)) continue;
        bump(s.lines);
        if (s.lines % progress_step == 0) rt::print(s.lines);

        const std::int32_t tbin = bin_index(c.t, ps.t0, ps.w);
        const std::int32_t h = c.fibernum;
        if (h < 1 || h > n_harps) bad_harp(lun, path, h, line_no);
        if (tbin > s.tbin_max) s.tbin_max = tbin;
        const double v = (h == 2 || h == 4) ? c.vec[0] : c.vec[2];
        bin_crossing(s, ps, h, tbin, v);
    }
}

}  // namespace

void bin_hits(tarvel_state& s) {
    pass_setup ps;
    ps.w = s.settings.time_bin[static_cast<std::size_t>(s.ix_timbin - 1)];
    check_width(ps.w, s.ix_timbin);
    ps.t0 = turns_to_time(s.settings.start_turns);
    ps.t1 = turns_to_time(s.settings.end_turns);
    ps.upper_limit = s.settings.end_turns != 0;
    ps.radius = s.settings.radius;
    for (int i = fiber_lo; i < fiber_lo + n_fibers; ++i)
        if (s.active(i)) ps.active[static_cast<std::size_t>(ps.n_active++)] = i - fiber_lo;

    for (int k = 0; k < runs_binned; ++k) {
        const std::string& entry = s.file[static_cast<std::size_t>(k)];
        if (rt::is_blank(entry)) continue;
        const std::string path(rt::trim(entry));
        s.lun = lunget();
        rt::open_unit(s.lun, path, rt::open_mode::read_only);
        rt::print(" file = ", path);
        bin_file(s, ps, s.lun, path);
        rt::close_unit(s.lun);
        rt::print("tbin_max = ", s.tbin_max);
    }
}

}  // namespace tarvel
