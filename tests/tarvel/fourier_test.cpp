#include "programs/tarvel/fourier.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "programs/tarvel/fft_plan.hpp"
#include "runtime/free_format.hpp"
#include "runtime/platform/fp_mode.hpp"
#include "runtime/units.hpp"
#include "support/test_support.hpp"
#include "tests/tarvel/peak_search_oracle.hpp"

namespace {

using tarvel::complex_t;
using tarvel::tarvel_state;

std::string int12(int v) { return test_support::int_field(v, 12); }

template <class F>
std::string capture_stdout(F f) {
    rt::flush_all();
    testing::internal::CaptureStdout();
    f();
    rt::flush_all();
    return testing::internal::GetCapturedStdout();
}

std::string run_spectra(tarvel_state& s) {
    return capture_stdout([&] { tarvel::compute_spectra(s); });
}

// The transform with positive exponent as its defining sum, in long double.
std::vector<std::complex<long double>> direct_transform(const std::vector<std::complex<long double>>& x) {
    const std::size_t n = x.size();
    const long double pi = 3.141592653589793238462643383279502884L;
    std::vector<std::complex<long double>> out(n);
    for (std::size_t k = 0; k < n; ++k) {
        std::complex<long double> sum = 0;
        for (std::size_t j = 0; j < n; ++j) {
            const long double angle =
                2 * pi * static_cast<long double>((j * k) % n) / static_cast<long double>(n);
            sum += x[j] * std::complex<long double>(std::cos(angle), std::sin(angle));
        }
        out[k] = sum;
    }
    return out;
}

// Transformed values against the transform of the expected (real) series.
void expect_transform_of(const complex_t* got, const std::vector<double>& series, double tol,
                         const char* what) {
    std::vector<std::complex<long double>> x(series.begin(), series.end());
    const auto want = direct_transform(x);
    for (std::size_t k = 0; k < series.size(); ++k) {
        EXPECT_NEAR(got[k].real(), static_cast<double>(want[k].real()), tol) << what << " index " << k;
        EXPECT_NEAR(got[k].imag(), static_cast<double>(want[k].imag()), tol) << what << " index " << k;
    }
}

double single(double v) { return static_cast<double>(static_cast<float>(v)); }

TEST(SpectrumTransform, MatchesDefiningSum) {
    const int n = 64;
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    // An aligned array and one shifted by one cell, which may need a plan of its own alignment.
    tarvel::complex_buffer buf = tarvel::make_complex_buffer(n + 1);
    for (int shift : {0, 1, 0}) {
        complex_t* data = buf.get() + shift;
        std::vector<std::complex<long double>> x(n);
        for (int i = 0; i < n; ++i) {
            data[i] = complex_t(unit(rng), unit(rng));
            x[i] = data[i];
        }
        const auto want = direct_transform(x);
        tarvel::transform_backward(data, n);
        for (int k = 0; k < n; ++k) {
            EXPECT_NEAR(data[k].real(), static_cast<double>(want[k].real()), 1e-12) << shift << " " << k;
            EXPECT_NEAR(data[k].imag(), static_cast<double>(want[k].imag()), 1e-12) << shift << " " << k;
        }
    }
}

TEST(Spectra, SpectrumLengthFromSinglePrecisionLogarithm) {
    struct length_case {
        int tbin_max, n, m;
    };
    // The highest bins that are exact powers of two and give the next lower one are exactly
    // 8192, 32768, 131072 and 524288; 16384 is not among them.
    const length_case cases[] = {{0, 0, 1},
                                 {1, 0, 1},
                                 {2, 1, 2},
                                 {1000, 9, 512},
                                 {8192, 12, 4096},
                                 {8193, 13, 8192},
                                 {16384, 14, 16384},
                                 {32768, 14, 16384},
                                 {32767, 14, 16384},
                                 {131072, 16, 65536},
                                 {524288, 18, 262144},
                                 {600000, 19, 524288}};
    for (const auto& c : cases) {
        tarvel_state s;
        s.tbin_max = c.tbin_max;
        const std::string out = run_spectra(s);
        EXPECT_EQ(s.n, c.n) << c.tbin_max;
        EXPECT_EQ(s.m, c.m) << c.tbin_max;
        EXPECT_EQ(s.cells, c.m) << c.tbin_max;
        // Nothing binned is said before the length lines.
        const std::string note =
            c.tbin_max == 0 ? "  nothing binned (tbin_max = 0): spectra of length 1\n" : "";
        const std::string head =
            note + " log(tbin_max)/log(two)=" + int12(c.n) + "\n two**n =" + int12(c.m) + "\n";
        EXPECT_EQ(out.substr(0, head.size()), head) << c.tbin_max;
    }
}

// Harp 2 with hits on fibres -3 (twice) and 1 (three times): the mean series is relative to the
// closed orbit, and every series is rounded through single precision before its transform.
TEST(Spectra, SeriesRoundedThroughSinglePrecision) {
    tarvel_state s;
    s.settings.active_fib[0] = rt::logical(true);
    s.settings.active_fib[4] = rt::logical(true);
    s.tbin_max = 100;  // m = 64
    s.tot_hits[1][0] = 2;
    s.tot_hits[1][4] = 3;
    const int m = 64;
    std::vector<double> counts(m), means(m), means_unrounded(m), variances(m), fib_m3(m), fib_p1(m),
        harp1_means(m);
    double closed_orbit = 0.0;
    closed_orbit = closed_orbit + 2.0 * tarvel::fiber_pos[0];
    closed_orbit = closed_orbit + 3.0 * tarvel::fiber_pos[4];
    closed_orbit /= 5.0;
    for (int i = 1; i <= 100; ++i) {
        tarvel::harp_struct& b = s.bin(2, i);
        b.fiber[0] = i % 3;
        b.fiber[4] = i % 5;
        b.fiber[2] = 7;  // inactive: enters nothing
        b.ntotal = b.fiber[0] + b.fiber[4];
        b.average = 0.013 + 1e-7 * i;
        b.rms = 1e-5 + 1.234567e-9 * i;
        s.bin(1, i).average = 0.02 + 3e-8 * i;  // harp 1 has no fibre hits: closed orbit 0
        if (i > m) continue;
        counts[i - 1] = b.ntotal;
        means[i - 1] = single(b.average - closed_orbit);
        means_unrounded[i - 1] = b.average - closed_orbit;
        variances[i - 1] = single(b.rms);
        fib_m3[i - 1] = b.fiber[0];
        fib_p1[i - 1] = b.fiber[4];
        harp1_means[i - 1] = single(s.bin(1, i).average);
    }
    run_spectra(s);
    ASSERT_EQ(s.m, m);
    const complex_t* row2 = s.datac.get() + s.cells;
    expect_transform_of(row2, counts, 1e-11, "counts");
    expect_transform_of(s.datac_ave.get() + s.cells, means, 1e-13, "means");
    expect_transform_of(s.datac_rms.get() + s.cells, variances, 1e-16, "variances");
    expect_transform_of(s.fft_fiber[1][0].get(), fib_m3, 1e-11, "fibre -3");
    expect_transform_of(s.fft_fiber[1][4].get(), fib_p1, 1e-11, "fibre 1");
    expect_transform_of(s.datac_ave.get(), harp1_means, 1e-13, "harp 1 means");
    // The rounding is visible at this tolerance: the unrounded series has another sum.
    double sum_rounded = 0.0, sum_unrounded = 0.0;
    for (int i = 0; i < m; ++i) {
        sum_rounded += means[i];
        sum_unrounded += means_unrounded[i];
    }
    ASSERT_GT(std::fabs(sum_rounded - sum_unrounded), 1e-11);
    EXPECT_EQ(s.fft_fiber[1][2], nullptr);
}

// A small state end to end: the console shows the two length lines, then per harp its line
// and the peak lines of the counts, means, variances and active fibres in that order.
TEST(Spectra, PassOnFewHits) {
    tarvel_state s;
    s.settings.active_fib[3] = rt::logical(true);  // fibres 0 and 1
    s.settings.active_fib[4] = rt::logical(true);
    s.tbin_max = 100;
    const int pattern[4] = {15, 10, 5, 10};  // period 4: frequency indices 16 and 48
    for (int i = 0; i <= 100; ++i) {
        tarvel::harp_struct& b = s.bin(1, i);
        b.fiber[3] = pattern[i % 4];
        b.fiber[4] = i % 8 == 0 ? 4 : 0;
        b.ntotal = b.fiber[3] + b.fiber[4];
        s.tot_hits[0][3] += b.fiber[3];
        s.tot_hits[0][4] += b.fiber[4];
        // Harp 2: hits on fibres -1 and 1 whose mean and variance vary from bin to bin.
        tarvel::harp_struct& c = s.bin(2, i);
        c.fiber[2] = 1 + i % 3;
        c.fiber[4] = i % 4 == 0 ? 2 : 0;
        c.ntotal = c.fiber[2] + c.fiber[4];
        c.average = (c.fiber[2] * tarvel::fiber_pos[2] + c.fiber[4] * tarvel::fiber_pos[4]) / c.ntotal;
        c.rms = c.fiber[4] == 0 ? 0.0 : 1e-4 * c.fiber[2];
        s.tot_hits[1][2] += c.fiber[2];
        s.tot_hits[1][4] += c.fiber[4];
    }
    const std::array<double, tarvel::n_peaks> mark = [] {
        std::array<double, tarvel::n_peaks> f;
        f.fill(-5.0);
        return f;
    }();
    for (auto* lists : {&s.fr, &s.tune, &s.width}) {
        for (auto& l : *lists) l.freq = mark;
    }
    const std::string out = run_spectra(s);

    const int m = 64;
    std::string expected = " log(tbin_max)/log(two)=" + int12(6) + "\n two**n =" + int12(m) + "\n";
    auto oracle = [&](const complex_t* data, const std::array<double, tarvel::n_peaks>& before) {
        std::array<double, tarvel::n_peaks> f = before;
        std::string lines = capture_stdout([&] { peak_search_oracle::find_peak_freq_scan(data, 1, m, f); });
        return std::make_pair(f, lines);
    };
    for (int h = 1; h <= 4; ++h) {
        // Harps 3 and 4 have no fibre hit: their closed orbit is taken as 0, and said so.
        if (h >= 3) expected += "  harp" + int12(h) + " has no fibre hit: closed orbit taken as 0\n";
        rt::free_writer w;
        w << " tbin_max = " << s.tbin_max << " log(two) = " << std::log(2.0) << " n= " << 6 << " m = " << m
          << " size(data_cos(fiberNum,:) = " << m;
        for (const auto& line : w.records()) expected += line + "\n";
        const std::size_t row = static_cast<std::size_t>(h - 1) * m;
        const auto fr = oracle(s.datac.get() + row, mark);
        const auto tune = oracle(s.datac_ave.get() + row, mark);
        const auto width = oracle(s.datac_rms.get() + row, mark);
        EXPECT_EQ(s.fr[h - 1].freq, fr.first) << h;
        EXPECT_EQ(s.tune[h - 1].freq, tune.first) << h;
        EXPECT_EQ(s.width[h - 1].freq, width.first) << h;
        expected += fr.second + tune.second + width.second;
        for (int k : {3, 4}) {
            const auto fib = oracle(s.fft_fiber[h - 1][k].get(), {});
            expected += fib.second;
            EXPECT_EQ(s.fiber_tune[h - 1][k].freq, fib.first) << h << " " << k;
        }
    }
    EXPECT_EQ(out, expected);

    // The count spectrum of harp 1 peaks at frequency indices 16 and 48, stored plus 2 plus 0.5.
    EXPECT_NEAR(s.fr[0].freq[0], 18.5, 1e-9);
    EXPECT_NEAR(s.fr[0].freq[1], 50.5, 1e-9);
    EXPECT_NEAR(s.fiber_tune[0][3].freq[0], 18.5, 1e-9);
    // Means relative to the closed orbit (0 here) and variances are zero: lists kept.
    EXPECT_EQ(s.tune[0].freq, mark);
    EXPECT_EQ(s.width[0].freq, mark);
    EXPECT_NE(s.tune[1].freq, mark);
    EXPECT_NE(s.width[1].freq, mark);
    EXPECT_EQ(s.fr[2].freq, mark);
    EXPECT_EQ(s.fiber_tune[0][0].freq, (std::array<double, tarvel::n_peaks>{}));
    EXPECT_EQ(s.fft_fiber[0][0], nullptr);

    // A second pass of the same length reuses every array; a longer one enlarges them.
    const complex_t* datac = s.datac.get();
    const complex_t* fib = s.fft_fiber[2][4].get();
    run_spectra(s);
    EXPECT_EQ(s.datac.get(), datac);
    EXPECT_EQ(s.fft_fiber[2][4].get(), fib);
    EXPECT_NEAR(s.fr[0].freq[0], 18.5, 1e-9);

    s.tbin_max = 300;  // m = 256
    const std::string longer = run_spectra(s);
    EXPECT_EQ(s.m, 256);
    EXPECT_EQ(s.cells, 256);
    rt::free_writer w;
    w << " tbin_max = " << 300 << " log(two) = " << std::log(2.0) << " n= " << 8 << " m = " << 256
      << " size(data_cos(fiberNum,:) = " << 256;
    EXPECT_NE(longer.find(w.records().front()), std::string::npos);
    expect_transform_of(
        s.fft_fiber[0][3].get(),
        [&] {
            std::vector<double> v(256);
            for (int i = 1; i <= 256; ++i) v[i - 1] = s.bin(1, i).fiber[3];
            return v;
        }(),
        1e-10, "fibre 0, longer pass");
}

// Under the program's floating-point mode nothing traps: no crossing binned at all, and harps
// without fibre hits beside one with hits.
TEST(SpectraDeathTest, NoTrapUnderProgramMode) {
    EXPECT_EXIT(
        {
            rt::platform::set_floating_point_mode();
            rt::open_unit(rt::unit_stdout, "/dev/null", rt::open_mode::unknown);
            tarvel_state empty;
            tarvel::compute_spectra(empty);
            tarvel_state s;
            s.settings.active_fib[6] = rt::logical(true);
            s.tbin_max = 5000;
            for (int i = 0; i <= 5000; i += 7) {
                s.bin(3, i).fiber[6] = 1;
                s.bin(3, i).ntotal = 1;
                s.bin(3, i).average = tarvel::fiber_pos[6];
                s.bin(4, i).plane = 2;
                s.tot_hits[2][6] += 1;
            }
            tarvel::compute_spectra(s);
            std::exit(s.m == 4096 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
