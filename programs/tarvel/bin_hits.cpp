#include "programs/tarvel/bin_hits.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "code/lunget.hpp"
#include "programs/tarvel/crossing_line.hpp"
#include "runtime/exit_status.hpp"
#include "runtime/fatal.hpp"
#include "runtime/float_to_int.hpp"
#include "runtime/free_format.hpp"
#include "runtime/platform/fp_mode.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"

namespace tarvel {
namespace {

// A crossing line of all its columns is whole even without its line feed.
constexpr std::size_t full_crossing_width = crossing_field_column(crossing_fields) + crossing_real_width - 1;
constexpr std::size_t line_len = 160;  // a crossing line is read as its first 160 characters
constexpr std::int32_t progress_step = 1000000;

// Counters wrap instead of overflowing (only reachable with billions of lines).
inline void bump(std::int32_t& v) { v = wrapping_add(v, 1); }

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
    // A subnormal width is told by its bits: the floating-point mode reads it as zero.
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(w);
    const bool subnormal = (bits >> 52) == 0 && bits != 0;
    std::string shown;
    {
        const rt::platform::exact_subnormals exact;
        shown = shortest(w);
    }
    rt::fatal_error("time_bin(" + std::to_string(ix_timbin) + ") = " + shown +
                    " is no usable time-bin width: " +
                    (subnormal ? "it is below the smallest normal number, " + shortest(DBL_MIN)
                               : std::string("it must be positive")));
}

[[noreturn]] void designed_stop(std::int32_t tbin) {
    rt::print(" tbin = ", tbin, "> n_time_bins = ", n_time_bins);
    rt::end_process(rt::normal_end_status);
}

// The bin index of a time at or after t0; times whose index is above the last bin (not a
// number, infinite, or beyond 32 bits included) take the designed stop. The comparisons are
// quiet ones, the quotient is only formed when it cannot overflow, and the conversion is one
// that cannot trap, whether the compiler orders it before or after the comparison.
inline std::int32_t bin_index(double t, double t0, double w) {
    const double d = t - t0;
    if (!std::islessequal(d * 0x1p-40, w)) designed_stop(INT32_MAX);
    const double q = d / w + 0.5;
    const std::int32_t tbin = rt::truncate_to_int32(q);
    if (!std::isless(q, static_cast<double>(n_time_bins + 1))) designed_stop(tbin);
    return tbin;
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
                       "harp number " + std::to_string(h) + " outside 1.." + std::to_string(n_harps) +
                           " at line " + std::to_string(line_no));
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
        b.rms =
            (n_minus_1 * b.rms + p * p + n_minus_1 * (ave_last * ave_last) - n_d * (b.average * b.average)) /
            divisor;
        return;
    }
}

// The binning of one data line's fields: the window, the progress count, the bin index
// (with the designed stop), then the crossing. Returns false, binning nothing, for a harp
// number outside 1..4 inside the window.
inline bool bin_fields(tarvel_state& s, const pass_setup& ps, double t, std::int32_t h, double v) {
    if (std::isless(t, ps.t0)) return true;
    if (ps.upper_limit && std::isgreater(t, ps.t1)) return true;
    bump(s.lines);
    if (s.lines % progress_step == 0) rt::print(s.lines);

    const std::int32_t tbin = bin_index(t, ps.t0, ps.w);
    if (h < 1 || h > n_harps) return false;
    if (tbin > s.tbin_max) s.tbin_max = tbin;
    bin_crossing(s, ps, h, tbin, v);
    return true;
}

// The coordinate that harp h measures: x for the harps 2 and 4, y for the others.
inline double measured(const crossing_struct& c) {
    return (c.fibernum == 2 || c.fibernum == 4) ? c.vec[0] : c.vec[2];
}

// Collects the fields of a file's data lines within a byte budget; gives up (and frees
// what it holds) once they would exceed it.
class crossing_keeper {
public:
    explicit crossing_keeper(std::size_t budget) : budget_(budget) {
        if (budget_ >= kept_crossings::block_bytes) kept_ = std::make_unique<kept_crossings>();
    }
    void add(const crossing_struct& c, std::int64_t line_no) {
        if (!kept_) return;
        kept_crossings& k = *kept_;
        const std::size_t i = k.count % kept_crossings::block_lines;
        if (i == 0 && !new_block()) return;
        kept_crossings::block& b = *k.blocks.back();
        b.t[i] = c.t;
        b.v[i] = measured(c);
        const bool usual = c.fibernum >= 1 && c.fibernum <= n_harps;
        b.h[i] = static_cast<std::int8_t>(usual ? c.fibernum : 0);
        if (!usual) {
            k.odd_harps.push_back({k.count, c.fibernum, line_no});
            if (k.bytes() > budget_) {
                kept_.reset();
                return;
            }
        }
        ++k.count;
    }
    // What was kept of the whole file, or null.
    std::unique_ptr<kept_crossings> take() { return std::move(kept_); }

private:
    // Past the budget, or without the memory for it, nothing is kept: the later passes read
    // the file again.
    bool new_block() {
        constexpr std::size_t size = kept_crossings::block_bytes;
        void* p = kept_->bytes() + size <= budget_ ? std::aligned_alloc(size, size) : nullptr;
        if (p == nullptr) {
            kept_.reset();
            return false;
        }
        ::madvise(p, size, MADV_HUGEPAGE);  // fewer page faults; a hint only
        kept_->blocks.emplace_back(static_cast<kept_crossings::block*>(p));
        return true;
    }
    std::size_t budget_;
    std::unique_ptr<kept_crossings> kept_;
};

void bin_file(tarvel_state& s, const pass_setup& ps, int lun, const std::string& path,
              crossing_keeper* keeper) {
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
        if ((rec.size() < static_cast<std::size_t>(crossing_int_width) ||
             rec[crossing_int_width - 1] == ' ') &&
            rt::is_blank(rec))
            continue;
        if (const int bad = read_crossing_line(rec, c, crossing_t | crossing_vec1 | crossing_vec3); bad != 0)
            bad_field(lun, path, bad, line_no);
        if (keeper != nullptr) keeper->add(c, line_no);
        if (!bin_fields(s, ps, c.t, c.fibernum, measured(c))) bad_harp(lun, path, c.fibernum, line_no);
    }
}

// The same binning from the fields kept by the first pass: the same lines in the same order,
// the same stops and reports.
void bin_kept(tarvel_state& s, const pass_setup& ps, int lun, const std::string& path,
              const kept_crossings& k) {
    for (std::size_t b = 0; b < k.blocks.size(); ++b) {
        const kept_crossings::block& blk = *k.blocks[b];
        const std::size_t first = b * kept_crossings::block_lines;
        const std::size_t n = std::min(kept_crossings::block_lines, k.count - first);
        for (std::size_t i = 0; i < n; ++i) {
            if (bin_fields(s, ps, blk.t[i], blk.h[i], blk.v[i])) continue;
            const auto odd = std::lower_bound(
                k.odd_harps.begin(), k.odd_harps.end(), first + i,
                [](const kept_crossings::odd_harp& o, std::size_t at) { return o.index < at; });
            bad_harp(lun, path, odd->h, odd->line_no);
        }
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

    // The first pass keeps the fields of each file that fits in what is left of the budget.
    std::size_t budget_left = s.crossing_budget;
    for (int k = 0; k < runs_binned; ++k) {
        const std::string& entry = s.file[static_cast<std::size_t>(k)];
        if (rt::is_blank(entry)) continue;
        const std::string path(rt::trim(entry));
        // The file is opened in every pass (the same unit numbers, the same open failures),
        // but read only when nothing was kept of it.
        s.lun = lunget();
        rt::open_unit(s.lun, path, rt::open_mode::read_only);
        rt::require_line_feed(s.lun, full_crossing_width);
        rt::print(" file = ", path);
        std::unique_ptr<kept_crossings>& kept = s.kept[static_cast<std::size_t>(k)];
        if (s.first_pass) {
            crossing_keeper keeper(budget_left);
            bin_file(s, ps, s.lun, path, &keeper);
            kept = keeper.take();
            if (kept) budget_left -= kept->bytes();
        } else if (kept) {
            bin_kept(s, ps, s.lun, path, *kept);
        } else {
            bin_file(s, ps, s.lun, path, nullptr);
        }
        rt::close_unit(s.lun);
        rt::print("tbin_max = ", s.tbin_max);
    }
}

}  // namespace tarvel
