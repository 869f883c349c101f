#include "runtime/platform/shell.hpp"

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "runtime/fatal.hpp"
#include "runtime/units.hpp"

namespace rt::platform {

void run_shell(std::string_view command) {
    // What the program has written so far goes out before the command's own output.
    flush_all();
    const std::string text(command);
    const int raw = std::system(text.c_str());
    if (raw == -1 || (WIFEXITED(raw) && WEXITSTATUS(raw) == 127))
        fatal_error("the shell cannot run the command \"" + text.substr(0, text.find_last_not_of(" ") + 1) + "\"", 124);
}

}  // namespace rt::platform
