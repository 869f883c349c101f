// Crossing lines: the parse of one line (fast path against the general fixed-column reader),
// and the whole binning step on generated crossing files (three runs, TARVEL_BENCH_LINES
// lines in all, default 10 million), beside `wc -l` on the same files and a naive reader
// (std::getline, then strtod on a copy of each field), all measured in the same run. The
// files are written once by the make_runs tool into $TMPDIR and reused.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "programs/tarvel/bin_hits.hpp"
#include "programs/tarvel/crossing_line.hpp"
#include "programs/tarvel/tarvel_state.hpp"
#include "code/lunget.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"

namespace {

namespace fs = std::filesystem;

// ---- the parse of one line -------------------------------------------------------------

std::vector<std::string> sample_lines() {
    // Builds 4096 fixed-width lines: a harp number 1 to 4 in five columns, then eight values of 18
    // columns each, 5 + 8 × 18 = 149 characters, which fits the 200-byte buffer. A fixed seed
    // makes every run parse the same text.
    std::vector<std::string> lines;
    std::uint64_t x = 7;
    // A 64-bit linear congruential step that wraps modulo 2^64. The top 53 bits scaled by 2^-53
    // give a double in [0, 1).
    auto uniform = [&x] {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(x >> 11) * 0x1p-53;
    };
    for (int i = 0; i < 4096; ++i) {
        char buf[200];
        int n = std::snprintf(buf, sizeof buf, "%5d", 1 + i % 4);
        // Values of mixed sign and magnitude, with random low digits, so that consecutive lines do
        // not repeat the same text.
        const double vals[8] = {i * 3.725e-8 + 3e-8 * uniform(),
                                11.17 * (i % 4),
                                0.04 * uniform() - 0.02,
                                1e-4 * uniform(),
                                0.04 * uniform() - 0.02,
                                1e-4 * uniform(),
                                10 * uniform() - 5,
                                2e-3 * uniform() - 1e-3};
        // n accumulates the characters written so far, so each field is appended right after the
        // previous one, and the remaining space shrinks with it.
        for (double v : vals)
            n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), "%18.8E", v);
        lines.emplace_back(buf, static_cast<std::size_t>(n));
    }
    return lines;
}

int fast_all(std::string_view line, tarvel::crossing_struct& c) {
    return tarvel::read_crossing_line(line, c);
}
// Reads only the fields selected by the mask, for comparison with reading all of them.
int fast_binning_fields(std::string_view line, tarvel::crossing_struct& c) {
    return tarvel::read_crossing_line(line, c,
                                      tarvel::crossing_t | tarvel::crossing_vec1 | tarvel::crossing_vec3);
}

// The reader is a template argument, so each registration below times the same loop around a
// direct call.
template <int (*Reader)(std::string_view, tarvel::crossing_struct&)>
void BM_crossing_line(benchmark::State& state) {
    const std::vector<std::string> lines = sample_lines();
    tarvel::crossing_struct c;
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Reader(lines[i], c));
        // Marking c as used keeps the compiler from dropping field stores that nothing reads.
        benchmark::DoNotOptimize(c);
        // Cycles through the 4096 sample lines. The mask works only because 4096 is a power of
        // two, and it must match the count in sample_lines.
        i = (i + 1) & 4095;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_TEMPLATE(BM_crossing_line, fast_all)->Name("crossing_line/fast_path");
BENCHMARK_TEMPLATE(BM_crossing_line, fast_binning_fields)->Name("crossing_line/fast_path_binning_fields");
BENCHMARK_TEMPLATE(BM_crossing_line, tarvel::read_crossing_line_general)
    ->Name("crossing_line/general_reader");

// ---- whole passes over generated files -------------------------------------------------

struct run_files {
    // One file per run, in run order.
    std::vector<std::string> paths;
    std::int64_t lines = 0;  // data lines in all
    // Non-empty when the files could not be made; every pass benchmark then skips with this text.
    std::string error;
};

// Looks for the tool next to the benchmark binary and in its parent directory, with the parent
// checked first. Returns an empty string if neither exists.
std::string make_runs_path() {
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    for (const fs::path& p : {exe.parent_path().parent_path() / "make_runs", exe.parent_path() / "make_runs"})
        if (fs::exists(p)) return p.string();
    return {};
}

const run_files& generated_runs() {
    // Initialised once per process. Later callers get the same paths, or the same error, without
    // generating anything again.
    static const run_files files = [] {
        run_files f;
        const char* env = std::getenv("TARVEL_BENCH_LINES");
        // Rounded up so that three runs hold at least the requested total. For the default
        // 10,000,000 lines, per_run is 10,000,002 / 3 = 3,333,334. A value that does not parse
        // reads as 0 lines per run.
        const std::int64_t total = env != nullptr ? std::atoll(env) : 10000000;
        const std::int64_t per_run = (total + 2) / 3;
        // The directory name carries the per-run count, so different sizes never reuse each
        // other's files.
        const fs::path dir = fs::temp_directory_path() / ("tarvel-bench-runs-" + std::to_string(per_run));
        // The marker is written only after make_runs succeeds, so an interrupted generation is
        // redone on the next start.
        if (!fs::exists(dir / "complete")) {
            const std::string tool = make_runs_path();
            if (tool.empty()) {
                f.error = "make_runs not found beside the benchmark";
                return f;
            }
            // Paths are single-quoted for the shell so that spaces in them survive.
            const std::string cmd = "'" + tool + "' --dir '" + dir.string() +
                                    "' --runs 3 --turns 5000 --lines " + std::to_string(per_run) +
                                    " --no-moments --no-list --seed 11";
            if (std::system(cmd.c_str()) != 0) {
                f.error = "make_runs failed";
                return f;
            }
            std::ofstream(dir / "complete") << "ok\n";
        }
        for (int r = 1; r <= 3; ++r) {
            char name[32];
            // Gives run001 to run003 under the shared directory.
            std::snprintf(name, sizeof name, "run%03d/harp_plane_hits.dat", r);
            f.paths.push_back((dir / name).string());
        }
        // This is the rounded-up total, the count that lines_per_s divides.
        f.lines = 3 * per_run;
        return f;
    }();
    return files;
}

// Seconds per iteration of the baselines, for the ratios of the later benchmarks.
double wc_seconds = 0;
// Zero until the corresponding baseline has run. The ratio counters of later benchmarks are left
// out while their baseline is still zero.
double naive_seconds = 0;

template <class Body>
void timed_iterations(benchmark::State& state, double* keep, Body body) {
    // Times each call of body with steady_clock and reports it as manual time, so the benchmark
    // must be registered with UseManualTime. The mean is stored through keep, and the ratios are
    // computed from it. For example, with wc at 0.5 s and a pass at 2 s, x_wc is 4. A baseline
    // gets no ratio against itself because keep points at its own global.
    double sum = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        body();
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(secs);
        sum += secs;
    }
    const double mean = sum / static_cast<double>(state.iterations());
    if (keep != nullptr) *keep = mean;
    const auto& f = generated_runs();
    state.counters["lines_per_s"] = static_cast<double>(f.lines) / mean;
    if (wc_seconds > 0 && keep != &wc_seconds) state.counters["x_wc"] = mean / wc_seconds;
    if (naive_seconds > 0 && keep != &naive_seconds) state.counters["naive_over_this"] = naive_seconds / mean;
}

void BM_wc_l(benchmark::State& state) {
    const auto& f = generated_runs();
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    std::string cmd = "wc -l";
    for (const auto& p : f.paths) cmd += " '" + p + "'";
    cmd += " > /dev/null";
    timed_iterations(state, &wc_seconds, [&] {
        // The shell and wc start-up are inside the timed body, and wc's output goes to /dev/null.
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("wc failed");
    });
}

// The naive reader: every line through std::getline, each field copied and read by strtod.
void BM_naive_reader(benchmark::State& state) {
    const auto& f = generated_runs();
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    timed_iterations(state, &naive_seconds, [&] {
        double sum = 0;
        for (const auto& p : f.paths) {
            std::ifstream in(p);
            std::string line;
            while (std::getline(in, line)) {
                // Lines containing the text harp are not parsed as data.
                if (line.find("harp") != std::string::npos) continue;
                // The same fixed columns as the fast path reads: 5 for the harp number, then eight
                // fields of 18. Each substr makes a new string so that strtol and strtod see a
                // terminated field.
                const long h = std::strtol(line.substr(0, 5).c_str(), nullptr, 10);
                for (int i = 0; i < 8; ++i)
                    sum +=
                        std::strtod(line.substr(5 + 18 * static_cast<std::size_t>(i), 18).c_str(), nullptr);
                sum += static_cast<double>(h);
            }
        }
        // The sum keeps the parsed values in use, so the parsing is not optimised away.
        benchmark::DoNotOptimize(sum);
    });
}

long resident_kib() {
    // The second number in statm is the resident page count. Multiplying by the page size in KiB
    // gives KiB; a 4096-byte page counts as 4 KiB.
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Standard output goes to /dev/null while a pass prints its progress lines.
class quiet_stdout {
public:
    quiet_stdout() {
        // Flushed before the redirect so that text already buffered by stdio goes to the real
        // output, not to /dev/null.
        std::fflush(stdout);
        saved_ = ::dup(1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::close(null);
    }
    ~quiet_stdout() {
        // Runs while fd 1 still points at /dev/null, so whatever it flushes is discarded rather
        // than printed between the results.
        rt::flush_all();
        ::dup2(saved_, 1);
        ::close(saved_);
    }

private:
    // A duplicate of the original fd 1, restored and closed by the destructor.
    int saved_;
};

// The same state object is reused by every iteration. The resident-size difference taken around
// the whole run measures what the passes leave allocated.
void bin_hits_pass(benchmark::State& state, bool first_pass) {
    const auto& f = generated_runs();
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    const long before = resident_kib();
    auto s = std::make_unique<tarvel::tarvel_state>();
    for (std::size_t k = 0; k < f.paths.size(); ++k) rt::place(s->file[k], f.paths[k]);
    for (auto& a : s->settings.active_fib) a = rt::logical(true);
    s->first_pass = first_pass;
    // The run directories' common parent, the directory that generated_runs created.
    const std::string copy =
        (fs::path(f.paths[0]).parent_path().parent_path() / "harp_plane_hits_all.dat").string();
    {
        quiet_stdout quiet;
        timed_iterations(state, nullptr, [&] {
            // The first pass writes the copy file anew each time, closing it included.
            if (first_pass) {
                // A new unit is taken and opened for each timed call, so opening and closing the
                // copy file count in the pass time.
                s->lun1 = lunget();
                rt::open_unit(s->lun1, copy, rt::open_mode::unknown);
            }
            tarvel::bin_hits(*s);
            if (first_pass) rt::close_unit(s->lun1);
        });
    }
    // What the state holds in memory after its passes (the accumulators, touched bins only).
    state.counters["state_resident_MiB"] = static_cast<double>(resident_kib() - before) / 1024.0;
}

void BM_bin_hits_first_pass(benchmark::State& state) { bin_hits_pass(state, true); }
void BM_bin_hits_later_pass(benchmark::State& state) { bin_hits_pass(state, false); }

// Registered in this order so that the baselines are measured before the passes.
BENCHMARK(BM_wc_l)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_naive_reader)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
// Later passes are registered ahead of first passes.
BENCHMARK(BM_bin_hits_later_pass)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bin_hits_first_pass)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
