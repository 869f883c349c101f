#pragma once
#include <string_view>

#include "runtime/exit_status.hpp"

namespace rt::platform {

// Runs `command` through the POSIX shell (/bin/sh -c) in the working directory, in a process
// group of its own, and waits for it; what the units hold is written out first. The
// command's exit status is returned (128 + the signal number for a command ended by a
// signal); a shell that cannot be started, or that reports status 127 (command not found),
// ends the run with exit status 124. An interrupt or termination request during the wait
// ends the command's process group, then the run. QUOTING_STYLE is left out of the
// command's environment.
int run_shell(std::string_view command);

// Runs the listing command `command`, which writes the
// names matching the glob pattern `pattern` in the working directory to the file `list`, one a
// line, and checks it against the program's own match of `pattern` (glob(3)). The run ends
// with listing_failure_status and a report naming the command and its status, before the list
// is read, when the command failed while the pattern matches a name or the working directory
// cannot be read, when `list` was not written by the command, or when a matching name holds a
// control character. A failed command where nothing matches is an empty list, as it should be.
// For a pattern inside folders (`*/name`), each folder that cannot be searched is named in a
// console line. With `control_names::passed_on` the caller refuses such names itself, one by one.
enum class control_names { end_run, passed_on };
void run_listing(std::string_view command, const char* pattern, const char* list,
                 control_names control = control_names::end_run);

}  // namespace rt::platform
