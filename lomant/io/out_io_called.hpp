#pragma once
#include <cstdint>
#include <string_view>

// Capture hook: called once per message, before its lines, while the capture is
// "UNBUFFERED". The library's version does nothing.
void out_io_called(std::int32_t level, std::string_view routine_name);
