/*
 * Empty per-message capture hook: the level and routine name go unused.
 */
#include "lomant/io/out_io_called.hpp"

void out_io_called(std::int32_t /*level*/, std::string_view /*routine_name*/) {}
