#include <memory>

#include "programs/tarvel/driver.hpp"
#include "runtime/alloc.hpp"
#include "runtime/fatal.hpp"
#include "runtime/platform/fp_mode.hpp"
#include "runtime/platform/signals.hpp"

int main() {
    rt::platform::set_floating_point_mode();
    rt::platform::install_signal_reports();
    rt::install_allocation_failure_report();
    {
        // The run state, harp accumulators included, is cleared once here for the whole run.
        auto state = std::make_unique<tarvel::tarvel_state>();
        tarvel::run_tarvel(*state);
    }
    rt::end_process(0);
}
