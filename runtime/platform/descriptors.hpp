#pragma once
#include "runtime/exit_status.hpp"

namespace rt::platform {

// Makes room for `needed` open file descriptors (0 to needed - 1) before anything else is
// opened: the soft limit is raised towards the hard one as far as that takes, never lowered.
// When the hard limit is lower, the run ends at once with the fatal report "tarvel: the run
// needs <needed> file descriptors; the limit allows <hard>" and status 1.
void reserve_descriptors(unsigned needed);

// Takes an exclusive lock on the working directory (flock on a descriptor of `.`, kept open
// to the end of the process and closed in the commands it starts), so that two runs never
// write the same tables. A directory another run holds ends this one at once, before
// anything is written: "tarvel: another tarvel run is working in this directory" and
// another_run_status. Where the directory cannot be locked (a file system without locks, a
// directory that cannot be opened) a console line says so and the run goes on unguarded.
void lock_working_directory();

}  // namespace rt::platform
