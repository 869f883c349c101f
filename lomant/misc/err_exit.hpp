#pragma once
#include <optional>
#include <string_view>

// Closes units 30..60, writes the optional message at level 9 and the two fixed lines, and
// ends the process abnormally with a stack trace.
[[noreturn]] void err_exit(std::optional<std::string_view> err_str = std::nullopt);
