#pragma once
#include <cstdint>

// The lowest file unit from 30 to 70 that no file is connected to. When all 41 are
// connected: a fatal message from "lunget", then err_exit (or 0 when exit_on_error is false).
std::int32_t lunget();
