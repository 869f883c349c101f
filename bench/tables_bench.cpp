// Harp table writing: the program's writer (compiled formats into a reused record) against
// a naive writer of the same rows (snprintf per field, iostream per line) and against
// writing the same bytes raw, all in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "programs/tarvel/harp_table.hpp"
#include "programs/tarvel/side_tables.hpp"
#include "programs/tarvel/harp_values.hpp"
#include "runtime/units.hpp"

namespace {

// Rows per harp. Four harps give up to 200,000 candidate bins.
constexpr int bins_per_harp = 50000;
// The number of lines at the top of the program's table to skip before comparing its rows with the
// naive writer's.
constexpr int header_lines = 23;

// Shared by all the benchmarks here through data(). Its constructor makes a temporary directory
// and changes into it, so the writers' relative file names land there. Its destructor closes the
// units, restores the working directory and removes the directory.
struct bench_data {
    std::filesystem::path dir;
    std::filesystem::path old_cwd;
    std::unique_ptr<tarvel::tarvel_state> s = std::make_unique<tarvel::tarvel_state>();
    long rows = 0;

    bench_data() {
        char templ[] = "/tmp/tarvel-bench-XXXXXX";
        dir = ::mkdtemp(templ);
        old_cwd = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        // The writers' console lines go to a file, not between the benchmark results.
        rt::open_unit(rt::unit_stdout, "console.txt", rt::open_mode::unknown);

        tarvel::tarvel_state& st = *s;
        // The width is rounded to float first and then widened to double.
        st.settings.time_bin[0] = static_cast<double>(1.25e-9f);
        st.ix_timbin = 1;
        st.tbin_max = bins_per_harp;
        st.n = 15;
        st.m = 32768;
        st.cells = st.m;
        // One block of m cells per harp. The naive writer indexes a row's spectrum value as (h -
        // 1) × cells + min(tbin, m) - 1. For harp 2 and bin 40000 that is 32768 + 32768 - 1 =
        // 65535, so bins beyond m reuse the block's last cell.
        const auto cells = static_cast<std::size_t>(4 * st.cells);
        st.datac = tarvel::make_complex_buffer(cells);
        st.datac_ave = tarvel::make_complex_buffer(cells);
        st.datac_rms = tarvel::make_complex_buffer(cells);
        std::mt19937_64 gen(12345);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (std::size_t i = 0; i < cells; ++i) {
            st.datac[i] = {u(gen) * 1e4, u(gen) * 1e3};
            st.datac_ave[i] = {u(gen) * 1e-1, u(gen) * 1e-2};
            st.datac_rms[i] = {u(gen) * 1e-4, u(gen) * 1e-5};
        }
        for (int h = 1; h <= 4; ++h) {
            for (int b = 1; b <= bins_per_harp; ++b) {
                auto& bin = st.bin(h, b);
                // About one bin in ten is left without a plane, and the writers skip those bins.
                // rows counts only the filled bins.
                if (gen() % 10 == 0) continue;  // some bins without crossings
                // plane is from 1 to 5, so x / plane never divides by zero.
                bin.plane = 1 + static_cast<int>(gen() % 5);
                bin.ntotal = static_cast<int>(gen() % 4);
                bin.average = u(gen) * 0.039;
                bin.rms = (u(gen) + 1.0) * 1e-4;
                bin.x = u(gen) * 0.05;
                ++rows;
            }
        }
    }
    ~bench_data() {
        rt::close_all();
        std::filesystem::current_path(old_cwd);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

bench_data& data() {
    static bench_data d;
    // A function-local static: built on first use, and destroyed at program exit.
    return d;
}

std::string read_all(const char* name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The rows as a straightforward writer produces them: one snprintf per field.
void naive_rows(const tarvel::tarvel_state& s, const char* name) {
    // Rebuilt per call, so each timed iteration truncates and rewrites naive.dat.
    std::ofstream out(name);
    const double w = s.settings.time_bin[0];
    char field[64];
    for (int h = 1; h <= 4; ++h) {
        for (int tbin = 1; tbin <= s.tbin_max; ++tbin) {
            const auto& b = s.bin(h, tbin);
            if (b.plane <= 0) continue;
            // Bins past m reuse the last cell of the harp's block.
            const std::size_t c = static_cast<std::size_t>((h - 1) * s.cells + std::min(tbin, s.m) - 1);
            std::string line = "  ";
            auto put_i = [&](int v) {
                std::snprintf(field, sizeof field, "%18d", v);
                line += field;
            };
            auto put_e = [&](double v) {
                std::snprintf(field, sizeof field, "%18.4E", v);
                line += field;
            };
            put_i(h);
            put_i(tbin);
            put_e(b.average);
            put_e(b.rms);
            put_i(b.ntotal);
            line += ' ';
            put_e(tarvel::bin_mhz(tbin, w, s.m));
            // Six fields: the real and imaginary parts of the spectrum, its average and its rms,
            // in that order.
            for (const auto* a : {&s.datac, &s.datac_ave, &s.datac_rms}) {
                put_e((*a)[c].real());
                put_e((*a)[c].imag());
            }
            put_e(b.x / b.plane);
            out << line << '\n';
        }
    }
}

void BM_harp_table_writer(benchmark::State& state) {
    bench_data& d = data();
    for (auto _ : state) tarvel::write_harp_table(*d.s);
    state.SetItemsProcessed(state.iterations() * d.rows);
    // 238 bytes a row: 237 characters plus the newline. The 10-percent gaps leave the row count,
    // not this width, to vary.
    state.SetBytesProcessed(state.iterations() * d.rows * 238);
    state.counters["rows"] = static_cast<double>(d.rows);
}

void BM_harp_table_naive(benchmark::State& state) {
    bench_data& d = data();
    // The naive writer must produce the program's rows, byte for byte.
    tarvel::write_harp_table(*d.s);
    // Checked once, before timing: the program's table minus its header lines must equal the naive
    // file byte for byte.
    naive_rows(*d.s, "naive.dat");
    std::string table = read_all("FiberHarp-001.25ns.dat");
    std::size_t pos = 0;
    // Each find moves pos to just after the next newline.
    for (int k = 0; k < header_lines; ++k) pos = table.find('\n', pos) + 1;
    if (table.substr(pos) != read_all("naive.dat"))
        state.SkipWithError("naive rows differ from the program's");
    for (auto _ : state) naive_rows(*d.s, "naive.dat");
    state.SetItemsProcessed(state.iterations() * d.rows);
    state.SetBytesProcessed(state.iterations() * d.rows * 238);
}

// The same number of bytes written from memory in 1 MiB blocks, as dd would.
void BM_harp_table_raw_bytes(benchmark::State& state) {
    bench_data& d = data();
    tarvel::write_harp_table(*d.s);
    const std::string table = read_all("FiberHarp-001.25ns.dat");
    for (auto _ : state) {
        int fd = ::open("raw.dat", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Full 1 MiB writes and then one shorter final write for the remainder.
        for (std::size_t off = 0; off < table.size(); off += 1 << 20) {
            const std::size_t n = std::min<std::size_t>(1 << 20, table.size() - off);
            if (::write(fd, table.data() + off, n) < 0) state.SkipWithError("write failed");
        }
        ::close(fd);
    }
    state.SetItemsProcessed(state.iterations() * d.rows);
    state.SetBytesProcessed(state.iterations() * static_cast<long>(table.size()));
}

// The side tables of one pass with three active fibres and m = 32768.
void BM_side_tables(benchmark::State& state) {
    bench_data& d = data();
    tarvel::tarvel_state& s = *d.s;
    s.wbin = "001.25";
    for (int iy = -1; iy <= 1; ++iy) {
        // Activates fibres 2, 3 and 4, that is iy + 3 for iy from -1 to 1.
        s.settings.active_fib[static_cast<std::size_t>(iy + 3)] = rt::logical(true);
        for (int h = 0; h < 4; ++h) {
            auto& f = s.fft_fiber[static_cast<std::size_t>(h)][static_cast<std::size_t>(iy + 3)];
            // Buffers are allocated only when missing, so later runs reuse them.
            if (!f) f = tarvel::make_complex_buffer(static_cast<std::size_t>(s.m));
        }
    }
    for (auto _ : state) {
        tarvel::write_side_tables(s);
        for (int unit = 30; unit <= 70; ++unit) rt::close_unit(unit);  // the per-fibre tables stay open
    }
    // Items are 2 rows per bin plus 12 per spectrum cell: 2 × 50,000 + 12 × 32,768 = 493,216 per
    // iteration.
    state.SetItemsProcessed(state.iterations() * (2L * s.tbin_max + 12L * s.m));
}

}  // namespace

BENCHMARK(BM_harp_table_writer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_harp_table_naive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_harp_table_raw_bytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_side_tables)->Unit(benchmark::kMillisecond);
