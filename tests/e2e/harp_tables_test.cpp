// End-to-end checks of the harp tables: the built program runs on small hand-written crossing
// files, and each table is compared with a text derived here from the crossings alone, with
// plain double arithmetic and snprintf.
//
// The fixtures put the fibre hits of bins 1..m only into bins 1 and 1 + m/2, so every series
// that is transformed is a pair of impulses whose transform is exact: cell k + 1 holds
// a + b (-1)^k with a zero imaginary part. The magnitudes are then exact too, and the peak
// search below sees the same values, ties included, as the program does.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.hpp"

using namespace test_support;  // the runs, files and fixed-column texts of the tests

namespace {

constexpr std::array<double, 7> fiber_centre = {
    -0.039000000804662704, -0.026000000536441803, -0.013000000268220901, 0.0,
    0.013000000268220901,  0.026000000536441803,  0.039000000804662704};
constexpr std::array<double, 4> default_width = {1.2499999924031613e-09, 9.99999993922529e-09,
                                                 1.4999999464748726e-08, 1.500000053056283e-07};
constexpr double turn_period = 1.4900000167017424e-07;
constexpr double radius = 2.500000118743628e-04;
constexpr double f0 = 6.699999809265137, fh = 0.6499999761581421, fv = 2.680000066757202;
constexpr int n_peaks = 100;

double centre(int fibre) { return fiber_centre[static_cast<std::size_t>(fibre + 3)]; }
double at(int bin) { return bin * 1.25; }  // ns: the centre of `bin` at 1.25 ns

// ---- fixed-column texts ------------------------------------------------------------------

std::string i_(long v, int w) { return int_field(v, w); }
std::string es(double v, int w, int d) { return printf_text("%*.*E", w, d, v); }
std::string a_(const std::string& s, int w) { return rjust(s, static_cast<std::size_t>(w)); }

// ---- the crossing files --------------------------------------------------------------------

// One crossing: its run (1..4), harp, time in ns and the coordinate its harp measures.
struct crossing {
    int run;
    int harp;
    double t_ns;
    double coord;
};

struct data_line {
    int harp;
    double t;
    double measured;  // vec(1) for harps 2 and 4, vec(3) for harps 1 and 3
};

// Run directories run1.. with their crossing files, built line by line.
struct fixture {
    std::map<int, std::vector<std::string>> lines;  // run -> lines of its file

    void header(int run, const std::string& text) { lines[run].push_back(text); }

    // The other coordinate sits on an active fibre centre, so reading the wrong one shows.
    void add(const crossing& c) {
        const double decoy = centre(1);
        const bool x_harp = c.harp == 2 || c.harp == 4;
        lines[c.run].push_back(crossing_line(c.harp, {c.t_ns * 1e-9, 12.5, x_harp ? c.coord : decoy, 1e-4,
                                                      x_harp ? decoy : c.coord, -2e-4, 0.3, 1e-3}));
    }
    void add(const std::vector<crossing>& cs) {
        for (const crossing& c : cs) add(c);
    }

    void write(const std::string& dir) const {
        for (const auto& [run, text] : lines) {
            const std::string run_dir = dir + "/run" + std::to_string(run);
            std::filesystem::create_directories(run_dir);
            write_file(run_dir + "/harp_plane_hits.dat", join_lines(text));
        }
    }

    static std::string path(int run) { return "run" + std::to_string(run) + "/harp_plane_hits.dat"; }

    // The data lines that the binning reads: runs 1..3, header lines ("harp") skipped, the
    // fields parsed from the very text in the file.
    std::vector<data_line> binned() const {
        std::vector<data_line> out;
        for (const auto& [run, text] : lines) {
            if (run > 3) continue;
            for (const std::string& l : text) {
                if (l.find("harp") != std::string::npos) continue;
                const int h = std::atoi(l.substr(0, 5).c_str());
                const double t = std::strtod(l.substr(5, 18).c_str(), nullptr);
                const std::size_t col = (h == 2 || h == 4) ? 41 : 77;
                out.push_back({h, t, std::strtod(l.substr(col, 18).c_str(), nullptr)});
            }
        }
        return out;
    }

    // The copy file: every line of runs 1..3, cut or padded to 160 characters.
    std::string copy() const {
        std::string text;
        for (const auto& [run, text_lines] : lines) {
            if (run > 3) continue;
            for (const std::string& l : text_lines) {
                std::string fixed = l.substr(0, 160);
                fixed.resize(160, ' ');
                text += fixed + "\n";
            }
        }
        return text;
    }
};

// ---- the derivation ------------------------------------------------------------------------

struct bin_stats {
    int plane = 0;
    int ntotal = 0;
    std::array<int, 7> fiber{};
    double average = 0;
    double rms = 0;
    double x = 0;
};

using peak_list = std::array<double, n_peaks>;

// The values the program holds for a run: accumulators over all passes so far, the spectrum
// length and, for passes whose series are impulse pairs, the transforms and peak lists.
struct model {
    std::array<bool, 7> active{};
    int end_turns = 0;

    std::array<std::map<int, bin_stats>, 4> harp;
    std::array<std::array<int, 7>, 4> tot{};
    int tbin_max = 0;
    int n = 0, m = 0, cells = 0;
    bool spectra_known = false;
    // Transforms (real parts; imaginary parts are 0), cell i at index i - 1.
    std::array<std::vector<double>, 4> count_ft, ave_ft, rms_ft;
    std::array<std::array<std::vector<double>, 7>, 4> fiber_ft;
    std::array<peak_list, 4> fr{}, tune{}, width{};
    std::array<std::array<peak_list, 7>, 4> fiber_tune{};

    const bin_stats& bin(int h, int tbin) const {
        static const bin_stats empty;
        auto it = harp[static_cast<std::size_t>(h - 1)].find(tbin);
        return it == harp[static_cast<std::size_t>(h - 1)].end() ? empty : it->second;
    }

    void bin_pass(const std::vector<data_line>& lines, double w) {
        const double t0 = 0.0;
        const double t1 =
            static_cast<double>(static_cast<float>(end_turns) * static_cast<float>(turn_period));
        for (const data_line& l : lines) {
            if (l.t < t0 || (end_turns != 0 && l.t > t1)) continue;
            const int tbin = static_cast<int>((l.t - t0) / w + 0.5);
            tbin_max = std::max(tbin_max, tbin);
            bin_stats& b = harp[static_cast<std::size_t>(l.harp - 1)][tbin];
            b.plane += 1;
            b.x += l.measured;
            for (int i = -3; i <= 3; ++i) {
                if (!active[static_cast<std::size_t>(i + 3)] || !(std::fabs(l.measured - centre(i)) < radius))
                    continue;
                const double p = centre(i);
                b.fiber[static_cast<std::size_t>(i + 3)] += 1;
                b.ntotal += 1;
                const int k = b.ntotal;
                tot[static_cast<std::size_t>(l.harp - 1)][static_cast<std::size_t>(i + 3)] += 1;
                const double ave_last = b.average;
                const double divisor = static_cast<double>(static_cast<float>(k));
                b.average = (static_cast<double>(k - 1) * b.average + p) / divisor;
                b.rms = (static_cast<double>(k - 1) * b.rms + p * p +
                         static_cast<double>(k - 1) * (ave_last * ave_last) -
                         static_cast<double>(k) * (b.average * b.average)) /
                        divisor;
                break;
            }
        }
        n = static_cast<int>(static_cast<double>(std::log(static_cast<float>(tbin_max))) / std::log(2.0));
        m = static_cast<int>(std::pow(2.0, n));
        cells = std::max(cells, m);  // the work arrays only grow
        spectra_known = false;
    }

    double closed_orbit(int h) const {
        double sum = 0;
        int count = 0;
        for (int j = -3; j <= 3; ++j) {
            const int c = tot[static_cast<std::size_t>(h - 1)][static_cast<std::size_t>(j + 3)];
            sum += static_cast<double>(c) * centre(j);
            count += c;
        }
        return sum / static_cast<double>(count);
    }

    // The transform of series s (cell i at index i - 1), which must be zero outside cells 1
    // and 1 + m/2.
    std::vector<double> transform(const std::vector<double>& s) const {
        const std::size_t half = static_cast<std::size_t>(m / 2);
        for (std::size_t i = 1; i < s.size(); ++i)
            if (i != half && s[i] != 0.0)
                ADD_FAILURE() << "fixture: series not an impulse pair, cell " << i + 1;
        std::vector<double> ft(s.size());
        for (std::size_t k = 0; k < s.size(); ++k) ft[k] = k % 2 == 0 ? s[0] + s[half] : s[0] - s[half];
        return ft;
    }

    // The peak search on magnitudes |X|; stops when no non-zero cell is left.
    static void find_peaks(const std::vector<double>& ft, peak_list& freq) {
        const int size = static_cast<int>(ft.size());
        std::vector<double> v(ft.size() + 2, 0.0);
        for (int i = 1; i <= size; ++i)
            v[static_cast<std::size_t>(i)] = std::fabs(ft[static_cast<std::size_t>(i - 1)]);
        if (std::all_of(v.begin(), v.end(), [](double x) { return x == 0.0; })) return;
        for (int i = 1; i <= 10; ++i) v[static_cast<std::size_t>(i)] = 0;
        for (int i = size - 10; i <= size; ++i) v[static_cast<std::size_t>(i)] = 0;
        for (int step = 0; step < n_peaks; ++step) {
            std::size_t q = 0;
            for (std::size_t i = 1; i < v.size(); ++i)
                if (v[i] > v[q]) q = i;
            if (q == 0) return;
            const std::size_t j = q + 1;
            const double a = 0.5 * ((v[j + 1] + v[j - 1]) - 2.0 * v[j]);
            const double b = 0.5 * (v[j + 1] - v[j - 1]);
            const double x = a > 0 ? -((b * 0.5) / a) : 0.0;
            freq[static_cast<std::size_t>(step)] = static_cast<double>(j) + x;
            for (std::size_t c = j - 5; c <= j + 5; ++c) v[c] = 0;
        }
    }

    void derive_spectra() {
        const std::size_t cells_m = static_cast<std::size_t>(m);
        for (int h = 1; h <= 4; ++h) {
            const auto ih = static_cast<std::size_t>(h - 1);
            const double orbit = closed_orbit(h);
            std::vector<double> count(cells_m), ave(cells_m), var(cells_m);
            std::array<std::vector<double>, 7> fib;
            fib.fill(std::vector<double>(cells_m));
            for (int i = 1; i <= m; ++i) {
                const bin_stats& b = bin(h, i);
                const auto c = static_cast<std::size_t>(i - 1);
                count[c] = static_cast<float>(b.ntotal);
                ave[c] = static_cast<float>(b.average - orbit);
                var[c] = static_cast<float>(b.rms);
                for (std::size_t j = 0; j < 7; ++j) fib[j][c] = static_cast<float>(b.fiber[j]);
            }
            count_ft[ih] = transform(count);
            ave_ft[ih] = transform(ave);
            rms_ft[ih] = transform(var);
            find_peaks(count_ft[ih], fr[ih]);
            find_peaks(ave_ft[ih], tune[ih]);
            find_peaks(rms_ft[ih], width[ih]);
            for (std::size_t j = 0; j < 7; ++j) {
                fiber_ft[ih][j] = active[j] ? transform(fib[j]) : fib[j];
                if (active[j]) find_peaks(fiber_ft[ih][j], fiber_tune[ih][j]);
            }
        }
        spectra_known = true;
    }

    double spectral(const std::vector<double>& ft, int tbin) const {
        return spectra_known ? ft[static_cast<std::size_t>(std::min(m, tbin) - 1)] : 0.0;
    }
    double mhz(double entry, double w) const { return ((entry / m) / w) / 1.0e6; }
    double bin_mhz(int tbin, double w) const { return ((tbin / w) / m) / 1.0e6; }
    int num_fib() const { return static_cast<int>(std::count(active.begin(), active.end(), true)); }
};

std::string wbin(double w) {
    std::string t = printf_text("%6.2f", w * 1.0e9);
    if (t[0] == ' ') t[0] = '0';
    if (t[1] == ' ') t[1] = '0';
    return t;
}

std::string peak_line(int h, const std::string& label, const peak_list& list, const model& s, double w) {
    std::string line = "# Harp  " + std::to_string(h) + " " + label;
    for (int k = 0; k < 10; ++k) line += es(s.mhz(list[static_cast<std::size_t>(k)], w), 12, 4);
    return line;
}

std::vector<std::string> harp_table(const model& s, double w, int runs) {
    std::vector<std::string> t = {"#! Data from files "};
    for (int k = 1; k <= runs; ++k) t.push_back("#! " + fixture::path(k));
    // The free-format line: 80 characters up to n, then a second line.
    t.push_back(" # tbin_max = " + i_(s.tbin_max, 12) + "  log(two) = " + "  0.693147180559945     " +
                "  n= " + i_(s.n, 12));
    t.push_back("  m = " + i_(s.m, 12) + "  size(datac(fiberNum,:) = " + i_(s.cells, 12));
    t.push_back("#  Time bin = " + es(w, 12, 4));
    t.push_back("#  fiber_radius = " + es(radius, 12, 4));
    t.push_back("# Start turns =  " + i_(0, 10) + "End turns =  " + i_(s.end_turns, 10));
    for (int h = 1; h <= 4; ++h) {
        const auto ih = static_cast<std::size_t>(h - 1);
        t.push_back("# Harp  " + std::to_string(h) + " average_positon = " + es(s.closed_orbit(h), 12, 4));
        t.push_back(peak_line(h, " FR frequencies ", s.fr[ih], s, w));
        t.push_back(peak_line(h, " Tune frequencies ", s.tune[ih], s, w));
        t.push_back(peak_line(h, " Width frequencies ", s.width[ih], s, w));
    }
    t.push_back("# " + a_("Harp", 18) + a_("Time bin", 18) + a_("Average position", 18) +
                a_("RMS position", 18) + a_("Total Hits", 18) + a_("Freq bin", 18) +
                a_("FFT cmplx tot hits", 36) + a_("FFT cmplx average", 36) + a_("FFT complex rms", 36) +
                a_("plane avg position", 18));
    for (int h = 1; h <= 4; ++h) {
        const auto ih = static_cast<std::size_t>(h - 1);
        for (int tbin = 1; tbin <= s.tbin_max; ++tbin) {
            const bin_stats& b = s.bin(h, tbin);
            if (b.plane <= 0) continue;
            t.push_back("  " + i_(h, 18) + i_(tbin, 18) + es(b.average, 18, 4) + es(b.rms, 18, 4) +
                        i_(b.ntotal, 18) + " " + es(s.bin_mhz(tbin, w), 18, 4) +
                        es(s.spectral(s.count_ft[ih], tbin), 18, 4) + es(0, 18, 4) +
                        es(s.spectral(s.ave_ft[ih], tbin), 18, 4) + es(0, 18, 4) +
                        es(s.spectral(s.rms_ft[ih], tbin), 18, 4) + es(0, 18, 4) + es(b.x / b.plane, 18, 4));
        }
    }
    return t;
}

std::vector<std::string> fiber_table(const model& s, double w) {
    std::vector<std::string> t = {"#! Data from files ", "  " + a_("Harp", 18) + "  " + a_("fiber", 18) +
                                                             a_("time bin", 18) + a_("freq bin", 18) +
                                                             a_("total hits", 18) + a_("real(fft)", 18) +
                                                             a_("imag(fft)", 18)};
    for (int h = 1; h <= 4; ++h) {
        for (int iy = -3; iy <= 3; ++iy) {
            const auto ih = static_cast<std::size_t>(h - 1), jy = static_cast<std::size_t>(iy + 3);
            if (!s.active[jy]) continue;
            std::string line = "#  " + i_(h, 10) + i_(iy, 10);
            for (int k = 0; k < 10; ++k)
                line += es(s.mhz(s.fiber_tune[ih][jy][static_cast<std::size_t>(k)], w), 14, 6);
            t.push_back(line);
            for (int tbin = 1; tbin <= s.m; ++tbin)
                t.push_back("  " + i_(h, 18) + "  " + i_(iy, 18) + "  " + i_(tbin, 18) +
                            es(s.bin_mhz(tbin, w), 18, 4) + "  " + i_(s.bin(h, tbin).fiber[jy], 18) + "  " +
                            es(s.spectral(s.fiber_ft[ih][jy], tbin), 18, 4) + es(0, 18, 4));
        }
    }
    return t;
}

int delta_bin(double w) { return static_cast<int>(turn_period / w * 0.25); }

std::vector<std::string> phase_space_table(const model& s, double w) {
    std::vector<std::string> t = {
        " Phase -space: delta_bin =  " + i_(delta_bin(w), 10),
        a_(" harp", 16) + a_("time bin", 16) + a_(" pos_ave (harp)", 16) + a_("pos_ave( +2, delta_bin)", 16)};
    for (int h = 1; h <= 2; ++h)
        for (int tbin = 1; tbin <= s.tbin_max; ++tbin)
            t.push_back(i_(h, 10) + std::string(6, ' ') + i_(tbin, 10) + std::string(6, ' ') +
                        es(s.bin(h, tbin).average, 12, 4) + std::string(4, ' ') +
                        es(s.bin(h + 2, tbin + delta_bin(w)).average, 12, 4));
    return t;
}

// Chromaticity rows as they go to the console and to FiberChromaticity.dat.
std::string chromaticity_rows(const model& s, double w) {
    std::string text;
    for (int h = 1; h <= 4; ++h) {
        for (int iy = -3; iy <= 3; ++iy) {
            const auto ih = static_cast<std::size_t>(h - 1), jy = static_cast<std::size_t>(iy + 3);
            if (!s.active[jy]) continue;
            std::array<double, 3> near{};
            const std::array<double, 3> refs = {f0, fh, fv};
            for (std::size_t r = 0; r < 3; ++r) {
                double best = std::numeric_limits<double>::infinity();
                near[r] = s.mhz(s.fiber_tune[ih][jy][0], w);
                for (double e : s.fiber_tune[ih][jy]) {
                    const double f = s.mhz(e, w);
                    if (std::fabs(f - refs[r]) < best) {
                        best = std::fabs(f - refs[r]);
                        near[r] = f;
                    }
                }
            }
            if (near[0] > 0)
                text += i_(h, 10) + i_(iy, 10) + es(near[0], 12, 4) + es(near[1], 12, 4) +
                        es(near[1] / near[0], 12, 4) + "\n";
        }
    }
    return text;
}

// ---- comparison ----------------------------------------------------------------------------

// The sign of a zero that the transform returns is not part of the derivation.
std::string unsigned_zeros(std::string line, std::size_t from) {
    for (std::size_t p = line.find("-0.0000E+00", from); p != std::string::npos;
         p = line.find("-0.0000E+00", p))
        line[p] = ' ';
    return line;
}

using projection = std::string (*)(const std::string&);

std::string spectral_columns_unsigned(const std::string& l) {
    if (l.size() == 237) return unsigned_zeros(l, 111);  // harp-table row: spectra from column 112
    if (l.size() == 136) return unsigned_zeros(l, 100);  // per-fibre row: transform from column 101
    return l;
}

// Drops every value that depends on the spectra of a pass whose transforms are not derived.
std::string without_spectra(const std::string& l) {
    if (l.size() == 237) return l.substr(0, 111) + l.substr(219);
    if (l.size() == 136) return l.substr(0, 100);
    if (l.rfind("# Harp ", 0) == 0 && l.find("frequencies ") != std::string::npos)
        return l.substr(0, l.find("frequencies ") + 12);
    if (l.size() == 163 && l[0] == '#') return l.substr(0, 23);  // per-fibre "#" line
    return l;
}

void expect_table(const std::string& name, const std::string& actual_text,
                  const std::vector<std::string>& expected, projection project) {
    const std::vector<std::string> actual = split_lines(actual_text);
    EXPECT_EQ(actual.size(), expected.size()) << name;
    EXPECT_TRUE(actual_text.empty() || actual_text.back() == '\n') << name;
    int shown = 0;
    for (std::size_t i = 0; i < std::min(actual.size(), expected.size()) && shown < 5; ++i) {
        const std::string a = project(actual[i]), e = project(expected[i]);
        if (a != e) {
            ++shown;
            ADD_FAILURE() << name << " line " << i + 1 << "\n  actual:   [" << a << "]\n  expected: [" << e
                          << "]";
        }
    }
}

std::string junk() { return std::string(300000, 'j') + "\n"; }

// ---- fixtures ------------------------------------------------------------------------------

// Three runs read and a fourth that is not. With the 1.25 ns width the highest bin is 100, so
// m = 64 and the fibre hits of bins 1..64 stay in bins 1 and 33; every harp's hits balance to
// a closed orbit of 0.
fixture harp_fixture() {
    fixture f;
    f.header(1, "# harp t s x xp y yp z dp");
    f.header(2,
             "#" + std::string(40, ' ') + "columns of each harp crossing" + std::string(120, '='));  // > 160
    f.header(3, "# crossings of harp planes 1..4");
    f.add({
        // harp 1 (y): fibre -1 in bin 1, fibre 1 in bin 33; bin 0 never gets a row
        {1, 1, 0.3, centre(0)},
        {1, 1, at(1), centre(-1)},
        {2, 1, at(4), centre(2)},  // inactive fibre: plane only
        {2, 1, at(33), centre(1)},
        {3, 1, at(70), centre(-1)},  // above m: two hits, a non-zero variance
        {3, 1, at(70), centre(1)},
        {3, 1, at(100), 0.005},  // between fibres; the highest bin
        // harp 3 (y): the partner of harp 1, 29 bins later at 1.25 ns
        {1, 3, at(1), centre(1)},
        {1, 3, at(4), centre(-2)},
        {2, 3, at(33), centre(-1)},
        {2, 3, at(33), centre(0)},  // mean -p/2, variance about p^2/4
        {3, 3, at(80), centre(1)},
        {3, 3, at(90), centre(-1)},
        // harp 2 (x): two hits in bin 1 from two runs
        {1, 2, at(1), centre(-1)},
        {2, 2, at(1), centre(1)},
        {1, 2, at(2), centre(-3)},
        {3, 2, at(33), centre(0)},
        {3, 2, at(64), 0.001},   // bin m
        {3, 2, at(65), -0.007},  // above m: repeats cell m
        // harp 4 (x)
        {1, 4, at(1), centre(0)},
        {2, 4, at(1), centre(0)},
        {3, 4, at(1), centre(0)},
        {2, 4, at(30), 0.02},
        {2, 4, at(33), centre(1)},
        {3, 4, at(75), centre(-1)},
        // after end_turns = 1 (149 ns): copied, not binned
        {1, 2, 200.0, centre(0)},
        // the fourth run is never read
        {4, 1, at(20), centre(0)},
        {4, 2, at(99), centre(0)},
    });
    return f;
}

const std::array<bool, 7> three_fibres = {false, false, true, true, true, false, false};

// One table per pass: the pass of the default widths writing it, the first one derived in full.
struct pass_case {
    int pass;  // index of the width, 0..3
    const char* wbin;
};
constexpr pass_case default_passes[] = {{0, "001.25"}, {1, "010.00"}, {2, "015.00"}, {3, "150.00"}};

}  // namespace

TEST(HarpTables, FourDefaultPassesShareTheAccumulators) {
    temp_dir d;
    const fixture f = harp_fixture();
    f.write(d.path);
    write_file(d.file("list.dat"), "&INPUT harp_anal = T, active_fib = 2*F, 3*T, 2*F, end_turns = 1 /\n");
    for (const char* name :
         {"FiberHarp-001.25ns.dat", "Fiber-001.25ns.dat", "fiberPhaseSpace.dat", "FiberChromaticity.dat"})
        write_file(d.file(name), junk());  // longer than each table: the rewrite cuts it
    const run_result r = run(tarvel, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    model s;
    s.active = three_fibres;
    s.end_turns = 1;
    const std::vector<data_line> lines = f.binned();
    const std::string k_lines =
        "  k =            1  file(k) = run1/harp_plane_hits.dat\n"
        "  k =            2  file(k) = run2/harp_plane_hits.dat\n"
        "  k =            3  file(k) = run3/harp_plane_hits.dat\n";
    for (const pass_case& p : default_passes) {
        SCOPED_TRACE(p.wbin);
        const double w = default_width[static_cast<std::size_t>(p.pass)];
        ASSERT_EQ(wbin(w), p.wbin);
        s.bin_pass(lines, w);
        ASSERT_EQ(s.tbin_max, 100);
        ASSERT_EQ(s.m, 64);
        if (p.pass == 0) s.derive_spectra();
        const projection project = p.pass == 0 ? spectral_columns_unsigned : without_spectra;
        const std::string harp_name = std::string("FiberHarp-") + p.wbin + "ns.dat";
        expect_table(harp_name, read_file(d.file(harp_name)), harp_table(s, w, 3), project);
        const std::string fiber_name = std::string("Fiber-") + p.wbin + "ns.dat";
        expect_table(fiber_name, read_file(d.file(fiber_name)), fiber_table(s, w), project);
        // The runs read are listed on the console after the table's name.
        EXPECT_NE(r.out.find(" " + harp_name + "\n" + k_lines), std::string::npos);
        if (p.pass == 3) {
            expect_table("fiberPhaseSpace.dat", read_file(d.file("fiberPhaseSpace.dat")),
                         phase_space_table(s, w), [](const std::string& l) { return l; });
            // No pass-1 fibre line is nearer 6.7 MHz than the zeros of its short peak list; the
            // last pass's rows, printed last, are the whole file.
            const std::string marker = " Writing Individual Fiber-150.00ns.dat\n";
            const std::size_t at_marker = r.out.rfind(marker);
            ASSERT_NE(at_marker, std::string::npos);
            EXPECT_EQ(read_file(d.file("FiberChromaticity.dat")), r.out.substr(at_marker + marker.size()));
        }
    }
    // Copied once, in the first pass: every line of runs 1..3 as 160 characters.
    EXPECT_EQ(read_file(d.file("harp_plane_hits_all.dat")), f.copy());
}

TEST(HarpTables, PhaseSpacePartnerIsAQuarterTurnLater) {
    struct width_case {
        int pass;
        int delta;
    };
    const width_case cases[] = {{0, 29}, {1, 3}, {2, 2}, {3, 0}};
    fixture f = harp_fixture();
    f.add({1, 2, 10000.0, 0.001});  // bin 67 at 150 ns: m >= 64 for every width
    for (const width_case& c : cases) {
        SCOPED_TRACE(c.delta);
        const double w = default_width[static_cast<std::size_t>(c.pass)];
        ASSERT_EQ(delta_bin(w), c.delta);
        temp_dir d;
        f.write(d.path);
        write_file(d.file("FiberChromaticity.dat"), junk());
        std::string list = "&INPUT harp_anal = T, active_fib = 2*F, 3*T, 2*F";
        for (int j = 1; j <= 4; ++j)
            if (j != c.pass + 1) list += ", time_bin(" + std::to_string(j) + ") = 0";
        const run_result r = run_with_settings(d, list + " /\n");
        ASSERT_EQ(r.status, 0) << r.err;
        model s;
        s.active = three_fibres;
        s.bin_pass(f.binned(), w);
        const std::string table = read_file(d.file("fiberPhaseSpace.dat"));
        const std::vector<std::string> lines = split_lines(table);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], " Phase -space: delta_bin =  " + i_(c.delta, 10));
        EXPECT_EQ(lines[1].size(), 64u);
        EXPECT_TRUE(lines[1].ends_with("pos_ave( +2, del")) << lines[1];
        expect_table("fiberPhaseSpace.dat", table, phase_space_table(s, w),
                     [](const std::string& l) { return l; });
        if (c.delta == 29) {
            // Harp 1, bin 4 beside harp 3, bin 33 (mean of fibres -1 and 0), not harp 3's own bin 4.
            EXPECT_EQ(lines[2 + 3], i_(1, 10) + std::string(6, ' ') + i_(4, 10) + std::string(6, ' ') +
                                        es(0, 12, 4) + std::string(4, ' ') +
                                        es(-0.013000000268220901 / 2, 12, 4));
        }
        if (c.delta == 0) {
            // At 150 ns every fibre hit lies in bin 0 or 1, so all spectra are known; m = 64 puts
            // the peaks at 1.25 MHz and up, near enough to 6.7 and 0.65 MHz to give chromaticity rows.
            ASSERT_EQ(s.m, 64);
            s.derive_spectra();
            expect_table("FiberHarp-150.00ns.dat", read_file(d.file("FiberHarp-150.00ns.dat")),
                         harp_table(s, w, 3), spectral_columns_unsigned);
            expect_table("Fiber-150.00ns.dat", read_file(d.file("Fiber-150.00ns.dat")), fiber_table(s, w),
                         spectral_columns_unsigned);
            const std::string rows = chromaticity_rows(s, w);
            EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 6) << rows;  // fibres hit in bin 1
            EXPECT_TRUE(r.out.ends_with(" Writing Individual Fiber-150.00ns.dat\n" + rows)) << rows << r.out;
            EXPECT_EQ(read_file(d.file("FiberChromaticity.dat")), rows);
        }
    }
}

TEST(HarpTables, OneActiveFibreNamesTheCentralFibreTable) {
    temp_dir d;
    fixture f;
    f.header(1, "# harp");
    for (int h = 1; h <= 4; ++h) {
        // Fibre 0 is hit only in bin 0 and above m, so every spectrum is zero.
        f.add({{1, h, 0.3, centre(0)},
               {2, h, at(70), centre(0)},
               {3, h, at(5), 0.004},
               {3, h, at(100), centre(1)}});
    }
    f.write(d.path);
    write_file(d.file("list.dat"),
               "&INPUT harp_anal = T, active_fib(0) = T,\n"
               "  time_bin(2) = 0, time_bin(3) = 0, time_bin(4) = 0 /\n");
    write_file(d.file("FiberChromaticity.dat"), "earlier content\n");
    const run_result r = run(tarvel, d.path);
    ASSERT_EQ(r.status, 0) << r.err;

    model s;
    s.active = {false, false, false, true, false, false, false};
    const double w = default_width[0];
    s.bin_pass(f.binned(), w);
    ASSERT_EQ(s.m, 64);
    s.derive_spectra();
    EXPECT_FALSE(file_exists(d.file("FiberHarp-001.25ns.dat")));
    EXPECT_NE(
        r.out.find(
            " FiberHarp-001.25ns.dat_central_fib\n  k =            1  file(k) = run1/harp_plane_hits.dat\n"
            "  k =            2  file(k) = run2/harp_plane_hits.dat\n"),
        std::string::npos)
        << r.out;
    expect_table("FiberHarp-001.25ns.dat_central_fib",
                 read_file(d.file("FiberHarp-001.25ns.dat_central_fib")), harp_table(s, w, 3),
                 spectral_columns_unsigned);
    const std::string fibers = read_file(d.file("Fiber-001.25ns.dat"));
    EXPECT_EQ(std::count(fibers.begin(), fibers.end(), '\n'), 2 + 4 * (64 + 1));
    expect_table("Fiber-001.25ns.dat", fibers, fiber_table(s, w), spectral_columns_unsigned);
    // No fibre has a line: no chromaticity row, and the file keeps what it held.
    EXPECT_TRUE(r.out.ends_with(" Writing Individual Fiber-001.25ns.dat\n")) << r.out;
    EXPECT_EQ(read_file(d.file("FiberChromaticity.dat")), "earlier content\n");
}

// A later pass whose narrower width needs a longer spectrum than the first: at 10 ns the
// highest bin is 65 (m = 64), at 5 ns it is 130 (m = 128), so the second pass enlarges the
// work arrays and the fibre series. The crossings are placed so that the fibre hits of bins
// 1..m lie in bins 1 and 1 + m/2 only after each pass, the accumulators of both passes
// together: hits before 7.5 ns fall into bin 0 or 1 at both widths, hits at 650 ns into bin
// 65 at 10 ns and bin 130 (above m) at 5 ns. So the second pass's series are impulse pairs
// whose cells 65..128 hold values that a series of the first pass's length cannot hold.
TEST(HarpTables, NarrowerLaterWidthEnlargesTheFibreSeries) {
    temp_dir d;
    fixture f;
    for (int run = 1; run <= 3; ++run) f.header(run, "# harp t s x xp y yp z dp");
    for (int h = 1; h <= 4; ++h) {
        // Every harp's hits balance to a closed orbit of 0.
        f.add({{1, h, 4.0, centre(-1)},
               {1, h, 6.0, centre(1)},
               {1, h, 300.0, 0.005},  // between fibres: bin 30, then bin 60, plane only
               {2, h, 650.0, centre(1)},
               {2, h, 652.0, centre(-1)},
               {3, h, 651.0, centre(0)},
               {3, h, 3.0, centre(0)}});
    }
    f.write(d.path);
    write_file(d.file("list.dat"),
               "&INPUT harp_anal = T, active_fib = 2*F, 3*T, 2*F, time_bin = 10e-9, 5e-9, 0, 0 /\n");
    const run_result r = run(tarvel, d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    struct narrowing_pass {
        double w;
        const char* wbin;
        int tbin_max;
        int m;
    };
    const narrowing_pass passes[] = {{10e-9, "010.00", 65, 64}, {5e-9, "005.00", 130, 128}};
    model s;
    s.active = three_fibres;
    const std::vector<data_line> lines = f.binned();
    for (const narrowing_pass& p : passes) {
        SCOPED_TRACE(p.wbin);
        s.bin_pass(lines, p.w);
        ASSERT_EQ(s.tbin_max, p.tbin_max);
        ASSERT_EQ(s.m, p.m);
        ASSERT_EQ(s.cells, p.m);
        s.derive_spectra();
        const std::string harp_name = std::string("FiberHarp-") + p.wbin + "ns.dat";
        expect_table(harp_name, read_file(d.file(harp_name)), harp_table(s, p.w, 3),
                     spectral_columns_unsigned);
        const std::string fiber_name = std::string("Fiber-") + p.wbin + "ns.dat";
        expect_table(fiber_name, read_file(d.file(fiber_name)), fiber_table(s, p.w),
                     spectral_columns_unsigned);
    }
}
