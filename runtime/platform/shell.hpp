#pragma once
#include <string_view>

namespace rt::platform {

// Runs `command` through the POSIX shell in the working directory and waits for it. The
// command's own exit status is ignored; a shell that cannot be started, or that reports
// status 127 (command not found), ends the run with exit status 124.
void run_shell(std::string_view command);

}  // namespace rt::platform
