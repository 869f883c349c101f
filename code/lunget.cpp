/*
 * Returns the lowest file unit from 30 to 70 with no file connected, scanning upward, and writes a
 * fatal message when every unit in that range is taken.
 */
#include "code/lunget.hpp"

#include <string>

#include "lomant/interfaces/precision_def.hpp"
#include "lomant/io/output_mod.hpp"
#include "lomant/misc/err_exit.hpp"
#include "runtime/units.hpp"

namespace {

constexpr std::int32_t first_unit = 30;  // the units handed out: first_unit..last_unit
constexpr std::int32_t last_unit = 70;

}  // namespace

std::int32_t lunget() {
    for (std::int32_t unit = first_unit; unit <= last_unit; ++unit)
        if (!rt::is_connected(unit)) return unit;
    output_mod::out_io_line12(output_mod::msg_fatal, "lunget",
                              "NO LOGICAL UNIT OPENABLE BETWEEN " + std::to_string(first_unit) + " AND " +
                                  std::to_string(last_unit) + "!");
    // Without exit_on_error the run goes on with 0, which lies outside 30..70.
    if (precision_def::global_com.exit_on_error.is_true()) err_exit();
    return 0;
}
