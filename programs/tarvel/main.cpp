#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "programs/tarvel/driver.hpp"
#include "runtime/alloc.hpp"
#include "runtime/exit_status.hpp"
#include "runtime/fatal.hpp"
#include "runtime/platform/console_streams.hpp"
#include "runtime/platform/descriptors.hpp"
#include "runtime/platform/fp_mode.hpp"
#include "runtime/platform/signals.hpp"

namespace {

constexpr std::string_view usage_text =
    "usage: tarvel\n"
    "Analyses the runs of a particle-tracking simulation found in the current directory:\n"
    "reads the settings from list.dat, finds the runs (*/harp_plane_hits.dat) and writes\n"
    "its tables there. It takes no arguments.\n"
    "Its user's guide is docs/usage.md in the tarvel source tree.\n";

// The program takes no arguments: for `-h` or `--help` alone the usage text goes to standard
// output (status 0, or 1 when it cannot be written), for anything else to standard error
// (status 2). Nothing is opened or created either way.
[[noreturn]] void refuse_arguments(int argc, char** argv) {
    const std::string_view first = argv[1];
    if (argc == 2 && (first == "-h" || first == "--help")) {
        const bool written =
            std::fwrite(usage_text.data(), 1, usage_text.size(), stdout) == usage_text.size();
        std::exit(written && std::fflush(stdout) == 0 ? rt::normal_end_status : rt::help_unwritten_status);
    }
    rt::report_line({usage_text.substr(0, usage_text.size() - 1)});  // its last line feed is the report's
    std::exit(rt::usage_status);
}

// The descriptors a run can hold at once: 0 to 2, unit 5's list file, the 41 units 30 to 70
// that lunget hands out, the lock on the working directory, an archive under the member
// check and a file the C library opens for a moment (the time zone); 64 leaves room to spare. A shell
// command's descriptors are its own: the run's files are closed in it when it starts.
constexpr unsigned run_descriptors = 64;

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) refuse_arguments(argc, argv);
    rt::platform::reserve_descriptors(run_descriptors);
    rt::platform::open_missing_console_streams();
    rt::install_allocation_failure_report();
    rt::platform::set_floating_point_mode();
    rt::platform::install_signal_reports();
    rt::platform::lock_working_directory();
    try {
        // The run state, harp accumulators included, is cleared once here for the whole run.
        auto state = std::make_unique<tarvel::tarvel_state>();
        tarvel::run_tarvel(*state);
    } catch (const std::bad_alloc&) {
        rt::fatal_insufficient_memory();
    } catch (const std::length_error&) {
        // A container asked for more than it can hold: storage that cannot be had.
        rt::fatal_insufficient_memory();
    } catch (const std::exception& e) {
        rt::fatal_error(std::string("unexpected failure: ") + e.what());
    }
    rt::end_process(rt::normal_end_status);
}
