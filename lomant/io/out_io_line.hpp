#pragma once
#include <string_view>

// Capture hook: receives each line of a message (header first) while the capture is
// "UNBUFFERED". The library's version does nothing.
void out_io_line(std::string_view line);
