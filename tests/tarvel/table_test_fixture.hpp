#pragma once
// A hand-built run state in a fresh working directory for the table writers' tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "programs/tarvel/tarvel_state.hpp"
#include "runtime/units.hpp"
#include "support/test_support.hpp"

namespace table_test {

class table_fixture : public ::testing::Test {
protected:
    test_support::temp_dir dir;
    std::filesystem::path old_cwd;
    std::unique_ptr<tarvel::tarvel_state> state = std::make_unique<tarvel::tarvel_state>();
    tarvel::tarvel_state& s = *state;

    void SetUp() override {
        old_cwd = std::filesystem::current_path();
        std::filesystem::current_path(dir.path);
    }
    void TearDown() override {
        rt::close_all();
        std::filesystem::current_path(old_cwd);
    }

    // A spectrum length m with work arrays of `cells` cells per harp.
    void set_spectra(int n, int m, int cells) {
        s.n = n;
        s.m = m;
        s.cells = cells;
        const auto size = static_cast<std::size_t>(tarvel::n_harps) * static_cast<std::size_t>(cells);
        s.datac = tarvel::make_complex_buffer(size);
        s.datac_ave = tarvel::make_complex_buffer(size);
        s.datac_rms = tarvel::make_complex_buffer(size);
    }
    void set_width(double w) {
        s.settings.time_bin[0] = w;
        s.ix_timbin = 1;
    }
    void activate(int fiber) {
        s.settings.active_fib[static_cast<std::size_t>(fiber - tarvel::fiber_lo)] = rt::logical(true);
        ++s.num_fib;
    }
    std::string contents(const std::string& name) {
        rt::flush_all();
        return test_support::read_file(dir.file(name));
    }
    std::vector<std::string> lines(const std::string& name) {
        return test_support::split_lines(contents(name));
    }
};

// Runs `step` and returns what it wrote to standard output.
template <class F>
std::string console_of(F step) {
    rt::flush_all();
    ::testing::internal::CaptureStdout();
    step();
    rt::flush_all();
    return ::testing::internal::GetCapturedStdout();
}

}  // namespace table_test
