// make_runs: writes a synthetic working directory for tarvel.
//
//   make_runs [--dir PATH] [--runs N] [--particles P] [--turns T] [--lines L] [--seed S]
//             [--spread M] [--bunch S] [--centred] [--no-moments] [--no-list]
//             [--set NAME=VALUE]... | --help
//
// In PATH (default "."): list.dat (the settings group INPUT; --set replaces or adds one of
// its members, e.g. --set time_bin=0,10e-9,0,0), and N run directories run001, run002, ...,
// each with
//   harp_plane_hits.dat          a header line, then crossings of the four harps in the fixed
//                                columns "(i5,8es18.8)": harp, t, s, x, xp, y, yp, z, dp;
//                                T turns (default 1000) of P particles (default 7, one per
//                                fibre centre), or exactly L lines when --lines is given;
//                                harps a quarter turn apart, turn period 1.49e-7 s;
//   Beam_moments_tbt.dat         a header line, a "BEGINNING" line with the incident count and
//                                one line per turn 0..T (17 values per line);
//   Time_Dep_Moments_at_END.dat  a header line and one line per time slot 1..T (25 values),
//                                whose peak-to-peak value decays exponentially.
// Particles oscillate with fractional tunes 0.31 (x) and 0.27 (y) around offsets at the
// fibre centres (or all at 0 with --centred), with amplitudes of about --spread metres
// (default 0.001) and a decaying coherent oscillation; the bunch has an r.m.s. length of
// --bunch seconds (default 8e-9). With T up to 5000 every time stays inside the 600000 bins
// of a 1.25 ns width. The output depends on the seed only: the random numbers come from a
// generator of its own, normal deviates from sums of uniforms.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double turn_period = 1.49e-7;
constexpr double light_speed = 299792458.0;
constexpr double circumference = light_speed * turn_period;
constexpr double fiber_spacing = 0.013;
constexpr double tune_x = 0.31;
constexpr double tune_y = 0.27;
constexpr double tune_s = 0.0021;
constexpr double beta_function = 8.0;
constexpr double chromaticity = -0.8;
constexpr double bunch_centre = 30e-9;  // arrival offset of the bunch centre in a turn
constexpr int max_moment_turn = 4998;   // a beam-moment file holds at most 5000 lines
constexpr int max_time_slot = 4299;

struct options {
    std::string dir = ".";
    int runs = 3;
    int particles = 7;  // one per fibre centre: every fibre sees hits
    int turns = 1000;
    long long lines = -1;  // exact number of crossing lines per run; -1: turns x 4 x particles
    std::uint64_t seed = 1;
    double spread = 0.001;
    double bunch = 8e-9;
    bool centred = false;
    bool moments = true;
    bool list = true;
    std::vector<std::pair<std::string, std::string>> settings = {
        {"time_bin", "1.25e-9, 10e-9, 15e-9, 150e-9"},
        {"radius", "2.5e-4"},
        {"start_turns", "0"},
        {"end_turns", "0"},
        {"active_fib", "7*T"},
        {"unwrap", "F"},
        {"capture_count", "T"},
        {"harp_anal", "T"},
        {"turns_to_store", "10"},
        {"compile_time", "T"},
    };
};

// splitmix64: small, fast and the same everywhere.
class random_source {
public:
    explicit random_source(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1p-53; }  // [0, 1)
    // Approximately normal (mean 0, variance 1, within +-6): the sum of twelve uniforms.
    double normal() {
        double sum = 0;
        for (int i = 0; i < 12; ++i) sum += uniform();
        return sum - 6.0;
    }

private:
    std::uint64_t state_;
};

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr,
                 "make_runs: %s\n"
                 "usage: make_runs [--dir PATH] [--runs N] [--particles P] [--turns T] [--lines L]\n"
                 "                 [--seed S] [--spread M] [--bunch S] [--centred] [--no-moments]\n"
                 "                 [--no-list] [--set NAME=VALUE]...\n",
                 why);
    std::exit(2);
}

void help() {
    std::fputs(
        "usage: make_runs [OPTION]...\n"
        "Writes a synthetic working directory for tarvel: list.dat and run folders run001, ...\n"
        "each with harp_plane_hits.dat, Beam_moments_tbt.dat and Time_Dep_Moments_at_END.dat.\n"
        "  --dir PATH        the directory to write into (default .)\n"
        "  --runs N          the number of run folders, 0..999 (default 3)\n"
        "  --particles P     particles per run (default 7, one per fibre centre)\n"
        "  --turns T         turns per run, at least 1 (default 1000)\n"
        "  --lines L         exactly L crossing lines per run (sets the particles to match)\n"
        "  --seed S          seed of the random numbers; the output depends on it alone (default 1)\n"
        "  --spread M        oscillation amplitude in metres (default 0.001)\n"
        "  --bunch S         r.m.s. bunch length in seconds (default 8e-9)\n"
        "  --centred         oscillate around 0 instead of around the fibre centres\n"
        "  --no-moments      write no beam-moment or time-dependent moment files\n"
        "  --no-list         write no list.dat\n"
        "  --set NAME=VALUE  set one member of list.dat's group INPUT (repeatable)\n"
        "  -h, --help        print this text and exit\n",
        stdout);
    std::exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1);
}

template <class T>
T number_arg(const char* text, const char* name) {
    T v{};
    const char* end = text + std::strlen(text);
    auto r = std::from_chars(text, end, v);
    if (r.ec != std::errc() || r.ptr != end) usage((std::string("bad value for ") + name).c_str());
    return v;
}

options parse_args(int argc, char** argv) {
    options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) usage((std::string("missing value after ") + argv[i]).c_str());
            return argv[++i];
        };
        if (a == "-h" || a == "--help")
            help();
        else if (a == "--dir")
            o.dir = value();
        else if (a == "--runs")
            o.runs = number_arg<int>(value(), "--runs");
        else if (a == "--particles")
            o.particles = number_arg<int>(value(), "--particles");
        else if (a == "--turns")
            o.turns = number_arg<int>(value(), "--turns");
        else if (a == "--lines")
            o.lines = number_arg<long long>(value(), "--lines");
        else if (a == "--seed")
            o.seed = number_arg<std::uint64_t>(value(), "--seed");
        else if (a == "--spread")
            o.spread = number_arg<double>(value(), "--spread");
        else if (a == "--bunch")
            o.bunch = number_arg<double>(value(), "--bunch");
        else if (a == "--centred")
            o.centred = true;
        else if (a == "--no-moments")
            o.moments = false;
        else if (a == "--no-list")
            o.list = false;
        else if (a == "--set") {
            const std::string item = value();
            const std::size_t eq = item.find('=');
            if (eq == std::string::npos || eq == 0) usage("--set takes NAME=VALUE");
            const std::string name = item.substr(0, eq);
            auto it =
                std::find_if(o.settings.begin(), o.settings.end(), [&](auto& m) { return m.first == name; });
            if (it != o.settings.end())
                it->second = item.substr(eq + 1);
            else
                o.settings.emplace_back(name, item.substr(eq + 1));
        } else
            usage((std::string("unknown option ") + argv[i]).c_str());
    }
    if (o.runs < 0 || o.runs > 999) usage("--runs must be within 0..999");
    if (o.turns < 1) usage("--turns must be at least 1");
    if (o.particles < 1) usage("--particles must be at least 1");
    if (o.lines >= 0) {
        const long long per_turn = 4LL * o.turns;
        o.particles = static_cast<int>(std::max(1LL, (o.lines + per_turn - 1) / per_turn));
    }
    return o;
}

// A field "esw.8" as written by the fixed-column output: one digit, the point, 8 digits,
// "E" with the exponent's sign and two digits (three digits and no "E" beyond 99).
char* put_es(char* out, int width, double v) {
    char tmp[40];
    v += 0.0;  // no negative zero
    auto r = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::scientific, 8);
    char* e = std::find(tmp, r.ptr, 'e');
    const std::size_t exp_digits = static_cast<std::size_t>(r.ptr - e) - 2;
    std::size_t n;
    char field[40];
    const std::size_t mant = static_cast<std::size_t>(e - tmp);
    std::memcpy(field, tmp, mant);
    if (exp_digits <= 2) {
        field[mant] = 'E';
        std::memcpy(field + mant + 1, e + 1, exp_digits + 1);
        n = mant + 2 + exp_digits;
    } else {
        std::memcpy(field + mant, e + 1, exp_digits + 1);
        n = mant + 1 + exp_digits;
    }
    const std::size_t w = static_cast<std::size_t>(width);
    std::memset(out, ' ', w - n);
    std::memcpy(out + (w - n), field, n);
    return out + w;
}

struct particle {
    double off_x, off_y;  // closed-orbit offsets (fibre centres)
    double amp_x, amp_y;  // betatron amplitudes
    double phase_x, phase_y;
    double amp_s, phase_s;  // synchrotron amplitude (seconds) and phase
    double delta;           // momentum deviation amplitude
};

particle make_particle(random_source& rng, const options& o, int index) {
    particle p{};
    if (!o.centred) {
        p.off_y = fiber_spacing * ((index % 7) - 3);
        p.off_x = fiber_spacing * (((3 * index + 1) % 7) - 3);
    }
    p.amp_x = std::fabs(rng.normal()) * o.spread;
    p.amp_y = std::fabs(rng.normal()) * o.spread;
    p.phase_x = 2 * pi * rng.uniform();
    p.phase_y = 2 * pi * rng.uniform();
    p.amp_s = std::min(std::fabs(rng.normal()) * o.bunch, 3 * o.bunch);
    p.phase_s = 2 * pi * rng.uniform();
    p.delta = 1e-3 * p.amp_s / o.bunch;
    return p;
}

class out_file {
public:
    explicit out_file(const std::string& path) : f_(std::fopen(path.c_str(), "w")), path_(path) {
        if (f_ == nullptr) {
            std::perror(path.c_str());
            std::exit(1);
        }
        std::setvbuf(f_, nullptr, _IOFBF, 1 << 20);
    }
    ~out_file() {
        if (std::fclose(f_) != 0) {
            std::perror(path_.c_str());
            std::exit(1);
        }
    }
    out_file(const out_file&) = delete;
    out_file& operator=(const out_file&) = delete;
    void put(std::string_view s) { std::fwrite(s.data(), 1, s.size(), f_); }
    void printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

private:
    std::FILE* f_;
    std::string path_;
};

void out_file::printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(f_, fmt, ap);
    va_end(ap);
}

void write_crossings(const std::string& path, random_source& rng, const options& o) {
    std::vector<particle> ps;
    ps.reserve(static_cast<std::size_t>(o.particles));
    for (int i = 0; i < o.particles; ++i) ps.push_back(make_particle(rng, o, i));
    const double coherent = 0.5 * o.spread;
    const double coherent_decay = std::max(1.0, o.turns / 4.0);  // turns

    out_file f(path);
    f.put(
        "harp               t                 s                 x                xp"
        "                 y                yp                 z                dp\n");
    long long left = o.lines >= 0 ? o.lines : 4LL * o.turns * o.particles;
    char line[5 + 8 * 18 + 1];
    for (int turn = 0; turn < o.turns && left > 0; ++turn) {
        const double coh = coherent * std::exp(-turn / coherent_decay);
        for (int h = 1; h <= 4 && left > 0; ++h) {
            const double n = turn + 0.25 * (h - 1);  // turns since the start at this harp
            const double s = circumference * 0.25 * (h - 1);
            const double coh_x = coh * std::cos(2 * pi * tune_x * n);
            const double coh_y = coh * std::cos(2 * pi * tune_y * n);
            for (const particle& p : ps) {
                if (left-- <= 0) break;
                const double sync = 2 * pi * tune_s * n + p.phase_s;
                const double tau = p.amp_s * std::cos(sync);
                const double dp = p.delta * std::sin(sync);
                const double phx = 2 * pi * (tune_x + chromaticity * p.delta) * n + p.phase_x;
                const double phy = 2 * pi * (tune_y + chromaticity * p.delta) * n + p.phase_y;
                const double vals[8] = {
                    turn * turn_period + 0.25 * (h - 1) * turn_period + bunch_centre + tau,
                    s,
                    p.off_x + p.amp_x * std::cos(phx) + coh_x,
                    -p.amp_x / beta_function * std::sin(phx),
                    p.off_y + p.amp_y * std::cos(phy) + coh_y,
                    -p.amp_y / beta_function * std::sin(phy),
                    -light_speed * tau,
                    dp,
                };
                std::snprintf(line, 6, "%5d", h);
                char* q = line + 5;
                for (double v : vals) q = put_es(q, 18, v);
                *q++ = '\n';
                f.put(std::string_view(line, static_cast<std::size_t>(q - line)));
            }
        }
    }
}

// Particles remaining after `turn` turns: losses in the first few hundred turns.
int remaining(int incident, double loss, int turn) {
    return incident - static_cast<int>(std::lround(loss * incident * (1.0 - std::exp(-turn / 150.0))));
}

void write_beam_moments(const std::string& path, random_source& rng, const options& o, int incident,
                        double loss) {
    out_file f(path);
    f.put(
        "#   ix    turn       x_ave       y_ave       t_ave      sig_xx      sig_xp      sig_yy"
        "      sig_yp      sig_zz      sig_dp        emit_x      emit_y      emit_z     ptop"
        "  remaining  Element\n");
    auto line = [&](int ix, int turn, int count, const char* element) {
        f.printf("%6d %7.1f", ix, static_cast<double>(turn));
        const double vals[13] = {1e-4 * rng.normal(),
                                 1e-4 * rng.normal(),
                                 bunch_centre + 1e-10 * rng.normal(),
                                 o.spread * o.spread,
                                 1e-9,
                                 o.spread * o.spread,
                                 1e-9,
                                 0.3 * 0.3,
                                 1e-6,
                                 1e-6 * o.spread,
                                 1e-6 * o.spread,
                                 1e-3,
                                 4 * o.spread};
        for (double v : vals) f.printf(" %11.4E", v);
        f.printf(" %8d %s\n", count, element);
    };
    line(0, 0, incident, "BEGINNING");
    const int last = std::min(o.turns, max_moment_turn);
    for (int turn = 0; turn <= last; ++turn) line(turn + 1, turn, remaining(incident, loss, turn), "END");
}

void write_time_moments(const std::string& path, random_source& rng, const options& o, int incident,
                        double loss) {
    out_file f(path);
    f.put(
        "# Time dependent moments at END: slot, time, n, <x> <xp> <y> <yp> <z> <dp>, "
        "sigma 11 12 22 33 34 44 55 56 66, third 1..6, peak-to-peak\n");
    const int last = std::min(o.turns, max_time_slot);
    const double decay_time = std::max(1, o.turns / 3) * turn_period;
    for (int i = 1; i <= last; ++i) {
        const double time = i * turn_period;
        const int n = remaining(incident, loss, i);
        f.printf("%6d %14.6E %6d", i, time, n);
        const double decay = std::exp(-time / decay_time);
        for (int m = 0; m < 6; ++m) f.printf(" %14.6E", 0.5 * o.spread * decay * rng.normal());
        for (int m = 0; m < 9; ++m) f.printf(" %14.6E", o.spread * o.spread * (1.0 + 0.01 * rng.normal()));
        for (int m = 0; m < 6; ++m) f.printf(" %14.6E", 1e-10 * rng.normal());
        f.printf(" %14.6E\n", 4 * o.spread * decay * (1.0 + 0.02 * rng.normal()));
    }
}

void write_list(const std::string& path, const options& o) {
    out_file f(path);
    f.put(" &INPUT\n");
    for (const auto& [name, value] : o.settings) f.printf("   %s = %s\n", name.c_str(), value.c_str());
    f.put(" /\n");
}

}  // namespace

int main(int argc, char** argv) {
    const options o = parse_args(argc, argv);
    std::error_code ec;
    std::filesystem::create_directories(o.dir, ec);
    if (ec) {
        std::fprintf(stderr, "make_runs: cannot create %s: %s\n", o.dir.c_str(), ec.message().c_str());
        return 1;
    }
    if (o.list) write_list(o.dir + "/list.dat", o);
    random_source rng(o.seed);
    for (int r = 1; r <= o.runs; ++r) {
        char name[16];
        std::snprintf(name, sizeof name, "run%03d", r);
        const std::string run_dir = o.dir + "/" + name;
        std::filesystem::create_directories(run_dir, ec);
        if (ec) {
            std::fprintf(stderr, "make_runs: cannot create %s: %s\n", run_dir.c_str(), ec.message().c_str());
            return 1;
        }
        random_source run_rng(rng.next());
        write_crossings(run_dir + "/harp_plane_hits.dat", run_rng, o);
        if (o.moments) {
            const int incident = 1000 + static_cast<int>(run_rng.next() % 200);
            const double loss = 0.1 + 0.1 * run_rng.uniform();
            write_beam_moments(run_dir + "/Beam_moments_tbt.dat", run_rng, o, incident, loss);
            write_time_moments(run_dir + "/Time_Dep_Moments_at_END.dat", run_rng, o, incident, loss);
        }
    }
    return 0;
}
