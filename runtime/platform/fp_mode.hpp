#pragma once

namespace rt::platform {

// Invalid operation, division by zero and overflow trap; underflow and inexact do not;
// underflowing results are flushed to zero and subnormal operands read as zero; rounding
// to nearest.
void set_floating_point_mode();

}  // namespace rt::platform
