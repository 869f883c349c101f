#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "programs/tarvel/driver.hpp"
#include "runtime/alloc.hpp"
#include "runtime/fatal.hpp"
#include "runtime/platform/console_streams.hpp"
#include "runtime/platform/fp_mode.hpp"
#include "runtime/platform/signals.hpp"

int main() {
    rt::platform::open_missing_console_streams();
    rt::install_allocation_failure_report();
    rt::platform::set_floating_point_mode();
    rt::platform::install_signal_reports();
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
    rt::end_process(0);
}
