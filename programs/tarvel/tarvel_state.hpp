#pragma once
// The state of one run of tarvel: settings, run list, harp accumulators, spectra and peak
// lists. One instance is owned by the driver and handed by reference to every step.
#include <array>
#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/logical.hpp"

namespace tarvel {

using complex_t = std::complex<double>;

inline constexpr int n_harps = 4;
inline constexpr int n_time_bins = 600000;  // bins 0..n_time_bins
inline constexpr int n_bins_per_harp = n_time_bins + 1;
inline constexpr int n_fibers = 7;  // fibre index -3..3 is stored at 0..6
inline constexpr int fiber_lo = -3;
inline constexpr int n_runs = 200;
inline constexpr int n_peaks = 100;
inline constexpr int run_entry_len = 160;
inline constexpr int runs_binned = 3;  // the hit binning reads run-list entries 1..3

// A 32-bit integer sum that wraps on overflow instead of being undefined.
inline std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// The revolution period, a single-precision constant held as a 64-bit float.
inline constexpr double turn_period = static_cast<double>(1.49e-7f);

// Fibre centres (the same for the x- and the y-measuring harps), index -3..3 at 0..6.
inline constexpr std::array<double, n_fibers> fiber_pos = {
    static_cast<double>(-0.039f), static_cast<double>(-0.026f), static_cast<double>(-0.013f), 0.0,
    static_cast<double>(0.013f),  static_cast<double>(0.026f),  static_cast<double>(0.039f)};

// The fields of one harp plane and time bin that the binning fills and the tables read:
// one cache line per bin.
struct harp_struct {
    std::array<std::int32_t, n_fibers> fiber;  // hits per fibre
    std::int32_t ntotal;                       // fibre hits
    std::int32_t plane;                        // crossings of the plane
    std::int32_t unused_pad;
    double average;  // running mean of the hit-fibre centres
    double rms;      // running population variance of them
    double x;        // sum of the measured coordinate
};
static_assert(sizeof(harp_struct) == 64);

// A peak list: 100 refined peak positions (see find_peak_freq).
struct peak_list_struct {
    std::array<double, n_peaks> freq{};
};

struct settings_struct {
    std::array<double, 4> time_bin = {static_cast<double>(1.25e-9f), static_cast<double>(10e-9f),
                                      static_cast<double>(15e-9f), static_cast<double>(150e-9f)};
    double radius = static_cast<double>(2.5e-4f);
    std::int32_t start_turns = 0;
    std::int32_t end_turns = 0;
    std::array<rt::logical, n_fibers> active_fib{};  // index -3..3 at 0..6
    rt::logical unwrap{false};
    rt::logical capture_count{false};
    rt::logical harp_anal{false};
    std::int32_t turns_to_store = 10;
    rt::logical compile_time{false};
};

// Storage of complex series from fftw_malloc (aligned for the transforms), freed with fftw_free.
struct fftw_deleter {
    void operator()(complex_t* p) const;
};
using complex_buffer = std::unique_ptr<complex_t[], fftw_deleter>;
complex_buffer make_complex_buffer(std::size_t n);  // zero-filled

struct free_deleter {
    void operator()(void* p) const;
};

// The fields of one crossing file's data lines that the binning uses, kept from the first
// pass so that the later passes bin from memory. Lines in blocks of 2 MiB (no copying as
// they grow; each block can be one huge page); the harp number as 1..4, or 0 for a number
// outside 1..4, which `odd_harps` gives with its line number in the file.
struct kept_crossings {
    static constexpr std::size_t block_bytes = std::size_t{2} << 20;
    static constexpr std::size_t block_lines = block_bytes / (2 * sizeof(double) + 1);
    struct block {
        std::array<double, block_lines> t;
        std::array<double, block_lines> v;  // the coordinate the harp measures
        std::array<std::int8_t, block_lines> h;
    };
    static_assert(sizeof(block) <= block_bytes);
    struct odd_harp {
        std::size_t index;  // among the kept lines
        std::int32_t h;
        std::int64_t line_no;
    };
    std::vector<std::unique_ptr<block, free_deleter>> blocks;  // each from aligned_alloc
    std::size_t count = 0;
    std::vector<odd_harp> odd_harps;
    std::size_t bytes() const {
        return blocks.size() * block_bytes + odd_harps.capacity() * sizeof(odd_harp);
    }
};

// Bytes of kept crossing fields allowed in all: the full-size case (10 million lines, 17
// bytes each) fits; past it the later passes read the files again.
inline constexpr std::size_t default_crossing_budget = std::size_t{384} << 20;

// Storage that a step keeps from one call to the next, defined by the step: the peak search's
// work (peak_search.cpp) and the slot tables of the time-dependent moments
// (compile_time_dep.cpp).
struct peak_search_work;
struct time_dep_tables;
struct work_deleter {
    void operator()(peak_search_work* w) const;
    void operator()(time_dep_tables* t) const;
};

struct tarvel_state {
    settings_struct settings;

    // Run list: 200 entries of 160 characters, index 1..200 stored at 0..199.
    std::array<std::string, n_runs> file;
    std::string dir_file_name;  // 50 characters
    std::int32_t k = 0;         // runs read by the discovery
    std::int32_t ios = 0;
    std::int32_t lun = 0;
    std::int32_t lun1 = 0;  // the copy-file slot
    std::int32_t num_fib = 0;
    std::int32_t ix_timbin = 1;
    std::int32_t tbin_max = 0;
    std::int32_t lines = 0;
    bool first_pass = true;  // the copy file is filled while this holds
    // Crossing fields of run-list entries 1..3 kept by the first pass (null: read the file).
    std::size_t crossing_budget = default_crossing_budget;
    std::array<std::unique_ptr<kept_crossings>, runs_binned> kept;

    // Accumulators: harp h (1..4), bin 0..600000; zero at start.
    std::unique_ptr<harp_struct[], free_deleter> harp;
    std::array<std::array<std::int32_t, n_fibers>, n_harps> tot_hits{};
    harp_struct& bin(int h, int tbin) {
        return harp[static_cast<std::size_t>(h - 1) * n_bins_per_harp + tbin];
    }
    const harp_struct& bin(int h, int tbin) const {
        return harp[static_cast<std::size_t>(h - 1) * n_bins_per_harp + tbin];
    }

    // Spectra: exponent n and length m of the current pass; the work arrays have
    // `cells` cells per harp (cell i of harp h, 1-based, at [(h-1)*cells + i-1]).
    std::int32_t n = 0;
    std::int32_t m = 0;
    std::int32_t cells = 0;
    complex_buffer datac, datac_ave, datac_rms;
    // Per-fibre series of the active fibres: fft_fiber[h-1][j+3], bins 1..m at 0..m-1.
    std::array<std::array<complex_buffer, n_fibers>, n_harps> fft_fiber;
    std::array<peak_list_struct, n_harps> fr, tune, width;
    std::array<std::array<peak_list_struct, n_fibers>, n_harps> fiber_tune;

    std::string wbin;  // 6 characters

    std::unique_ptr<peak_search_work, work_deleter> peak_work;  // made by the first spectra
    std::unique_ptr<time_dep_tables, work_deleter> time_dep;    // made by compile_time_dep

    tarvel_state();
    bool active(int fiber_index) const { return settings.active_fib[fiber_index - fiber_lo].is_true(); }
};

}  // namespace tarvel
