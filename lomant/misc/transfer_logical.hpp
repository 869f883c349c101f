#pragma once
#include "runtime/logical.hpp"

// Copies the 32-bit word of a logical bit for bit, without testing or normalising it.
void transfer_logical(rt::logical from_logic, rt::logical& to_logic);
