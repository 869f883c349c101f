#pragma once

namespace rt::platform {

// Makes room for `needed` open file descriptors (0 to needed - 1) before anything else is
// opened: the soft limit is raised towards the hard one as far as that takes, never lowered.
// When the hard limit is lower, the run ends at once with the fatal report "tarvel: the run
// needs <needed> file descriptors; the limit allows <hard>" and status 1.
void reserve_descriptors(unsigned needed);

}  // namespace rt::platform
