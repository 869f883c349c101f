// Writing table rows through a compiled format and parsing crossing lines, each beside a
// naive baseline (snprintf per field; strtod on a copy of each field). The counter
// allocs_per_item shows the heap allocations per row or line once warmed up.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "runtime/field_read.hpp"
#include "runtime/format.hpp"

namespace {
// Atomic because operator new may be called from any thread. Relaxed order is enough for a plain
// count.
std::atomic<std::uint64_t> allocations{0};
}  // namespace

// Counts every allocation of the benchmark binary; otherwise the ordinary allocator.
void* operator new(std::size_t n) {
    // Every allocation of the binary passes through this function, so differences in the count
    // taken around a loop give that loop's allocations.
    allocations.fetch_add(1, std::memory_order_relaxed);
    // A zero-byte request is turned into one byte so that a distinct non-null pointer is returned.
    // A failed malloc throws, as operator new must.
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
// The pair of the malloc above; GCC cannot see through the replacement and warns.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
// The sized form is also replaced, so every delete pairs with the malloc above.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

// Thirteen fields of 18 columns, with 2 leading spaces and 1 space before the sixth field: 2 + 13
// × 18 + 1 = 237 characters. BM_write_rows_snprintf builds the same layout by hand.
constexpr const char* row_format = "(2x,2i18,2es18.4,i18,1x,es18.4, 7es18.4)";
// Five columns for the harp number, then eight reals of 18 columns: 149 characters.
constexpr const char* crossing_format = "(i5,8es18.8)";
constexpr int rows = 4096;

// One row's values, in the order the format consumes them: a, b, r[0], r[1], c, then r[2] to r[9].
struct row {
    std::int32_t a, b, c;
    double r[10];
};

std::vector<row> make_rows() {
    // Fixed seeds keep the rows identical from run to run. Mantissas within ±10, scaled by 10^-12
    // to 10^12, exercise many exponents. c ranges from -3 to 3, so negative integers occur too.
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> mant(-10.0, 10.0);
    std::uniform_int_distribution<int> expo(-12, 12);
    std::vector<row> v(rows);
    for (row& x : v) {
        x.a = static_cast<std::int32_t>(rng() % 600001);
        x.b = static_cast<std::int32_t>(rng() % 100000);
        x.c = static_cast<std::int32_t>(rng() % 7) - 3;
        for (double& d : x.r) d = mant(rng) * std::pow(10.0, expo(rng));
    }
    return v;
}

void report(benchmark::State& state, std::uint64_t allocs_before, std::size_t bytes) {
    // Each iteration handles all 4096 rows, so allocs_per_item is the count of allocations per row
    // or per line.
    const auto items = static_cast<double>(state.iterations()) * rows;
    state.SetItemsProcessed(static_cast<std::int64_t>(items));
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["allocs_per_item"] =
        static_cast<double>(allocations.load(std::memory_order_relaxed) - allocs_before) / items;
}

void BM_write_rows_format(benchmark::State& state) {
    const std::vector<row> data = make_rows();
    const rt::format f(row_format);
    rt::record_writer w(f);
    std::size_t bytes = 0;
    // Run before the snapshot, so allocations made while the writer first grows are not counted.
    for (const row& x : data) w.reset() << x.a << x.b << x.r[0] << x.r[1] << x.c << x.r[2];  // warm up
    const std::uint64_t before = allocations.load();
    for (auto _ : state) {
        for (const row& x : data) {
            w.reset() << x.a << x.b << x.r[0] << x.r[1] << x.c << x.r[2];
            // The remaining seven reals fill the 7es18.4 group.
            for (int k = 3; k < 10; ++k) w << x.r[k];
            bytes += w.str().size();
            benchmark::DoNotOptimize(w.str().data());
        }
    }
    report(state, before, bytes);
}
BENCHMARK(BM_write_rows_format);

void BM_write_rows_snprintf(benchmark::State& state) {
    const std::vector<row> data = make_rows();
    std::string line;
    // 512 bytes covers the 237-character row, and assign keeps the capacity, so appends stay
    // within the buffer reserved before the count starts.
    line.reserve(512);
    std::size_t bytes = 0;
    const std::uint64_t before = allocations.load();
    for (auto _ : state) {
        for (const row& x : data) {
            char buf[64];
            // Matches the format's 2x.
            line.assign(2, ' ');
            // snprintf returns the field length. Each field of 18 columns fits well within the
            // 64-byte buffer.
            auto put = [&](int n) { line.append(buf, static_cast<std::size_t>(n)); };
            put(std::snprintf(buf, sizeof buf, "%18d", x.a));
            put(std::snprintf(buf, sizeof buf, "%18d", x.b));
            put(std::snprintf(buf, sizeof buf, "%18.4E", x.r[0]));
            put(std::snprintf(buf, sizeof buf, "%18.4E", x.r[1]));
            put(std::snprintf(buf, sizeof buf, "%18d", x.c));
            // Matches the 1x before the sixth field.
            line.push_back(' ');
            put(std::snprintf(buf, sizeof buf, "%18.4E", x.r[2]));
            for (int k = 3; k < 10; ++k) put(std::snprintf(buf, sizeof buf, "%18.4E", x.r[k]));
            bytes += line.size();
            benchmark::DoNotOptimize(line.data());
        }
    }
    report(state, before, bytes);
}
BENCHMARK(BM_write_rows_snprintf);

// The lines come from the program's own format, so both parsers read exactly the text that format
// produces.
std::vector<std::string> make_lines() {
    std::mt19937_64 rng(2);
    std::uniform_real_distribution<double> mant(-10.0, 10.0);
    std::uniform_int_distribution<int> expo(-9, 3);
    std::vector<std::string> lines;
    for (int k = 0; k < rows; ++k) {
        lines.push_back(
            rt::format_record(crossing_format, static_cast<std::int32_t>(1 + rng() % 4),
                              mant(rng) * std::pow(10.0, expo(rng)), mant(rng) * std::pow(10.0, expo(rng)),
                              mant(rng) * std::pow(10.0, expo(rng)), mant(rng) * std::pow(10.0, expo(rng)),
                              mant(rng) * std::pow(10.0, expo(rng)), mant(rng) * std::pow(10.0, expo(rng)),
                              mant(rng) * std::pow(10.0, expo(rng)), mant(rng) * std::pow(10.0, expo(rng))));
    }
    return lines;
}

std::size_t total_size(const std::vector<std::string>& lines) {
    std::size_t n = 0;
    for (const std::string& l : lines) n += l.size();
    return n;
}

void BM_parse_crossing_fields(benchmark::State& state) {
    const std::vector<std::string> lines = make_lines();
    const std::uint64_t before = allocations.load();
    for (auto _ : state) {
        for (const std::string& line : lines) {
            const std::string_view s(line);
            std::int32_t harp = 0;
            double v[8];
            bool ok = rt::read_int_field(s.substr(0, 5), harp);
            // A single failed field turns ok false.
            for (std::size_t k = 0; k < 8; ++k) ok &= rt::read_real_field(s.substr(5 + 18 * k, 18), 8, v[k]);
            benchmark::DoNotOptimize(ok);
            benchmark::DoNotOptimize(v);
        }
    }
    // Bytes count the whole text once per iteration.
    report(state, before, total_size(lines) * state.iterations());
}
BENCHMARK(BM_parse_crossing_fields);

void BM_parse_crossing_strtod(benchmark::State& state) {
    const std::vector<std::string> lines = make_lines();
    const std::uint64_t before = allocations.load();
    for (auto _ : state) {
        for (const std::string& line : lines) {
            // Holds 18 characters and a terminator. std::string::copy does not terminate, so the
            // terminator is set after each copy, and no string is allocated per field.
            char buf[19];
            line.copy(buf, 5, 0);
            buf[5] = '\0';
            const long harp = std::strtol(buf, nullptr, 10);
            double v[8];
            for (std::size_t k = 0; k < 8; ++k) {
                line.copy(buf, 18, 5 + 18 * k);
                buf[18] = '\0';
                v[k] = std::strtod(buf, nullptr);
            }
            benchmark::DoNotOptimize(harp);
            benchmark::DoNotOptimize(v);
        }
    }
    report(state, before, total_size(lines) * state.iterations());
}
BENCHMARK(BM_parse_crossing_strtod);

}  // namespace
