#pragma once
#include <string_view>

namespace rt::platform {

// Runs `command` through the POSIX shell (/bin/sh -c) in the working directory, in a process
// group of its own, and waits for it; what the units hold is written out first. The
// command's own exit status is ignored; a shell that cannot be started, or that reports
// status 127 (command not found), ends the run with exit status 124. An interrupt or
// termination request during the wait ends the command's process group, then the run.
void run_shell(std::string_view command);

}  // namespace rt::platform
