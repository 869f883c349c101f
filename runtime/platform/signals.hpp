#pragma once

namespace rt::platform {

// Installs the reports of fatal signals: floating-point traps (then abort), segmentation
// faults and illegal instructions (then the default action), interrupt and termination
// requests (exit status 1). Reports go to standard error.
void install_signal_reports();

}  // namespace rt::platform
