#include "code/lunget.hpp"

#include "lomant/interfaces/precision_def.hpp"
#include "lomant/io/output_mod.hpp"
#include "lomant/misc/err_exit.hpp"
#include "runtime/units.hpp"

std::int32_t lunget() {
    for (std::int32_t unit = 30; unit <= 70; ++unit)
        if (!rt::is_connected(unit)) return unit;
    output_mod::out_io_line12(output_mod::msg_fatal, "lunget", "NO LOGICAL UNIT OPENABLE BETWEEN 30 AND 70!");
    if (precision_def::global_com.exit_on_error.is_true()) err_exit();
    return 0;
}
